// The HTTP toolkit on its own: requests as typed, every Set-Cookie, redirect policy, the
// sinks and their bounds, progress on the caller's thread, cancellation.
#include "fixtures/loopbackserver.h"
#include "net/canceltoken.h"
#include "net/session.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <sys/stat.h>
#include <thread>

Q_DECLARE_METATYPE(Net::Error)

class TestNet : public QObject
{
    Q_OBJECT

    // Before the server: its threads may still send from it while the server stops.
    std::string m_big = std::string(6 << 20, 'x');
    LoopbackServer m_server;
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        for (size_t i = 0; i < m_big.size(); i += 4096)
            m_big[i] = char('a' + (i / 4096) % 26);
        auto &http = m_server.http();
        http.Post("/echo", [](const httplib::Request &req, httplib::Response &res) {
            res.set_header("Set-Cookie", "a=1; Path=/");
            res.set_header("Set-Cookie", "b=2; HttpOnly");
            res.set_header("X-Cookie-Seen", req.get_header_value("Cookie"));
            res.set_header("X-Custom-Seen", req.get_header_value("X-Custom"));
            res.set_content(req.body, "text/plain");
        });
        http.Get("/moved", [this](const httplib::Request &, httplib::Response &res) {
            res.status = 302;
            res.set_header("Location", m_server.url(QStringLiteral("/target")).toStdString());
        });
        http.Get("/target", [](const httplib::Request &, httplib::Response &res) {
            res.set_header("ETag", "\"end\"");
            res.set_content("here", "text/plain");
        });
        http.Get("/moved-here", [](const httplib::Request &, httplib::Response &res) {
            res.set_header("ETag", "\"hop\"");
            res.set_redirect("/target", 302);
        });
        http.Get("/to-localhost", [this](const httplib::Request &, httplib::Response &res) {
            res.status = 302;
            res.set_header("Location", QStringLiteral("http://localhost:%1/target").arg(m_server.port()).toStdString());
        });
        http.Get("/big", [this](const httplib::Request &, httplib::Response &res) {
            res.set_content(m_big, "application/octet-stream");
        });
        // 64 KiB every 20 ms, about 1.3 s in all: long enough to watch and to cancel.
        http.Get("/slow", [this](const httplib::Request &, httplib::Response &res) {
            res.set_content_provider(m_big.size() / 8, "application/octet-stream",
                                     [this](size_t offset, size_t length, httplib::DataSink &sink) {
                                         std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                         const size_t n = std::min<size_t>(length, 64 << 10);
                                         return sink.write(m_big.data() + offset, n);
                                     });
        });
        http.Get("/chunked-big", [this](const httplib::Request &, httplib::Response &res) {
            res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink &sink) {
                if (offset >= m_big.size()) {
                    sink.done();
                    return true;
                }
                return sink.write(m_big.data() + offset, 64 << 10);
            });
        });
        // One byte every 20 ms until the client goes: far less than the stall bound.
        http.Get("/drip", [](const httplib::Request &, httplib::Response &res) {
            res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink &sink) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return sink.is_writable() && sink.write("d", 1);
            });
        });
        // Many dripping answers at once, each holding a server thread.
        http.new_task_queue = [] { return new httplib::ThreadPool(48); };
        QVERIFY(m_server.start());
        QVERIFY(m_dir.isValid());
    }

    // Method, body, headers and cookies go out as typed; every Set-Cookie comes back.
    void postWithCookies()
    {
        Net::Session session;
        Net::Request request(QUrl(m_server.url(QStringLiteral("/echo"))), Net::Method::Post);
        request.body = "payload";
        QVERIFY(request.setHeader("X-Custom", "yes"));
        QVERIFY(!request.setHeader("X-Bad", "a\r\nInjected: 1"));
        request.cookies = {QNetworkCookie("sid", "abc"), QNetworkCookie("lang", "zh")};
        auto sink = std::make_shared<Net::MemorySink>(1024);
        auto fetch = session.fetch(request, sink);
        const Net::Result r = QCoro::waitFor(fetch);
        QVERIFY2(r.ok(), qPrintable(r.errorText));
        QCOMPARE(r.status, 200);
        QCOMPARE(sink->body(), QByteArray("payload"));
        QCOMPARE(r.setCookies, (QList<QByteArray>{"a=1; Path=/", "b=2; HttpOnly"}));
        QCOMPARE(r.header("x-cookie-seen"), QByteArray("sid=abc; lang=zh"));
        QCOMPARE(r.header("X-Custom-Seen"), QByteArray("yes"));
    }

    void redirects_data()
    {
        QTest::addColumn<Net::Redirects>("policy");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("ok");
        QTest::newRow("followed") << Net::Redirects::Follow << 200 << true;
        QTest::newRow("same origin") << Net::Redirects::SameOrigin << 200 << true;
        QTest::newRow("manual: the 3xx is the answer") << Net::Redirects::Manual << 302 << false;
    }

    void redirects()
    {
        QFETCH(Net::Redirects, policy);
        QFETCH(int, status);
        QFETCH(bool, ok);
        Net::Session session;
        Net::Request request(QUrl(m_server.url(QStringLiteral("/moved"))));
        request.redirects = policy;
        auto sink = std::make_shared<Net::MemorySink>(1024);
        auto fetch = session.fetch(request, sink);
        const Net::Result r = QCoro::waitFor(fetch);
        QCOMPARE(r.status, status);
        QCOMPARE(r.ok(), ok);
        if (ok) {
            QCOMPARE(sink->body(), QByteArray("here"));
            QCOMPARE(r.finalUrl.path(), QStringLiteral("/target"));
        } else {
            QCOMPARE(r.error, Net::Error::Status);
            QVERIFY(r.header("Location").endsWith("/target"));
            QVERIFY(sink->body().isEmpty());
        }
    }

    // A hop that is looked at before it is followed (credentials on board) leaves nothing of
    // the redirect's own head in the answer; Qt could join the two heads ("Content-Length:
    // 0, 4"). Whether it did depends on timing, so the hop is asked many times.
    void checkedHopKeepsOnlyTheAnswersHead()
    {
        Net::Session session;
        for (int i = 0; i < 60; ++i) {
            Net::Request request(QUrl(m_server.url(QStringLiteral("/moved-here"))));
            QVERIFY(request.setHeader("Cookie", "sid=1"));
            request.identityCoding = true;
            auto sink = std::make_shared<Net::MemorySink>(1024);
            auto fetch = session.fetch(request, sink);
            const Net::Result r = QCoro::waitFor(fetch);
            QVERIFY2(r.ok(), qPrintable(QStringLiteral("%1: %2").arg(i).arg(r.errorText)));
            QCOMPARE(sink->body(), QByteArray("here"));
            QCOMPARE(r.header("ETag"), QByteArray("\"end\""));
            QVERIFY(r.header("Location").isEmpty());
        }
    }

    void memoryBound_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("announced larger") << "/big";
        QTest::newRow("chunked, grows past") << "/chunked-big";
    }

    void memoryBound()
    {
        QFETCH(QString, path);
        Net::Session session;
        auto sink = std::make_shared<Net::MemorySink>(1 << 20);
        auto fetch = session.fetch(Net::Request(QUrl(m_server.url(path))), sink);
        const Net::Result r = QCoro::waitFor(fetch);
        QCOMPARE(r.error, Net::Error::TooLarge);
        QVERIFY(sink->body().isEmpty());
    }

    // The body is written on a worker; progress arrives here, a few times a second.
    void fileOnWorkerWithProgress()
    {
        Net::Session session;
        const QString path = m_dir.filePath(QStringLiteral("slow.bin"));
        auto sink = std::make_shared<Net::FileSink>(path);
        int reports = 0;
        bool onCaller = true;
        qint64 last = 0;
        qint64 total = 0;
        QElapsedTimer clock;
        clock.start();
        Net::Request request(QUrl(m_server.url(QStringLiteral("/slow"))));
        request.identityCoding = true;
        auto fetch = session.fetch(request, sink, {}, [&](qint64 received, qint64 announced) {
            ++reports;
            onCaller = onCaller && QThread::currentThread() == qApp->thread();
            QVERIFY(received > last);
            last = received;
            total = announced;
        });
        const Net::Result r = QCoro::waitFor(fetch);
        const qint64 ms = clock.elapsed();
        QVERIFY2(r.ok(), qPrintable(r.errorText));
        QVERIFY(onCaller);
        QVERIFY(reports >= 2);
        // Bounded by the clock, not by the number of reads (about 130 here).
        QVERIFY2(reports <= ms / 250 + 3, qPrintable(QStringLiteral("%1 in %2 ms").arg(reports).arg(ms)));
        QCOMPARE(total, qint64(m_big.size() / 8));
        QCOMPARE(last, total);
        QCOMPARE(r.received, total);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray::fromStdString(m_big.substr(0, m_big.size() / 8)));
    }

    // Cancelling stops the worker's transfer at once and its file goes.
    void cancelRemovesFile()
    {
        Net::Session session;
        const QString path = m_dir.filePath(QStringLiteral("cancelled.bin"));
        auto token = std::make_shared<CancelToken>();
        auto sink = std::make_shared<Net::FileSink>(path);
        QElapsedTimer clock;
        auto fetch = session.fetch(Net::Request(QUrl(m_server.url(QStringLiteral("/slow")))), sink, token,
                                   [&](qint64, qint64) {
                                       if (!clock.isValid()) {
                                           clock.start();
                                           token->cancel();
                                       }
                                   });
        const Net::Result r = QCoro::waitFor(fetch);
        QCOMPARE(r.error, Net::Error::Cancelled);
        QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!QFileInfo::exists(path));
    }

    // A file that exists is never overwritten; no request goes out.
    void existingFileRefused()
    {
        const QString path = m_dir.filePath(QStringLiteral("kept.bin"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old");
        f.close();
        const int before = m_server.hits("/target");
        Net::Session session;
        auto fetch = session.fetch(Net::Request(QUrl(m_server.url(QStringLiteral("/target")))),
                                   std::make_shared<Net::FileSink>(path));
        const Net::Result r = QCoro::waitFor(fetch);
        QCOMPARE(r.error, Net::Error::Sink);
        QCOMPARE(m_server.hits("/target"), before);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("old"));
    }

    // In order on the worker, stopping at the first failure: later ones are never asked.
    void inOrderStopsAtFirstFailure()
    {
        Net::Session session;
        const QStringList paths{m_dir.filePath(QStringLiteral("s1")), m_dir.filePath(QStringLiteral("s2")),
                                m_dir.filePath(QStringLiteral("s3"))};
        const int before = m_server.hits("/big");
        QList<Net::Request> requests{Net::Request(QUrl(m_server.url(QStringLiteral("/target")))),
                                     Net::Request(QUrl(m_server.url(QStringLiteral("/none")))),
                                     Net::Request(QUrl(m_server.url(QStringLiteral("/big"))))};
        QList<std::shared_ptr<Net::Sink>> sinks;
        for (const QString &p : paths)
            sinks << std::make_shared<Net::FileSink>(p);
        auto run = session.fetchInOrder(requests, sinks);
        const QList<Net::Result> results = QCoro::waitFor(run);
        QCOMPARE(results.size(), 2);
        QVERIFY(results.at(0).ok());
        QCOMPARE(results.at(1).error, Net::Error::Status);
        QCOMPARE(results.at(1).status, 404);
        QVERIFY(QFileInfo::exists(paths.at(0)));
        QVERIFY(!QFileInfo::exists(paths.at(1)));
        QVERIFY(!QFileInfo::exists(paths.at(2)));
        QCOMPARE(m_server.hits("/big"), before);
    }

    // Which hosts count as this machine or the local network, judged from the URL as
    // written (names other than localhost are judged when fetched, by their addresses).
    void localHostLiterals_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("local");
        const std::pair<const char *, bool> rows[] = {
            {"http://127.0.0.1/", true},
            {"http://127.8.9.10:8917/api/logout", true},
            {"http://127.1/", true},            // short form of 127.0.0.1
            {"http://2130706433/", true},       // 127.0.0.1 as one number
            {"http://0x7f.0.0.1/", true},
            {"http://localhost:8917/", true},
            {"http://LOCALHOST./", true},
            {"http://127.0.0.1./", true},
            {"http://api.localhost/", true},
            {"http://[::1]/", true},
            {"http://[::ffff:127.0.0.1]/", true},
            {"http://[::ffff:10.0.0.1]/", true},
            {"http://0.0.0.0/", true},
            {"http://[::]/", true},
            {"http://10.20.30.40/", true},
            {"http://172.16.0.1/", true},
            {"http://172.31.255.255/", true},
            {"http://192.168.1.1/", true},
            {"http://169.254.169.254/latest/meta-data/", true},
            {"http://[fc00::1]/", true},
            {"http://[fd12:3456::1]/", true},
            {"http://[fe80::1]/", true},
            // Shared address space (carrier-grade NAT, mesh VPNs), multicast, reserved, broadcast.
            {"http://100.64.0.1/", true},
            {"http://100.127.255.254/", true},
            {"http://224.0.0.251/", true},
            {"http://239.255.255.250:1900/", true},
            {"http://240.0.0.1/", true},
            {"http://255.255.255.255/", true},
            // IPv4-compatible (deprecated) whatever it carries; NAT64 by the address it carries.
            {"http://[::7f00:1]/", true},
            {"http://[::8.8.8.8]/", true},
            {"http://[64:ff9b::7f00:1]/", true},
            {"http://[64:ff9b::192.168.0.1]/", true},
            {"http://[64:ff9b:1::1]/", true},
            {"http://[::ffff:100.64.0.1]/", true},
            // Site-local and multicast IPv6.
            {"http://[fec0::1]/", true},
            {"http://[feff::1]/", true},
            {"http://[ff02::1]/", true},
            {"http://[ff05::1:3]/", true},
            {"http://100.63.255.255/", false},
            {"http://100.128.0.1/", false},
            {"http://223.255.255.255/", false},
            {"http://[64:ff9b::808:808]/", false},   // 8.8.8.8 through NAT64
            {"http://[2001:4860::8888]/", false},
            {"http://172.32.0.1/", false},
            {"http://172.15.255.255/", false},
            {"http://11.0.0.1/", false},
            {"http://192.169.0.1/", false},
            {"http://[2001:db8::1]/", false},
            {"https://upos-sz-mirror.bilivideo.com/v.m4s", false},
            {"https://www.bilibili.com.127.0.0.1.example/", false},   // a name: judged by what it resolves to
        };
        for (const auto &[url, local] : rows)
            QTest::newRow(url) << QString::fromLatin1(url) << local;
    }

    void localHostLiterals()
    {
        QFETCH(QString, url);
        QFETCH(bool, local);
        const QUrl u(url);
        QVERIFY2(u.isValid(), qPrintable(u.errorString()));
        QCOMPARE(Net::hasLocalHostLiteral(u), local);
    }

    // Only http and https are ever requested: a file: FIFO (which would block the worker),
    // data: and ftp: end at once without opening the sink. Local hosts end the same way
    // when the request refuses them, before any connection.
    void refusedBeforeAnythingOpens_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("refuseLocal");
        QTest::addColumn<Net::Error>("error");
        const QString fifo = m_dir.filePath(QStringLiteral("fifo"));
        QTest::newRow("file FIFO") << QUrl::fromLocalFile(fifo).toString() << false << Net::Error::NotWeb;
        QTest::newRow("data") << QStringLiteral("data:text/plain,abc") << false << Net::Error::NotWeb;
        QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/x") << false << Net::Error::NotWeb;
        QTest::newRow("loopback refused") << m_server.url(QStringLiteral("/target")) << true << Net::Error::LocalHost;
        QTest::newRow("localhost refused") << QStringLiteral("http://localhost:%1/target").arg(m_server.port()) << true
                                           << Net::Error::LocalHost;
        QTest::newRow("loopback allowed") << m_server.url(QStringLiteral("/target")) << false << Net::Error::None;
    }

    void refusedBeforeAnythingOpens()
    {
        QFETCH(QString, url);
        QFETCH(bool, refuseLocal);
        QFETCH(Net::Error, error);
        const QString fifo = m_dir.filePath(QStringLiteral("fifo"));
        if (!QFileInfo::exists(fifo))
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString path = m_dir.filePath(QStringLiteral("refused.bin"));
        QFile::remove(path);
        const int before = m_server.hits("/target");
        Net::Session session;
        session.setLocalHostsRefused(refuseLocal);
        auto fetch = session.fetch(Net::Request(QUrl(url)), std::make_shared<Net::FileSink>(path));
        const Net::Result r = QCoro::waitFor(fetch);
        QCOMPARE(r.error, error);
        if (error == Net::Error::None) {
            QCOMPARE(m_server.hits("/target"), before + 1);
            return;
        }
        QCOMPARE(m_server.hits("/target"), before);
        QVERIFY(!QFileInfo::exists(path));
    }

    // The one trusted origin is fetched though it is on this machine; another origin of the
    // same machine, and a redirect from the trusted origin to one, are refused before any
    // connection to it.
    void trustedOriginOnly_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<Net::Error>("error");
        const QString localhost = QStringLiteral("http://localhost:%1").arg(m_server.port());
        QTest::newRow("the trusted origin") << m_server.url(QStringLiteral("/target")) << Net::Error::None;
        QTest::newRow("redirect within it") << m_server.url(QStringLiteral("/moved-here")) << Net::Error::None;
        QTest::newRow("same machine, other name") << localhost + QStringLiteral("/target") << Net::Error::LocalHost;
        QTest::newRow("other port") << QStringLiteral("http://127.0.0.1:%1/target").arg(m_server.port() == 1 ? 2 : 1)
                                    << Net::Error::LocalHost;
        QTest::newRow("other scheme") << QStringLiteral("https://127.0.0.1:%1/target").arg(m_server.port())
                                      << Net::Error::LocalHost;
        QTest::newRow("redirect out of it") << m_server.url(QStringLiteral("/to-localhost")) << Net::Error::LocalHost;
    }

    void trustedOriginOnly()
    {
        QFETCH(QString, url);
        QFETCH(Net::Error, error);
        const int before = m_server.hits("/target");
        Net::Session session;
        session.setLocalHostsRefused(true, QUrl(m_server.url(QStringLiteral("/some/path?q=1"))));
        auto fetch = session.fetch(Net::Request(QUrl(url)), std::make_shared<Net::MemorySink>(1024));
        const Net::Result r = QCoro::waitFor(fetch);
        QCOMPARE(r.error, error);
        QCOMPARE(m_server.hits("/target"), before + (error == Net::Error::None ? 1 : 0));
    }

    // Many transfers stalling together, with progress asked: each ends as stalled, and
    // nothing of an exchange (a late progress report) reaches its caller once the result
    // was handed over and the caller's state is gone. The stall window is a multiple of
    // the report period, so both clocks come due in the same pass as on real downloads.
    void manyStallingTransfers()
    {
        constexpr int kAtOnce = 30;
        constexpr int kRounds = 3;
        auto *lateReports = new std::atomic<int>(0);
        int dripped = 0;   // transfers that had bytes (and progress) before they stalled
        QElapsedTimer clock;
        clock.start();
        for (int round = 0; round < kRounds; ++round) {
            // A session per transfer, as tasks have (one session holds 6 connections per host).
            std::vector<std::unique_ptr<Net::Session>> sessions;
            std::vector<QCoro::Task<Net::Result>> fetches;
            QList<std::shared_ptr<bool>> ended;
            for (int i = 0; i < kAtOnce; ++i) {
                Net::Request request(QUrl(m_server.url(QStringLiteral("/drip"))));
                request.stallWindowMs = 750;
                request.identityCoding = true;   // a compressed drip would hold its bytes back
                auto done = std::make_shared<bool>(false);
                ended << done;
                // Each fetch has its own progress state, freed as soon as its result is in.
                auto state = std::make_shared<qint64>(0);
                sessions.push_back(std::make_unique<Net::Session>());
                fetches.push_back(sessions.back()->fetch(request, std::make_shared<Net::MemorySink>(1 << 20), {},
                                                         [state, done, lateReports](qint64 received, qint64) {
                                                             if (*done)
                                                                 ++*lateReports;
                                                             *state = received;
                                                         }));
            }
            // A sequence stalls the same way.
            QList<Net::Request> seq{Net::Request(QUrl(m_server.url(QStringLiteral("/target")))),
                                    Net::Request(QUrl(m_server.url(QStringLiteral("/drip"))))};
            seq[1].stallWindowMs = 750;
            seq[1].identityCoding = true;
            Net::Session session;
            auto inOrder = session.fetchInOrder(
                seq, {std::make_shared<Net::MemorySink>(1024), std::make_shared<Net::MemorySink>(1 << 20)}, {},
                [](qint64, qint64) {});
            for (int i = 0; i < kAtOnce; ++i) {
                const Net::Result r = QCoro::waitFor(fetches[i]);
                *ended[i] = true;
                QCOMPARE(r.error, Net::Error::Stalled);
                if (r.received > 0)
                    ++dripped;
            }
            const QList<Net::Result> results = QCoro::waitFor(inOrder);
            QCOMPARE(results.size(), 2);
            QCOMPARE(results.at(1).error, Net::Error::Stalled);
            fetches.clear();
            // Churn the heap and let the workers' clocks come due again.
            for (int i = 0; i < 20; ++i) {
                QList<QByteArray> fill;
                for (int k = 0; k < 64; ++k)
                    fill << QByteArray(96, char(k));
                QTest::qWait(15);
            }
        }
        QVERIFY2(dripped >= kAtOnce, qPrintable(QString::number(dripped)));
        QCOMPARE(lateReports->load(), 0);
        delete lateReports;
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
    }

    // A session that goes while a fetch runs still ends it: the caller hears a cancel and
    // the partial file goes.
    void sessionGoneMidFetch()
    {
        auto session = std::make_unique<Net::Session>();
        const QString path = m_dir.filePath(QStringLiteral("orphan.bin"));
        bool started = false;
        auto fetch = session->fetch(Net::Request(QUrl(m_server.url(QStringLiteral("/slow")))),
                                    std::make_shared<Net::FileSink>(path), {}, [&](qint64, qint64) { started = true; });
        QTRY_VERIFY(started);
        session.reset();
        const Net::Result r = QCoro::waitFor(fetch);
        QCOMPARE(r.error, Net::Error::Cancelled);
        QTRY_VERIFY(!QFileInfo::exists(path));
    }
};

QTEST_GUILESS_MAIN(TestNet)
#include "tst_net.moc"
