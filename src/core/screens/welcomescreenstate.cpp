#include "screens/welcomescreenstate.h"

#include "api/request.h"
#include "app/settingsstore.h"
#include "app/tokenvault.h"
#include "controller/commoncontroller.h"

#include <QDebug>
#include <QTimer>

WelcomeScreenState::WelcomeScreenState(QObject *parent)
    : WelcomeScreenState(CommonController::instance(), 200, parent)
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
    // The token lives in the secret store, not in the settings file.
    const QString token = co_await controller->tokenVault().read();
    if (!self || !controller)
        co_return;
    if (!token.isEmpty())
        controller->setToken(token);

    co_await initBaseUrl();
    if (!self || !controller)
        co_return;
    controller->startCheckUpdate();
    ac();
}

QCoro::Task<> WelcomeScreenState::initBaseUrl()
{
    if (!m_controller)
        co_return;
    qDebug() << "初始化之前 " << Request::serviceBaseUrl();
    Request::setServiceBaseUrl(m_controller->config().serviceBaseUrl);
    m_controller->startInitDownloadConfig();
    qDebug() << "初始化完成 " << Request::serviceBaseUrl();
    if (!m_controller->token().isEmpty())
        Request::instance()->setUserToken(m_controller->token());
    co_return;
}

void WelcomeScreenState::ac()
{
    QTimer::singleShot(m_replaceDelayMs, this, &WelcomeScreenState::finished);
}
