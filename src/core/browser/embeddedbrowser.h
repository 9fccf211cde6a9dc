#pragma once

#include <QCoroTask>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

// One embedded browser instance as the site parsers use it. The engine behind it lives in
// the UI layer; core code only sees these operations.
class EmbeddedBrowser : public QObject
{
    Q_OBJECT

public:
    // Unreachable: the page itself could not be fetched (no connection, no such host).
    enum class LoadingState { None, Loading, NavigationCompleted, Unreachable };
    Q_ENUM(LoadingState)

    using QObject::QObject;

    // Makes the engine's instance; false when the engine could not make one.
    virtual QCoro::Task<bool> initialize() = 0;
    virtual QCoro::Task<> clearCookies() = 0;
    virtual QCoro::Task<> clearCache() = 0;
    virtual QCoro::Task<> setUserAgent(QString userAgent) = 0;
    // Pages cannot open new windows.
    virtual QCoro::Task<> denyPopups() = 0;
    // Starts loading; does not wait for it.
    virtual void navigate(const QUrl &url) = 0;
    // The script's value in the main frame; nothing for undefined/null, a script error,
    // or an instance that is closed (also when it closes while the script runs).
    virtual QCoro::Task<std::optional<QJsonValue>> runScript(QString script) = 0;
    // Runs in every new document of the main frame before the page's own scripts.
    virtual void addDocumentCreationScript(const QString &name, const QString &source) = 0;
    // Ends the instance; later calls do nothing and scripts answer nothing.
    virtual void close() = 0;
    virtual bool isClosed() const = 0;
    // What a view shows and sends input to (the UI layer's item); null once closed.
    virtual QObject *view() const = 0;

signals:
    void loadingStateChanged(EmbeddedBrowser::LoadingState state);
    void closed();
};

// Makes browsers. The application context holds the one main sets (tests set their own).
class EmbeddedBrowserFactory
{
public:
    virtual ~EmbeddedBrowserFactory() = default;
    virtual EmbeddedBrowser *create(QObject *parent) = 0;
};
