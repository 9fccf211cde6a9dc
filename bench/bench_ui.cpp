// The program's window (under xvfb-run) with the download sheet open.
//   bench_ui sheet URL
//       two real downloads of URL (a server that sends slowly enough to last) with the sheet
//       open on its unfinished list; each thread's CPU from /proc/self/task over 10 s:
//       "seconds=<s> other_pct=<%> transfer_pct=<%> running=<n> threads=<name:%,...>"
//       other_pct is everything but the transfer threads (the engine's "velk-net-N" workers
//       and the Qt HTTP threads their sessions started, "QNetworkAccessM").
//   bench_ui history N THUMB_BASE
//       N finished tasks whose pictures are THUMB_BASE/<i>.jpg, loaded as the welcome screen
//       asks; the sheet's finished list opened and moved to its end one page per frame:
//       "rows=<n> load_ms=<ms> scroll_s=<s> max_delegates=<n> rss_start_kib=<k>
//        rss_loaded_kib=<k> rss_end_kib=<k>"
//   bench_ui search N
//       N finished tasks loaded, the sheet's finished list shown, a file name typed into its
//       search box one key at a time and taken back the same way; each key's time from the
//       text set to the next frame on screen:
//       "rows=<n> keys=<k> median_ms=<ms> max_ms=<ms> narrowest=<rows>"
#include "app/appconfig.h"
#include "app/secretstore.h"
#include "app/settingsstore.h"
#include "context/appcontext.h"
#include "controller/commoncontroller.h"
#include "download/databasehelper.h"
#include "download/downeritem.h"
#include "download/downerlistmodel.h"
#include "download/downloadrequest.h"
#include "historyfill.h"
#include "uisetup.h"

#include <QCoroTask>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <QtQml/qqmlextensionplugin.h>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

Q_IMPORT_QML_PLUGIN(Velk_CorePlugin)
Q_IMPORT_QML_PLUGIN(VelkPlugin)

namespace {

// The program's objects as main builds them, signed in, downloading into DIR/downloads.
// The one place to change when the way main builds them changes.
struct Program
{
    explicit Program(const QString &dir)
        : store(dir + QStringLiteral("/settings.ini"))
        , vault(QStringLiteral("velk_bench_ui"))
    {
        AppConfig config = AppConfig::defaults();
        config.documentsDir = dir;
        config.appDir = dir + QStringLiteral("/app");
        config.serviceBaseUrl = QStringLiteral("http://127.0.0.1:9");
        config.allowLocalMediaHosts = true;   // the media server is on loopback
        context = std::make_unique<AppContext>(config, store, vault);
        controller = &context->controller();
        controller->account().setToken(QStringLiteral("bench"));
        controller->account().setUsername(QStringLiteral("bench@example.com"));
        QDir().mkpath(dir + QStringLiteral("/downloads"));
        controller->changeDownFolder(dir + QStringLiteral("/downloads"));   // chosen and stored
    }

    // The home screen in its window, settled; false when it could not be made.
    bool showHome(const QString &dir);

    SettingsStore store;
    SecretStore vault;
    std::unique_ptr<AppContext> context;
    CommonController *controller = nullptr;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
};

// The home screen in a window of the program's frame, as the route table shows it.
std::unique_ptr<QQuickWindow> homeWindow(QQmlEngine &engine)
{
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport QtQuick.Controls.Basic\nimport Velk\n"
                      "ApplicationWindow { visible: true; width: 980; height: 760\n"
                      "  function back() {}\n function replaceRoute(n) {}\n function pushPage(c, p) {}\n"
                      "  function openFeedback() {}\n"
                      "  function layoutWindow(a, b, c, d) {}\n"
                      "  Loader { objectName: \"loader\"; anchors.fill: parent; source: \"qrc:/Velk/qml/screens/HomeScreen.qml\" }\n"
                      "  ToastHost {}\n}\n",
                      QUrl(QStringLiteral("qrc:/bench_ui.qml")));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
    if (!window)
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
    return window;
}

bool Program::showHome(const QString &dir)
{
    VelkUi::prepareEngine(engine, *context, dir + QStringLiteral("/cache"));
    window = homeWindow(engine);
    if (window)
        QTest::qWait(1500);   // the home screen settles
    return bool(window);
}

QQuickItem *findItem(QObject *root, const char *name)
{
    return root->findChild<QQuickItem *>(QString::fromLatin1(name));
}

