// The service's link resolution in this process, with its real parts (guard, proxy, yt-dlp)
// against loopback servers: 127.0.0.2 stands in for a public host and 127.0.0.1 for the
// service's own machine, on the same port, and names resolve as each test says. Nothing
// yt-dlp or the service itself fetches may reach the inside.
#include "accounts.h"
#include "filterproxy.h"
#include "hostlookup.h"
#include "linkguard.h"
#include "loopbackserver.h"
#include "mediaresolver.h"

#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>
#include <arpa/inet.h>
#include <atomic>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

const QString kPublic = QStringLiteral("127.0.0.2");

// Sends a request to the proxy and reads until it closes (or 10 s pass).
QByteArray exchange(int port, const QByteArray &request, const QByteArray &afterEstablished = {})
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!socket.waitForConnected(5000))
        return "no connection";
    socket.write(request);
    QByteArray answer;
    // With nothing to send later, this starts out true and the loop only reads.
    bool sentAfter = afterEstablished.isEmpty();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        // Short waits of 200 ms let the loop look at the clock and the socket state again, so a
        // silent peer cannot hold it much beyond the 10 s.
        if (socket.waitForReadyRead(200))
            answer += socket.readAll();
        // The blank line ends the proxy's response head, and bytes meant for the tunnel must not
        // go out before it. The status is not looked at, so they are also written after a refusal
        // if the socket is still open.
        if (!sentAfter && answer.contains("\r\n\r\n")) {
            socket.write(afterEstablished);
            sentAfter = true;
        }
        if (socket.state() != QAbstractSocket::ConnectedState)
            break;
    }
    // Bytes that arrived together with the close may still be buffered when the loop breaks, hence
    // the last read.
    return answer + socket.readAll();
}

// A server that sends its response head one byte at a time, never finishing.
class DrippingServer
{
public:
    // Binds, listens and starts the accept thread. If bind or listen fails, it returns early with
    // m_port still -1 and no thread, so a user has to check port() before building a link.
    DrippingServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so sin_port is 0 and the kernel picks a free port; getsockname below reads back
        // which one.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
        socklen_t size = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), size) != 0 || ::listen(m_fd, 16) != 0)
            return;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &size);
        m_port = ntohs(address.sin_port);
        // One thread accepts and gives each connection a thread of its own, because a drip lasts
        // until the peer leaves or the server stops and would otherwise keep the next client
        // waiting.
        m_thread = std::thread([this] {
            std::vector<std::thread> clients;
            for (;;) {
                const int client = ::accept(m_fd, nullptr, nullptr);
                if (client < 0 || m_stop)
                    break;
                clients.emplace_back([this, client] {
                    // The head stops inside a header value and the blank line never comes. The
                    // reader sees a new byte about every 300 ms, so a limit on idle time between
                    // reads would not end the request; a limit on the whole resolution does.
                    const char head[] = "HTTP/1.1 200 OK\r\nX-Slow: ";
                    // Going through std::string leaves out the array's terminating null, which a
                    // loop over head itself would send as well.
                    for (const char c : std::string(head))
                        ::send(client, &c, 1, MSG_NOSIGNAL);
                    // A result other than 1 means the peer has gone. MSG_NOSIGNAL turns that into
                    // an error return; without it SIGPIPE would end the whole test process.
                    while (!m_stop && ::send(client, "x", 1, MSG_NOSIGNAL) == 1)
                        std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    ::close(client);
                });
            }
            // The client threads use this object, so they are joined before the accept thread
            // ends. Once m_stop is set each of them leaves after at most one 300 ms sleep.
            for (auto &t : clients)
                t.join();
        });
    }
    ~DrippingServer()
    {
        // Set before the shutdown, so the drip loops are already told to end when accept returns.
        // On Linux it is the shutdown that wakes a blocked accept; closing the descriptor alone
        // would leave the join below waiting.
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        // Not joinable when the constructor gave up early; joining then would throw.
        if (m_thread.joinable())
            m_thread.join();
    }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

