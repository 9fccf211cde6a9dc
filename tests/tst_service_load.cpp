// The real velk_service under load from many client addresses (each test client binds its
// socket to its own address in 127.0.0.0/8): slow connections, searches whose names never
// resolve (getaddrinfo that never answers, loaded into the service with LD_PRELOAD), and
// password guessing. What is asserted is that a bystander on another address is answered
// within a few seconds and that each attacker gets only its share; counts and times are
// bounded, with margins for a loaded machine.
#include "loopbackserver.h"
#include "serviceprocess.h"

#include <QElapsedTimer>
#include <QMap>
#include <QTest>
#include <QThread>
#include <atomic>
#include <cmath>
#include <future>
#include <latch>
#include <thread>
#include <vector>

namespace {

constexpr int kOk = 0;
constexpr int kWrongCredentials = 4004;
constexpr int kTooManyAttempts = 4029;
constexpr int kSiteNoAnswer = 4222;
constexpr int kBusy = 5030;

struct Timed
{
    ServiceProcess::Reply reply;
    qint64 ms = 0;
};

template<typename F>
Timed timed(F &&call)
{
    QElapsedTimer clock;
    clock.start();
    ServiceProcess::Reply reply = call();
    return {reply, clock.elapsed()};
}

// Search answers are protobuf; a refusal at the door is the JSON envelope.
int searchCode(const ServiceProcess::Reply &reply)
{
    if (reply.status == 200)
        return reply.result().code();
    return reply.code();
}

QByteArray address(int a, int b)
{
    return "127.0." + QByteArray::number(a) + '.' + QByteArray::number(b);
}

const QJsonObject kUpdateCheck{{QStringLiteral("version"), QStringLiteral("1.0.0")}};

} // namespace

class TestServiceLoad : public QObject
{
    Q_OBJECT

