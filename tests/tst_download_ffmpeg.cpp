// FFmpeg provisioning: search path, the program's own folder, or the archive fetched and
// unpacked once (shared by simultaneous merges, not remembered when it fails).
#include "app/notifier.h"
#include "download/downeritem.h"
#include "download/ffmpeg.h"
#include "enginetestutil.h"
#include "mediaserver.h"
#include "zipfixture.h"

#include <QCoroTask>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace EngineTest;

// The provisioning tests build fresh settings, ask a task for FFmpeg or run a whole merge, and
// judge the result largely by how often /ffmpeg.zip was requested. The server and its hit counters
// last for the whole run, so counts are compared with a value taken beforehand.
class TestDownloadFfmpeg : public QObject
{
    Q_OBJECT

    MediaServer m_server;
    QTemporaryDir m_root;
    Notifier m_notifier;   // where the tasks' toasts go
    int m_cases = 0;
    EngineTasks m_tasks{this};   // the tasks share FFmpeg's locations, as a queue's do
    // Prefix of the programs inside the archive, used both to build the zip and to list the wanted
    // entries, so the two agree. Unpacking drops it: the entry for ffprobe ends as ffmpeg/ffprobe
    // under appDir.
    const QString m_archiveRoot = QStringLiteral("ffmpeg-master-latest-linux64-gpl/bin/");

    // The program name picks the route: ffmpeg is found on the search path, while a name that does
    // not exist forces the lookup on to appDir and then the archive. A new appDir per call (app1,
    // app2 and so on) keeps a copy unpacked by one test from being found by the next.
    EngineSettings freshEngine(const QString &program)
    {
        EngineSettings e;
        e.allowLocalMediaHosts = true;   // the media server is on loopback
        e.notifier = &m_notifier;
        e.ffmpegProgram = program;
        e.appDir = m_root.filePath(QStringLiteral("app%1").arg(++m_cases));
        QDir().mkpath(e.appDir);
        e.ffmpegArchiveUrl = m_server.url(QStringLiteral("/ffmpeg.zip"));
        for (const char *name : {"ffmpeg", "ffprobe", "ffplay"})
            e.ffmpegArchiveEntries << m_archiveRoot + QLatin1String(name);
        return e;
    }

    // The five empty arguments suffice because these tasks are never started; they only look for
    // FFmpeg or run it.
    DownerItem *item(const EngineSettings &e)
    {
        DownerItemOptions o = m_tasks.options();
        o.engine = e;
        return m_tasks.make({}, {}, {}, {}, {}, std::move(o));
    }

