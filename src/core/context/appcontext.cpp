/*
 * Builds the run's shared objects and ties them to a QML engine through a dynamic property.
 * attach() stores a guarded pointer there, of() reads it back, and both require() overloads go
 * through of(), stopping the program when it yields null.
 */
#include "context/appcontext.h"

#include "controller/commoncontroller.h"
#include "screens/accountdialogs.h"

#include <QQmlEngine>

namespace {
// The engine's dynamic property holding a QPointer to its context.
const char contextProperty[] = "velkAppContext";
} // namespace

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

// Defined here, where AccountDialogs and CommonController are complete types; unique_ptr cannot
// delete them from the header's forward declarations.
AppContext::~AppContext() = default;

void AppContext::attach(QQmlEngine &engine)
{
    engine.setProperty(contextProperty, QVariant::fromValue(QPointer<AppContext>(this)));
}

AppContext *AppContext::of(const QQmlEngine *engine)
{
    // An unset property gives an invalid QVariant, which converts to a null QPointer.
    return engine ? engine->property(contextProperty).value<QPointer<AppContext>>().data() : nullptr;
}

AppContext &AppContext::require(const QQmlEngine *engine, const char *type)
{
    AppContext *context = of(engine);
    if (!context)
        qFatal("%s: its QML engine has no application context. Attach an AppContext to the engine "
               "(AppContext::attach) before loading QML.",
               type);
    return *context;
}

AppContext &AppContext::require(const QObject *object, const char *type)
{
    // qmlEngine() gives null for an object without a QML context, and that ends in the qFatal
    // above.
    return require(qmlEngine(object), type);
}
