// Renders the screens with live data into PNG files for the README:
//   QT_QPA_PLATFORM=offscreen build/tests/shots/velk_shots docs/
// Not a test; it drives the real controller and engine against a loopback server.
#include "app/appconfig.h"
#include "app/settingsstore.h"
#include "app/secretstore.h"
#include "context/appcontext.h"
#include "controller/commoncontroller.h"
#include "loopbackserver.h"
#include "uisetup.h"

#include <QCoroTask>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <chrono>
#include <thread>

// Plugins of statically linked QML modules have to be referenced somewhere, or the linker may drop
// them and the `import Velk` in host() fails.
Q_IMPORT_QML_PLUGIN(Velk_CorePlugin)
Q_IMPORT_QML_PLUGIN(VelkPlugin)

namespace {
// Wraps `body`, the QML source of one item, in a window with empty functions for a screen that
// calls its window. `keep` owns the result; the returned pointer is good only as long as `keep`
// holds it.
QQuickWindow *host(QQmlEngine &engine, const QByteArray &body, std::unique_ptr<QObject> &keep)
{
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport QtQuick.Controls.Basic\nimport Velk\n"
                      "ApplicationWindow { width: 980; height: 760; visible: true; color: 'white'\n"
                      "function back() {}\nfunction pushPage(c, p) {}\nfunction layoutWindow(a, b, c, d) {}\n"
                      "function openFeedback() {}\n"
                      + body + "\nToastHost { anchors.fill: parent } }",
                      QUrl(QStringLiteral("qrc:/shots.qml")));
    keep.reset(component.create());
    // A mistake in `body` shows up only now, as a null object, and qFatal() ends the program with
    // the QML error.
    if (!keep)
        qFatal("%s", qPrintable(component.errorString()));
    return qobject_cast<QQuickWindow *>(keep.get());
}

