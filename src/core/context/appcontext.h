#pragma once

#include "api/commonapi.h"
#include "api/serviceclient.h"
#include "app/appconfig.h"
#include "app/navigator.h"
#include "app/notifier.h"
#include "telegram/telegramoptions.h"

#include <QObject>
#include <QPointer>
#include <memory>

class AccountDialogs;
class CommonController;
class EmbeddedBrowserFactory;
class QQmlEngine;
class SecretStore;
class SettingsStore;

// Everything a run of the program shares, built once from the configuration: the window's
// toast host and account dialogs, the client
// of the product's service on its base URL, the endpoints over it, the services behind
// the controller facade, the navigator, the embedded-browser factory (set by whoever
// links a browser engine) and the Telegram options. States are handed the part they use;
// what QML makes finds the context through its QML engine, to which main attaches it.
class AppContext : public QObject
{
    Q_OBJECT

public:
    AppContext(const AppConfig &config, SettingsStore &store, SecretStore &secrets, QObject *parent = nullptr);
    ~AppContext() override;

    // Makes this the context of what `engine` makes, before any QML is loaded into it.
    // The engine does not own the context; once the context is gone the engine has none.
    void attach(QQmlEngine &engine);
    // The context attached to `engine`; null when none is.
    static AppContext *of(const QQmlEngine *engine);
    // The context of `engine`, or of the engine that made `object` (a state, from its
    // classBegin()). Without one the program stops, naming `type`: a state with nobody to
    // show its toasts would fail silently.
    static AppContext &require(const QQmlEngine *engine, const char *type);
    static AppContext &require(const QObject *object, const char *type);

    const AppConfig &config() const { return m_config; }
    // The settings and the secret store of the run, for the states that keep something.
    SettingsStore &settings() const { return m_settings; }
    SecretStore &secrets() const { return m_secrets; }
    ServiceClient &service() const { return *m_service; }
    CommonApi &api() const { return *m_api; }
    CommonController &controller() const { return *m_controller; }
    Navigator &navigator() const { return *m_navigator; }
    Notifier &notifier() const { return *m_notifier; }
    // The window's sign-in and registration dialogs.
    AccountDialogs &dialogs() const { return *m_dialogs; }

    // Null: no browser engine in this process; the parse page then says it cannot parse.
    EmbeddedBrowserFactory *browsers() const { return m_browsers; }
    void setBrowsers(EmbeddedBrowserFactory *factory) { m_browsers = factory; }

    // Where TDLib is loaded from, and the Telegram screen's pauses.
    const TelegramOptions &telegram() const { return m_telegram; }
    void setTelegram(const TelegramOptions &options) { m_telegram = options; }

private:
    AppConfig m_config;
    SettingsStore &m_settings;
    SecretStore &m_secrets;
    // Declared in the order they depend on each other; destroyed the other way round.
    std::unique_ptr<Notifier> m_notifier;
    std::unique_ptr<AccountDialogs> m_dialogs;
    std::unique_ptr<ServiceClient> m_service;
    std::unique_ptr<CommonApi> m_api;
    std::unique_ptr<Navigator> m_navigator;
    std::unique_ptr<CommonController> m_controller;
    EmbeddedBrowserFactory *m_browsers = nullptr;
    TelegramOptions m_telegram;
};