    LoopbackServer m_media;

private slots:
    void initTestCase()
    {
        auto &http = m_media.http();
        http.Get("/media/clip.mp4", [](const httplib::Request &, httplib::Response &res) { res.set_content(std::string(1234, 'v'), "video/mp4"); });
        // Relative: the service asks the same name again for the next hop.
        http.Get("/go", [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/media/clip.mp4"); });
        QVERIFY(m_media.start());
    }

    // Connections that send their request head a byte at a time hold no worker: a client on
    // another address is answered at once, however many addresses they come from.
    void slowConnectionsLeaveOthersAnswered_data()
    {
        QTest::addColumn<int>("addresses");
        QTest::newRow("2 addresses x 32") << 2;
        QTest::newRow("4 addresses x 32") << 4;
        // More than the service keeps open: the addresses holding the most give way.
        QTest::newRow("20 addresses x 32") << 20;
    }
    void slowConnectionsLeaveOthersAnswered()
    {
        QFETCH(int, addresses);
        ServiceProcess service;
        QVERIFY(service.ok());
        std::vector<int> slow;
        for (int a = 0; a < addresses; ++a) {
            for (int i = 0; i < 32; ++i) {
                const int fd = service.connectFrom(address(1, 10 + a).constData());
                QVERIFY(fd >= 0);
                // Refused or not (the kernel accepts before the service decides).
                ::send(fd, "POST /api/login HTTP/1.1\r\nHost: x\r\n", 35, MSG_NOSIGNAL);
                slow.push_back(fd);
            }
        }
        std::atomic<bool> stop{false};
        std::thread drip([&] {
            while (!stop) {
                for (int fd : slow)
                    ::send(fd, "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                for (int i = 0; i < 5 && !stop; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        QThread::msleep(500);
        const Timed bystander = timed([&] { return service.postFrom("127.0.0.200", "/api/checkUpdate", kUpdateCheck); });
        stop = true;
        drip.join();
        for (int fd : slow)
            ::close(fd);
        qInfo("bystander answered in %lld ms (status %d)", bystander.ms, bystander.reply.status);
        QCOMPARE(bystander.reply.status, 200);
        QCOMPARE(bystander.reply.code(), kOk);
        QVERIFY2(bystander.ms < 4000, qPrintable(QString::number(bystander.ms)));
    }

    // Searches whose host names never resolve (or stop resolving after the first answer)
    // end at the resolution's time limit, each address resolves one link at a time, and a
    // search and an update check from another address are answered at once meanwhile.
    void searchesThatNeverResolve_data()
    {
        QTest::addColumn<int>("addresses");
        QTest::addColumn<int>("perAddress");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("path");
        QTest::newRow("two lookups that hang, two addresses") << 2 << 1 << QStringLiteral("hang-later") << QStringLiteral("/go");
        QTest::newRow("six slow searches from one address") << 1 << 6 << QStringLiteral("hang-later") << QStringLiteral("/go");
        QTest::newRow("96 names that never resolve") << 3 << 32 << QStringLiteral("hang") << QStringLiteral("/x");
    }
    void searchesThatNeverResolve()
    {
        QFETCH(int, addresses);
        QFETCH(int, perAddress);
        QFETCH(QString, host);
        QFETCH(QString, path);
        const int timeLimitSec = 3;
        ServiceProcess service({QStringLiteral("--allow-local-links"), QStringLiteral("--resolve-timeout"), QString::number(timeLimitSec)},
                               {QStringLiteral("LD_PRELOAD=" VELK_HANGING_DNS_LIB), QStringLiteral("VELK_HANG_DNS_MS=25000")});
        QVERIFY(service.ok());

        std::vector<std::future<Timed>> slow;
        for (int a = 0; a < addresses; ++a) {
            for (int i = 0; i < perAddress; ++i) {
                const QString link = QStringLiteral("http://s%1-%2.%3.velk.test:%4%5").arg(a).arg(i).arg(host).arg(m_media.port()).arg(path);
                const QByteArray from = address(3, 10 + a);
                slow.push_back(std::async(std::launch::async, [&service, link, from] {
                    return timed([&] { return service.postFrom(from.constData(), "/api/search", ServiceProcess::search(link), 60); });
                }));
            }
        }
        QThread::msleep(500);
        const QString media = m_media.url(QStringLiteral("/media/clip.mp4"));
        const Timed update = timed([&] { return service.postFrom("127.0.0.201", "/api/checkUpdate", kUpdateCheck); });
        const Timed search = timed([&] { return service.postFrom("127.0.0.202", "/api/search", ServiceProcess::search(media)); });

        QMap<int, int> codes;
        qint64 longest = 0;
        for (auto &f : slow) {
            const Timed t = f.get();
            ++codes[searchCode(t.reply)];
            longest = std::max(longest, t.ms);
        }
        qInfo("bystander search %lld ms (code %d), update check %lld ms; slow searches: longest %lld ms, codes %s", search.ms,
              searchCode(search.reply), update.ms, longest,
              qPrintable([&] {
                  QStringList parts;
                  for (auto it = codes.begin(); it != codes.end(); ++it)
                      parts << QStringLiteral("%1x%2").arg(it.value()).arg(it.key());
                  return parts.join(QLatin1Char(' '));
              }()));

        QCOMPARE(searchCode(search.reply), kOk);
        QVERIFY2(search.ms < 4000, qPrintable(QString::number(search.ms)));
        QCOMPARE(update.reply.code(), kOk);
        QVERIFY2(update.ms < 4000, qPrintable(QString::number(update.ms)));
        // Each ends by the time limit: its own, or that of the one before it from the same
        // address, which it waited for.
        QVERIFY2(longest < 2 * timeLimitSec * 1000 + 6000, qPrintable(QString::number(longest)));
        QCOMPARE(codes.value(kSiteNoAnswer) + codes.value(kBusy), int(slow.size()));
        QVERIFY(codes.value(kSiteNoAnswer) >= addresses);
    }

    // Guessing one account's password from many addresses, each retrying what it is told is
    // "busy": past the account's free failures the account pauses too, whatever the address,
    // so the guesses judged stay a handful; the right password waits out the pause as well.
    void guessesFromManyAddresses()
    {
        ServiceProcess service;
        QVERIFY(service.ok());
        QVERIFY(!service.registerUser(QStringLiteral("target@example.com"), QStringLiteral("secret1")).isEmpty());
        const auto wrong = ServiceProcess::account(QStringLiteral("target@example.com"), QStringLiteral("guess12"));
        QElapsedTimer clock;
        clock.start();
        std::vector<std::future<QMap<int, int>>> guessers;
        for (int a = 1; a <= 60; ++a) {
            const QByteArray from = address(2, a);
            guessers.push_back(std::async(std::launch::async, [&service, wrong, from] {
                QMap<int, int> codes;
                QElapsedTimer spent;
                spent.start();
                for (int answered = 0; answered < 4 && spent.elapsed() < 20000;) {
                    const int code = service.postFrom(from.constData(), "/api/login", wrong).code();
                    ++codes[code];
                    if (code == kBusy || code < 0)
                        QThread::msleep(50);
                    else
                        ++answered;
                }
                return codes;
            }));
        }
        QMap<int, int> codes;
        for (auto &g : guessers) {
            const auto some = g.get();
            for (auto it = some.begin(); it != some.end(); ++it)
                codes[it.key()] += it.value();
        }
        const qint64 ms = clock.elapsed();
        const int judged = codes.value(kWrongCredentials);
        qInfo("%d guesses judged in %lld ms (%d told to pause, %d busy)", judged, ms, codes.value(kTooManyAttempts), codes.value(kBusy));
        QCOMPARE(codes.value(kWrongCredentials) + codes.value(kTooManyAttempts), 240);
        // Five free failures, then one guess per pause of 1 s, 2 s, 4 s, ...
        const int pauses = 1 + int(std::log2(double(ms) / 1000 + 1));
        QVERIFY2(judged <= 5 + pauses + 1, qPrintable(QString::number(judged)));
        const auto right = service.postFrom("127.0.2.100", "/api/login", ServiceProcess::account(QStringLiteral("target@example.com"), QStringLiteral("secret1")));
        QCOMPARE(right.code(), kTooManyAttempts);
    }

    // Many correct sign-ins at once from one address: nothing failed, so none is told
    // "too many failures"; they are signed in, or told the service is busy.
    void simultaneousCorrectSignIns()
    {
        ServiceProcess service;
        QVERIFY(service.ok());
        QVERIFY(!service.registerUser(QStringLiteral("crowd@example.com"), QStringLiteral("secret1")).isEmpty());
        const auto right = ServiceProcess::account(QStringLiteral("crowd@example.com"), QStringLiteral("secret1"));
        std::latch start(100);
        std::vector<std::future<int>> signIns;
        for (int i = 0; i < 100; ++i) {
            signIns.push_back(std::async(std::launch::async, [&service, &start, right] {
                start.arrive_and_wait();
                return service.postFrom("127.0.0.50", "/api/login", right).code();
            }));
        }
        QMap<int, int> codes;
        for (auto &s : signIns)
            ++codes[s.get()];
        qInfo("100 correct sign-ins: %d signed in, %d busy, %d told too many failures", codes.value(kOk), codes.value(kBusy),
              codes.value(kTooManyAttempts));
        QCOMPARE(codes.value(kTooManyAttempts), 0);
        QCOMPARE(codes.value(kOk) + codes.value(kBusy), 100);
        QVERIFY2(codes.value(kOk) >= 10, qPrintable(QString::number(codes.value(kOk))));
    }
};

QTEST_GUILESS_MAIN(TestServiceLoad)
#include "tst_service_load.moc"