// Opens the download sheet as the pill's tap does; its DownerScreen once it is there.
QQuickItem *openSheet(QQuickWindow *window)
{
    QQuickItem *pill = nullptr;
    if (!QTest::qWaitFor([&] { return (pill = findItem(window, "downloadPill")) != nullptr; }, 5000))
        return nullptr;
    QMetaObject::invokeMethod(pill->parentItem(), "openDraw");
    QQuickItem *screen = nullptr;
    if (!QTest::qWaitFor([&] { return (screen = findItem(window, "downerScreen")) != nullptr; }, 5000))
        return nullptr;
    QTest::qWait(600);   // the drawer's opening move
    return screen;
}

qint64 statusKib(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

struct ThreadTicks
{
    QString name;
    qint64 ticks = 0;
};

// Every thread of this process: its name and utime + stime in clock ticks.
QHash<QString, ThreadTicks> threadTicks()
{
    QHash<QString, ThreadTicks> out;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = f.readAll();
        const qsizetype open = text.indexOf('(');
        const qsizetype close = text.lastIndexOf(')');
        const QList<QByteArray> rest = text.mid(close + 2).split(' ');
        // After the name: state, ppid, ... utime is the 12th, stime the 13th.
        out.insert(tid, {QString::fromUtf8(text.mid(open + 1, close - open - 1)),
                         rest.value(11).toLongLong() + rest.value(12).toLongLong()});
    }
    return out;
}

QSet<QString> threadsNamed(const QString &name)
{
    QSet<QString> ids;
    const auto all = threadTicks();
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        if (it->name == name)
            ids.insert(it.key());
    return ids;
}

int sheet(const QString &url, const QString &dir)
{
    Program program(dir);
    if (!program.showHome(dir))
        return 2;
    // Qt HTTP threads that exist before the downloads (the connectivity probe's) are not
    // transfer work; those that come with the downloads are.
    const QSet<QString> httpBefore = threadsNamed(QStringLiteral("QNetworkAccessM"));
    for (int i = 0; i < 2; ++i) {
        DownloadRequest request;
        request.title = QStringLiteral("下载 %1").arg(i);
        request.fileName = QStringLiteral("sheet%1.bin").arg(i);
        request.platform = QStringLiteral("test");
        request.mediaUrl = url;
        QCoro::waitFor(program.controller->enqueue(request));
    }
    if (program.controller->downingList()->count() != 2) {
        std::fprintf(stderr, "%d tasks queued, not 2\n", program.controller->downingList()->count());
        return 4;
    }
    if (!openSheet(program.window.get()))
        return 3;
    QTest::qWait(3000);   // both transfers under way, the rows drawn
    const auto before = threadTicks();
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(10000);
    const double seconds = clock.nsecsElapsed() / 1e9;
    const auto after = threadTicks();
    const double hz = double(sysconf(_SC_CLK_TCK));
    QHash<QString, double> byName;
    double other = 0;
    double transfer = 0;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const qint64 start = before.contains(it.key()) ? before.value(it.key()).ticks : 0;
        const double pct = 100.0 * double(it->ticks - start) / hz / seconds;
        const bool isTransfer = it->name.startsWith(QLatin1String("velk-net-"))
                             || (it->name == QLatin1String("QNetworkAccessM") && !httpBefore.contains(it.key()));
        (isTransfer ? transfer : other) += pct;
        byName[isTransfer ? QStringLiteral("[transfer]") + it->name : it->name] += pct;
    }
    int running = 0;
    for (int i = 0; i < program.controller->downingList()->count(); ++i) {
        running += program.controller->downingList()->at(i)->status() == QLatin1String("downing");
        if (qEnvironmentVariableIsSet("BENCH_UI_LOG"))
            std::fprintf(stderr, "task %d: %s\n", i, qPrintable(program.controller->downingList()->at(i)->status()));
    }
    QStringList parts;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it)
        parts << QStringLiteral("%1:%2").arg(QString(it.key()).replace(QLatin1Char(' '), QLatin1Char('_'))).arg(it.value(), 0, 'f', 2);
    parts.sort();
    std::printf("seconds=%.2f other_pct=%.2f transfer_pct=%.2f running=%d threads=%s\n", seconds, other, transfer, running,
                qPrintable(parts.join(QLatin1Char(','))));
    std::fflush(stdout);
    // Cancel before the window goes: the partial files are removed as the program does.
    for (int i = program.controller->downingList()->count() - 1; i >= 0; --i)
        QCoro::waitFor(program.controller->downingList()->at(i)->cancelTask());
    return 0;
}

