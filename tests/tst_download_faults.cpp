// Hostile and failing servers against the direct method: every body that ends early,
// stalls or answers what was not asked ends "error" with nothing left on disk.
#include "download/downeritem.h"
#include "download/transfer.h"
#include "enginetestutil.h"
#include "gzipped.h"
#include "mediaserver.h"
#include "rawserver.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

using namespace EngineTest;

namespace {
// Idle limit for the downloads and fetches here, in milliseconds. faults() derives its time bound
// from it (10 times 1000 ms, 10 s), so raising it slows the stalled rows and loosens that bound
// together.
constexpr int kIdleMs = 1000;

// Built on the first call and kept for the whole run, so the returned reference stays valid for
// the server's handlers. The size 300000 is repeated in the Content-Length and Content-Range
// headers below and must change with them.
const QByteArray &payload()
{
    static const QByteArray p = MediaServer::pattern(300000);
    return p;
}

const QByteArray &payloadGz()
{
    static const QByteArray gz = gzipped(payload());
    return gz;
}
} // namespace

// The raw server answers each path in a scripted way, and the tests check how a download or a
// small fetch from that path ends. Every download works in a folder of its own, so a leftover
// cannot reach the next case.
class TestDownloadFaults : public QObject
{
    Q_OBJECT

    RawServer m_raw;
    QTemporaryDir m_root;
    int m_folders = 0;
    EngineTasks m_tasks{this};
    // Set by the test and polled by the /held handler; atomic, so the handler may read it from
    // another thread.
    std::atomic<bool> m_release{false};

    QString newFolder()
    {
        const QString path = m_root.filePath(QStringLiteral("case%1/downloads").arg(++m_folders));
        QDir().mkpath(path);
        return path;
    }

