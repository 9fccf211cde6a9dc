// The program among the desktop's other parts: notifications and taskbar progress heard by a
// small notification service on a private session bus (a dbus-daemon of this test), the
// search over the finished list, links dropped or copied, the window's remembered place.
#include "app/appconfig.h"
#include "app/notifier.h"
#include "app/secretstore.h"
#include "app/settingsstore.h"
#include "controller/commoncontroller.h"
#include "download/downeritem.h"
#include "intake/linkintake.h"
#include "mediaserver.h"
#include "platform/desktopshell.h"
#include "screens/downedfiltermodel.h"
#include "screens/downerscreenstate.h"
#include "services/desktoppresence.h"
#include "testcontext.h"
#include "toasts.h"
#include "utils/utils.h"
#include "windowmemory.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <memory>

// The notification service's side: what a desktop's notification daemon is asked (the
// freedesktop Notifications interface, version 1.2), and the launcher-entry signals a dock hears.
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // What one Notify call carried, cut down to the fields the tests look at; the id is what the
    // service answered, so a test can name this notification in later signals.
    struct Shown
    {
        uint id;
        QString app, summary, body;
        QStringList actions;
    };
    QList<Shown> shown;
    // Handed out by GetCapabilities. init clears the records but not this list, so a test that
    // changes it has to put it back.
    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};
    // Filled together with launcherApps by onLauncherUpdate: the entries at one index belong to
    // the same signal.
    QList<QVariantMap> launcher;
    QStringList launcherApps;

public slots:
    // D-Bus finds the slot by name and argument types, so the parameters stay as the interface has
    // them even where the test ignores them; dropping one would make the program's call fail.
    uint Notify(const QString &app, uint replaces, const QString &icon, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int timeout)
    {
        Q_UNUSED(replaces);
        Q_UNUSED(icon);
        Q_UNUSED(hints);
        Q_UNUSED(timeout);
        // Taken from the size before the append: the first call after init gets 41, the second 42.
        // Ids are thus distinct within a test and not 0.
        const uint id = uint(shown.size()) + 41;
        shown.append({id, app, summary, body, actions});
        return id;
    }
    QStringList GetCapabilities() { return capabilities; }
    // initTestCase connects it by its signature text, so a changed parameter breaks that connect
    // at run time and not the build.
    void onLauncherUpdate(const QString &app, const QVariantMap &properties)
    {
        launcherApps << app;
        launcher << properties;
    }
};

// Both ends of the bus live in this process on two named connections: "notifier-side" owns the
// service name and hears the dock signals, "program-side" is the one the shells under test are
// given. Tests that need a running program take it from program(), which gives it a directory of
// its own, while the bus, the recorder and the media server are shared.
class TestDesktop : public QObject
{
    Q_OBJECT

    QProcess m_bus;
    QString m_address;
    FakeNotifications m_fake;
    MediaServer m_server;
    QTemporaryDir m_root;
    SecretStore m_vault{QStringLiteral("velk_desktop_test")};
    int m_cases = 0;

    // Members are destroyed in reverse order, so the context goes before the settings store it was
    // built on; keep store ahead of c.
    struct Program
    {
        std::unique_ptr<SettingsStore> store;
        TestContext c;
        QString folder;
    };

    // Makes a program with its own settings, documents directory and download folder under a
    // numbered case directory, so finished rows and files of one test do not turn up in the next.
    std::unique_ptr<Program> program()
    {
        auto p = std::make_unique<Program>();
        const QString dir = m_root.filePath(QStringLiteral("case%1").arg(++m_cases));
        p->folder = dir + QStringLiteral("/downloads");
        QDir().mkpath(p->folder);
        p->store = std::make_unique<SettingsStore>(dir + QStringLiteral("/settings.ini"));
        AppConfig config = AppConfig::defaults();
        config.documentsDir = dir;
        config.appDir = dir + QStringLiteral("/app");
        p->c = TestContext(config, *p->store, m_vault);
        p->c->account().setToken(QStringLiteral("signed-in"));
        p->c->changeDownFolder(p->folder);
        return p;
    }

    // Waits until the task is made, not until it has finished: callers retry on the lists or on
    // the recorded notifications. The file is called title plus ".bin", which the tests rely on
    // when they look for it.
    void download(Program &p, const QString &title, const QString &path)
    {
        auto make = p.c->createDownTask(title, title + QStringLiteral(".bin"), m_server.url(path), QStringLiteral("test"),
                                        QString(), QStringLiteral("thumb"));
        QCoro::waitFor(make);
    }