int history(int n, const QString &thumbBase, const QString &dir)
{
    fillHistory(dir, n, [&thumbBase](int i) { return QStringLiteral("%1/%2.jpg").arg(thumbBase).arg(i); });
    Program program(dir);
    if (!program.showHome(dir))
        return 2;
    const qint64 rssStart = statusKib("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    DownerListModel *list = program.controller->downedList();
    program.controller->startInitDownloadConfig();
    if (!QTest::qWaitFor([&] { return list->count() >= n; }, 30000))
        return 3;
    const qint64 loadMs = clock.elapsed();
    QTest::qWait(500);
    const qint64 rssLoaded = statusKib("VmRSS:");
    QQuickItem *screen = openSheet(program.window.get());
    if (!screen)
        return 4;
    QObject *state = nullptr;
    for (QObject *o : screen->findChildren<QObject *>())
        if (o->property("selectedTab").isValid()) {
            state = o;
            break;
        }
    if (!state)
        return 5;
    state->setProperty("selectedTab", 1);
    QQuickItem *view = findItem(screen, "downedView");
    if (!view)
        return 6;
    QTest::qWait(1000);   // the first page and its pictures
    // One page per frame to the end: every row passes through the view, each for one frame,
    // as when the scroll bar is dragged through the whole history in about half a minute.
    const auto *content = view->property("contentItem").value<QQuickItem *>();
    int maxDelegates = 0;
    clock.restart();
    while (!view->property("atYEnd").toBool() && clock.elapsed() < 300000) {
        view->setProperty("contentY", view->property("contentY").toDouble() + view->height());
        QTest::qWait(16);
        maxDelegates = std::max(maxDelegates, int(content->childItems().size()));
    }
    const double scrollSeconds = clock.nsecsElapsed() / 1e9;
    QTest::qWait(2000);   // the last page's pictures
    std::printf("rows=%d load_ms=%lld scroll_s=%.2f at_end=%d max_delegates=%d rss_start_kib=%lld rss_loaded_kib=%lld "
                "rss_end_kib=%lld\n",
                list->count(), loadMs, scrollSeconds, int(view->property("atYEnd").toBool()), maxDelegates, rssStart,
                rssLoaded, statusKib("VmRSS:"));
    std::fflush(stdout);
    return 0;
}

int search(int n, const QString &dir)
{
    fillHistory(dir, n, [](int i) { return QStringLiteral("http://127.0.0.1:9/%1.jpg").arg(i); });
    Program program(dir);
    if (!program.showHome(dir))
        return 2;
    DownerListModel *list = program.controller->downedList();
    program.controller->startInitDownloadConfig();
    if (!QTest::qWaitFor([&] { return list->count() >= n; }, 30000))
        return 3;
    QQuickItem *screen = openSheet(program.window.get());
    if (!screen)
        return 4;
    for (QObject *o : screen->findChildren<QObject *>())
        if (o->property("selectedTab").isValid()) {
            o->setProperty("selectedTab", 1);
            break;
        }
    QQuickItem *field = findItem(screen, "historySearchField");
    QQuickItem *view = findItem(screen, "downedView");
    if (!field || !view)
        return 5;
    QTest::qWait(1000);
    // A file name of the last rows, typed, then taken back.
    const QString typed = QStringLiteral("video_%1").arg(n - 1);
    QStringList steps;
    for (int i = 1; i <= typed.size(); ++i)
        steps << typed.left(i);
    for (int i = typed.size() - 1; i >= 0; --i)
        steps << typed.left(i);
    std::vector<double> times;
    int narrowest = n;
    for (const QString &text : std::as_const(steps)) {
        bool drawn = false;
        const auto c = QObject::connect(program.window.get(), &QQuickWindow::frameSwapped, [&] { drawn = true; });
        QElapsedTimer clock;
        clock.start();
        field->setProperty("text", text);
        (void)QTest::qWaitFor([&] { return drawn; }, 5000);
        times.push_back(clock.nsecsElapsed() / 1e6);
        QObject::disconnect(c);
        narrowest = std::min(narrowest, view->property("count").toInt());
        QTest::qWait(30);
    }
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    std::printf("rows=%d keys=%d median_ms=%.2f max_ms=%.2f narrowest=%d\n", list->count(), int(times.size()),
                sorted[sorted.size() / 2], sorted.back(), narrowest);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QGuiApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type >= QtWarningMsg && qEnvironmentVariableIsSet("BENCH_UI_LOG"))
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    VelkUi::installFonts();
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("sheet") && argc >= 3)
        return sheet(QString::fromLocal8Bit(argv[2]), home.path());
    if (mode == QLatin1String("history") && argc >= 4)
        return history(std::atoi(argv[2]), QString::fromLocal8Bit(argv[3]), home.path());
    if (mode == QLatin1String("search") && argc >= 3)
        return search(std::atoi(argv[2]), home.path());
    std::fprintf(stderr, "usage: bench_ui sheet URL | history N THUMB_BASE | search N\n");
    return 2;
}
