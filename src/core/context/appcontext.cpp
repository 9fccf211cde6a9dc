#include "context/appcontext.h"

#include "controller/commoncontroller.h"
#include "screens/accountdialogs.h"

namespace {
QPointer<AppContext> g_current;
}

AppContext::AppContext(const AppConfig &config, SettingsStore &store, SecretStore &secrets, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_settings(store)
    , m_secrets(secrets)
    , m_notifier(std::make_unique<Notifier>())
    , m_dialogs(std::make_unique<AccountDialogs>(nullptr))
    , m_service(std::make_unique<ServiceClient>(config.serviceBaseUrl))
    , m_api(std::make_unique<CommonApi>(*m_service, *m_notifier))
    , m_navigator(std::make_unique<Navigator>(nullptr))
    , m_controller(std::make_unique<CommonController>(config, store, secrets, *m_api))
{
}

AppContext::~AppContext()
{
    if (g_current == this)
        g_current = nullptr;
}

AppContext *AppContext::current()
{
    return g_current;
}

void AppContext::setCurrent(AppContext *context)
{
    g_current = context;
}

CommonController *AppContext::currentController()
{
    return g_current ? &g_current->controller() : nullptr;
}

Navigator *AppContext::currentNavigator()
{
    return g_current ? &g_current->navigator() : nullptr;
}

EmbeddedBrowserFactory *AppContext::currentBrowsers()
{
    return g_current ? g_current->browsers() : nullptr;
}

CommonApi *AppContext::currentApi()
{
    return g_current ? &g_current->api() : nullptr;
}

AccountDialogs *AppContext::currentDialogs()
{
    return g_current ? &g_current->dialogs() : nullptr;
}
