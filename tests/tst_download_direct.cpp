// The direct method against a real loopback server: bodies on disk, failures, names, cancel.
#include "download/downeritem.h"
#include "enginetestutil.h"
#include "loopbackserver.h"
#include "mediaserver.h"

#include <QCoroTask>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <mutex>
#include <sys/stat.h>

using namespace EngineTest;

// Tasks fetch from real servers on this machine, and the tests compare the item's state with what
// lies in its folder. The servers live as long as the test object, so request counts and recorded
// headers carry over from one test to the next; the folders do not.
class TestDownloadDirect : public QObject
{
    Q_OBJECT

    MediaServer m_server;
    // Another origin (another port): it redirects to the media server or to itself.
    LoopbackServer m_other;
    // Headers of the latest request to /final, with lower-case names. The server's handler writes
    // them outside the test's thread, so both sides take m_otherMutex.
    QMap<QString, QString> m_otherFinalHeaders;
    std::mutex m_otherMutex;
    QTemporaryDir m_root;
    int m_folders = 0;
    EngineTasks m_tasks{this};

    // A fresh, empty download folder two levels below the temporary root.
    QString newFolder()
    {
        // The counter keeps cases apart. The two levels above "downloads" belong to the case
        // alone, so a name that climbed out with "../../" would land in caseN, where fileNames()
        // looks for stray files.
        const QString path = m_root.filePath(QStringLiteral("case%1/inner/downloads").arg(++m_folders));
        QDir().mkpath(path);
        return path;
    }

    DownerItem *task(const QString &folder, const QString &fileName, const QString &url, int *downedCalls = nullptr,
                     DownerItemOptions options = {})
    {
        // The callback keeps the caller's pointer, so the int must live until the task can no
        // longer finish. It counts calls where a flag would hide a second one.
        if (downedCalls)
            options.onDowned = [downedCalls](DownerItem *) { ++*downedCalls; };
        // These two options replace whatever the caller passed. A test that needs its own
        // thumbnail or host setting calls m_tasks.make() directly, as headersAndThumbnail() and
        // refusedSources() do.
        const DownerItemOptions usual = m_tasks.options();
        options.thumbBase64 = usual.thumbBase64;   // no thumbnail fetch unless a test asks
        options.engine.allowLocalMediaHosts = usual.engine.allowLocalMediaHosts;
        return m_tasks.make(QStringLiteral("title"), folder, fileName, url, QStringLiteral("test"), std::move(options));
    }

private slots:
    void initTestCase()
    {
        // Runs before any _data slot, which matters because the rows build their addresses from
        // the running server.
        QVERIFY(m_server.start());
        m_other.http().Get("/to-media", [this](const httplib::Request &, httplib::Response &res) {
            // An absolute address on the other server's port, so the redirect leaves the origin.
            // The relative "/final" below stays within it.
            res.set_redirect(m_server.url("/bytes/13").toStdString(), 302);
        });
        m_other.http().Get("/to-self", [](const httplib::Request &, httplib::Response &res) {
            res.set_redirect("/final", 302);
        });
        m_other.http().Get("/final", [this](const httplib::Request &req, httplib::Response &res) {
            std::lock_guard lock(m_otherMutex);
            // Emptied first, so a header that is no longer sent cannot linger from an earlier
            // request and pass as kept.
            m_otherFinalHeaders.clear();
            for (const auto &[name, value] : req.headers)
                m_otherFinalHeaders.insert(QString::fromStdString(name).toLower(), QString::fromStdString(value));
            res.set_content(std::string(13, 'f'), "application/octet-stream");
        });
        QVERIFY(m_other.start());
    }

    void transfers_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("status");
        // The error rows carry -1, which is never compared with anything.
        QTest::addColumn<qint64>("bytes");   // body written when "downed"

