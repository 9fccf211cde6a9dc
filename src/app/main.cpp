#include "app/appconfig.h"
#include "app/baselog.h"
#include "app/settingsstore.h"
#include "app/secretstore.h"
#include "app/translations.h"
#include "context/appcontext.h"
#include "context/corelog.h"
#include "controller/commoncontroller.h"
#include "lifecycleobserver.h"
#include "platform/desktopshell.h"
#include "platform/platform.h"
#include "services/desktoppresence.h"
#include "uisetup.h"
#include "webenginebrowser.h"

#include <QCoroTask>
#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QtQml/qqmlextensionplugin.h>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

Q_IMPORT_QML_PLUGIN(Velk_CorePlugin)
Q_IMPORT_QML_PLUGIN(VelkPlugin)

int main(int argc, char *argv[])
{
    // 1. The toolkit first; the browser engine must be set up before the application object.
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Velk"));
    QCoreApplication::setApplicationName(QStringLiteral("velk_downloader"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Velk下载器"));
    // The desktop entry the package installs: docks and notifications name the program by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("velk-downloader"));
    // The controller ends the run, after cancelling running tasks (Main.qml's onClosing).
    QGuiApplication::setQuitOnLastWindowClosed(false);

    // 2. The window service is part of the toolkit; frameless and hidden come from Main.qml.
    // 3. The settings store.
    SettingsStore store;
    SecretStore vault;
    const AppConfig config = AppConfig::load(QDir(Platform::appDir()).filePath(QStringLiteral("velk.ini")));
    Logging::applyRules(config.logRules);

    // 5./6. Build kind. Certificate checks stay on in every build.
#ifdef QT_DEBUG
    const bool isDebug = true;
#else
    const bool isDebug = false;
#endif
    qCDebug(lcCore) << "isDebug === " << isDebug;

    // 7. Locale: stored choice, or the system's on the first start.
    const QLocale locale = chooseLocale(store, QLocale::system());
    QLocale::setDefault(locale);
    Translations::setCurrentLocale(locale.name());
    VelkUi::followSystemLocale();
    VelkUi::installFonts();

    // The one application context (service client, services, navigator), before any screen.
    AppContext context(config, store, vault);

    // Notifications and the taskbar button's progress follow the download queue.
    DesktopShell shell;
    DesktopPresence presence(context.controller().queue(), shell);

    // 8. The application frame.
    QQmlApplicationEngine engine;
    // What QML makes finds the context through its engine.
    VelkUi::prepareEngine(engine, context,
                          QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
                              .filePath(QStringLiteral("images")));
    WebEngineBrowserFactory browsers(&engine);
    context.setBrowsers(&browsers);
    LifecycleObserver lifecycle(&context.controller());
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, []() { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Velk/qml/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    // 9. Main.qml shows the window at 120 × 120 once it is ready.
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    lifecycle.setWindow(window);
    presence.setWindow(window);
    // 10. The run starts while the welcome page shows: language, the last sign-in, the
    // folder, the unfinished tasks and the history, then the update check.
    context.controller().start();

    const int code = QGuiApplication::exec();
    context.setBrowsers(nullptr);
    return code;
}