    // Blocks the test in an event loop until the coroutine ends; nullopt means that no FFmpeg
    // could be provided.
    static std::optional<QString> locate(DownerItem *task)
    {
        auto found = task->getFfmpegPath();
        return QCoro::waitFor(found);
    }

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }

    void onSearchPath()
    {
        const EngineSettings e = freshEngine(QStringLiteral("ffmpeg"));
        const int before = m_server.hits("/ffmpeg.zip");
        QCOMPARE(locate(item(e)), std::optional<QString>(QStringLiteral("ffmpeg")));
        QCOMPARE(m_server.hits("/ffmpeg.zip"), before);
    }

    void inProgramFolder()
    {
        const EngineSettings e = freshEngine(QStringLiteral("velk-no-such-ffmpeg"));
        QDir().mkpath(e.ffmpegFolder());
        // QFile::copy needs an existing folder, and it carries over the source's permissions, so
        // the copy can be executed.
        QVERIFY(QFile::copy(QStringLiteral("/usr/bin/ffmpeg"), e.ffmpegExecutable()));
        const int before = m_server.hits("/ffmpeg.zip");
        QCOMPARE(locate(item(e)), std::optional<QString>(e.ffmpegExecutable()));
        QCOMPARE(m_server.hits("/ffmpeg.zip"), before);
    }

    void provisionsOnceForSimultaneousMerges()
    {
        m_server.setFfmpegArchive(MediaServer::makeFfmpegZip(m_archiveRoot, QStringLiteral("/usr/bin/ffmpeg")));
        const EngineSettings e = freshEngine(QStringLiteral("velk-no-such-ffmpeg"));
        QSignalSpy toasts(&m_notifier, &Notifier::toast);
        const int before = m_server.hits("/ffmpeg.zip");

        // Both lookups are started before either is awaited, so the second one arrives while the
        // first is still at work and must join it. Awaiting the first before starting the second
        // would test the remembered result instead.
        auto first = item(e)->getFfmpegPath();
        auto second = item(e)->getFfmpegPath();
        const std::optional<QString> a = QCoro::waitFor(first);
        const std::optional<QString> b = QCoro::waitFor(second);
        QCOMPARE(a, std::optional<QString>(e.ffmpegExecutable()));
        QCOMPARE(b, a);
        QCOMPARE(m_server.hits("/ffmpeg.zip"), before + 1);
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.at(0).at(0).toString(), Ffmpeg::provisioningToast());
        QCOMPARE(toasts.at(0).at(2).toInt(), 10000);

        // The three programs, flat in the folder; nothing else of the archive anywhere.
        QCOMPARE(filesUnder(e.ffmpegFolder()), (QStringList{"ffmpeg", "ffplay", "ffprobe"}));
        QVERIFY(QFileInfo(e.ffmpegExecutable()).isExecutable());
        QCOMPARE(TestMedia::run(e.ffmpegExecutable(), {QStringLiteral("-version")}), true);
        QTRY_COMPARE_WITH_TIMEOUT(filesUnder(e.appDir), (QStringList{"ffmpeg/ffmpeg", "ffmpeg/ffplay", "ffmpeg/ffprobe"}),
                                  3000);   // the archive is gone a second later
        // Searches the whole test root, not only appDir, so an entry unpacked to a place outside
        // its folder would be found too.
        QCOMPARE(filesUnder(m_root.path()).filter(QStringLiteral("escape")), QStringList());

        // Later merges use the unpacked copy.
        QCOMPARE(locate(item(e)), std::optional<QString>(e.ffmpegExecutable()));
        QCOMPARE(m_server.hits("/ffmpeg.zip"), before + 1);
    }

    void failureIsNotRemembered()
    {
        // One settings object serves all three lookups, so a remembered failure would show: the
        // 404, the broken archive and the good one must each cost a request, which makes before +
        // 3.
        const EngineSettings e = freshEngine(QStringLiteral("velk-no-such-ffmpeg"));
        const int before = m_server.hits("/ffmpeg.zip");
        m_server.setFfmpegArchive({});   // 404
        QCOMPARE(locate(item(e)), std::nullopt);
        m_server.setFfmpegArchive("this is not a zip archive");
        QCOMPARE(locate(item(e)), std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(filesUnder(e.appDir), QStringList(), 3000);   // the bad archive is deleted too
        m_server.setFfmpegArchive(MediaServer::makeFfmpegZip(m_archiveRoot, QStringLiteral("/usr/bin/ffmpeg")));
        QCOMPARE(locate(item(e)), std::optional<QString>(e.ffmpegExecutable()));
        QCOMPARE(m_server.hits("/ffmpeg.zip"), before + 3);
    }

    // An archive that decodes but lacks the named entries provides no FFmpeg: provisioning
    // fails, and the merge ends "merge_error" once, without fetching the archive again.
    void archiveWithoutTheEntriesFails()
    {
        const TestMedia &media = TestMedia::get();
        QVERIFY2(media.ok, qPrintable(media.error));
        // The second entry ends in bin/ffmpeg like the wanted one but lies under another folder,
        // so matching by the end of the name would wrongly accept it.
        m_server.setFfmpegArchive(makeZip({{QStringLiteral("README.txt"), "no programs here"},
                                           {QStringLiteral("other/bin/ffmpeg"), "a different build"}}));
        const EngineSettings e = freshEngine(QStringLiteral("velk-no-such-ffmpeg"));
        const int before = m_server.hits("/ffmpeg.zip");
        QSignalSpy toasts(&m_notifier, &Notifier::toast);
        // The download folder lies inside appDir, so the last file check covers segments, archive
        // and unpacked programs at once.
        const QString folder = e.appDir + QStringLiteral("/dl");
        QDir().mkpath(folder);
        DownerItemOptions o = m_tasks.options();
        o.engine = e;
        auto *task = m_tasks.make(QStringLiteral("clip"), folder, QStringLiteral("clip.mp4"),
                                  m_server.url(QStringLiteral("/hls/video.mp4/index.m3u8")), QStringLiteral("other"),
                                  std::move(o));
        QStringList statuses;
        // Each change is recorded in order, so a second merge_error or a restarted merge would
        // lengthen the list and fail the comparison.
        connect(task, &DownerItem::statusChanged, this, [&]() { statuses << task->status(); });
        QSignalSpy ffmpeg(task, &DownerItem::ffmpegStarted);
        task->startTask();
        QVERIFY(waitFinal(task));
        QTest::qWait(2000);   // nothing follows the end
        QCOMPARE(statuses, (QStringList{"downing", "merge", "merge_error"}));
        QCOMPARE(ffmpeg.size(), 0);
        QCOMPARE(m_server.hits("/ffmpeg.zip"), before + 1);
        QCOMPARE(toasts.size(), 1);
        task->discardPartials();   // the task removed: its segments (kept for 重试) go too
        QTRY_COMPARE_WITH_TIMEOUT(filesUnder(e.appDir), QStringList(), 3000);   // archive gone, nothing unpacked
        // Must stay after the request count: failures are not remembered, so this lookup may fetch
        // the archive again.
        QCOMPARE(locate(item(e)), std::nullopt);
    }

    // A program found for an earlier merge that has vanished since is looked for again
    // (here: provisioned anew), and the merge still succeeds.
    void vanishedProgramIsLookedForAgain()
    {
        const TestMedia &media = TestMedia::get();
        QVERIFY2(media.ok, qPrintable(media.error));
        m_server.setFfmpegArchive(MediaServer::makeFfmpegZip(m_archiveRoot, QStringLiteral("/usr/bin/ffmpeg")));
        const EngineSettings e = freshEngine(QStringLiteral("velk-no-such-ffmpeg"));
        QDir().mkpath(e.ffmpegFolder());
        QVERIFY(QFile::copy(QStringLiteral("/usr/bin/ffmpeg"), e.ffmpegExecutable()));
        // This lookup finds the copied program and leaves it known to the shared locations;
        // removing its folder afterwards makes that knowledge stale before the merge asks for it.
        QCOMPARE(locate(item(e)), std::optional<QString>(e.ffmpegExecutable()));
        QVERIFY(QDir(e.ffmpegFolder()).removeRecursively());

        // Counted only now, so the single extra request below belongs to the merge.
        const int before = m_server.hits("/ffmpeg.zip");
        const QString folder = e.appDir + QStringLiteral("/dl");
        QDir().mkpath(folder);
        DownerItemOptions o = m_tasks.options();
        o.engine = e;
        auto *task = m_tasks.make(QStringLiteral("clip"), folder, QStringLiteral("clip.mp4"),
                                  m_server.url(QStringLiteral("/hls/video.mp4/index.m3u8")), QStringLiteral("other"),
                                  std::move(o));
        task->startTask();
        QVERIFY(waitFinal(task));
        QCOMPARE(task->status(), QStringLiteral("downed"));
        QCOMPARE(m_server.hits("/ffmpeg.zip"), before + 1);
        double seconds = 0;
        QStringList kinds;
        QVERIFY(TestMedia::probe(folder + QStringLiteral("/clip.mp4"), &seconds, &kinds));
        QVERIFY(seconds > 0);
    }

    void runCollectsStatus_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::newRow("success") << "ffmpeg" << QStringList{"-version"} << 0;
        QTest::newRow("no arguments") << "ffmpeg" << QStringList{} << 1;
        // -1 stands for a program that could not be started, apart from the exit codes of one that
        // ran.
        QTest::newRow("cannot start") << "velk-no-such-program" << QStringList{} << -1;
        // Arguments are never read by a shell.
        QTest::newRow("shell characters stay literal") << "ffmpeg" << QStringList{"-i", "x; touch pwned", "-f", "null", "-"} << 1;
    }

    // A shell would split the last row's argument at the semicolon and create pwned in the working
    // directory, hence the check on a relative path. ffmpeg itself just fails to open an input of
    // that odd name and ends with 1.
    void runCollectsStatus()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        DownerItem *task = item(freshEngine(program));
        auto run = task->runFfmpegCommand(program, arguments);
        QCOMPARE(QCoro::waitFor(run), code);
        QVERIFY(!QFileInfo::exists(QStringLiteral("pwned")));
    }
};

QTEST_GUILESS_MAIN(TestDownloadFfmpeg)
#include "tst_download_ffmpeg.moc"