    DownerItem *task(const QString &folder, const QString &url, int *downedCalls)
    {
        DownerItemOptions options = m_tasks.options(downedCalls);
        options.engine.transferIdleTimeoutMs = kIdleMs;
        return m_tasks.make(QStringLiteral("t"), folder, QStringLiteral("file.bin"), url, QStringLiteral("test"),
                            std::move(options));
    }

private slots:
    void initTestCase()
    {
        using C = RawServer::Connection;
        const QByteArray gz = payloadGz();
        m_raw.on("/gzip/whole", [gz](C &c) {
            c.send(RawServer::head(200, "Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(gz.size()) + "\r\n") + gz);
        });
        m_raw.on("/gzip/cut", [gz](C &c) {
            c.send(RawServer::head(200, "Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(gz.size()) + "\r\n")
                   + gz.left(gz.size() / 2));
        });
        // There is no Content-Length here, and the one chunk is complete: its size goes out in
        // hexadecimal, so 4096 would read 1000. Only the missing zero-size chunk tells that the
        // body was cut.
        m_raw.on("/gzip/chunked-cut", [gz](C &c) {
            const QByteArray half = gz.left(gz.size() / 2);
            c.send(RawServer::head(200, "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n")
                   + QByteArray::number(half.size(), 16) + "\r\n" + half + "\r\n");
        });
        // The answer agrees with itself, 1000 bytes announced and 1000 sent, so only the unasked
        // 206 status can make the task fail.
        m_raw.on("/partial", [](C &c) {
            const QByteArray part = payload().left(1000);
            c.send(RawServer::head(206, "Content-Range: bytes 0-999/300000\r\nContent-Length: 1000\r\n") + part);
        });
        m_raw.on("/silent", [](C &c) { c.pause(60000); });
        // A header line every 50 ms keeps bytes coming, about 20 lines in each idle period, and
        // the empty line that ends the head never comes. The loop stops once a send or pause
        // returns false.
        m_raw.on("/endless-head", [](C &c) {
            c.send("HTTP/1.1 200 OK\r\n");
            for (int i = 0; c.send("X-Pad-" + QByteArray::number(i) + ": y\r\n") && c.pause(50); ++i) {
            }
        });
        // At one byte per 50 ms the whole body would take 15000 s. A limit restarted by each byte
        // would never fire, yet the row expects an error within 10 s.
        m_raw.on("/drip", [](C &c) {
            c.send(RawServer::head(200, "Content-Length: 300000\r\n"));
            for (int i = 0; c.send(payload().mid(i, 1)) && c.pause(50); ++i) {
            }
        });
        // Half the body, then a wait for m_release of at most about 1000 times 10 ms, so a test
        // that fails before releasing it does not hold the handler for good.
        m_raw.on("/held", [this](C &c) {
            c.send(RawServer::head(200, "Content-Length: 300000\r\n") + payload().left(150000));
            for (int i = 0; i < 1000 && !m_release && c.pause(10); ++i) {
            }
            c.send(payload().mid(150000));
        });
        QVERIFY(m_raw.start());
    }

    void faults_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QByteArray>("saved");   // the file when "downed"

        // Asked for the identity coding, a server that compresses anyway is stored as sent.
        QTest::newRow("gzip whole") << "/gzip/whole" << "downed" << payloadGz();
        QTest::newRow("gzip cut short, with length") << "/gzip/cut" << "error" << QByteArray();
        QTest::newRow("gzip cut short, chunked") << "/gzip/chunked-cut" << "error" << QByteArray();
        QTest::newRow("206 to a plain GET") << "/partial" << "error" << QByteArray();
        QTest::newRow("never answers") << "/silent" << "error" << QByteArray();
        QTest::newRow("response head without end") << "/endless-head" << "error" << QByteArray();
        QTest::newRow("body drips a byte at a time") << "/drip" << "error" << QByteArray();
    }

    void faults()
    {
        QFETCH(QString, path);
        QFETCH(QString, status);
        QFETCH(QByteArray, saved);
        const QString folder = newFolder();
        int downed = 0;
        DownerItem *item = task(folder, m_raw.url(path), &downed);
        QElapsedTimer clock;
        clock.start();
        item->startTask();
        // The wait is longer than the 10 s bound below, so a late end is reported with its
        // measured time.
        QVERIFY(waitFinal(item, 20000));
        QTest::qWait(50);
        QCOMPARE(item->status(), status);
        QVERIFY(!item->isSpeedTimerActive());
        if (status == QLatin1String("downed")) {
            QCOMPARE(downed, 1);
            QCOMPARE(readAll(folder + QStringLiteral("/file.bin")), saved);
        } else {
            QCOMPARE(downed, 0);
            // Nothing under the target name; what arrived goes when the task is removed.
            QVERIFY(!filesUnder(folder).contains(QStringLiteral("file.bin")));
            item->discardPartials();
            QCOMPARE(filesUnder(folder), QStringList());
            // A stalled transfer ends after about one or two idle periods, not never.
            QVERIFY2(clock.elapsed() < 10 * kIdleMs, qPrintable(QString::number(clock.elapsed())));
        }
    }

    // The folder goes while the body is still coming: the handle writes into nothing.
    void folderDeletedDuringDownload()
    {
        const QString folder = newFolder();
        int downed = 0;
        // Reset before the start: a value left true would let the second half through before the
        // folder is removed.
        m_release = false;
        DownerItem *item = task(folder, m_raw.url(QStringLiteral("/held")), &downed);
        item->startTask();
        // Once the first half is counted, the handler is waiting. The folder goes first and the
        // release follows, so the remaining 150000 bytes arrive with no folder to write into.
        QTRY_VERIFY_WITH_TIMEOUT(item->downSize() >= 150000, 10000);
        QVERIFY(QDir(folder).removeRecursively());
        m_release = true;
        QVERIFY(waitFinal(item));
        QCOMPARE(item->status(), QStringLiteral("error"));
        QCOMPARE(downed, 0);
        QVERIFY(!QFileInfo::exists(folder));
    }

    // Small bodies (playlists, thumbnails) follow the same rules.
    void fetchBytesRules_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("ok");
        QTest::newRow("gzip whole") << "/gzip/whole" << true;
        QTest::newRow("gzip cut short") << "/gzip/cut" << false;
        QTest::newRow("206") << "/partial" << false;
        QTest::newRow("silent") << "/silent" << false;
    }

    void fetchBytesRules()
    {
        QFETCH(QString, path);
        QFETCH(bool, ok);
        Net::Session session;
        auto fetch = Transfer::fetchBytes(&session, Transfer::makeRequest(QUrl(m_raw.url(path)), kIdleMs), nullptr, 1 << 20);
        const Transfer::BytesResult got = QCoro::waitFor(fetch);
        QCOMPARE(got.result.ok, ok);
        // Cut and refused bodies fail as well but must not be reported as stalled; only silence
        // may.
        QCOMPARE(got.result.stalled, path == QLatin1String("/silent"));
        if (ok)
            QCOMPARE(got.body, payloadGz());
        else
            QVERIFY(got.body.isEmpty());
    }

    void cleanupTestCase() { m_raw.stop(); }
};

QTEST_GUILESS_MAIN(TestDownloadFaults)
#include "tst_download_faults.moc"