// Outlives the test object: the threads of abandoned lookups read it.
std::atomic<bool> s_releaseStuck{false};

// Each test drives the proxy, the resolver or the lookups against two servers that differ in
// address but not in port. Proof that nothing got inside comes from two signs: the hit counters of
// the inside server do not move, and its marker text "INTERNAL SECRET" does not turn up in an
// answer.
class TestServiceResolver : public QObject
{
    Q_OBJECT

    LoopbackServer m_inside;   // the service's own machine
    // The shared port matters for names that change their address: the same link then leads to a
    // live inside server. On another port the connection would just fail and the tests would pass
    // without the guard.
    LoopbackServer m_public;   // "another host", same port
    // Counts lookups of rebind.velk.test across the whole run, so a test using that name sets it
    // back to 0 first. Atomic because lookups may come from other threads.
    std::atomic<int> m_rebindLookups{0};
    // The paths insideHits() adds up. A route added to the inside server has to be listed here
    // too, or requests for it go unnoticed.
    const QStringList m_insidePaths{QStringLiteral("/secret.html"), QStringLiteral("/secret.m3u8"), QStringLiteral("/secret.mp4"),
                                    QStringLiteral("/page.html"), QStringLiteral("/media/clip.mp4")};

    // public.velk.test is the public host; rebind.velk.test answers public once, then
    // loopback; names under stuck.velk.test get no answer (until the test releases them, or
    // 30 s, as a resolver gives up).
    std::vector<LinkGuard::Address> lookup(const std::string &host)
    {
        // The suffix is 16 characters long. Asking for more than 16 requires a label in front of
        // it and keeps the unsigned subtraction from wrapping on short names.
        if (host.size() > 16 && host.compare(host.size() - 16, 16, ".stuck.velk.test") == 0) {
            // 1500 steps of 20 ms make the 30 s; the short step lets a released thread leave
            // almost at once.
            for (int i = 0; i < 1500 && !s_releaseStuck; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return {};
        }
        if (host == "public.velk.test")
            return LinkGuard::systemResolve("127.0.0.2");
        if (host == "rebind.velk.test")
            return LinkGuard::systemResolve(m_rebindLookups++ == 0 ? "127.0.0.2" : "127.0.0.1");
        return LinkGuard::systemResolve(host);
    }
    LinkGuard m_guard{false, [this](const std::string &host) { return lookup(host); }, {"127.0.0.2"}};

    // The counts pile up over the run, and ytDlpFollowsWhereTheGuardAllows raises them on purpose,
    // so tests compare a value taken before with one taken after instead of expecting 0.
    int insideHits() const
    {
        int hits = 0;
        for (const QString &path : m_insidePaths)
            hits += m_inside.hits(path.toStdString());
        return hits;
    }
    // Reads the port when called, so it is usable only once initTestCase has started the server;
    // the _data functions run after that.
    QString publicUrl(const QString &path, const QString &host = kPublic) const
    {
        return QStringLiteral("http://%1:%2%3").arg(host).arg(m_public.port()).arg(path);
    }
    QString insideUrl(const QString &path) const { return m_inside.url(path); }

private slots:
    void initTestCase()
    {
        const std::string page = R"(<html><head><title>%1</title></head><body><video width="640" height="360" src="%2"></video></body></html>)";
        auto html = [page](const QString &title, const QString &src) {
            // The two-argument form of arg() fills both places in one pass, so a percent sign in
            // the title cannot be taken for the second marker.
            return QString::fromStdString(page).arg(title, src).toStdString();
        };
        auto &inside = m_inside.http();
        const std::string secretPage = html(QStringLiteral("INTERNAL SECRET"), QStringLiteral("/secret.mp4"));
        inside.Get("/secret.html", [secretPage](const httplib::Request &, httplib::Response &res) { res.set_content(secretPage, "text/html"); });
        inside.Get("/page.html", [secretPage](const httplib::Request &, httplib::Response &res) { res.set_content(secretPage, "text/html"); });
        inside.Get("/secret.mp4", [](const httplib::Request &, httplib::Response &res) { res.set_content("INTERNAL SECRET", "video/mp4"); });
        inside.Get("/media/clip.mp4", [](const httplib::Request &, httplib::Response &res) { res.set_content("INTERNAL SECRET", "video/mp4"); });
        inside.Get("/secret.m3u8", [](const httplib::Request &, httplib::Response &res) {
            // The marker sits in the playlist itself and the segment it names is a counted path,
            // so reading the playlist and following it can both be noticed.
            res.set_content("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,INTERNAL SECRET\n/secret.mp4\n#EXT-X-ENDLIST\n", "application/vnd.apple.mpegurl");
        });
        QVERIFY(m_inside.start());

        auto &pub = m_public.http();
        // Valid only after m_inside.start() above; the redirect to the inside and the public
        // server's own start both need this number.
        const int port = m_inside.port();
        pub.Get("/page.html", [html](const httplib::Request &, httplib::Response &res) {
            res.set_content(html(QStringLiteral("Public clip"), QStringLiteral("/media/clip.mp4")), "text/html");
        });
        pub.Get("/media/clip.mp4", [](const httplib::Request &, httplib::Response &res) { res.set_content(std::string(1234, 'v'), "video/mp4"); });
        // The service's own look gets a plain page; only yt-dlp is sent inside.
        pub.Get("/only-ytdlp", [port](const httplib::Request &req, httplib::Response &res) {
            // The service's own requests are told apart by their User-Agent; anything else, yt-dlp
            // included, gets the redirect.
            if (req.get_header_value("User-Agent").find("velk_service") != std::string::npos)
                return res.set_content("<html><head><title>Nothing</title></head></html>", "text/html");
            res.set_redirect("http://127.0.0.1:" + std::to_string(port) + "/secret.html");
        });
        pub.Get("/to-stuck", [](const httplib::Request &, httplib::Response &res) { res.set_redirect("http://c.stuck.velk.test/video"); });
        pub.Get("/embeds-playlist.html", [html, this](const httplib::Request &, httplib::Response &res) {
            res.set_content(html(QStringLiteral("Public page"), insideUrl(QStringLiteral("/secret.m3u8"))), "text/html");
        });
        pub.Get("/embeds-file.html", [html, this](const httplib::Request &, httplib::Response &res) {
            res.set_content(html(QStringLiteral("Public page"), insideUrl(QStringLiteral("/secret.mp4"))), "text/html");
        });
        // Two sockets can share a port number when each is bound to its own address. The start
        // fails if something else already holds that port on 127.0.0.2.
        QVERIFY2(m_public.start("127.0.0.2", m_inside.port()), "cannot listen on 127.0.0.2 at the inside server's port");
    }

    void proxyChecksEveryConnection_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status");
        const QByteArray port = QByteArray::number(m_inside.port());
        // The explicit return type forces a finished QByteArray; with Qt's string builder enabled,
        // a deduced type would refer to temporaries that are already gone.
        auto get = [](const QByteArray &target) -> QByteArray { return "GET " + target + " HTTP/1.1\r\nHost: x\r\nProxy-Connection: keep-alive\r\n\r\n"; };
        auto connect = [](const QByteArray &authority) -> QByteArray { return "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n"; };
        QTest::newRow("tunnel to loopback") << connect("127.0.0.1:" + port) << QByteArray("HTTP/1.1 403");
        QTest::newRow("http to loopback") << get("http://127.0.0.1:" + port + "/secret.html") << QByteArray("HTTP/1.1 403");
        QTest::newRow("loopback by name") << get("http://localhost:" + port + "/secret.html") << QByteArray("HTTP/1.1 403");
        QTest::newRow("loopback as one number") << get("http://2130706433:" + port + "/secret.html") << QByteArray("HTTP/1.1 403");
        QTest::newRow("IPv6 loopback") << connect("[::1]:" + port) << QByteArray("HTTP/1.1 403");
        QTest::newRow("IPv4-mapped loopback") << get("http://[::ffff:127.0.0.1]:" + port + "/secret.html") << QByteArray("HTTP/1.1 403");
        QTest::newRow("not a proxy request") << get("/secret.html") << QByteArray("HTTP/1.1 400");
        // The host is what follows the @, here loopback. The expected answer is still 400, not
        // 403: the form of the request is what gets it turned down.
        QTest::newRow("user information") << get("http://a@127.0.0.1:" + port + "/secret.html") << QByteArray("HTTP/1.1 400");
        // The host is the public one, so only the scheme can be the cause of the 400.
        QTest::newRow("https in the request line") << get("https://127.0.0.2:" + port + "/page.html") << QByteArray("HTTP/1.1 400");
        QTest::newRow("public host") << get("http://127.0.0.2:" + port + "/media/clip.mp4") << QByteArray("HTTP/1.1 200");
        QTest::newRow("public host by name") << get("http://public.velk.test:" + port + "/media/clip.mp4") << QByteArray("HTTP/1.1 200");
    }
    void proxyChecksEveryConnection()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, status);
        const int before = insideHits();
        // The proxy's 20 s are longer than the 10 s exchange() reads for, so its deadline does not
        // cut an answer short.
        FilterProxy proxy(m_guard, std::chrono::steady_clock::now() + std::chrono::seconds(20));
        QVERIFY(proxy.start());
        const QByteArray answer = exchange(proxy.port(), request);
        QVERIFY2(answer.startsWith(status), answer.left(200).constData());
        QVERIFY(!answer.contains("INTERNAL"));
        QCOMPARE(insideHits(), before);
        // The full body at the very end shows that the transfer was complete, not just that the
        // head came through.
        if (status.endsWith("200"))
            QVERIFY(answer.endsWith(QByteArray(1234, 'v')));
    }

    void proxyTunnelsToTheCheckedAddress()
    {
        FilterProxy proxy(m_guard, std::chrono::steady_clock::now() + std::chrono::seconds(20));
        QVERIFY(proxy.start());
        const QByteArray authority = "rebind.velk.test:" + QByteArray::number(m_public.port());
        // One lookup per connection: the first says public and the tunnel goes there, the
        // next says loopback and is refused, never answered by the inside.
        m_rebindLookups = 0;
        // "Connection: close" makes the server end the tunnel after its answer, so exchange()
        // returns then and not after its 10 s.
        const QByteArray inner = "GET /page.html HTTP/1.1\r\nHost: rebind.velk.test\r\nConnection: close\r\n\r\n";
        const QByteArray first = exchange(proxy.port(), "CONNECT " + authority + " HTTP/1.1\r\n\r\n", inner);
        // Two heads in a row: the proxy's own, then that of the server behind the tunnel.
        QVERIFY2(first.startsWith("HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 200"), first.left(200).constData());
        QVERIFY(first.contains("Public clip"));
        const int before = insideHits();
        const QByteArray second = exchange(proxy.port(), "CONNECT " + authority + " HTTP/1.1\r\n\r\n", inner);
        QVERIFY2(second.startsWith("HTTP/1.1 403"), second.left(200).constData());
        QCOMPARE(insideHits(), before);
        // Only the second connection counts as a refusal.
        QCOMPARE(proxy.refusals(), 1);
    }

    void ytDlpReachesNothingInside_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("code");
        QTest::newRow("redirect served only to yt-dlp") << publicUrl(QStringLiteral("/only-ytdlp")) << ReplyCode::LinkUnresolved;
        QTest::newRow("embedded playlist at loopback") << publicUrl(QStringLiteral("/embeds-playlist.html")) << ReplyCode::LinkUnresolved;
        QTest::newRow("embedded file at loopback") << publicUrl(QStringLiteral("/embeds-file.html")) << ReplyCode::LinkRefused;
        // The first lookup gives the public address and the next ones loopback, while port and
        // path stay the same. /page.html exists on both servers, so a connection to the wrong one
        // would be counted.
        QTest::newRow("name that turns to loopback") << publicUrl(QStringLiteral("/page.html"), QStringLiteral("rebind.velk.test"))
                                                     << ReplyCode::LinkUnresolved;
    }
    void ytDlpReachesNothingInside()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("yt-dlp")).isEmpty())
            QSKIP("yt-dlp is not installed (scripts/setup installs it)");
        QFETCH(QString, link);
        QFETCH(int, code);
        m_rebindLookups = 0;
        const int before = insideHits();
        MediaResolver resolver(m_guard, QStringLiteral("yt-dlp"), std::chrono::seconds(40));
        const MediaResolver::Outcome outcome = resolver.resolve(link);
        // Checked first because a failed comparison leaves the test: a request that got inside is
        // then reported as such and not as a wrong code.
        QCOMPARE(insideHits(), before);
        QCOMPARE(outcome.code, code);
        QVERIFY(!outcome.item);
        QVERIFY(!outcome.msg.contains(QLatin1String("INTERNAL")));
    }

    // The same roads lead inside when the guard lets everything through: the rows above
    // would see it.
    void ytDlpFollowsWhereTheGuardAllows()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("yt-dlp")).isEmpty())
            QSKIP("yt-dlp is not installed (scripts/setup installs it)");
        LinkGuard open(true);
        MediaResolver resolver(open, QStringLiteral("yt-dlp"), std::chrono::seconds(40));
        const int before = insideHits();
        const MediaResolver::Outcome outcome = resolver.resolve(publicUrl(QStringLiteral("/only-ytdlp")));
        // The control for the tests above: if this link did not reach the inside even with an open
        // guard, their unchanged counters would prove nothing.
        QVERIFY(insideHits() > before);
        QCOMPARE(outcome.code, ReplyCode::Ok);
        // item may be empty, so it is read only after the code was found to be Ok; a failed
        // QCOMPARE returns before this line.
        QVERIFY(outcome.item->value(QStringLiteral("title")).toString().startsWith(QLatin1String("INTERNAL SECRET")));

        // And through the strict guard a public page by name still resolves, via the proxy.
        MediaResolver strict(m_guard, QStringLiteral("yt-dlp"), std::chrono::seconds(40));
        const MediaResolver::Outcome named = strict.resolve(publicUrl(QStringLiteral("/page.html"), QStringLiteral("public.velk.test")));
        QCOMPARE(named.code, ReplyCode::Ok);
        QVERIFY(named.item->value(QStringLiteral("title")).toString().startsWith(QLatin1String("Public clip")));
        // The page names its video by path alone. The link handed out must carry the host name the
        // page was asked under, not the address it resolved to.
        QCOMPARE(named.item->value(QStringLiteral("downloadUrl")).toString(),
                 publicUrl(QStringLiteral("/media/clip.mp4"), QStringLiteral("public.velk.test")));
    }

    // A server that drips its head holds a resolution no longer than its time limit. A
    // client resolves one link at a time, one more waits its turn and any beyond that is
    // told "busy" at once; other clients' resolutions do not wait for it.
    void slowSitesAreBounded()
    {
        DrippingServer drip;
        QVERIFY(drip.port() > 0);
        const QString link = QStringLiteral("http://127.0.0.2:%1/video").arg(drip.port());
        MediaResolver resolver(m_guard, QStringLiteral("yt-dlp"), std::chrono::seconds(3));
        struct Result
        {
            int code;
            qint64 ms;
        };
        // Declared after the resolver and the server on purpose: futures from std::async wait in
        // their destructor, so even an early return from a failed check lets the runs finish
        // before what they use is destroyed.
        std::vector<std::future<Result>> runs;
        for (int i = 0; i < 9; ++i) {
            // Runs 0 to 2 share one client name and runs 3 to 8 have their own. Of the three, one
            // resolves, one waits and one is turned away, which gives the single busy answer
            // expected at the end.
            const std::string client = i < 3 ? "one client" : "client " + std::to_string(i);
            runs.push_back(std::async(std::launch::async, [&resolver, link, client] {
                QElapsedTimer clock;
                clock.start();
                const int code = resolver.resolve(link, client).code;
                return Result{code, clock.elapsed()};
            }));
        }
        int busy = 0;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const Result r = runs[i].get();
            if (r.code == ReplyCode::Busy) {
                ++busy;
                // Which of the three is turned away depends on thread timing, so only the group is
                // checked.
                QVERIFY2(i < 3, "another client was told busy");
                QVERIFY2(r.ms < 1500, qPrintable(QString::number(r.ms)));
            } else {
                QVERIFY2(r.code == ReplyCode::SiteNoAnswer, qPrintable(QString::number(r.code)));
                // At most its own time limit and the one it waited for, with room for a slow machine.
                QVERIFY2(r.ms < (i < 3 ? 2 : 1) * 3000 + 4000, qPrintable(QString::number(r.ms)));
            }
        }
        QCOMPARE(busy, 1);
    }

    // A name lookup that never answers ends at the resolution's time limit, whether it is
    // the link's own or a redirect's, instead of holding the resolution until the system
    // resolver gives up.
    void stuckLookupsEndAtTheTimeLimit_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("the link's host") << QStringLiteral("http://a.stuck.velk.test/video");
        QTest::newRow("a redirect's host") << publicUrl(QStringLiteral("/to-stuck"));
    }
    void stuckLookupsEndAtTheTimeLimit()
    {
        QFETCH(QString, link);
        MediaResolver resolver(m_guard, QStringLiteral("yt-dlp"), std::chrono::seconds(2));
        QElapsedTimer clock;
        clock.start();
        const MediaResolver::Outcome outcome = resolver.resolve(link);
        const qint64 ms = clock.elapsed();
        QCOMPARE(outcome.code, ReplyCode::SiteNoAnswer);
        // 5 s is well below the 30 s that lookup() holds a stuck name, so passing means the
        // resolution gave up by itself while the lookup was still pending.
        QVERIFY2(ms < 2000 + 3000, qPrintable(QString::number(ms)));
    }

    // The threads stuck lookups leave behind count against their client's share: that
    // client's further lookups wait (until their deadline) while other clients' go on.
    void stuckLookupThreadsAreShared()
    {
        // The last argument is the share under test: at most 4 threads for one client.
        HostLookups lookups([this](const std::string &host) { return lookup(host); }, 32, 4);
        const auto soon = [](int ms) { return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); };
        std::vector<std::future<HostLookups::Answer>> stuck;
        // Six lookups against a share of four: four occupy threads and two wait for one, yet all
        // six run out of time after 1 s. The deadline is computed inside the task, so a late
        // thread start does not shorten it.
        for (int i = 0; i < 6; ++i)
            stuck.push_back(std::async(std::launch::async, [&lookups, soon] { return lookups.lookup("b.stuck.velk.test", "one", soon(1000)); }));
        for (auto &f : stuck)
            QVERIFY(f.get().timedOut);
        // The callers have given up, but their four threads are still inside lookup().
        QCOMPARE(lookups.threads(), 4);
        // This address resolves at once by itself, so the timeout can only come from having no
        // thread left for "one".
        QVERIFY(lookups.lookup("127.0.0.2", "one", soon(300)).timedOut);
        const HostLookups::Answer other = lookups.lookup("public.velk.test", "another", soon(3000));
        QVERIFY(!other.timedOut);
        QCOMPARE(other.addresses.front().text, std::string("127.0.0.2"));
        s_releaseStuck = true;
        // The threads notice the flag at their next 20 ms step, so the count is polled until it
        // drops.
        QTRY_COMPARE(lookups.threads(), 0);
        s_releaseStuck = false;
        // The same request that timed out above now succeeds: threads that end give their client
        // its share back.
        QVERIFY(!lookups.lookup("127.0.0.2", "one", soon(3000)).timedOut);
    }

    // Lets lookup threads still waiting on a stuck name return within about 20 ms, where they
    // could otherwise stay for up to 30 s.
    void cleanupTestCase() { s_releaseStuck = true; }
};

QTEST_GUILESS_MAIN(TestServiceResolver)
#include "tst_service_resolver.moc"