        QTest::newRow("with length") << m_server.url("/bytes/3000000") << "downed" << qint64(3000000);
        QTest::newRow("chunked, no length") << m_server.url("/chunked/700001") << "downed" << qint64(700001);
        // A body of 0 bytes is still a finished download: the file exists, and progress must be
        // 1.0 although the total is 0.
        QTest::newRow("empty body") << m_server.url("/empty") << "downed" << qint64(0);
        QTest::newRow("redirect") << m_server.url("/redirect/5000") << "downed" << qint64(5000);
        QTest::newRow("404") << m_server.url("/status/404") << "error" << qint64(-1);
        QTest::newRow("500") << m_server.url("/status/500") << "error" << qint64(-1);
        QTest::newRow("dropped mid-body") << m_server.url("/drop/2000000") << "error" << qint64(-1);
        QTest::newRow("connection refused")
            << QStringLiteral("http://127.0.0.1:%1/x").arg(LoopbackServer::refusedPort()) << "error" << qint64(-1);
    }

    void transfers()
    {
        QFETCH(QString, url);
        QFETCH(QString, status);
        QFETCH(qint64, bytes);
        const QString folder = newFolder();
        int downed = 0;
        DownerItem *item = task(folder, QStringLiteral("file.bin"), url, &downed);
        item->startTask();
        // No event loop has run since startTask(), so the status must be set within the call
        // itself.
        QCOMPARE(item->status(), QStringLiteral("downing"));   // before any transfer happened
        QVERIFY(waitFinal(item));
        // Leaves room for a late status change or a second onDowned call, so that the counts below
        // mean exactly one or none.
        QTest::qWait(50);
        QCOMPARE(item->status(), status);
        QVERIFY(!item->isSpeedTimerActive());
        if (status == QLatin1String("downed")) {
            QCOMPARE(downed, 1);
            // The whole folder is compared, so a working file left beside the finished one fails
            // the row too.
            QCOMPARE(filesUnder(folder), QStringList{QStringLiteral("file.bin")});
            QCOMPARE(readAll(folder + QStringLiteral("/file.bin")), MediaServer::pattern(bytes));
            QCOMPARE(item->progress(), 1.0);
            QCOMPARE(item->downSize(), bytes);
            QCOMPARE(item->dataSize(), bytes);
            QVERIFY(item->startTaskTimestamp().has_value());
            QVERIFY(item->endTaskTimestamp().has_value());
            QVERIFY(*item->endTaskTimestamp() >= *item->startTaskTimestamp());
        } else {
            QCOMPARE(downed, 0);
            // Never a partial file or an error page under the target name; bytes that
            // arrived stay in the task's own file (for 重试) until the task is removed.
            QVERIFY(!filesUnder(folder).contains(QStringLiteral("file.bin")));
            item->discardPartials();
            QCOMPARE(filesUnder(folder), QStringList());
        }
    }

    // Outside file names end up as one file directly inside the folder.
    void fileNames_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("saved");
        QTest::newRow("colon and question mark") << "a:b?.mp4" << "ab.mp4";
        QTest::newRow("slash") << "x/y.mp4" << "xy.mp4";
        // Only the slashes go. The dots stay, but without separators "....evil.mp4" is one
        // ordinary name inside the folder.
        QTest::newRow("parent dirs") << "../../evil.mp4" << "....evil.mp4";
        QTest::newRow("only dots") << ".." << "download.bin";
        // With the slashes gone the name is "etcpasswd", and having no media extension it gets
        // .bin. In the next row "ini" is no media type either, so .bin is added after it and does
        // not replace it.
        QTest::newRow("absolute path") << "/etc/passwd" << "etcpasswd.bin";
        QTest::newRow("drive letter") << "C:\\Windows\\win.ini" << "CWindowswin.ini.bin";
        // The underscore goes before the extension: it is the base name "con" that is reserved on
        // Windows, whatever follows the dot.
        QTest::newRow("reserved device") << "con.mp4" << "con_.mp4";
        QTest::newRow("trailing dot and space") << "clip. " << "clip.bin";
        QTest::newRow("control characters") << QStringLiteral("a\nb\tc.mp4") << "abc.mp4";
        // The extension is a media type, whatever the source said: nothing 打开文件 would run.
        QTest::newRow("program") << "x.exe" << "x.exe.bin";
        QTest::newRow("screen saver") << "x.scr" << "x.scr.bin";
        QTest::newRow("desktop entry") << "x.desktop" << "x.desktop.bin";
        QTest::newRow("web page") << "x.html" << "x.html.bin";
        QTest::newRow("media, any case") << "X.WebM" << "X.WebM";
        QTest::newRow("picture") << "p.jpeg" << "p.jpeg";
        // Cleaning a cleaned name changes nothing, so a name that passes through twice does not
        // grow a second .bin.
        QTest::newRow("already made safe") << "x.exe.bin" << "x.exe.bin";
    }

    void fileNames()
    {
        QFETCH(QString, given);
        QFETCH(QString, saved);
        const QString folder = newFolder();
        DownerItem *item = task(folder, given, m_server.url("/bytes/10"));
        item->startTask();
        QVERIFY(waitFinal(item));
        QCOMPARE(item->status(), QStringLiteral("downed"));
        QCOMPARE(item->fileName(), saved);
        // Nothing anywhere but the one file in the folder.
        const QString caseRoot = QDir(folder + QStringLiteral("/../..")).absolutePath();
        QCOMPARE(filesUnder(caseRoot), QStringList{QStringLiteral("inner/downloads/") + saved});
    }

    void existingNamesGetACounter()
    {
        const QString folder = newFolder();
        writeFile(folder + QStringLiteral("/clip.mp4"), "old");
        DownerItem *first = task(folder, QStringLiteral("clip.mp4"), m_server.url("/bytes/100"));
        first->startTask();
        // The first task must be finished before the second starts, so that clip.mp4 and
        // clip(1).mp4 both exist and the counter has to reach 2. Tasks that overlap are the next
        // test's matter.
        QVERIFY(waitFinal(first));
        DownerItem *second = task(folder, QStringLiteral("clip.mp4"), m_server.url("/bytes/200"));
        second->startTask();
        QVERIFY(waitFinal(second));
        QCOMPARE(first->fileName(), QStringLiteral("clip(1).mp4"));
        QCOMPARE(second->fileName(), QStringLiteral("clip(2).mp4"));
        QCOMPARE(readAll(folder + QStringLiteral("/clip.mp4")), QByteArray("old"));
        QCOMPARE(readAll(folder + QStringLiteral("/clip(2).mp4")), MediaServer::pattern(200));

        writeFile(folder + QStringLiteral("/readme"), "x");
        // Called without starting the task, to see the bare rule: with no extension the counter
        // goes at the end, and no .bin is added at this step.
        QCOMPARE(task(folder, QStringLiteral("readme"), QString())->checkFileExistAndRename(), QStringLiteral("readme(1)"));
    }

    // Two tasks of one name started in the same moment never share a file.
    void simultaneousSameName()
    {
        const QString folder = newFolder();
        DownerItem *a = task(folder, QStringLiteral("same.bin"), m_server.url("/bytes/400000"));
        DownerItem *b = task(folder, QStringLiteral("same.bin"), m_server.url("/chunked/300000"));
        // Both start before the event loop runs, so neither can rely on seeing the other's
        // finished file. The bodies differ in size, 400000 and 300000 bytes, so a shared or mixed
        // file would show in the sizes below.
        a->startTask();
        b->startTask();
        QVERIFY(waitFinal(a));
        QVERIFY(waitFinal(b));
        QCOMPARE(a->status(), QStringLiteral("downed"));
        QCOMPARE(b->status(), QStringLiteral("downed"));
        QVERIFY(a->fileName() != b->fileName());
        QCOMPARE(readAll(folder + QLatin1Char('/') + a->fileName()).size(), 400000);
        QCOMPARE(readAll(folder + QLatin1Char('/') + b->fileName()).size(), 300000);
    }

    void cancelRunningLeavesNothing()
    {
        const QString folder = newFolder();
        int downed = 0;
        DownerItem *item = task(folder, QStringLiteral("big.bin"), m_server.url("/slow/50000000"), &downed);
        item->startTask();
        // Waits for the first bytes, so that the cancel meets a transfer that is under way with a
        // file already on disk.
        QTRY_VERIFY_WITH_TIMEOUT(item->downSize() > 0, 10000);
        // The bytes go into the task's own file beside the target, never under its name.
        QCOMPARE(filesUnder(folder).size(), 1);
        QVERIFY(filesUnder(folder).first().startsWith(QStringLiteral("big.bin.")));
        item->cancelTask();
        QTRY_COMPARE_WITH_TIMEOUT(item->status(), QStringLiteral("error"), 2000);
        QCOMPARE(filesUnder(folder), QStringList());
        QVERIFY(!item->isSpeedTimerActive());
        QTest::qWait(1200);   // past the cancel's own clean-up
        QCOMPARE(filesUnder(folder), QStringList());
        QCOMPARE(downed, 0);
    }

    // A file that merely shares the name of a waiting task is someone else's.
    void cancelWaitingDeletesNothing()
    {
        const QString folder = newFolder();
        writeFile(folder + QStringLiteral("/keep.mp4"), "precious");
        DownerItem *item = task(folder, QStringLiteral("keep.mp4"), m_server.url("/bytes/13"));
        auto cancel = item->cancelTask();
        // The cancel is waited for here, so whatever it deletes is gone before keep.mp4 is read.
        QCoro::waitFor(cancel);
        QCOMPARE(readAll(folder + QStringLiteral("/keep.mp4")), QByteArray("precious"));
        item->startTask();   // a cancelled task never starts
        QCOMPARE(item->status(), QStringLiteral("waiting"));
        QTest::qWait(100);
        // Holds only while no earlier test asks the shared server for /bytes/13.
        // credentialsAcrossRedirects() does so through /to-media, but slots run in the order of
        // their declaration and it comes later.
        QCOMPARE(m_server.hits("/bytes/13"), 0);
    }

    void progressNeverGoesBack()
    {
        // The task is never started and has no address; the reports are handed to it directly, so
        // their order is exact.
        DownerItem *item = task(newFolder(), QStringLiteral("p.bin"), QString());
        const QList<QPair<qint64, qint64>> reports = {{1, 3}, {1, 4}, {2, 3}, {100, 300}};
        QList<double> seen;
        for (const auto &[received, total] : reports) {
            item->onDirectProgress(received, total);
            seen << item->progress();
        }
        // 1/3 gives 0.3333; 1/4 would be 0.25, so the old value stays; 2/3 gives 0.6667; 100/300
        // is 0.3333 again and is ignored. Values are rounded to four places. The byte count
        // follows the latest report even where the progress does not.
        QCOMPARE(seen, (QList<double>{0.3333, 0.3333, 0.6667, 0.6667}));
        QCOMPARE(item->dataSize(), qint64(3));   // the first report's total
        QCOMPARE(item->downSize(), qint64(100));
    }

    void headersAndThumbnail()
    {
        const QString folder = newFolder();
        DownerItemOptions options;
        options.engine.allowLocalMediaHosts = true;
        // A value with a line break would end its header early and begin a new one. The header
        // must be dropped whole: below, neither x-injected nor x-evil may have reached the server.
        options.httpHeaders = {{QStringLiteral("X-Test"), QStringLiteral("1")},
                               {QStringLiteral("Cookie"), QStringLiteral("a=b")},
                               {QStringLiteral("X-Injected"), QStringLiteral("v\r\nX-Evil: 1")}};
        // Made without task(), which would fill in a thumbnail and so prevent the fetch tested
        // here.
        auto *item = m_tasks.make(QStringLiteral("t"), folder, QStringLiteral("h.bin"), m_server.url("/bytes/11"),
                                  QStringLiteral("test"), std::move(options), m_server.url("/thumb.png"));
        item->startTask();
        QVERIFY(waitFinal(item));
        QCOMPARE(item->status(), QStringLiteral("downed"));
        const QMap<QString, QString> sent = m_server.lastHeaders(QStringLiteral("/bytes/11"));
        QCOMPARE(sent.value(QStringLiteral("x-test")), QStringLiteral("1"));
        QCOMPARE(sent.value(QStringLiteral("cookie")), QStringLiteral("a=b"));
        QVERIFY(!sent.contains(QStringLiteral("x-injected")));
        QVERIFY(!sent.contains(QStringLiteral("x-evil")));
        // The picture is fetched apart from the media, so it may arrive after the task is
        // "downed"; hence the retrying comparison.
        QTRY_COMPARE(item->thumbBase64().value_or(QString()),
                     QString::fromLatin1(MediaServer::thumbBytes().toBase64()));
    }

    // Credentials from a resolver's headers stay with the origin they were given for: a
    // redirect to another origin asks again without them, one within the origin keeps them.
    void credentialsAcrossRedirects_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("kept");
        // A port is part of the origin, so another port on the same machine already counts as
        // elsewhere.
        QTest::newRow("to another port") << QStringLiteral("/to-media") << false;
        QTest::newRow("within the origin") << QStringLiteral("/to-self") << true;
    }

    void credentialsAcrossRedirects()
    {
        QFETCH(QString, path);
        QFETCH(bool, kept);
        DownerItemOptions options;
        options.httpHeaders = {{QStringLiteral("Cookie"), QStringLiteral("SESSDATA=secret")},
                               {QStringLiteral("Authorization"), QStringLiteral("Bearer secret")},
                               {QStringLiteral("Proxy-Authorization"), QStringLiteral("Basic c2VjcmV0")},
                               {QStringLiteral("X-Test"), QStringLiteral("1")}};
        DownerItem *item = task(newFolder(), QStringLiteral("c.bin"), m_other.url(path), nullptr, std::move(options));
        item->startTask();
        QVERIFY(waitFinal(item));
        QCOMPARE(item->status(), QStringLiteral("downed"));
        // Both redirect targets send 13 bytes, so one size check serves both rows.
        QCOMPARE(QFileInfo(item->savePath() + QLatin1Char('/') + item->fileName()).size(), qint64(13));
        QMap<QString, QString> seen;
        // The headers are read where the last request arrived: /final on the second server, or
        // /bytes/13 on the media server.
        if (kept) {
            std::lock_guard lock(m_otherMutex);
            seen = m_otherFinalHeaders;
        } else {
            seen = m_server.lastHeaders(QStringLiteral("/bytes/13"));
        }
        // An ordinary header travels along in both rows. This shows that the three credentials are
        // taken out by name and that the other headers are not simply discarded with them.
        QCOMPARE(seen.value(QStringLiteral("x-test")), QStringLiteral("1"));
        QCOMPARE(seen.contains(QStringLiteral("cookie")), kept);
        QCOMPARE(seen.contains(QStringLiteral("authorization")), kept);
        QCOMPARE(seen.contains(QStringLiteral("proxy-authorization")), kept);
        if (kept)
            QCOMPARE(seen.value(QStringLiteral("authorization")), QStringLiteral("Bearer secret"));
    }

    // A task (one read back from the history too) fetches only web links, and nothing on
    // this machine unless its settings allow it: it ends in error at once, nothing opened.
    void refusedSources_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowLocal");
        const QString fifo = m_root.filePath(QStringLiteral("fifo"));
        // This row and the next allow local hosts, so it is the scheme that gets them refused and
        // not the host setting. Opening a FIFO that has no writer blocks, so a task that touched
        // it would hang and not end in error.
        QTest::newRow("file, a FIFO") << QUrl::fromLocalFile(fifo).toString() << true;
        QTest::newRow("data") << QStringLiteral("data:application/octet-stream,abc") << true;
        QTest::newRow("loopback") << m_server.url("/bytes/14") << false;
        QTest::newRow("private") << QStringLiteral("http://10.0.0.1/x.bin") << false;
        // Two addresses joined by "|||" make one source. The first is an ordinary web link, so the
        // row shows that each part is checked before anything is fetched.
        QTest::newRow("two streams, audio on loopback")
            << QStringLiteral("https://upos.example/v.m4s|||") + m_server.url("/bytes/14") << false;
    }

    void refusedSources()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowLocal);
        const QString fifo = m_root.filePath(QStringLiteral("fifo"));
        // The temporary root is shared by the rows and mkfifo() fails on an existing path, so only
        // the first row creates it.
        if (!QFileInfo::exists(fifo))
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString folder = newFolder();
        DownerItemOptions options;
        options.thumbBase64 = QStringLiteral("present");
        options.engine.allowLocalMediaHosts = allowLocal;
        // The server is shared, so the test asks that the count stays unchanged and not that it is
        // zero.
        const int hits = m_server.hits("/bytes/14");
        auto *item = m_tasks.make(QStringLiteral("t"), folder, QStringLiteral("r.bin"), url, QStringLiteral("test"),
                                  std::move(options));
        item->startTask();
        QVERIFY(waitFinal(item));
        QCOMPARE(item->status(), QStringLiteral("error"));
        QCOMPARE(m_server.hits("/bytes/14"), hits);
        // Not even the task's own working file may appear: the refusal comes before anything is
        // created.
        QVERIFY(QDir(folder).isEmpty());
    }

    void speedTicksWhileRunning()
    {
        DownerItem *item = task(newFolder(), QStringLiteral("s.bin"), m_server.url("/slow/50000000"));
        item->startTask();
        QVERIFY(item->isSpeedTimerActive());
        // The speed is measured on a timer, so the test waits for a value other than "0 KB". The
        // body is large and slow enough that the transfer is still running by then.
        QTRY_VERIFY_WITH_TIMEOUT(item->speed().endsWith(QLatin1String(" KB")) && item->speed() != QLatin1String("0 KB"),
                                 3000);
        // Ends the transfer within the test, so that it does not run on into the clean-up of the
        // servers and folders.
        item->cancelTask();
        QTRY_COMPARE(item->status(), QStringLiteral("error"));
    }
};

QTEST_GUILESS_MAIN(TestDownloadDirect)
#include "tst_download_direct.moc"