void save(QQuickWindow *window, const QString &path)
{
    // qWait() keeps the event loop running, so bindings, images and animations can progress before
    // the grab; a plain sleep would freeze them.
    QTest::qWait(600);
    window->grabWindow().save(path);
    qInfo("wrote %s", qPrintable(path));
}
} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs");
    // Declared before the context, and so destroyed after it: the folder and the server outlast
    // the downloads that use them.
    QTemporaryDir dir;
    LoopbackServer server;
    server.http().Get("/done.mp4", [](const httplib::Request &, httplib::Response &res) {
        // 3,269,184 bytes of the letter v; the body is filler, not a playable video.
        res.set_content(std::string(3 * 1024 * 1024 + 123456, 'v'), "video/mp4");
    });
    // A long, slow body so the row is caught while it runs.
    server.http().Get("/running.mp4", [](const httplib::Request &, httplib::Response &res) {
        const size_t total = 64 * 1024 * 1024;
        // Called again with a growing offset until the total is reached. At 64 KiB every 20 ms or
        // more, the 1024 pieces take at least 20 s over one connection.
        res.set_content_provider(total, "video/mp4", [](size_t offset, size_t, httplib::DataSink &sink) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Never more than what is left. The lambda captures nothing, so the total is written
            // out again and must equal the one above.
            const std::string chunk(std::min<size_t>(64 * 1024, 64 * 1024 * 1024 - offset), 'v');
            // A failed write, as when the client has gone, returns false and ends the response.
            return sink.write(chunk.data(), chunk.size());
        });
    });
    if (!server.start())
        return 1;

    // Settings, downloads and the QML cache all go into the temporary folder, which is removed at
    // the end.
    SettingsStore store(dir.filePath(QStringLiteral("s.ini")));
    SecretStore vault(QStringLiteral("velk_shots"));
    AppConfig config = AppConfig::defaults();
    config.documentsDir = dir.path();
    config.allowLocalMediaHosts = true;   // the media server is on loopback
    AppContext context(config, store, vault);
    CommonController &controller = context.controller();
    // A request to exit is swallowed, so it cannot end the run before the pictures are taken.
    controller.setUpdateHooks({.exitApp = [](int) {}});
    controller.account().setToken(QStringLiteral("t"));
    controller.account().setUsername(QStringLiteral("someone@example.com"));
    controller.changeDownFolder(dir.filePath(QStringLiteral("Downloads")));
    VelkUi::installFonts();

    QCoro::waitFor(controller.createDownTask(QStringLiteral("迎面的都是自由的风"), QStringLiteral("wind.mp4"),
                                             server.url(QStringLiteral("/done.mp4")), QStringLiteral("douyin"),
                                             QString()));
    // The short download has to be in the finished list before the slow ones are added. The wait
    // gives up after 10 s and the run goes on.
    QTest::qWaitFor([&]() { return controller.downedList()->count() == 1; }, 10000);
    QCoro::waitFor(controller.createDownTask(QStringLiteral("要在有限的生命里，获得尽可能更多的生命体验"),
                                             QStringLiteral("life.mp4"), server.url(QStringLiteral("/running.mp4")),
                                             QStringLiteral("other"), QString()));
    QCoro::waitFor(controller.createDownTask(QStringLiteral("下载测试小熊"), QStringLiteral("bear.mp4"),
                                             server.url(QStringLiteral("/running.mp4")), QStringLiteral("test"),
                                             QString()));
    QCoro::waitFor(controller.createDownTask(QStringLiteral("排队中的视频"), QStringLiteral("queued.mp4"),
                                             server.url(QStringLiteral("/running.mp4")), QStringLiteral("douyin"),
                                             QString()));
    // Long enough for some progress to show, and far below the 20 s a slow body needs over one
    // connection.
    QTest::qWait(2500);

    // Created after the context and destroyed before it, so no QML object outlives the state it
    // shows.
    QQmlEngine engine;
    VelkUi::prepareEngine(engine, context, dir.filePath(QStringLiteral("cache")));
    {
        // Each picture has a block of its own: `keep` closes the window at the end, before the
        // next one opens.
        std::unique_ptr<QObject> keep;
        QQuickWindow *w = host(engine, "DownerScreen { anchors.fill: parent; tabIndex: 0; showTitleBar: true }", keep);
        save(w, QDir(out).filePath(QStringLiteral("screenshot-manager-running.png")));
    }
    {
        std::unique_ptr<QObject> keep;
        QQuickWindow *w = host(engine, "DownerScreen { anchors.fill: parent; tabIndex: 1; showTitleBar: true }", keep);
        save(w, QDir(out).filePath(QStringLiteral("screenshot-manager-finished.png")));
    }
    {
        std::unique_ptr<QObject> keep;
        QQuickWindow *w = host(engine, "HomeScreen { anchors.fill: parent }", keep);
        save(w, QDir(out).filePath(QStringLiteral("screenshot-home-feed.png")));
        // Found by its objectName; without such an item the page is not switched, but the picture
        // is still taken.
        auto *pages = w->findChild<QQuickItem *>(QStringLiteral("tabPages"));
        if (pages)
            pages->setProperty("currentIndex", 1);
        // Together with the 600 ms in save() this leaves 1.4 s for the page change to settle.
        QTest::qWait(800);
        save(w, QDir(out).filePath(QStringLiteral("screenshot-home-about.png")));
    }
    {
        std::unique_ptr<QObject> keep;
        // The colour is half-transparent black (alpha first), dimming the white window behind the
        // card. The parentheses around the `result` object are needed, or QML would read its
        // braces as a block of code.
        QQuickWindow *w = host(engine,
                               "Rectangle { anchors.fill: parent; color: '#80000000'\n"
                               "  SearchResultScreen { anchors.centerIn: parent; width: parent.width * 0.3;"
                               "    height: parent.height * 0.6;\n"
                               "    result: ({ title: '要在有限的生命里，获得尽可能更多的生命体验 #旅行 #风景', id: 'BV1GJ411x7h7',"
                               "      size: 34998272, duration: 119.4, width: 1920, height: 1080,"
                               "      thumbUrl: 'qrc:/assets/images/homeItem2.jpg', thumbBase64: '', platform: 'other',"
                               "      sourceUrl: 'https://example.org/watch/BV1GJ411x7h7' }) } }",
                               keep);
        save(w, QDir(out).filePath(QStringLiteral("screenshot-search-result.png")));
    }
    // Backwards, because a cancelled task may leave the list; counting up would then skip the one
    // that moves into its place.
    for (int i = controller.downingList()->count() - 1; i >= 0; --i)
        controller.cancelDownTask(controller.downingList()->at(i));
    // Lets the cancelled transfers wind down before the server and the folder go.
    QTest::qWait(1200);
    return 0;
}
