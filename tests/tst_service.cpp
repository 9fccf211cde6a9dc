// The real velk_service binary, started as a child process on a free loopback port with a
// temporary data folder, driven over HTTP; search replies decoded with the generated
// message classes, the self-update driven by the program's own controller.
#include "api/commonapi.h"
#include "api/serviceclient.h"
#include "app/appconfig.h"
#include "app/settingsstore.h"
#include "app/secretstore.h"
#include "controller/commoncontroller.h"
#include "linkguard.h"
#include "loopbackserver.h"
#include "velk.pb.h"
#include "testcontext.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QThread>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include "serviceprocess.h"
#include "zipfixture.h"
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <future>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A plain socket to the service, for what an HTTP client library would not send.
int openSocket(int port)
{
    // The caller owns the returned descriptor and has to close it; -1 means the connection failed
    // and there is nothing left to close.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    // Ten seconds and no microseconds, set for both directions. The socket blocks, so without
    // these limits a service that stays silent would hang the whole test run; with them the call
    // fails and the caller's loop ends.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends as much of the request as the service takes, then reads its answer.
ServiceProcess::Reply rawExchange(int port, const QByteArray &request)
{
    // An empty Reply stands for "no usable answer": no connection, or bytes that are not an
    // HTTP/1.1 head. Its default status then fails the caller's comparison.
    const int fd = openSocket(port);
    if (fd < 0)
        return {};
    // send() may take less than it is offered, so the position moves by what was really taken, at
    // most 16 KiB a time. MSG_NOSIGNAL turns a connection closed by the service into an error
    // return; otherwise SIGPIPE would end the test process.
    for (qsizetype at = 0; at < request.size();) {
        const ssize_t sent = ::send(fd, request.constData() + at, size_t(std::min<qsizetype>(request.size() - at, 16 * 1024)), MSG_NOSIGNAL);
        // Stopping here is not a failure. A service that refuses a large body may answer and stop
        // reading before the rest is sent, and that early answer is what the caller wants to see.
        if (sent <= 0)
            break;
        at += sent;
    }
    QByteArray answer;
    char buffer[4096];
    // The loop ends when the service closes the connection (0), on an error or the ten-second
    // limit (-1), or through the break below once the announced body is complete.
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        answer.append(buffer, got);
        // One answer is enough; the connection may stay open.
        const qsizetype headEnd = answer.indexOf("\r\n\r\n");
        if (headEnd > 0) {
            // The search runs on a lower-case copy because header names may come in any case; the
            // copy has the same length, so positions found in it hold for the original.
            const qsizetype lengthAt = answer.toLower().indexOf("content-length: ");
            // The 16 skipped characters are "content-length: " itself. With "Content-Length: 42"
            // found at p, the next '\r' is at p + 18, so two characters are taken and length is
            // 42. Without the header length is -1 and reading goes on until the connection closes
            // or times out.
            const qsizetype length = lengthAt > 0 ? answer.mid(lengthAt + 16, answer.indexOf('\r', lengthAt) - lengthAt - 16).toLongLong() : -1;
            // The body starts 4 bytes after headEnd, past the blank line. A head at 100 with
            // length 42 is complete at 146 bytes.
            if (length >= 0 && answer.size() >= headEnd + 4 + length)
                break;
        }
    }
    ::close(fd);
    const qsizetype headEnd = answer.indexOf("\r\n\r\n");
    if (!answer.startsWith("HTTP/1.1 ") || headEnd < 0)
        return {};
    // "HTTP/1.1 " is 9 characters long, so the three at offset 9 are the status: "HTTP/1.1 413
    // ..." gives 413. The body is returned as received, with no chunk or compression decoding.
    return {answer.mid(9, 3).toInt(), answer.mid(headEnd + 4)};
}

