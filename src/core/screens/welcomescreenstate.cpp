#include "screens/welcomescreenstate.h"

#include "context/appcontext.h"

#include "api/commonapi.h"
#include "app/settingsstore.h"
#include "app/secretstore.h"
#include "context/corelog.h"
#include "controller/commoncontroller.h"

#include <QDebug>
#include <QTimer>

WelcomeScreenState::WelcomeScreenState(QObject *parent)
    : WelcomeScreenState(AppContext::currentController(), 200, parent)
{
}

WelcomeScreenState::WelcomeScreenState(CommonController *controller, int replaceDelayMs, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_replaceDelayMs(replaceDelayMs)
{
}

void WelcomeScreenState::start()
{
    init();
}

QCoro::Task<> WelcomeScreenState::init()
{
    QPointer<WelcomeScreenState> self(this);
    QPointer<CommonController> controller = m_controller;
    if (!controller)
        co_return;
    SettingsStore &store = controller->store();
    controller->setLanguage(store.value(QStringLiteral("language")));
    const QString username = store.value(QStringLiteral("username"));
    if (!username.isEmpty())
        controller->setUsername(username);

    co_await initBaseUrl();
    if (!self || !controller)
        co_return;
    // The token lives in the secret store, which may be slow or never answer: the home
    // page and the history do not wait for it; only the update check does.
    readTokenThenCheckUpdate(controller);
    ac();
}

QCoro::Task<> WelcomeScreenState::readTokenThenCheckUpdate(QPointer<CommonController> controller)
{
    auto read = controller->secrets().read(SecretStore::Token);
    const QString token = co_await read;
    if (!controller)
        co_return;
    // A sign-in or sign-out meanwhile has already set the state (the vault answers with it).
    if (!token.isEmpty() && controller->token().isEmpty())
        controller->setToken(token);
    controller->startCheckUpdate();
}

QCoro::Task<> WelcomeScreenState::initBaseUrl()
{
    if (!m_controller)
        co_return;
    // The service client was made on the configured address with the context, so both
    // lines name it; the token, when there is one, travels with the account session.
    const QString baseUrl = m_controller->api().client().baseUrl();
    qCDebug(lcCore) << "初始化之前 " << baseUrl;
    m_controller->startInitDownloadConfig();
    qCDebug(lcCore) << "初始化完成 " << baseUrl;
    co_return;
}

void WelcomeScreenState::ac()
{
    QTimer::singleShot(m_replaceDelayMs, this, &WelcomeScreenState::finished);
}
