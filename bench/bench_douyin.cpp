// Time from "解析" to the Douyin result table on the fake site, and the browser engine's memory
// while it parses. One line: seconds=... browser_rss_kib=... own_rss_kib=...
// Run under a display (xvfb-run -a); as root with QTWEBENGINE_DISABLE_SANDBOX=1.
#include "app/appconfig.h"
#include "context/appcontext.h"
#include "app/navigator.h"
#include "app/secretstore.h"
#include "app/settingsstore.h"
#include "browser/embeddedbrowser.h"
#include "controller/commoncontroller.h"
#include "fakedouyin.h"
#include "screens/puburlparsescreenstate.h"
#include "uisetup.h"
#include "webenginebrowser.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <cstdio>
#include <unistd.h>

// Builds one QML window in-process around the parse screen, points it at a page of the local fake
// site, and polls the screen's state object until its content kind turns to "douyin". A timer on
// the same event loop meanwhile sums the helper processes' memory from /proc and keeps the highest
// sum. Exit codes: 0 parsed, 1 timed out, 2 the site did not start, 3 the screen or its state was
// not found.
Q_IMPORT_QML_PLUGIN(Velk_CorePlugin)
Q_IMPORT_QML_PLUGIN(VelkPlugin)

namespace {
// `field` must include its colon, since exactly its length is cut off: "VmRSS:   1234 kB" gives
// 1234. A process that has already exited gives 0, so it adds nothing to a sum.
qint64 statusKib(const QString &pid, const char *field)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Resident memory of the engine's helper processes (renderer, utility), children of this one.
qint64 helperRssKib()
{
    const QString self = QString::number(getpid());
    qint64 total = 0;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The process name sits in parentheses and may itself hold spaces or ")", so fields are
        // counted from the last one: in "(name) S 4242 ...", index 0 is the state and index 1 the
        // parent pid.
        const qsizetype close = text.lastIndexOf(')');
        const QList<QByteArray> rest = text.mid(close + 2).split(' ');
        // The kernel cuts process names to 15 characters, hence the shortened name.
        if (rest.value(1) == self.toLatin1() && text.contains("QtWebEngineProc"))
            total += statusKib(pid, "VmRSS:");
    }
    return total;
}
} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir home;
    // Must precede the application and engine, so paths derived from HOME land in the temporary
    // folder.
    qputenv("HOME", home.path().toLocal8Bit());
    // Qt requires this call before the application object exists.
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    FakeDouyin site;
    if (!site.start())
        return 2;
    SettingsStore store(home.filePath(QStringLiteral("s.ini")));
    SecretStore vault(QStringLiteral("velk_bench_douyin"));
    AppConfig config = AppConfig::defaults();
    config.documentsDir = home.path();
    AppContext context(config, store, vault);
    QQmlEngine engine;
    VelkUi::prepareEngine(engine, context, home.filePath(QStringLiteral("cache")));
    WebEngineBrowserFactory browsers(&engine);
    context.setBrowsers(&browsers);

    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport QtQuick.Controls.Basic\nimport Velk\n"
                      "ApplicationWindow { width: 900; height: 640; visible: true\n"
                      "function back() {}\nfunction pushPage(c, p) {}\nfunction layoutWindow(a, b, c, d) {}\n"
                      "PubUrlParseScreen { objectName: 'page'; anchors.fill: parent; platform: 'douyin'; url: '"
                          + site.url(QStringLiteral("/video/ok")).toUtf8() + "' } }",
                      QUrl(QStringLiteral("qrc:/bench_douyin.qml")));
    QElapsedTimer clock;
    // Started before create(), so building the window counts in the seconds.
    clock.start();
    std::unique_ptr<QObject> window(component.create());
    auto *page = window ? window->findChild<QQuickItem *>(QStringLiteral("page")) : nullptr;
    auto *state = page ? page->property("parseState").value<PubUrlParseScreenState *>() : nullptr;
    if (!state)
        return 3;
    qint64 peakHelpers = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&]() { peakHelpers = std::max(peakHelpers, helperRssKib()); });
    sampler.start(50);
    bool done = false;
    // qWait runs the event loop, which the page and the sampler both need to advance.
    while (!done && clock.elapsed() < 60000) {
        QTest::qWait(10);
        done = state->contentKind() == QLatin1String("douyin");
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    // Taken after the clock is read, so scanning /proc adds nothing to the seconds.
    peakHelpers = std::max(peakHelpers, helperRssKib());
    std::printf("douyin_parse ok=%d seconds=%.3f browser_rss_kib=%lld own_rss_kib=%lld\n", done ? 1 : 0, seconds,
                peakHelpers, statusKib(QStringLiteral("self"), "VmHWM:"));
    // The window goes first, while the factory is still set; the pointer is then cleared because
    // `browsers` is destroyed before `context`.
    window.reset();
    context.setBrowsers(nullptr);
    return done ? 0 : 1;
}