// Frames a body for "Transfer-Encoding: chunked". The chunk size must be above zero, or the loop
// would not advance; an empty body gives just the closing zero chunk.
QByteArray chunked(const QByteArray &body, qsizetype chunk)
{
    QByteArray out;
    for (qsizetype at = 0; at < body.size(); at += chunk) {
        const QByteArray part = body.mid(at, chunk);
        // The size line is in hexadecimal and comes from the part, not from the chunk argument,
        // since the last part may be shorter. 19 bytes in chunks of 16 give the size lines "10"
        // and "3", then "0".
        out += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// These are codes inside the reply body, separate from the HTTP status. A wrong password arrives
// as status 200 with 4004, while a body over the limit is status 413 with 4130 inside.
constexpr int kOk = 0;
constexpr int kBadRequest = 4001;
constexpr int kBadCredentialsFormat = 4002;
constexpr int kAccountExists = 4003;
constexpr int kWrongCredentials = 4004;
constexpr int kTooManyAttempts = 4029;
constexpr int kAccountInvalid = 4104;
constexpr int kBodyTooLarge = 4130;
// The six codes from 4220 to 4225 are read from the protobuf ResultMsg of a search, through
// result().code(); the account, feedback and update calls answer in JSON and are read with code().
constexpr int kLinkRefused = 4220;
constexpr int kLinkUnresolved = 4221;
constexpr int kSiteNoAnswer = 4222;
constexpr int kHostNotFound = 4223;
constexpr int kConnectionRefused = 4224;
constexpr int kSiteHttpError = 4225;
constexpr int kBusy = 5030;



// Replaces an existing file but does not create folders, so the target folder must already be
// there. The file is closed, and so flushed, on return: the service sees complete bytes from then
// on.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// An empty list gives a default message, so a caller's field comparisons fail plainly where
// data(0) would be an access out of range.
proto::VelkSearch firstResult(const proto::ResultMsg &result)
{
    proto::VelkSearchList list;
    list.ParseFromString(result.data());
    return list.data_size() > 0 ? list.data(0) : proto::VelkSearch();
}

} // namespace

// Qt Test runs initTestCase first, then the slots in the order they are declared, then
// cleanupTestCase. The accounts, feedback rows and published update of m_service live through the
// whole run, so tests use their own e-mail addresses, compare counts before and after, and remove
// what they publish. Tests that need other limits start their own ServiceProcess.
class TestService : public QObject
{
    Q_OBJECT

    // Sign-in pauses are tested on their own instance; here they would only get in the way.
    ServiceProcess m_service{{QStringLiteral("--allow-local-links"), QStringLiteral("--signin-free-failures"), QStringLiteral("1000")}};
    ServiceProcess m_strict;   // defaults: local addresses refused
    // Loopback sites allowed, and a resolution given up after 3 s.
    ServiceProcess m_quick{{QStringLiteral("--allow-local-links"), QStringLiteral("--resolve-timeout"), QStringLiteral("3")}};
    // The site the searched links point to. It also counts hits per path, which is how a test can
    // tell that the service did not connect.
    LoopbackServer m_media;
    QTemporaryDir m_dir;
    // Stays -1 until initTestCase creates the socket, so that cleanup does not close a descriptor
    // that was not opened.
    int m_silent = -1;       // listens and never accepts: connections open, no answer
    int m_silentPort = 0;

    // Gives the tests a direct look at what the service stored. A failure to open is not reported
    // here; it shows when the caller's exec() fails.
    QSqlDatabase serviceDb()
    {
        // The connection is kept under a name and looked up on later calls, because calling
        // addDatabase again with a name in use replaces that connection under any query still
        // using it.
        QSqlDatabase db = QSqlDatabase::contains(QStringLiteral("service")) ? QSqlDatabase::database(QStringLiteral("service"))
                                                                            : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("service"));
        db.setDatabaseName(m_service.dataPath(QStringLiteral("velk_service.sqlite3")));
        // Read-only, so a test can look at the database of the running service but cannot change
        // it.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        db.open();
        return db;
    }

private slots:
    // A failed check here keeps Qt Test from running any test function, so what the tests share is
    // prepared and checked in one place: the three services, the media site, one known account and
    // the silent listener.
    void initTestCase()
    {
        QVERIFY2(m_service.ok(), "velk_service did not start");
        QVERIFY(m_dir.isValid());

        auto &http = m_media.http();
        // The body lengths are part of the test: searchMediaLinks expects 1234 for this file and
        // 77 for the audio file below as the reported sizes.
        http.Get("/media/clip.mp4", [](const httplib::Request &, httplib::Response &res) { res.set_content(std::string(1234, 'v'), "video/mp4"); });
        http.Get("/media/voice.m4a", [](const httplib::Request &, httplib::Response &res) { res.set_content(std::string(77, 'a'), "audio/mp4"); });
        http.Get("/hls/index.m3u8", [](const httplib::Request &, httplib::Response &res) {
            res.set_content("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nseg0.ts\n#EXT-X-ENDLIST\n", "application/vnd.apple.mpegurl");
        });
        // The address in the redirect is percent-encoded, while the handler for it is registered
        // under the decoded path with a real space. The expected title "moved clip" therefore
        // comes from the decoded name of the target, not from "/go".
        http.Get("/go", [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/media/moved%20clip.mp4"); });
        http.Get("/media/moved clip.mp4", [](const httplib::Request &, httplib::Response &res) { res.set_content(std::string(10, 'm'), "video/mp4"); });
        // Announced as 3 GB; the service reads only the headers.
        http.Get("/media/huge.mp4", [](const httplib::Request &, httplib::Response &res) {
            // 3000000000 is above 2147483647, the largest signed 32-bit number. A size forced into
            // an int on the way would come back as -1294967296 and fail the comparison.
            res.set_content_provider(size_t(3000000000ull), "video/mp4", [](size_t, size_t, httplib::DataSink &sink) {
                // The block is static so that it is built once and is still there whenever the
                // server asks for more data. A false result from write() stops the sending when
                // the client has gone.
                static const std::string block(4096, 'h');
                return sink.write(block.data(), block.size());
            });
        });
        http.Get("/page.html", [](const httplib::Request &, httplib::Response &res) {
            // Both addresses in the page are relative. The search reply must hold them as complete
            // URLs on this server, as searchPagesWithYtDlp checks.
            res.set_content(R"(<html><head><title>Loopback clip</title></head><body>
<video width="640" height="360" src="/media/clip.mp4" poster="/thumb.jpg"></video></body></html>)",
                            "text/html");
        });
        // One video and one audio track in separate files, with relative BaseURLs that resolve
        // against "/two.mpd" to "/media/video.mp4" and "/media/audio.m4a". No handler is
        // registered for those two: the expected reply can be built from the manifest.
        http.Get("/two.mpd", [](const httplib::Request &, httplib::Response &res) {
            res.set_content(R"(<?xml version="1.0"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" mediaPresentationDuration="PT5S" minBufferTime="PT1S" profiles="urn:mpeg:dash:profile:isoff-on-demand:2011">
 <Period>
  <AdaptationSet mimeType="video/mp4" contentType="video">
   <Representation id="v1" bandwidth="500000" width="320" height="240" codecs="avc1.64000d"><BaseURL>media/video.mp4</BaseURL></Representation>
  </AdaptationSet>
  <AdaptationSet mimeType="audio/mp4" contentType="audio">
   <Representation id="a1" bandwidth="64000" codecs="mp4a.40.2"><BaseURL>media/audio.m4a</BaseURL></Representation>
  </AdaptationSet>
 </Period>
</MPD>)",
                            "application/dash+xml");
        });
        http.Get("/plain.html", [](const httplib::Request &, httplib::Response &res) {
            res.set_content("<html><head><title>No media here</title></head><body><p>text</p></body></html>", "text/html");
        });
        // The handlers are registered before the server starts, so no request can reach it while
        // the routes are still being added.
        QVERIFY(m_media.start());
        // Later tests rely on this account and its password: the refused sign-ins need an address
        // that exists, and requestWithoutBodyNeedsNoContentType signs in with it.
        QVERIFY(!m_service.registerUser(QStringLiteral("known@example.com"), QStringLiteral("secret1")).isEmpty());
        QVERIFY2(m_strict.ok(), "velk_service without --allow-local-links did not start");
        QVERIFY2(m_quick.ok(), "velk_service with --resolve-timeout 3 did not start");
        // SOCK_CLOEXEC keeps the descriptor out of programs this process starts later, such as the
        // extra service instances. An inherited copy would keep the port listening after it is
        // closed here.
        m_silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, so the kernel picks a free one at bind(); getsockname() below reads
        // back which.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        socklen_t size = sizeof address;
        // listen() is enough for the kernel to complete incoming connections, up to the backlog of
        // 16. A client therefore connects at once and then waits for an answer, which is a
        // different failure from a refused connection.
        QVERIFY(::bind(m_silent, reinterpret_cast<sockaddr *>(&address), size) == 0 && ::listen(m_silent, 16) == 0);
        ::getsockname(m_silent, reinterpret_cast<sockaddr *>(&address), &size);
        m_silentPort = ntohs(address.sin_port);
    }

    void cleanupTestCase()
    {
        if (m_silent >= 0)
            ::close(m_silent);
    }

    // One account through its whole life: register, register again, sign in a second time, use
    // both tokens, sign out the first. The two sessions have to stay independent, and signing out
    // must end exactly the one whose token was sent.
    void accountLifecycle()
    {
        const QString email = QStringLiteral("life@example.com");
        const QString token = m_service.registerUser(email, QStringLiteral("secret1"));
        QCOMPARE(token.size(), 64);   // 32 random bytes, hex

        // The repeated registration carries a different password. The sign-in with "secret1" right
        // after it succeeds, which shows that the refused call did not replace the stored one.
        const auto again = m_service.post("/api/register", ServiceProcess::account(email, QStringLiteral("another1")));
        QCOMPARE(again.code(), kAccountExists);
        QVERIFY(!again.msg().isEmpty());

        const auto login = m_service.post("/api/login", ServiceProcess::account(email, QStringLiteral("secret1")));
        QCOMPARE(login.code(), kOk);
        const QString second = login.json().value(QStringLiteral("data")).toString();
        QCOMPARE(second.size(), 64);
        // A sign-in makes a new token instead of handing out the existing one; otherwise the
        // sign-out further down would end both sessions.
        QVERIFY(second != token);

        const QJsonObject feedback{{QStringLiteral("title"), QStringLiteral("t")}, {QStringLiteral("content"), QStringLiteral("c")},
                                   {QStringLiteral("email"), QString()}, {QStringLiteral("platform"), QStringLiteral("pc")}};
        QCOMPARE(m_service.post("/api/feedback", feedback, token).code(), kOk);

        // The token's account by name, for a program whose settings lost it.
        const auto account = m_service.post("/api/account", QByteArray(), token);
        QCOMPARE(account.code(), kOk);
        QCOMPARE(account.json().value(QStringLiteral("data")).toString(), email);
        // Without a token there is no account to name. Feedback and search differ here: other
        // tests call them without a token and get kOk.
        QCOMPARE(m_service.post("/api/account", QByteArray()).code(), kAccountInvalid);

        const auto out = m_service.post("/api/logout", QByteArray(), token);
        QCOMPARE(out.status, 200);
        QCOMPARE(out.code(), kOk);
        // The revoked token is refused everywhere it is presented, JSON and protobuf alike.
        QCOMPARE(m_service.post("/api/feedback", feedback, token).code(), kAccountInvalid);
        QCOMPARE(m_service.post("/api/logout", QByteArray(), token).code(), kAccountInvalid);
        QCOMPARE(m_service.post("/api/account", QByteArray(), token).code(), kAccountInvalid);
        // The reply is protobuf, hence result() before code(). The link itself is a good one and a
        // search needs no token, so the refusal shows that a bad token is not quietly treated as
        // being signed out.
        QCOMPARE(m_service.post("/api/search", ServiceProcess::search(m_media.url(QStringLiteral("/media/clip.mp4"))), token).result().code(),
                 kAccountInvalid);
        // 64 hexadecimal digits have the right form but belong to no session; the next check sends
        // text of the wrong form. Both get the same code as a revoked token.
        QCOMPARE(m_service.post("/api/feedback", feedback, QString(64, QLatin1Char('a'))).code(), kAccountInvalid);
        QCOMPARE(m_service.post("/api/feedback", feedback, QStringLiteral("not-a-token")).code(), kAccountInvalid);
        // Signing out one session leaves the other alive.
        QCOMPARE(m_service.post("/api/feedback", feedback, second).code(), kOk);

        // Feedback from the signed-in user carries the user; the rows are in order.
        QSqlQuery q(serviceDb());
        // The left join keeps rows without a user. The test reads the first row of the table, so
        // it depends on no earlier test having sent feedback to this instance; a test that does so
        // must be declared after this one.
        QVERIFY(q.exec(QStringLiteral("select f.user_id, u.email from feedback f left join users u on u.id = f.user_id order by f.id")));
        QVERIFY(q.next());
        QCOMPARE(q.value(1).toString(), email);
    }

    void refusedAccountCalls_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code");
        // Builds the JSON with the same helper as normal calls, so these rows differ from a valid
        // request in the values alone. The later rows write the bytes by hand because the helper
        // cannot leave out or mistype a field.
        auto acc = [](const char *email, const char *password) {
            return QJsonDocument(ServiceProcess::account(QString::fromUtf8(email), QString::fromUtf8(password))).toJson(QJsonDocument::Compact);
        };
        QTest::newRow("wrong password") << QByteArray("/api/login") << acc("known@example.com", "wrong-pw") << kWrongCredentials;
        // An unknown address gets the same code as a wrong password, so the answer does not tell
        // whether the account exists.
        QTest::newRow("unknown account, same answer") << QByteArray("/api/login") << acc("nobody@example.com", "secret1") << kWrongCredentials;
        QTest::newRow("no point after @") << QByteArray("/api/register") << acc("user@example", "secret1") << kBadCredentialsFormat;
        QTest::newRow("non-Latin local part") << QByteArray("/api/register") << acc("用户@example.com", "secret1") << kBadCredentialsFormat;
        QTest::newRow("spaces around address") << QByteArray("/api/register") << acc(" a@example.com", "secret1") << kBadCredentialsFormat;
        QTest::newRow("password of 5") << QByteArray("/api/register") << acc("five@example.com", "12345") << kBadCredentialsFormat;
        // Sent to login for an account that exists: the length is judged before the password is
        // compared, so 21 characters give 4002 and not 4004.
        QTest::newRow("password of 21") << QByteArray("/api/login") << acc("known@example.com", "123456789012345678901") << kBadCredentialsFormat;
        // From here on the request itself is unusable: a field missing or of the wrong type, or a
        // body that is no JSON object. That is 4001, kept apart from 4002 for text that is present
        // but not acceptable.
        QTest::newRow("missing password") << QByteArray("/api/login") << QByteArray(R"({"username":"known@example.com"})") << kBadRequest;
        QTest::newRow("password not text") << QByteArray("/api/register") << QByteArray(R"({"username":"n@example.com","password":123456})") << kBadRequest;
        QTest::newRow("malformed JSON") << QByteArray("/api/login") << QByteArray(R"({"username":)") << kBadRequest;
        QTest::newRow("array body") << QByteArray("/api/register") << QByteArray("[1,2]") << kBadRequest;
        // The length is given because the third byte is zero; a QByteArray built from the bare
        // literal would end there with two bytes.
        QTest::newRow("not UTF-8") << QByteArray("/api/login") << QByteArray("\xff\xfe\x00\x01", 4) << kBadRequest;
    }
    void refusedAccountCalls()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        QFETCH(int, code);
        const auto reply = m_service.post(path.toStdString(), body);
        QCOMPARE(reply.status, 200);   // the program reads "msg" of 200 replies only
        QCOMPARE(reply.code(), code);
        QVERIFY(!reply.msg().isEmpty());
        // A refusal still has the "data" key, with null in it. The contains() check is needed
        // because a missing key would read as undefined, which is not the same as null.
        QVERIFY(reply.json().contains(QStringLiteral("data")) && reply.json().value(QStringLiteral("data")).isNull());
    }

    // Registers with a password found nowhere else in these tests, then looks at the stored rows
    // and at the raw database files, so a secret left in a column nobody thought of is found too.
    void storesOnlyHashes()
    {
        const QString password = QStringLiteral("Plain-Pw-42");
        const QString token = m_service.registerUser(QStringLiteral("hash@example.com"), password);
        QVERIFY(!token.isEmpty());

        QSqlQuery q(serviceDb());
        QVERIFY(q.exec(QStringLiteral("select password_hash from users where email = 'hash@example.com'")));
        QVERIFY(q.next());
        // Argon2 writes its variant and parameters in front of the hash in text form; this prefix
        // shows that the stored value is an Argon2id hash.
        QVERIFY(q.value(0).toString().startsWith(QLatin1String("$argon2id$")));
        // The token is turned from 64 hexadecimal digits back into 32 bytes before hashing. The
        // SHA-256 of the text would be a different value and the count would be 0.
        QVERIFY(q.exec(QStringLiteral("select count(*) from tokens where token_hash = '%1'")
                           .arg(QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromHex(token.toLatin1()), QCryptographicHash::Sha256).toHex()))));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 1);

        // Neither secret appears anywhere in the files, log included.
        for (const QString &name : QDir(m_service.dataPath()).entryList({QStringLiteral("velk_service.sqlite3*")}, QDir::Files)) {
            QFile f(m_service.dataPath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray bytes = f.readAll();
            QVERIFY2(!bytes.contains(password.toUtf8()), qPrintable(name));
            QVERIFY2(!bytes.contains(token.toLatin1()), qPrintable(name));
        }
        // The mask keeps just the two bits of interest, so the comparison with an empty set
        // demands that neither the group nor others can read the file, whatever the owner may do.
        QCOMPARE(QFile::permissions(m_service.dataPath(QStringLiteral("velk_service.sqlite3"))) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
    }

    // Two failures are free, so the loop's first two cost nothing and the third starts a pause of
    // 1500 ms. It uses its own instance because m_service allows 1000 free failures.
    void failedSignInsSlowDown()
    {
        ServiceProcess service({QStringLiteral("--signin-free-failures"), QStringLiteral("2"), QStringLiteral("--signin-backoff-ms"), QStringLiteral("1500")});
        QVERIFY(service.ok());
        const auto right = ServiceProcess::account(QStringLiteral("slow@example.com"), QStringLiteral("secret1"));
        const auto wrong = ServiceProcess::account(QStringLiteral("slow@example.com"), QStringLiteral("guess12"));
        QVERIFY(!service.registerUser(QStringLiteral("slow@example.com"), QStringLiteral("secret1")).isEmpty());
        for (int i = 0; i < 3; ++i)
            QCOMPARE(service.post("/api/login", wrong).code(), kWrongCredentials);
        // Even the right password waits out the pause.
        const auto refused = service.post("/api/login", right);
        QCOMPARE(refused.code(), kTooManyAttempts);
        QVERIFY(!refused.msg().isEmpty());
        // The macro repeats the request until it succeeds, for 5 s at most. That can work only if
        // tries refused during the pause do not extend it.
        QTRY_COMPARE_WITH_TIMEOUT(service.post("/api/login", right).code(), kOk, 5000);
        // A success forgives: the free failures are back.
        QCOMPARE(service.post("/api/login", wrong).code(), kWrongCredentials);
        // Had the earlier failures still counted, the wrong password just before would have been
        // one more past the free ones, and this sign-in would meet a pause.
        QCOMPARE(service.post("/api/login", right).code(), kOk);
    }

    void updateOffer_data()
    {
        QTest::addColumn<QString>("published");
        QTest::addColumn<QString>("client");
        QTest::addColumn<bool>("offered");
        QTest::newRow("patch newer") << "1.0.1" << "1.0.0" << true;
        // Compared as text "1.10.0" sorts before "1.9.9" and the update would be missed; compared
        // by number 10 is above 9.
        QTest::newRow("numeric, not text order") << "1.10.0" << "1.9.9" << true;
        QTest::newRow("same") << "1.0.0" << "1.0.0" << false;
        QTest::newRow("missing part is zero") << "1.0" << "1.0.0" << false;
        // The reverse trap: as text "1.2.0" sorts after "1.10.0", so a text comparison would offer
        // an older version.
        QTest::newRow("client newer") << "1.2.0" << "1.10.0" << false;
        // Parts left out count as zero, so "2" is 2.0.0 and the first part alone decides against
        // 1.99.99.
        QTest::newRow("major") << "2" << "1.99.99" << true;
    }
    void updateOffer()
    {
        QFETCH(QString, published);
        QFETCH(QString, client);
        QFETCH(bool, offered);
        // The content holds the version, so rows differ in digest and bytes. A digest or file
        // remembered from the row before would fail the checks below.
        const QByteArray package = "package " + published.toUtf8();
        // The package is written before latest.json, which names it, so a publication does not
        // point to a file that is missing or still has the old content.
        QVERIFY(writeFile(m_service.dataPath(QStringLiteral("update/velk.zip")), package));
        QVERIFY(writeFile(m_service.dataPath(QStringLiteral("update/latest.json")),
                          QStringLiteral(R"({"version":"%1","package":"velk.zip"})").arg(published).toUtf8()));

        const auto reply = m_service.post("/api/checkUpdate", QJsonObject{{QStringLiteral("version"), client}, {QStringLiteral("platform"), QStringLiteral("pc")}});
        QCOMPARE(reply.code(), kOk);
        const QJsonValue data = reply.json().value(QStringLiteral("data"));
        // An offer is an object and "no update" is null, both under code 0: being up to date is
        // not an error.
        QCOMPARE(data.isObject(), offered);
        if (!offered) {
            QVERIFY(data.isNull());
            return;
        }
        QCOMPARE(data[QStringLiteral("version")].toString(), published);
        QCOMPARE(data[QStringLiteral("md5")].toString(), QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Md5).toHex()));
        const QUrl url(data[QStringLiteral("url")].toString());
        // The download address must lead back to this instance, whose port is chosen at start. The
        // path taken from it is then fetched and must give the same bytes the digest was computed
        // over.
        QCOMPARE(url.port(), m_service.port());
        const auto download = m_service.get(url.path().toStdString());
        QCOMPARE(download.status, 200);
        QCOMPARE(download.body, package);
    }

    void updateRefusals()
    {
        // The last updateOffer row leaves its publication behind, so it is removed first for the
        // "nothing published" checks.
        QFile::remove(m_service.dataPath(QStringLiteral("update/latest.json")));
        auto check = [this](const QJsonObject &body) { return m_service.post("/api/checkUpdate", body); };
        const QJsonObject current{{QStringLiteral("version"), QStringLiteral("1.0.0")}, {QStringLiteral("platform"), QStringLiteral("pc")}};
        // Nothing published: up to date, and no package to fetch.
        QCOMPARE(check(current).code(), kOk);
        QVERIFY(check(current).json().value(QStringLiteral("data")).isNull());
        QCOMPARE(m_service.get("/update/package").status, 404);

        // A version with a part that is no number, a version sent as a number, and no version at
        // all are bad requests even though nothing is published to compare them with.
        QCOMPARE(check({{QStringLiteral("version"), QStringLiteral("1.x")}}).code(), kBadRequest);
        QCOMPARE(check({{QStringLiteral("version"), 100}}).code(), kBadRequest);
        QCOMPARE(check({{QStringLiteral("platform"), QStringLiteral("pc")}}).code(), kBadRequest);

        // A publication naming a file outside the update folder offers and serves nothing.
        QVERIFY(writeFile(m_service.dataPath(QStringLiteral("outside.zip")), "secret"));
        QVERIFY(writeFile(m_service.dataPath(QStringLiteral("update/latest.json")), R"({"version":"9.0.0","package":"../outside.zip"})"));
        const auto broken = check(current);
        // The exact code is left open; what counts is that the failure is told apart from "up to
        // date", which would also have null in "data".
        QVERIFY(broken.code() != kOk);
        QVERIFY(broken.json().value(QStringLiteral("data")).isNull());
        QCOMPARE(m_service.get("/update/package").status, 404);
        QFile::remove(m_service.dataPath(QStringLiteral("update/latest.json")));
    }

    void programInstallsUpdateFromService()
    {
        // The second entry lies in a folder of its own, so unpacking has to create "lib" and not
        // just write files side by side.
        const QByteArray zip = makeZip({{QStringLiteral("velk_downloader"), "new program"}, {QStringLiteral("lib/data.txt"), "nested"}});
        QVERIFY(writeFile(m_service.dataPath(QStringLiteral("update/velk-99.zip")), zip));
        QVERIFY(writeFile(m_service.dataPath(QStringLiteral("update/latest.json")), R"({"version":"99.0.0","package":"velk-99.zip"})"));

        SettingsStore store(m_dir.filePath(QStringLiteral("settings.ini")));
        SecretStore vault(QStringLiteral("velk_downloader_test"));
        AppConfig config = AppConfig::defaults();
        config.documentsDir = m_dir.path();
        // The program's own service client talks to this instance.
        config.serviceBaseUrl = m_service.baseUrl();
        TestContext controllerContext(config, store, vault);
        CommonController &controller = *controllerContext;
        const QString app = m_dir.filePath(QStringLiteral("app"));
        QVERIFY(QDir().mkpath(app));
        QList<int> exits;
        int started = 0;
        // The hooks replace the steps that would reach outside the test. Leaving the program and
        // starting the script are recorded instead of done, the waits shrink to milliseconds, and
        // appFolder sends the unpacked files to the temporary folder.
        CommonController::UpdateHooks hooks;
        hooks.exitApp = [&exits](int code) { exits << code; };
        // The comma counts the call and then returns true, which reports to the controller that
        // the start succeeded.
        hooks.startDetached = [&started](const Platform::Command &) { return ++started, true; };
        hooks.retryDelayMs = 20;
        hooks.statusClearMs = 50;
        hooks.settleMs = 10;
        hooks.countdownTickMs = 10;
        hooks.appFolder = app;
        controller.setUpdateHooks(hooks);
        QStringList seen;
        // Connected before checkUpdate() starts, since the status texts replace one another; the
        // list keeps the ones that are gone by the time the test looks.
        connect(&controller, &CommonController::updateStatusTextChanged, this, [&]() { seen << controller.updateStatusText(); });

        // Runs the event loop until the coroutine has finished, so its network replies and timers
        // are handled while the test waits.
        QCoro::waitFor(controller.checkUpdate());
        // Downloaded from the service, digest accepted, unpacked, script started.
        QVERIFY2(seen.contains(QStringLiteral("校验md5")) && seen.contains(QStringLiteral("完成")), qPrintable(seen.join(QLatin1Char('|'))));
        QVERIFY(!seen.contains(QStringLiteral("md5验证失败,请保证网络畅通后重试")));
        QFile unpacked(QDir(app).filePath(QStringLiteral("update_temp/lib/data.txt")));
        QVERIFY(unpacked.open(QIODevice::ReadOnly));
        QCOMPARE(unpacked.readAll(), QByteArray("nested"));
        QCOMPARE(started, 1);
        // Exactly one exit, with code 0. An empty list would mean the program went on running over
        // the files to be replaced, and two entries a second request to leave.
        QCOMPARE(exits, QList<int>{0});
        // A publication left here would change the later checkUpdate calls, which expect null for
        // version 1.0.0.
        QFile::remove(m_service.dataPath(QStringLiteral("update/latest.json")));
    }

    void feedbackStored()
    {
        // The input has spaces around the title, a line break inside the content, and a contact
        // that is no e-mail address. The row must come back with the title trimmed and the other
        // two unchanged.
        const QJsonObject body{{QStringLiteral("title"), QStringLiteral("  标题  ")}, {QStringLiteral("content"), QStringLiteral("内容\n第二行")},
                               {QStringLiteral("email"), QStringLiteral("qq 12345")}, {QStringLiteral("platform"), QStringLiteral("pc")}};
        QCOMPARE(m_service.post("/api/feedback", body).code(), kOk);
        QSqlQuery q(serviceDb());
        // The highest id is the row just written, so rows from earlier tests do not matter.
        QVERIFY(q.exec(QStringLiteral("select title, content, email, platform, user_id, created_at from feedback order by id desc limit 1")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("标题"));
        QCOMPARE(q.value(1).toString(), QStringLiteral("内容\n第二行"));
        QCOMPARE(q.value(2).toString(), QStringLiteral("qq 12345"));
        QCOMPARE(q.value(3).toString(), QStringLiteral("pc"));
        QVERIFY(q.value(4).isNull());   // signed out
        // The time is stored in seconds since 1970. The margin of 60 s allows for a slow machine
        // but catches milliseconds or a shift by a time zone.
        QVERIFY(qAbs(q.value(5).toLongLong() - QDateTime::currentSecsSinceEpoch()) < 60);
    }

    void feedbackRefused_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("blank title") << QByteArray(R"({"title":"   ","content":"c","email":"","platform":"pc"})");
        QTest::newRow("blank content") << QByteArray(R"({"title":"t","content":" \n ","email":"","platform":"pc"})");
        QTest::newRow("no content") << QByteArray(R"({"title":"t","email":"","platform":"pc"})");
        QTest::newRow("title not text") << QByteArray(R"({"title":{"a":1},"content":"c"})");
        // 6000 characters stay far below the 70 KiB body that oversizedAndUnknownRequests sees
        // refused with 413, so it is the length of the field that is judged here.
        QTest::newRow("content too long") << QJsonDocument(QJsonObject{{QStringLiteral("title"), QStringLiteral("t")},
                                                                       {QStringLiteral("content"), QString(6000, QLatin1Char('x'))}})
                                                 .toJson(QJsonDocument::Compact);
    }
    void feedbackRefused()
    {
        QFETCH(QByteArray, body);
        // Counting the rows before and after shows that a refusal stores nothing, without assuming
        // how many rows earlier tests left.
        QSqlQuery q(serviceDb());
        QVERIFY(q.exec(QStringLiteral("select count(*) from feedback")) && q.next());
        const int before = q.value(0).toInt();
        const auto reply = m_service.post("/api/feedback", body);
        QCOMPARE(reply.code(), kBadRequest);
        QVERIFY(!reply.msg().isEmpty());
        QVERIFY(q.exec(QStringLiteral("select count(*) from feedback")) && q.next());
        QCOMPARE(q.value(0).toInt(), before);
    }

    void searchMediaLinks_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::addColumn<qint64>("size");
        // The expected titles are the file names without folder and extension: "/media/clip.mp4"
        // gives "clip".
        QTest::newRow("video file") << "/media/clip.mp4" << "clip" << qint64(1234);
        QTest::newRow("audio file") << "/media/voice.m4a" << "voice" << qint64(77);
        // A playlist's length says nothing about the media's.
        QTest::newRow("HLS playlist") << "/hls/index.m3u8" << "index" << qint64(0);
        QTest::newRow("redirect to a file") << "/go" << "moved clip" << qint64(10);
        QTest::newRow("beyond 32 bits") << "/media/huge.mp4" << "huge" << qint64(3000000000ll);
    }
    void searchMediaLinks()
    {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QFETCH(qint64, size);
        const QString link = m_media.url(path);
        // A share text with words around the link still finds it.
        const auto reply = m_service.post("/api/search", ServiceProcess::search(QStringLiteral("看这个 ") + link + QStringLiteral(" 好看")));
        QCOMPARE(reply.status, 200);
        const proto::ResultMsg result = reply.result();
        QCOMPARE(result.code(), kOk);
        proto::VelkSearchList list;
        QVERIFY(list.ParseFromString(result.data()));
        QCOMPARE(list.data_size(), 1);
        const proto::VelkSearch &item = list.data(0);
        QCOMPARE(QString::fromStdString(item.title()), title);
        QCOMPARE(qint64(item.size()), size);
        // The link comes back as it was sent, also for "/go": title and size are taken from the
        // redirect's target, but the address stays the original one.
        QCOMPARE(QString::fromStdString(item.downloadurl()), link);
        QCOMPARE(QString::fromStdString(item.sourceurl()), link);
        QCOMPARE(QString::fromStdString(item.platform()), QStringLiteral("other"));
        // A direct media link brings no extra headers. For a page resolved with yt-dlp the field
        // holds JSON, as the next test checks.
        QVERIFY(item.httpheaders().empty());
    }

    void searchPagesWithYtDlp()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("yt-dlp")).isEmpty())
            QSKIP("yt-dlp is not installed (scripts/setup installs it)");

        // A page with a <video> element: one progressive file.
        auto reply = m_service.post("/api/search", ServiceProcess::search(m_media.url(QStringLiteral("/page.html"))));
        proto::ResultMsg result = reply.result();
        QCOMPARE(result.code(), kOk);
        proto::VelkSearch item = firstResult(result);
        QVERIFY(QString::fromStdString(item.title()).startsWith(QLatin1String("Loopback clip")));
        QCOMPARE(QString::fromStdString(item.downloadurl()), m_media.url(QStringLiteral("/media/clip.mp4")));
        QCOMPARE(QString::fromStdString(item.thumburl()), m_media.url(QStringLiteral("/thumb.jpg")));
        QCOMPARE(QString::fromStdString(item.sourceurl()), m_media.url(QStringLiteral("/page.html")));
        QVERIFY(!item.merge());
        // The field is text that holds a JSON object of header names and values. The User-Agent
        // has to be among them, so that the download can present itself as the lookup did.
        const QJsonDocument headers = QJsonDocument::fromJson(QByteArray::fromStdString(item.httpheaders()));
        QVERIFY(headers.isObject());
        QVERIFY(!headers[QStringLiteral("User-Agent")].toString().isEmpty());

        // Separate video and audio: both URLs, joined the way the program splits them.
        reply = m_service.post("/api/search", ServiceProcess::search(m_media.url(QStringLiteral("/two.mpd"))));
        result = reply.result();
        QCOMPARE(result.code(), kOk);
        item = firstResult(result);
        // The order matters: video first, then "|||", then audio. The merge flag below tells that
        // these are two halves of one video and not a single file.
        QCOMPARE(QString::fromStdString(item.downloadurl()),
                 m_media.url(QStringLiteral("/media/video.mp4")) + QStringLiteral("|||") + m_media.url(QStringLiteral("/media/audio.m4a")));
        QVERIFY(item.merge());
        QCOMPARE(item.width(), 320);
        QCOMPARE(item.height(), 240);

        // A page without media answers a refusal with a message.
        result = m_service.post("/api/search", ServiceProcess::search(m_media.url(QStringLiteral("/plain.html")))).result();
        QCOMPARE(result.code(), kLinkUnresolved);
        QVERIFY(!result.msg().empty());
    }

    void searchRefusals_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code");
        // Wraps a link into an ordinary search body, so in these rows the content alone decides.
        // The rows with raw bytes break the body itself.
        auto s = [](const QString &content) { return QJsonDocument(ServiceProcess::search(content)).toJson(QJsonDocument::Compact); };
        QTest::newRow("file") << s(QStringLiteral("file:///etc/passwd")) << kLinkRefused;
        QTest::newRow("data") << s(QStringLiteral("data:video/mp4;base64,AAAA")) << kLinkRefused;
        QTest::newRow("ftp") << s(QStringLiteral("ftp://example.com/a.mp4")) << kLinkRefused;
        // Blank text holds no link, which makes it a bad request; a link that is there but has a
        // scheme the service does not fetch is refused with 4220.
        QTest::newRow("no link") << s(QStringLiteral("   ")) << kBadRequest;
        QTest::newRow("content missing") << QByteArray(R"({"network":true,"platform":null})") << kBadRequest;
        QTest::newRow("content not text") << QByteArray("{\"content\":[\"http://a.b/\"],\"platform\":null}") << kBadRequest;
        QTest::newRow("network not boolean") << QByteArray("{\"content\":\"http://a.b/\",\"network\":\"yes\"}") << kBadRequest;
        QTest::newRow("malformed JSON") << QByteArray("{\"content\":") << kBadRequest;
    }
    void searchRefusals()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, code);
        const auto reply = m_service.post("/api/search", body);
        // A refused search is still HTTP 200; the reason is in the protobuf reply.
        QCOMPARE(reply.status, 200);
        const proto::ResultMsg result = reply.result();
        QCOMPARE(result.code(), code);
        QVERIFY(!result.msg().empty());
    }

    // Each way a link can fail has its own code, and the program tells it in its own
    // words: a site's error status with its number, a port with nothing listening, a server
    // that never answers (with how long it was waited for), a name that does not resolve,
    // a page without media, a local address.
    void searchFailuresSayWhat_data()
    {
        QTest::addColumn<QString>("service");   // "main", "quick" (3 s) or "strict"
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("siteStatus");
        QTest::addColumn<QString>("shown");
        // A port nobody listens on: bound once, then let go.
        const int closed = ::socket(AF_INET, SOCK_STREAM, 0);
        // With port 0 the kernel picks a free port at bind(). Since listen() is not called, a
        // connection to that port is refused at once.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        socklen_t size = sizeof address;
        ::bind(closed, reinterpret_cast<sockaddr *>(&address), size);
        ::getsockname(closed, reinterpret_cast<sockaddr *>(&address), &size);
        const int closedPort = ntohs(address.sin_port);
        ::close(closed);
        // The site's own status travels in a field of its own, so the shown text can name it. In
        // the other rows it is 0, because no error status from the site is part of the answer.
        QTest::newRow("HTTP 404") << "main" << m_media.url(QStringLiteral("/no/such/video")) << kSiteHttpError << 404
                                  << QStringLiteral("解析失败：链接所在的网站返回HTTP 404（页面不存在），请在浏览器里确认链接能打开");
        QTest::newRow("nothing listening") << "main" << QStringLiteral("http://127.0.0.1:%1/video").arg(closedPort) << kConnectionRefused << 0
                                           << QStringLiteral("解析失败：链接所在的服务器拒绝连接，请检查链接里的地址和端口，或稍后重试");
        // Sent to the instance with the 3 s limit, and the expected text contains that number: the
        // message reports the configured wait, not a fixed one.
        QTest::newRow("never answers") << "quick" << QStringLiteral("http://127.0.0.1:%1/video").arg(m_silentPort) << kSiteNoAnswer << 0
                                       << QStringLiteral("解析失败：链接所在的网站3秒内没有应答，请稍后重试");
        // .invalid never resolves anywhere.
        QTest::newRow("unknown host") << "main" << QStringLiteral("http://no-such-host.invalid/video") << kHostNotFound << 0
                                      << QStringLiteral("解析失败：找不到链接里的网站（主机名无法解析），请检查链接是否完整、拼写是否正确");
        QTest::newRow("no media on the page") << "main" << m_media.url(QStringLiteral("/plain.html")) << kLinkUnresolved << 0
                                              << QStringLiteral("解析失败：不支持该链接，或链接里没有可下载的视频，请换用视频所在页面的链接");
        // The link works on the other two instances. On the one with default settings it is the
        // address that decides, not a missing file.
        QTest::newRow("local address") << "strict" << m_media.url(QStringLiteral("/media/clip.mp4")) << kLinkRefused << 0
                                       << QStringLiteral("解析失败：该链接指向本机或内网等不允许访问的地址，请换用公网上的链接");
    }
    void searchFailuresSayWhat()
    {
        QFETCH(QString, service);
        QFETCH(QString, link);
        QFETCH(int, code);
        QFETCH(int, siteStatus);
        QFETCH(QString, shown);
        // These two outcomes are reached through yt-dlp, so their rows are skipped where it is not
        // installed; the others run regardless.
        if ((code == kSiteHttpError || code == kLinkUnresolved) && QStandardPaths::findExecutable(QStringLiteral("yt-dlp")).isEmpty())
            QSKIP("yt-dlp is not installed (scripts/setup installs it)");
        const ServiceProcess &target = service == QLatin1String("quick") ? m_quick : service == QLatin1String("strict") ? m_strict : m_service;
        QElapsedTimer clock;
        clock.start();
        const auto reply = target.post("/api/search", ServiceProcess::search(link));
        const qint64 ms = clock.elapsed();
        QCOMPARE(reply.status, 200);
        const proto::ResultMsg result = reply.result();
        QCOMPARE(result.code(), code);
        QCOMPARE(result.sitestatus(), siteStatus);
        QVERIFY(!result.msg().empty());
        if (code == kSiteNoAnswer) {
            QCOMPARE(result.waitedseconds(), 3);
            // The limit of 3 s plus 4 s of slack. A wait given up much later would break the
            // promise the message makes to the user.
            QVERIFY2(ms < 3000 + 4000, qPrintable(QString::number(ms)));
        }
        // Marks the exchange with the service as successful, so that the text under test has to
        // come from the decoded reply and not from a connection error.
        ServiceResult ok;
        ok.ok = true;
        QCOMPARE(CommonApi::searchFailureText(ok, result), shown);
    }

    // Only addresses of this machine here: were the guard broken, the service would connect
    // to them. Other ranges are checked without any connection below.
    void localAddressesRefusedByDefault_data()
    {
        QTest::addColumn<QString>("link");
        const QString port = QString::number(m_media.port());
        auto at = [&port](const QString &host) { return QStringLiteral("http://%1:%2/media/clip.mp4").arg(host, port); };
        QTest::newRow("loopback") << at(QStringLiteral("127.0.0.1"));
        QTest::newRow("loopback, other address") << at(QStringLiteral("127.9.9.9"));
        QTest::newRow("localhost name") << at(QStringLiteral("localhost"));
        QTest::newRow("loopback as one number") << at(QStringLiteral("2130706433"));
        QTest::newRow("IPv6 loopback") << at(QStringLiteral("[::1]"));
        // An IPv6 spelling with the IPv4 address in its last 32 bits; it has to be judged by the
        // address inside.
        QTest::newRow("IPv4-mapped loopback") << at(QStringLiteral("[::ffff:127.0.0.1]"));
        QTest::newRow("any address") << at(QStringLiteral("0.0.0.0"));
    }
    void localAddressesRefusedByDefault()
    {
        QFETCH(QString, link);
        // Other tests fetch the same file, so the count is compared with its value before the call
        // and not with zero.
        const int hitsBefore = m_media.hits("/media/clip.mp4");
        const proto::ResultMsg result = m_strict.post("/api/search", ServiceProcess::search(link)).result();
        QCOMPARE(result.code(), kLinkRefused);
        QVERIFY(!result.msg().empty());
        // Refused before any connection: the loopback media server saw nothing.
        QCOMPARE(m_media.hits("/media/clip.mp4"), hitsBefore);
    }

    void addressRanges_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("isPublic");
        QTest::newRow("private 10") << "10.1.2.3" << false;
        QTest::newRow("private 172.16/12") << "172.31.255.1" << false;
        QTest::newRow("just past 172.16/12") << "172.32.0.1" << true;
        QTest::newRow("private 192.168") << "192.168.1.1" << false;
        QTest::newRow("link-local metadata") << "169.254.169.254" << false;
        QTest::newRow("carrier-grade NAT") << "100.64.0.1" << false;
        QTest::newRow("multicast") << "224.0.0.1" << false;
        QTest::newRow("broadcast") << "255.255.255.255" << false;
        QTest::newRow("IPv6 unique local") << "[fd00::1]" << false;
        QTest::newRow("IPv6 link-local") << "[fe80::1]" << false;
        QTest::newRow("IPv4-mapped private") << "[::ffff:10.0.0.1]" << false;
        // NAT64 carries an IPv4 address in the last 32 bits: 7f00:0001 is 127.0.0.1.
        QTest::newRow("NAT64 of loopback") << "[64:ff9b::7f00:1]" << false;
        // 6to4 carries the IPv4 address right after 2002: c0a8:0101 is 192.168.1.1.
        QTest::newRow("6to4 of private") << "[2002:c0a8:101::1]" << false;
        QTest::newRow("public IPv4") << "93.184.216.34" << true;
        QTest::newRow("public IPv6") << "[2606:4700::1111]" << true;
    }
    void addressRanges()
    {
        QFETCH(QString, host);
        QFETCH(bool, isPublic);
        // Numeric hosts: resolving them sends nothing anywhere, and check() never connects.
        const QUrl url(QStringLiteral("http://%1/v.mp4").arg(host));
        // check() returns a variant, and holding Checked means the link may be used. The same
        // addresses must pass with the argument true, which shows that a refusal comes from the
        // range and not from an address that could not be read.
        QCOMPARE(std::holds_alternative<LinkGuard::Checked>(LinkGuard(false).check(url)), isPublic);
        QVERIFY(std::holds_alternative<LinkGuard::Checked>(LinkGuard(true).check(url)));
    }

    // Requests are read whole before they are run, whatever pieces they come in; what
    // follows one on the same connection is the next one.
    void requestsInPieces_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QList<QByteArray>>("answers");
        const QByteArray body = R"({"version":"1.0.0"})";
        // Has no closing blank line, so a row can add its own framing headers before ending the
        // head.
        const QByteArray head = "POST /api/checkUpdate HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
        const QByteArray whole = head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        // "Connection: close" makes the service hang up after this answer. The last request in
        // every row carries it, because the test reads until the connection ends and would
        // otherwise wait out the socket's ten seconds.
        const QByteArray last = head + "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        const QByteArray ok = "HTTP/1.1 200 OK";
        QList<QByteArray> bytes;
        for (const char c : last)
            bytes << QByteArray(1, c);
        QTest::newRow("two at once") << QList<QByteArray>{whole + last} << QList<QByteArray>{ok, ok};
        QTest::newRow("a byte at a time") << bytes << QList<QByteArray>{ok};
        // The first piece ends right after the blank line, 4 bytes past its start. The second
        // brings the missing body together with a whole new request, so the service must split
        // them at Content-Length.
        QTest::newRow("head, then body") << QList<QByteArray>{whole.left(whole.indexOf("\r\n\r\n") + 4), body + last} << QList<QByteArray>{ok, ok};
        // The first piece stops between the chunk's 5 bytes and the line end that closes it. The
        // other 14 of the 19 bytes follow with the size line "e", and the zero chunk comes alone.
        QTest::newRow("chunks in pieces") << QList<QByteArray>{head + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n5\r\n" + body.left(5),
                                                             "\r\n" + QByteArray::number(body.size() - 5, 16) + "\r\n" + body.mid(5) + "\r\n",
                                                             "0\r\n\r\n"}
                                          << QList<QByteArray>{ok};
        QTest::newRow("waits for 100 Continue") << QList<QByteArray>{head + "Content-Length: " + QByteArray::number(body.size())
                                                                         + "\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n",
                                                                     body}
                                                << QList<QByteArray>{"HTTP/1.1 100 Continue", ok};
    }
    void requestsInPieces()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QList<QByteArray>, answers);
        const int fd = openSocket(m_service.port());
        QVERIFY(fd >= 0);
        for (const QByteArray &piece : pieces) {
            QCOMPARE(::send(fd, piece.constData(), size_t(piece.size()), MSG_NOSIGNAL), ssize_t(piece.size()));
            // 300 ms give the service time to take each piece separately instead of finding them
            // joined. The row with single bytes has far more pieces, so 2 ms keep it short.
            QThread::msleep(pieces.size() > 10 ? 2 : 300);
        }
        QByteArray answer;
        char buffer[4096];
        for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, got);
        ::close(fd);
        // The search moves on behind each match, so the answers must come in the listed order;
        // "100 Continue" after the 200 would not be found.
        qsizetype at = 0;
        for (const QByteArray &expected : answers) {
            at = answer.indexOf(expected, at);
            QVERIFY2(at >= 0, answer.constData());
            at += expected.size();
        }
        // An exact count, since the loop above would not notice an extra answer.
        QCOMPARE(answer.count("HTTP/1.1 200"), answers.count("HTTP/1.1 200 OK"));
        // Null in "data" depends on nothing being published for version 1.0.0 at this point; the
        // update tests above remove their latest.json for this reason too.
        QCOMPARE(answer.count(R"({"code":0,"data":null})"), answers.count("HTTP/1.1 200 OK"));
    }

    void oversizedAndUnknownRequests()
    {
        // 70 KiB of content in an otherwise proper body. The feedback call answers in JSON and the
        // search in protobuf, but both must say 413 and 4130, so that either kind of caller can
        // read the refusal.
        const QByteArray big = QJsonDocument(QJsonObject{{QStringLiteral("title"), QStringLiteral("t")},
                                                         {QStringLiteral("content"), QString(70 * 1024, QLatin1Char('x'))}})
                                   .toJson(QJsonDocument::Compact);
        const auto json = m_service.post("/api/feedback", big);
        QCOMPARE(json.status, 413);
        QCOMPARE(json.code(), kBodyTooLarge);
        QVERIFY(!json.msg().isEmpty());
        const auto search = m_service.post("/api/search", big);
        QCOMPARE(search.status, 413);
        QCOMPARE(search.result().code(), kBodyTooLarge);

        // An unknown path answers 404 with the usual JSON code and message instead of an empty
        // page.
        const auto unknown = m_service.post("/api/nothing", QByteArray("{}"));
        QCOMPARE(unknown.status, 404);
        QVERIFY(unknown.code() != kOk && !unknown.msg().isEmpty());

        // Still serving after all of the above.
        QCOMPARE(m_service.post("/api/checkUpdate", QJsonObject{{QStringLiteral("version"), QStringLiteral("1.0.0")}}).code(), kOk);
        QCOMPARE(m_service.process().state(), QProcess::Running);
    }

    void bodiesOverTheLimit_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        const QByteArray big(1024 * 1024, 'x');
        // qCompress puts the original length in 4 bytes ahead of the zlib stream. Without them the
        // rest is just what "Content-Encoding: deflate" stands for.
        const QByteArray inflating = qCompress(big).mid(4);   // a zlib stream of 1 MiB in about 1 KiB
        const QByteArray small = R"({"version":"1.0.0"})";
        // 64 chunks of 16 KiB with no total announced, so the service cannot judge by a header and
        // has to count while it reads.
        QTest::newRow("chunked, no length") << QByteArray("/api/feedback") << QByteArray("Transfer-Encoding: chunked\r\n") << chunked(big, 16 * 1024) << 413;
        QTest::newRow("chunked search") << QByteArray("/api/search") << QByteArray("Transfer-Encoding: chunked\r\n") << chunked(big, 16 * 1024) << 413;
        // Announces 1000000000 bytes and sends 64 KiB. The refusal has to follow from the number,
        // since the rest will not arrive.
        QTest::newRow("length over the limit") << QByteArray("/api/login") << QByteArray("Content-Length: 1000000000\r\n") << big.left(64 * 1024) << 413;
        // The announced length is that of the small compressed form. The limit must therefore also
        // hold for what comes out of the decompression.
        QTest::newRow("compressed, inflates past the limit")
            << QByteArray("/api/feedback") << ("Content-Encoding: deflate\r\nContent-Length: " + QByteArray::number(inflating.size()) + "\r\n") << inflating << 413;
        QTest::newRow("compressed and chunked") << QByteArray("/api/feedback") << QByteArray("Content-Encoding: deflate\r\nTransfer-Encoding: chunked\r\n")
                                                << chunked(inflating, 100) << 413;
        // Framing costs nothing by itself: a small body in one-byte chunks is read.
        QTest::newRow("small body, one-byte chunks") << QByteArray("/api/checkUpdate") << QByteArray("Transfer-Encoding: chunked\r\n") << chunked(small, 1) << 200;
    }
    void bodiesOverTheLimit()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, headers);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        // Raw bytes, because the framing is the thing under test and must go out exactly as the
        // row has it. The added line end closes the head.
        const auto reply = rawExchange(m_service.port(), "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + headers + "\r\n" + body);
        QCOMPARE(reply.status, status);
        const int code = path == "/api/search" ? reply.result().code() : reply.code();
        QCOMPARE(code, status == 413 ? kBodyTooLarge : kOk);
        QCOMPARE(m_service.process().state(), QProcess::Running);
    }

    void requestWithoutBodyNeedsNoContentType_data()
    {
        QTest::addColumn<QByteArray>("framing");
        QTest::newRow("no length, no type") << QByteArray();
        QTest::newRow("zero length, no type") << QByteArray("Content-Length: 0\r\n");
    }
    void requestWithoutBodyNeedsNoContentType()
    {
        QFETCH(QByteArray, framing);
        // A new sign-in for each row: the sign-out below revokes the token, so it cannot be used
        // twice.
        const QString token = m_service.post("/api/login", ServiceProcess::account(QStringLiteral("known@example.com"), QStringLiteral("secret1")))
                                  .json().value(QStringLiteral("data")).toString();
        QCOMPARE(token.size(), 64);
        QElapsedTimer clock;
        clock.start();
        const auto reply = rawExchange(m_service.port(), "POST /api/logout HTTP/1.1\r\nHost: x\r\ntoken: " + token.toLatin1() + "\r\n" + framing + "\r\n");
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.code(), kOk);
        // Answered at once, not after waiting for a body that never comes.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        // The token no longer works, so the sign-out without a body was really carried out and not
        // just answered with 200.
        QCOMPARE(m_service.post("/api/logout", QByteArray(), token).code(), kAccountInvalid);
    }

    // Clients that send their request a byte at a time get a deadline for the whole of it;
    // meanwhile everybody else is answered.
    void slowClientsDoNotStopTheService()
    {
        // A deadline of 2 s for a complete request keeps the test short. The instance is its own,
        // so the held connections do not disturb the other tests.
        ServiceProcess service({QStringLiteral("--request-timeout"), QStringLiteral("2")});
        QVERIFY(service.ok());
        std::vector<int> slow;
        for (int i = 0; i < 16; ++i) {
            const int fd = openSocket(service.port());
            QVERIFY(fd >= 0);
            // These 26 bytes are the request line with its line end. The headers begin but are
            // never finished, so the service keeps waiting for the rest.
            QCOMPARE(::send(fd, "POST /api/login HTTP/1.1\r\n", 26, MSG_NOSIGNAL), ssize_t(26));
            slow.push_back(fd);
        }
        QElapsedTimer clock;
        clock.start();
        std::vector<bool> cut(slow.size(), false);
        qint64 bystanderMs = -1;
        std::size_t open = slow.size();
        // A header byte every 300 ms: each read is quick, the request never ends.
        while (open > 0 && clock.elapsed() < 10000) {
            for (std::size_t i = 0; i < slow.size(); ++i) {
                char byte = 0;
                // A connection counts as cut when sending fails or recv() returns 0, the end of
                // the stream. With MSG_DONTWAIT an open connection with nothing to read returns -1
                // at once, so it stays in the count and does not hold up the loop.
                if (!cut[i] && (::send(slow[i], "X", 1, MSG_NOSIGNAL) != 1 || ::recv(slow[i], &byte, 1, MSG_DONTWAIT) == 0)) {
                    cut[i] = true;
                    --open;
                }
            }
            // Asked once, after 500 ms: the slow connections are all open by then and their 2 s
            // deadline has not passed, so the answer has to come while they are being held.
            if (bystanderMs < 0 && clock.elapsed() > 500) {
                QElapsedTimer wait;
                wait.start();
                QCOMPARE(service.post("/api/checkUpdate", QJsonObject{{QStringLiteral("version"), QStringLiteral("1.0.0")}}).code(), kOk);
                bystanderMs = wait.elapsed();
            }
            QThread::msleep(300);
        }
        const qint64 allCut = clock.elapsed();
        for (int fd : slow)
            ::close(fd);
        QVERIFY2(bystanderMs >= 0 && bystanderMs < 2000, qPrintable(QString::number(bystanderMs)));
        QVERIFY2(open == 0, qPrintable(QStringLiteral("%1 slow clients still connected").arg(open)));
        // The cut is due after 2 s and may take up to 8 s on a busy machine. The loop itself gives
        // up at 10 s, so connections that stay open fail the check above.
        QVERIFY2(allCut < 8000, qPrintable(QString::number(allCut)));
    }

    // Password hashes run two at a time with a short queue; beyond it sign-ins hear "busy"
    // at once and other requests are answered meanwhile. The sign-ins come from seven
    // addresses: one address alone gets only its share of the threads that run requests.
    void hashingQueueAnswersBusy()
    {
        // All sign-ins use one account at the same moment. The high numbers of free failures keep
        // the pauses out of the way, so the only answers left to expect are success and "busy".
        ServiceProcess service({QStringLiteral("--signin-free-failures"), QStringLiteral("1000"), QStringLiteral("--signin-account-free-failures"),
                                QStringLiteral("1000")});
        QVERIFY(service.ok());
        QVERIFY(!service.registerUser(QStringLiteral("many@example.com"), QStringLiteral("secret1")).isEmpty());
        const auto account = ServiceProcess::account(QStringLiteral("many@example.com"), QStringLiteral("secret1"));
        struct Answer
        {
            int status;
            int code;
            qint64 ms;
        };
        std::vector<std::future<Answer>> signIns;
        for (int i = 0; i < 28; ++i) {
            const QByteArray from = "127.0.4." + QByteArray::number(10 + i % 7);
            // std::launch::async gives each sign-in its own thread; a deferred one would run only
            // at get(), one after another, and the queue would not fill. The futures are declared
            // after the service and wait for their threads when destroyed, so the reference to it
            // stays valid even if a check leaves early.
            signIns.push_back(std::async(std::launch::async, [&service, account, from] {
                QElapsedTimer clock;
                clock.start();
                const auto reply = service.postFrom(from.constData(), "/api/login", account);
                return Answer{reply.status, reply.code(), clock.elapsed()};
            }));
        }
        // Lets the sign-ins reach the service and fill its queue before the other request is
        // timed.
        QThread::msleep(100);
        QElapsedTimer wait;
        wait.start();
        // Comes from an address that has no sign-ins running, so what is measured is whether the
        // service still answers others, not one address's share.
        QCOMPARE(service.postFrom("127.0.4.100", "/api/checkUpdate", QJsonObject{{QStringLiteral("version"), QStringLiteral("1.0.0")}}).code(), kOk);
        const qint64 bystanderMs = wait.elapsed();
        int signedIn = 0;
        int quickBusy = 0;
        for (auto &signIn : signIns) {
            const Answer a = signIn.get();
            QCOMPARE(a.status, 200);
            QVERIFY2(a.code == kOk || a.code == kBusy, qPrintable(QString::number(a.code)));
            signedIn += a.code == kOk;
            // Only a "busy" that came within 2 s counts. One that arrived after waiting in the
            // queue would not show that the service turns sign-ins away at once.
            quickBusy += a.code == kBusy && a.ms < 2000;
        }
        QVERIFY2(bystanderMs < 2000, qPrintable(QString::number(bystanderMs)));
        QVERIFY(signedIn >= 2);
        // Two hashing and eight waiting leave at least eighteen told at once.
        QVERIFY2(quickBusy >= 15, qPrintable(QString::number(quickBusy)));
    }

    // Parallel guesses get no more tries than serial ones: one per pause.
    void parallelGuessesOnePerPause()
    {
        // With no free failures the first wrong password starts a pause of 3000 ms.
        ServiceProcess service({QStringLiteral("--signin-free-failures"), QStringLiteral("0"), QStringLiteral("--signin-backoff-ms"),
                                QStringLiteral("3000")});
        QVERIFY(service.ok());
        QVERIFY(!service.registerUser(QStringLiteral("guess@example.com"), QStringLiteral("secret1")).isEmpty());
        const auto wrong = ServiceProcess::account(QStringLiteral("guess@example.com"), QStringLiteral("guess12"));
        // Sends ten wrong passwords at the same time and returns how often each code came back.
        // get() waits for every thread, so the burst is over when the map is returned.
        auto burst = [&service, wrong] {
            std::vector<std::future<int>> guesses;
            for (int i = 0; i < 10; ++i)
                guesses.push_back(std::async(std::launch::async, [&service, wrong] { return service.post("/api/login", wrong).code(); }));
            QMap<int, int> codes;
            for (auto &g : guesses)
                ++codes[g.get()];
            return codes;
        };
        QMap<int, int> codes = burst();
        // One guess is checked and the other nine are refused without learning whether they were
        // right. If the failure were counted only after the hash was done, several could slip
        // through together.
        QCOMPARE(codes.value(kWrongCredentials), 1);
        QCOMPARE(codes.value(kTooManyAttempts), 9);
        // Slightly longer than the 3000 ms pause. The second burst again gets exactly one try, so
        // the nine refused guesses neither used it up nor lengthened the pause.
        QThread::msleep(3300);
        codes = burst();
        QCOMPARE(codes.value(kWrongCredentials), 1);
        QCOMPARE(codes.value(kTooManyAttempts), 9);
    }

    void floodsAreLimitedPerAddress()
    {
        // Three feedback messages and two registrations per address are allowed. The small limits
        // need an instance of their own, since other tests send more than that from the same
        // address.
        ServiceProcess service({QStringLiteral("--feedback-limit"), QStringLiteral("3"), QStringLiteral("--register-limit"), QStringLiteral("2")});
        QVERIFY(service.ok());
        const QJsonObject feedback{{QStringLiteral("title"), QStringLiteral("t")}, {QStringLiteral("content"), QStringLiteral("c")},
                                   {QStringLiteral("email"), QString()}, {QStringLiteral("platform"), QStringLiteral("pc")}};
        for (int i = 0; i < 3; ++i)
            QCOMPARE(service.post("/api/feedback", feedback).code(), kOk);
        const auto refused = service.post("/api/feedback", feedback);
        QCOMPARE(refused.code(), kTooManyAttempts);
        QVERIFY(!refused.msg().isEmpty());

        // Registration: the new account and the "already registered" answer both count, so
        // the service stops telling which addresses have accounts.
        const QString token = service.registerUser(QStringLiteral("first@example.com"), QStringLiteral("secret1"));
        // The first of the two registrations. The repeat below is the second and still hears
        // "exists"; the third gets 4029 for the same address, and so does a new one, which makes
        // the two cases look alike.
        QCOMPARE(token.size(), 64);
        QCOMPARE(service.post("/api/register", ServiceProcess::account(QStringLiteral("first@example.com"), QStringLiteral("secret1"))).code(),
                 kAccountExists);
        QCOMPARE(service.post("/api/register", ServiceProcess::account(QStringLiteral("first@example.com"), QStringLiteral("secret1"))).code(),
                 kTooManyAttempts);
        QCOMPARE(service.post("/api/register", ServiceProcess::account(QStringLiteral("second@example.com"), QStringLiteral("secret1"))).code(),
                 kTooManyAttempts);
        // A malformed request is answered as such: it learns nothing and costs nothing.
        QCOMPARE(service.post("/api/register", ServiceProcess::account(QStringLiteral("bad"), QStringLiteral("secret1"))).code(),
                 kBadCredentialsFormat);
        // A signed-in user's feedback counts against the account, not the address.
        QCOMPARE(service.post("/api/feedback", feedback, token).code(), kOk);

        // A separate connection name, because "service" belongs to the database of m_service.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("limited"));
        db.setDatabaseName(service.dataPath(QStringLiteral("velk_service.sqlite3")));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        QVERIFY(db.open());
        {
            // The query lives in a block of its own so that it is gone before the connection is
            // closed and removed; Qt warns about a connection still in use otherwise.
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("select count(*) from feedback")) && q.next());
            // Three messages without a sign-in and one from the signed-in user. The refused fourth
            // left no row.
            QCOMPARE(q.value(0).toInt(), 4);
            QVERIFY(q.exec(QStringLiteral("select count(*) from users")) && q.next());
            QCOMPARE(q.value(0).toInt(), 1);
        }
        db.close();
        // The handle has to let go of the connection before removeDatabase() takes it away by
        // name.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("limited"));
    }
};

// Runs the tests with a core application and no display. The event loop it provides is what child
// processes, timers and coroutines need.
QTEST_GUILESS_MAIN(TestService)
#include "tst_service.moc"