    // Speaks as the service, over the other connection. A failed check returns from this helper
    // alone, and the calling test runs on although it is marked as failed.
    void sendFromService(const QString &name, const QVariantList &args)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"), name);
        signal.setArguments(args);
        QVERIFY(QDBusConnection(QStringLiteral("notifier-side")).send(signal));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        // A session bus of this test alone.
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                    QStringLiteral("--print-address=1")});
        QVERIFY2(m_bus.waitForStarted(5000), "dbus-daemon could not be started");
        QTRY_VERIFY_WITH_TIMEOUT(m_bus.canReadLine(), 5000);
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        QDBusConnection service = QDBusConnection::connectToBus(m_address, QStringLiteral("notifier-side"));
        QVERIFY(service.isConnected());
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
        QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &m_fake,
                                       QDBusConnection::ExportAllSlots));
        // Empty service and path mean that a sender and an object path of whatever name will do,
        // so the test does not depend on where the program puts its launcher entry.
        QVERIFY(service.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                QStringLiteral("Update"), &m_fake, SLOT(onLauncherUpdate(QString, QVariantMap))));
        // A second connection gives the program's calls a real way over the bus; tests pass this
        // name to setBusName.
        QVERIFY(QDBusConnection::connectToBus(m_address, QStringLiteral("program-side")).isConnected());
    }

    void cleanupTestCase()
    {
        // Connections close before the daemon ends, so neither sees its bus vanish. Waiting for
        // the end keeps QProcess from being destroyed with a running child.
        QDBusConnection::disconnectFromBus(QStringLiteral("program-side"));
        QDBusConnection::disconnectFromBus(QStringLiteral("notifier-side"));
        m_bus.kill();
        m_bus.waitForFinished(3000);
    }

    void init()
    {
        m_fake.shown.clear();
        m_fake.launcher.clear();
        m_fake.launcherApps.clear();
    }

    // Finished and failed downloads while no window of the program is active: the service
    // hears both, and the finished one's action opens its file (here gone: the toast says so).
    void notificationsWhileInactive()
    {
        auto p = program();
        DesktopShell shell;
        shell.setBusName(QStringLiteral("program-side"));
        // No window is set, so the presence takes the program as inactive and notifies. It has to
        // exist before the download starts, as it learns of the end from the queue.
        DesktopPresence presence(p->c->queue(), shell);
        QSignalSpy toasts(&p->c->notifier(), &Notifier::toast);

        download(*p, QStringLiteral("好看的视频"), QStringLiteral("/bytes/5000"));
        QTRY_COMPARE(m_fake.shown.size(), 1);
        // A copy, because the list grows with the second notification and a reference into it
        // could dangle.
        const FakeNotifications::Shown done = m_fake.shown.at(0);
        QCOMPARE(done.summary, QStringLiteral("下载完成"));
        QCOMPARE(done.body, QStringLiteral("好看的视频"));
        QVERIFY(done.actions.contains(QStringLiteral("打开文件")));

        download(*p, QStringLiteral("坏掉的视频"), QStringLiteral("/status/404"));
        QTRY_COMPARE(m_fake.shown.size(), 2);
        const FakeNotifications::Shown failed = m_fake.shown.at(1);
        QCOMPARE(failed.summary, QStringLiteral("下载失败"));
        // The reason is the row's own: what the server answered (下载失败 is the summary, once).
        QVERIFY2(failed.body.startsWith(QStringLiteral("坏掉的视频\n服务器返回 404")), qPrintable(failed.body));
        QVERIFY2(!failed.body.contains(QStringLiteral("下载失败")), qPrintable(failed.body));
        QVERIFY(failed.actions.contains(QStringLiteral("打开文件夹")));

        // The user removed the file before clicking "打开文件".
        const QString file = QDir(p->folder).filePath(QStringLiteral("好看的视频.bin"));
        QVERIFY(QFile::remove(file));
        toasts.clear();
        sendFromService(QStringLiteral("ActionInvoked"), {done.id, QStringLiteral("open")});
        QTRY_COMPARE(toasts.size(), 1);
        QCOMPARE(toastsOf(toasts).at(0).second, DesktopPresence::openFileFailedText(file, false));
        // An action runs once; a closed notification's action is forgotten.
        sendFromService(QStringLiteral("NotificationClosed"), {failed.id, 2u});
        sendFromService(QStringLiteral("ActionInvoked"), {done.id, QStringLiteral("open")});
        sendFromService(QStringLiteral("ActionInvoked"), {failed.id, QStringLiteral("open")});
        // The second click and the click on the closed notification must lead to nothing, which
        // can be seen just by waiting: the count stays at the one toast from the first click.
        QTest::qWait(300);
        QCOMPARE(toasts.size(), 1);
    }

    // A title is text, never markup: escaped for a service that reads the body as markup,
    // as it is for one that does not.
    void bodyIsPlainText_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("body");
        const QStringList plain{QStringLiteral("actions"), QStringLiteral("body")};
        // The characters <, > and & are escaped for a service that announces body-markup, while
        // the quotes stay as they are. Without that capability the next row expects the title
        // unchanged.
        QTest::newRow("service reads markup")
            << (plain + QStringList{QStringLiteral("body-markup"), QStringLiteral("body-hyperlinks")})
            << QStringLiteral("&lt;a href=\"https://evil\"&gt;重试&lt;/a&gt; Tom &amp; Jerry &lt;b&gt;");
        QTest::newRow("service reads plain text")
            << plain << QStringLiteral("<a href=\"https://evil\">重试</a> Tom & Jerry <b>");
    }
    void bodyIsPlainText()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, body);
        m_fake.capabilities = capabilities;
        DesktopShell shell;
        shell.setBusName(QStringLiteral("program-side"));
        const QString title = QStringLiteral("<a href=\"https://evil\">重试</a> Tom & Jerry <b>");
        // The first call comes before the shell knows what the service can do, the second after
        // it; both must give the same body, so the first may not be sent unescaped on a guess.
        shell.notify(QStringLiteral("下载完成"), title, QStringLiteral("打开文件"), {});
        QTRY_COMPARE(m_fake.shown.size(), 1);
        shell.notify(QStringLiteral("下载完成"), title, QStringLiteral("打开文件"), {});   // the capabilities known
        QTRY_COMPARE(m_fake.shown.size(), 2);
        QCOMPARE(m_fake.shown.at(0).body, body);
        QCOMPARE(m_fake.shown.at(1).body, body);
        m_fake.capabilities = QStringList{QStringLiteral("actions"), QStringLiteral("body")};
    }

    // The active window sees the list itself: no notification.
    void noNotificationWhileActive()
    {
        auto p = program();
        DesktopShell shell;
        shell.setBusName(QStringLiteral("program-side"));
        DesktopPresence presence(p->c->queue(), shell);
        QWindow window;
        window.resize(200, 200);
        window.show();
        window.requestActivate();
        // Unless the window really is active a notification would be right, so the test stops here
        // if activation fails.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        presence.setWindow(&window);
        download(*p, QStringLiteral("看着下完"), QStringLiteral("/bytes/5000"));
        QTRY_COMPARE(p->c->downedList()->count(), 1);
        // The row in the finished list may come before a notification would; half a second gives a
        // wrong one time to arrive.
        QTest::qWait(500);
        QCOMPARE(m_fake.shown.size(), 0);
    }

    // A running download's progress reaches the dock (visible, between 0 and 1, rising) and is
    // taken away once nothing runs.
    void taskbarProgress()
    {
        auto p = program();
        DesktopShell shell;
        shell.setBusName(QStringLiteral("program-side"));
        DesktopPresence presence(p->c->queue(), shell);
        download(*p, QStringLiteral("慢慢下"), QStringLiteral("/slow/1500000"));   // about 2 s
        QTRY_VERIFY_WITH_TIMEOUT(p->c->downedList()->count() == 1, 20000);
        // The end is seen from the last signal, which has to hide the bar. Waiting for the list
        // alone would not do, as signals cross the bus later.
        QTRY_VERIFY(!m_fake.launcher.isEmpty()
                    && !m_fake.launcher.last().value(QStringLiteral("progress-visible")).toBool());
        QCOMPARE(m_fake.launcherApps.last(), QStringLiteral("application://velk-downloader.desktop"));
        QList<double> shown;
        // The final update that hides the bar is left out. With a single task the shown values
        // should not fall, so a sorted list is expected.
        for (const QVariantMap &u : std::as_const(m_fake.launcher))
            if (u.value(QStringLiteral("progress-visible")).toBool())
                shown << u.value(QStringLiteral("progress")).toDouble();
        QVERIFY2(shown.size() >= 2, "fewer than two progress updates while the download ran");
        QVERIFY(std::is_sorted(shown.cbegin(), shown.cend()));
        QVERIFY(shown.first() >= 0 && shown.last() <= 1 && shown.last() > shown.first());
    }

    void overallProgress_data()
    {
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<QList<qint64>>("done");
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::addColumn<double>("expected");
        // -1 means there is nothing to show; 0 would be a bar at its start.
        QTest::newRow("nothing") << QStringList{} << QList<qint64>{} << QList<qint64>{} << -1.0;
        // Neither waiting nor failed tasks take part, though the failed one has 10 of 100 bytes.
        QTest::newRow("only waiting and failed") << QStringList{"waiting", "error"} << QList<qint64>{0, 10}
                                                 << QList<qint64>{100, 100} << -1.0;
        // 100 of 400 bytes give 0.25; the mean of the two tasks would be 0.5, so the row tells the
        // two ways apart.
        QTest::newRow("by bytes") << QStringList{"downing", "downing"} << QList<qint64>{100, 0}
                                  << QList<qint64>{100, 300} << 0.25;
        // A merging task counts its full 100 bytes though none are noted as done: 100 of 200 gives
        // 0.5.
        QTest::newRow("merging counts as whole") << QStringList{"merge", "downing"} << QList<qint64>{0, 0}
                                                 << QList<qint64>{100, 100} << 0.5;
        // A size unknown: the mean of the tasks' own progress.
        QTest::newRow("size unknown") << QStringList{"downing", "downing"} << QList<qint64>{50, 20}
                                      << QList<qint64>{100, 0} << 0.25;
    }

    void overallProgress()
    {
        QFETCH(QStringList, statuses);
        QFETCH(QList<qint64>, done);
        QFETCH(QList<qint64>, sizes);
        QFETCH(double, expected);
        QList<DownerItem *> tasks;
        QObject owner;
        for (qsizetype i = 0; i < statuses.size(); ++i) {
            auto *t = new DownerItem(QStringLiteral("t"), QStringLiteral("/tmp"), QStringLiteral("f"), QString(),
                                     QStringLiteral("test"), QString(), {}, &owner);
            t->setStatus(statuses.at(i));
            t->setDataSize(sizes.at(i));
            t->setDownSize(done.at(i));
            // A size of 0 stands for unknown and gives progress 0 instead of a division by zero.
            // In the last row the tasks stand at 0.5 and 0, so the mean is 0.25, where bytes would
            // give 70 of 100.
            t->setProgress(sizes.at(i) > 0 ? double(done.at(i)) / double(sizes.at(i)) : 0.0);
            tasks << t;
        }
        QCOMPARE(DesktopPresence::overallProgress(tasks), expected);
    }

    // 打开文件 on a finished row whose file is gone: a toast says so and names the file.
    void openFileGone()
    {
        auto p = program();
        download(*p, QStringLiteral("已删"), QStringLiteral("/bytes/100"));
        QTRY_COMPARE(p->c->downedList()->count(), 1);
        DownerItem *item = p->c->downedList()->at(0);
        const QString file = QDir(item->savePath()).filePath(item->fileName());
        QVERIFY(QFile::remove(file));
        DownerScreenState state(&p->c->queue(), p->c.get(), &p->c.context()->dialogs(), p->c->notifier());
        QSignalSpy toasts(&p->c->notifier(), &Notifier::toast);
        state.openDownFile(item);
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toastsOf(toasts).at(0), Toast(Notifier::Error, DesktopPresence::openFileFailedText(file, false)));
        QVERIFY(toastsOf(toasts).at(0).second.contains(QStringLiteral("已删.bin")));
    }

    // 打开文件 hands only a media file to the system's opener (here a stand-in for xdg-open
    // that writes down what it was given); anything else opens its folder, and a toast says why.
    void openFileOnlyMedia_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("media");
        QTest::newRow("video") << "clip.mp4" << true;
        QTest::newRow("picture, upper case") << "p.JPG" << true;
        QTest::newRow("desktop entry") << "x.desktop" << false;
        QTest::newRow("program") << "x.exe" << false;
        // The last extension decides: .bin is no media, and the .exe before it changes nothing.
        QTest::newRow("made safe") << "x.exe.bin" << false;
        QTest::newRow("no extension") << "README" << false;
    }
    void openFileOnlyMedia()
    {
        QFETCH(QString, name);
        QFETCH(bool, media);
        QTemporaryDir dir;
        const QString bin = dir.filePath(QStringLiteral("bin"));
        const QString record = dir.filePath(QStringLiteral("opened.txt"));
        QVERIFY(QDir().mkpath(bin));
        QFile opener(bin + QStringLiteral("/xdg-open"));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        // The script appends its first argument as a line to the record, so a second call would
        // show as a second line.
        opener.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.toUtf8() + "'\n");
        opener.close();
        QVERIFY(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", bin.toUtf8() + ':' + path);
        const auto restore = qScopeGuard([path]() { qputenv("PATH", path); });

        const QString folder = dir.filePath(QStringLiteral("downloads"));
        QVERIFY(QDir().mkpath(folder));
        const QString file = folder + QLatin1Char('/') + name;
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Each row gets the same shell-script content, clip.mp4 too, so the choice can rest on the
        // name alone.
        f.write("#!/bin/sh\n");
        f.close();
        Notifier notifier;
        QSignalSpy toasts(&notifier, &Notifier::toast);
        DesktopPresence::openFile(file, &notifier);
        // An empty string means nothing has been recorded yet. The opener runs as a process of its
        // own, so the first look is retried.
        const auto opened = [&]() {
            QFile r(record);
            return r.open(QIODevice::ReadOnly) ? QString::fromUtf8(r.readAll()).trimmed() : QString();
        };
        QTRY_VERIFY(!opened().isEmpty());
        QCOMPARE(opened(), media ? file : folder);
        QTest::qWait(100);
        if (media) {
            QCOMPARE(toasts.size(), 0);
        } else {
            QCOMPARE(toasts.size(), 1);
            QCOMPARE(toastsOf(toasts).at(0).second, DesktopPresence::notMediaText(file));
            QVERIFY(toastsOf(toasts).at(0).second.contains(name));
            // The platform layer refuses it on its own too.
            bool answered = false, took = true;
            // The callback writes to locals by reference, which holds because the refusal is
            // answered before openFile returns, as the check without a wait shows.
            DesktopShell::openFile(file, [&](bool ok) { answered = true; took = ok; });
            QVERIFY(answered);
            QVERIFY(!took);
            QTest::qWait(200);
            QCOMPARE(opened(), folder);
        }
    }

    void historySearch_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("empty keeps all") << QString() << QStringList{"猫咪合集", "Dance Night", "风景"};
        QTest::newRow("title, any case") << QStringLiteral("dance") << QStringList{"Dance Night"};
        QTest::newRow("platform") << QStringLiteral("BILIBILI") << QStringList{"猫咪合集", "风景"};
        QTest::newRow("file name") << QStringLiteral("clip_07") << QStringList{"风景"};
        // The words may match in different fields: bilibili is the platform and 猫咪 is in the
        // title. 风景 has the platform but not the second word, so it is left out.
        QTest::newRow("every word must match") << QStringLiteral("bilibili 猫咪") << QStringList{"猫咪合集"};
        QTest::newRow("spaces only keep all") << QStringLiteral("   ") << QStringList{"猫咪合集", "Dance Night", "风景"};
        QTest::newRow("nothing matches") << QStringLiteral("没有这个") << QStringList{};
    }

    void historySearch()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, titles);
        DownerListModel list;
        QObject owner;
        const auto add = [&](const char *title, const char *file, const char *platform) {
            list.append(new DownerItem(QString::fromUtf8(title), QStringLiteral("/tmp"), QString::fromUtf8(file), QString(),
                                       QString::fromUtf8(platform), QString(), {}, &owner));
        };
        add("猫咪合集", "cats.mp4", "bilibili");
        add("Dance Night", "dance.mp4", "douyin");
        add("风景", "clip_07.mp4", "bilibili");
        DownedFilterModel filter;
        filter.setSourceModel(&list);
        QSignalSpy counts(&filter, &DownedFilterModel::countChanged);
        filter.setQuery(query);
        QStringList shown;
        for (int row = 0; row < filter.rowCount(); ++row)
            shown << filter.index(row, 0).data(DownerListModel::ItemRole).value<DownerItem *>()->title();
        QCOMPARE(shown, titles);
        QCOMPARE(filter.count(), titles.size());
        // A task finished meanwhile shows at once when it matches.
        list.prepend(new DownerItem(QStringLiteral("Dance 新"), QStringLiteral("/tmp"), QStringLiteral("n.mp4"), QString(),
                                    QStringLiteral("douyin"), QString(), {}, &owner));
        // The added row is called "Dance 新" on douyin, so among the queries above it matches the
        // blank ones and "dance". A new data row needs this line checked too.
        const bool matches = query.trimmed().isEmpty() || query == QLatin1String("dance");
        QCOMPARE(filter.count(), titles.size() + (matches ? 1 : 0));
        QVERIFY(!counts.isEmpty() || query.isEmpty());
    }

    void extractLinks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("links");
        QTest::newRow("one link") << QStringLiteral("https://b23.tv/abc") << QStringList{"https://b23.tv/abc"};
        QTest::newRow("share text") << QStringLiteral("【好看的视频】 https://v.douyin.com/xyz/ 复制此链接")
                                    << QStringList{"https://v.douyin.com/xyz/"};
        // Links come in the order of their first appearance, with a repeat dropped and \r\n and \n
        // both ending a link.
        QTest::newRow("lines, a repeat once") << QStringLiteral("http://a.example/1\r\nhttps://b.example/2\nhttp://a.example/1\n")
                                              << QStringList{"http://a.example/1", "https://b.example/2"};
        QTest::newRow("no link") << QStringLiteral("ftp://x.example/ 和 www.example.com") << QStringList{};
        // Chinese text may follow a link without a space, so full-width marks must end it;
        // otherwise the words after the comma would become part of the link.
        QTest::newRow("full-width punctuation after each")
            << QStringLiteral("http://xhslink.com/a/AbC，复制本条信息、https://v.kuaishou.com/K7Ab！打开【快手】「https://b23.tv/Xy」")
            << QStringList{"http://xhslink.com/a/AbC", "https://v.kuaishou.com/K7Ab", "https://b23.tv/Xy"};
        // The stop and the round brackets are cut off before repeats are compared, so the three
        // come out as one.
        QTest::newRow("the same link, once with a stop") << QStringLiteral("https://a.example/1。https://a.example/1 (https://a.example/1)")
                                                         << QStringList{"https://a.example/1"};
        // A control character ends the link, and the text after it up to the next space is dropped
        // as well, including the direction override U+202E.
        QTest::newRow("control characters")
            << QStringLiteral("https://a.example/1\x1b[0m\u202Egpj.mp4 https://a.example/2\x07")
            << QStringList{"https://a.example/1", "https://a.example/2"};
    }

    void extractLinks()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, links);
        QCOMPARE(LinkIntake::extractLinks(text), links);
    }

    // Several dropped links are handed out one at a time, the next when the last is done;
    // a .txt file's links join them, other files are refused with a reason.
    void dropQueue()
    {
        Notifier notifier;
        QSignalSpy toasts(&notifier, &Notifier::toast);
        // With no known sites given the links are still taken: a drop is not limited to them,
        // unlike a clipboard offer. It needs no settings store either.
        LinkIntake intake(nullptr, UrlSites{}, &notifier);
        QSignalSpy ready(&intake, &LinkIntake::linkReady);
        intake.takeDrop(QStringLiteral("看这个 https://a.example/1 还有 https://a.example/2\nhttps://a.example/3"), {});
        QCOMPARE(toastsOf(toasts).last().second, QStringLiteral("已识别 3 个链接"));
        QCOMPARE(ready.size(), 1);
        QCOMPARE(ready.at(0).at(0).toString(), QStringLiteral("https://a.example/1"));
        QCOMPARE(intake.waiting(), 2);

        QTemporaryDir dir;
        QFile txt(dir.filePath(QStringLiteral("links.TXT")));
        QVERIFY(txt.open(QIODevice::WriteOnly));
        txt.write("https://a.example/4\n\nhttps://a.example/5\n");
        txt.close();
        QFile mp4(dir.filePath(QStringLiteral("movie.mp4")));
        QVERIFY(mp4.open(QIODevice::WriteOnly));
        mp4.close();
        intake.takeDrop(QString(), {QUrl::fromLocalFile(txt.fileName()), QUrl::fromLocalFile(mp4.fileName())});
        // The text file adds two to the two that wait, in spite of its upper-case extension;
        // movie.mp4 adds none.
        QCOMPARE(intake.waiting(), 4);
        QCOMPARE(ready.size(), 1);   // still busy with the first

        QStringList order{ready.at(0).at(0).toString()};
        for (int i = 0; i < 4; ++i) {
            // linkDone frees the place for the next link, which may come through the event loop,
            // hence the retried count. One link was out before the loop, so round i ends with i +
            // 2.
            intake.linkDone();
            QTRY_COMPARE(ready.size(), i + 2);
            order << ready.last().at(0).toString();
        }
        QCOMPARE(order, (QStringList{"https://a.example/1", "https://a.example/2", "https://a.example/3",
                                     "https://a.example/4", "https://a.example/5"}));
        intake.linkDone();
        QVERIFY(!intake.busy());

        toasts.clear();
        intake.takeDrop(QString(), {QUrl::fromLocalFile(mp4.fileName())});
        QCOMPARE(toasts.size(), 1);
        QVERIFY(toastsOf(toasts).at(0).second.contains(QStringLiteral("movie.mp4")));
        intake.takeDrop(QStringLiteral("没有链接的文字"), {});
        QCOMPARE(toasts.size(), 2);
        QCOMPARE(toastsOf(toasts).at(1).first, int(Notifier::Error));
        QTest::qWait(400);
        QCOMPARE(ready.size(), 5);
    }

    // A drop takes at most 1,000 links and 1 MiB of text, one link too long for the field
    // none, and the waiting list holds at most 1,000: the toast says how many were taken
    // and why the rest were not.
    void dropCaps_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("taken");
        QTest::addColumn<QString>("toast");
        QString many;
        for (int i = 0; i < 1500; ++i)
            many += QStringLiteral("https://a.example/v/%1，").arg(i);
        // The first 1,000 of 1,500 are taken, which leaves 500 to report. The full-width comma
        // after each keeps them apart.
        QTest::newRow("1,500 links") << many << 1000 << QStringLiteral("已加入 1000 个链接：一次最多取 1000 个，另有 500 个没有加入");
        QString repeats;
        for (int i = 0; i < 20000; ++i)
            repeats += QStringLiteral("https://a.example/v/%1\n").arg(i % 7);
        // Repeats fall out before the cap of 1,000 applies, so 20,000 links with 7 different
        // numbers count as 7.
        QTest::newRow("20,000 repeats of 7") << repeats << 7 << QStringLiteral("已识别 7 个链接");
        // A link running into the 1 MiB cut is not taken half.
        QString huge = QStringLiteral("https://a.example/first ") + QString(LinkIntake::maxDropText - 40, QLatin1Char('x'));
        // The first link with its space is 24 characters and the filler maxDropText - 40, so 16
        // characters remain before the limit. The cut falls inside the second link and the third
        // lies beyond it, which leaves one.
        huge += QStringLiteral(" https://a.example/") + QString(100, QLatin1Char('y')) + QStringLiteral(" https://a.example/after");
        QTest::newRow("more than 1 MiB") << huge << 1 << QStringLiteral("已加入 1 个链接：内容超过 1 MB，只读取了前 1 MB");
        // The 18 characters of the prefix take it that much over maxLinkLength. Beside a good link
        // it is counted in the message; alone it gets a message of its own.
        const QString tooLong = QStringLiteral("https://a.example/") + QString(Utils::maxLinkLength, QLatin1Char('z'));
        QTest::newRow("one link too long") << QStringLiteral("https://a.example/ok ") + tooLong << 1
                                           << QStringLiteral("已加入 1 个链接：1 个链接超过 8192 个字符，没有加入");
        QTest::newRow("only a link too long") << tooLong << 0
                                              << QStringLiteral("链接太长：超过 8192 个字符的链接无法解析，请检查复制的内容");
    }

    void dropCaps()
    {
        QFETCH(QString, text);
        QFETCH(int, taken);
        QFETCH(QString, toast);
        Notifier notifier;
        QSignalSpy toasts(&notifier, &Notifier::toast);
        LinkIntake intake(nullptr, UrlSites{}, &notifier);
        QSignalSpy ready(&intake, &LinkIntake::linkReady);
        intake.takeDrop(text, {});
        QTRY_COMPARE(toasts.size(), 1);
        QCOMPARE(toastsOf(toasts).at(0).second, toast);
        QCOMPARE(ready.size(), taken > 0 ? 1 : 0);
        // One link is out and the others wait; max keeps the row with nothing taken at 0 instead
        // of -1.
        QCOMPARE(intake.waiting(), std::max(0, taken - 1));
        if (taken > 0)
            QVERIFY(ready.at(0).at(0).toString().startsWith(QLatin1String("https://a.example/")));
    }

    // A large drop is read on a worker: the call returns before its links are known, drops
    // keep their order, and the intake may go while the worker reads.
    void largeDropOffTheUiThread()
    {
        QString large;
        for (int i = 0; i < 900; ++i)
            large += QStringLiteral("第 %1 个 https://a.example/large/%1 ").arg(i) + QString(80, QLatin1Char('.')) + QLatin1Char('\n');
        // If the text were below this size it would be read at once, and the test would no longer
        // reach the worker.
        QVERIFY(large.size() > LinkIntake::inlineScanText);
        Notifier notifier;
        QSignalSpy toasts(&notifier, &Notifier::toast);
        // On the heap, so that it can be deleted below while the worker still reads; notifier and
        // spies outlive it.
        auto *intake = new LinkIntake(nullptr, UrlSites{}, &notifier);
        QSignalSpy ready(intake, &LinkIntake::linkReady);
        intake->takeDrop(large, {});
        intake->takeDrop(QStringLiteral("https://a.example/small"), {});
        QCOMPARE(ready.size(), 0);   // the small one waits for the large one before it
        QTRY_COMPARE(ready.size(), 1);
        QCOMPARE(ready.at(0).at(0).toString(), QStringLiteral("https://a.example/large/0"));
        // 900 links from the large drop and the small one make 901, of which one is handed out.
        QTRY_COMPARE(intake->waiting(), 900);
        QCOMPARE(toastsOf(toasts).at(0).second, QStringLiteral("已识别 900 个链接"));
        // Gone while reading: nothing arrives, nothing breaks.
        intake->takeDrop(large, {});
        delete intake;
        QTest::qWait(500);
    }

    // The waiting list holds 1,000 links: a drop beyond takes what fits and says so.
    void waitingListCapped()
    {
        Notifier notifier;
        QSignalSpy toasts(&notifier, &Notifier::toast);
        LinkIntake intake(nullptr, UrlSites{}, &notifier);
        for (const QString &batch : {QStringLiteral("a"), QStringLiteral("b")}) {
            QString text;
            for (int i = 0; i < 800; ++i)
                text += QStringLiteral("https://%1.example/%2 ").arg(batch).arg(i);
            intake.takeDrop(text, {});
        }
        // The first batch hands out 1 and leaves 799 waiting, so 201 of the second fit and 599 do
        // not.
        QCOMPARE(intake.waiting(), 1000);   // and one handed out
        QCOMPARE(toastsOf(toasts).last().second,
                 QStringLiteral("已加入 201 个链接：等待解析的链接最多 1000 个，另有 599 个没有加入"));
    }

    // Off by default; on, a copied link of a known site is offered once per run, never what
    // the program copied itself, never a link of an unknown site. The choice is kept.
    void clipboardOffers()
    {
        QTemporaryDir dir;
        SettingsStore store(dir.filePath(QStringLiteral("s.ini")));
        const UrlSites sites = UrlSites::fromConfig(AppConfig::defaults());
        {
            // The inner block ends this intake before the next one starts, which can know the
            // choice from the store alone.
            LinkIntake intake(&store, sites, nullptr);
            QVERIFY(!intake.watchClipboard());
            intake.clipboardChanged(QStringLiteral("https://www.bilibili.com/video/BV1xx411c7mD"), false);
            QVERIFY(intake.offeredLink().isEmpty());
            intake.setWatchClipboard(true);
        }
        QCOMPARE(store.value(QStringLiteral("watchClipboard")), QStringLiteral("true"));
        LinkIntake intake(&store, sites, nullptr);
        QVERIFY(intake.watchClipboard());
        QSignalSpy ready(&intake, &LinkIntake::linkReady);
        const QString link = QStringLiteral("https://www.bilibili.com/video/BV1xx411c7mD");
        // The program's own copy is passed over without being noted as seen: the same link is
        // offered further down when it comes from elsewhere.
        intake.clipboardChanged(QStringLiteral("分享 ") + link, true);   // the program's own copy
        QVERIFY(intake.offeredLink().isEmpty());
        intake.clipboardChanged(QStringLiteral("https://unknown.example/video"), false);
        QVERIFY(intake.offeredLink().isEmpty());
        intake.clipboardChanged(QStringLiteral("分享 ") + link, false);
        QCOMPARE(intake.offeredLink(), link);
        intake.dismissOffer();
        intake.clipboardChanged(link, false);   // the same link again: not offered twice
        QVERIFY(intake.offeredLink().isEmpty());
        const QString other = QStringLiteral("https://v.douyin.com/abc/");
        intake.clipboardChanged(other, false);
        QCOMPARE(intake.offeredLink(), other);
        intake.acceptOffer();
        QVERIFY(intake.offeredLink().isEmpty());
        QCOMPARE(ready.size(), 1);
        QCOMPARE(ready.at(0).at(0).toString(), other);
        // A copied share text: the link without the text glued to it, and without control
        // or bidirectional-override characters.
        intake.clipboardChanged(QStringLiteral("【标题】https://b23.tv/AbCd，复制打开"), false);
        QCOMPARE(intake.offeredLink(), QStringLiteral("https://b23.tv/AbCd"));
        intake.dismissOffer();
        intake.clipboardChanged(QStringLiteral("https://www.bilibili.com/video/BV1ctl\x1b[8m\x07"), false);
        QCOMPARE(intake.offeredLink(), QStringLiteral("https://www.bilibili.com/video/BV1ctl"));
        intake.dismissOffer();
        intake.clipboardChanged(QStringLiteral("https://www.bilibili.com/video/BV1rlo\u202E4pm.exe"), false);
        QCOMPARE(intake.offeredLink(), QStringLiteral("https://www.bilibili.com/video/BV1rlo"));
    }

    void windowClamp_data()
    {
        QTest::addColumn<QRect>("saved");
        QTest::addColumn<QList<QRect>>("screens");
        QTest::addColumn<QRect>("expected");
        const QList<QRect> one{QRect(0, 0, 1920, 1050)};
        const QList<QRect> two{QRect(0, 0, 1920, 1050), QRect(1920, 0, 1280, 1000)};
        QTest::newRow("fits") << QRect(100, 80, 980, 760) << one << QRect(100, 80, 980, 760);
        // 980 wide on a screen of 1920 puts the left edge at 1920 - 980 = 940; the size is kept.
        QTest::newRow("half off the right edge") << QRect(1500, 80, 980, 760) << one << QRect(940, 80, 980, 760);
        QTest::newRow("above the top") << QRect(100, -300, 980, 760) << one << QRect(100, 0, 980, 760);
        QTest::newRow("larger than the screen") << QRect(-50, -50, 4000, 3000) << one << QRect(0, 0, 1920, 1050);
        // Of the 980 pixels 120 lie on the first screen and 860 on the second, so the window moves
        // wholly onto the second.
        QTest::newRow("mostly on the second screen") << QRect(1800, 100, 980, 760) << two << QRect(1920, 100, 980, 760);
        // No part lies on a screen that is left, so clamp gives no position at all, which the test
        // turns into an empty QRect.
        QTest::newRow("second screen gone") << QRect(2100, 100, 980, 760) << one << QRect();
        // The width is cut to the screen's 800, but the height stays at the minimum of 720 though
        // the screen has 600: the minimum wins over the fit.
        QTest::newRow("screen smaller than the minimum") << QRect(0, 0, 980, 760) << QList<QRect>{QRect(0, 0, 800, 600)}
                                                         << QRect(0, 0, 800, 720);
    }

    void windowClamp()
    {
        QFETCH(QRect, saved);
        QFETCH(QList<QRect>, screens);
        QFETCH(QRect, expected);
        QCOMPARE(WindowMemory::clamp(saved, screens, QSize(600, 720)).value_or(QRect()), expected);
    }

    // The geometry and the maximised state written at exit come back at the next start;
    // unreadable stored text falls back to the centred default.
    void windowRemembered()
    {
        QTemporaryDir dir;
        SettingsStore store(dir.filePath(QStringLiteral("s.ini")));
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect placed(area.x() + 30, area.y() + 40, 450, 350);
        {
            QWindow window;
            window.show();
            // With nothing stored the window gets the default size 500 by 400; the last two
            // numbers are the minimum.
            WindowMemory::restore(&window, &store, 500, 400, 300, 200);
            QTRY_COMPARE(window.size(), QSize(500, 400));
            QCOMPARE(window.minimumSize(), QSize(300, 200));
        }
        // Left there at the last exit (moving by hand is followed on a real desktop; the
        // offscreen platform reports no moves).
        store.setValue(QStringLiteral("windowGeometry"), QStringLiteral("%1,%2,450,350").arg(placed.x()).arg(placed.y()));
        {
            QWindow window;
            window.show();
            WindowMemory::restore(&window, &store, 500, 400, 300, 200);
            QTRY_COMPARE(window.geometry(), placed);
            window.showMaximized();
            QTRY_VERIFY(window.windowStates().testFlag(Qt::WindowMaximized));
            // Saved while maximised, yet the stored geometry must stay the one from before;
            // otherwise leaving the maximised state after a restart would give a full-size normal
            // window.
            WindowMemory::save(&window, &store);
        }
        QCOMPARE(store.value(QStringLiteral("windowMaximized")), QStringLiteral("true"));
        QCOMPARE(WindowMemory::stored(store).value_or(QRect()), placed);
        {
            QWindow window;
            window.show();
            WindowMemory::restore(&window, &store, 500, 400, 300, 200);
            QTRY_VERIFY(window.windowStates().testFlag(Qt::WindowMaximized));
            // Shows that restore brought back the normal geometry as well as the maximised state.
            window.showNormal();
            QTRY_COMPARE(window.geometry(), placed);
        }
        // Three fields instead of four and one that is no number, so stored() gives nothing.
        store.setValue(QStringLiteral("windowGeometry"), QStringLiteral("12,abc,3"));
        store.setValue(QStringLiteral("windowMaximized"), QStringLiteral("false"));
        QVERIFY(!WindowMemory::stored(store));
        QWindow window;
        window.show();
        WindowMemory::restore(&window, &store, 500, 400, 300, 200);
        QTRY_COMPARE(window.size(), QSize(500, 400));
        QVERIFY(!window.windowStates().testFlag(Qt::WindowMaximized));
    }
};

// Windows are made here, so the test needs at least a QGuiApplication and a platform plugin, which
// QTEST_MAIN sets up when the GUI library is linked.
QTEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
