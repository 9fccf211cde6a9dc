// The real velk_service binary, started as a child process on a free loopback port with a
// temporary data folder, driven over HTTP; search replies decoded with the generated
// message classes, the self-update driven by the program's own controller.
#include "api/request.h"
#include "app/appconfig.h"
#include "app/settingsstore.h"
#include "app/tokenvault.h"
#include "controller/commoncontroller.h"
#include "linkguard.h"
#include "loopbackserver.h"
#include "velk.pb.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QDir>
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
#include <httplib.h>

namespace {

constexpr int kOk = 0;
constexpr int kBadRequest = 4001;
constexpr int kBadCredentialsFormat = 4002;
constexpr int kAccountExists = 4003;
constexpr int kWrongCredentials = 4004;
constexpr int kTooManyAttempts = 4029;
constexpr int kAccountInvalid = 4104;
constexpr int kBodyTooLarge = 4130;
constexpr int kLinkRefused = 4220;
constexpr int kLinkUnresolved = 4221;



bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

proto::VelkSearch firstResult(const proto::ResultMsg &result)
{
    proto::VelkSearchList list;
    list.ParseFromString(result.data());
    return list.data_size() > 0 ? list.data(0) : proto::VelkSearch();
}

} // namespace

class TestService : public QObject
{
    Q_OBJECT

    // Sign-in pauses are tested on their own instance; here they would only get in the way.
    ServiceProcess m_service{{QStringLiteral("--allow-local-links"), QStringLiteral("--signin-free-failures"), QStringLiteral("1000")}};
    ServiceProcess m_strict;   // defaults: local addresses refused
    LoopbackServer m_media;
    QTemporaryDir m_dir;

    QSqlDatabase serviceDb()
    {
        QSqlDatabase db = QSqlDatabase::contains(QStringLiteral("service")) ? QSqlDatabase::database(QStringLiteral("service"))
                                                                            : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("service"));
        db.setDatabaseName(m_service.dataPath(QStringLiteral("velk_service.sqlite3")));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        db.open();
        return db;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_service.ok(), "velk_service did not start");
        QVERIFY(m_dir.isValid());
        // The program's own service client talks to this instance (made once per process).
        Request::setServiceBaseUrl(m_service.baseUrl());

        auto &http = m_media.http();
        http.Get("/media/clip.mp4", [](const httplib::Request &, httplib::Response &res) { res.set_content(std::string(1234, 'v'), "video/mp4"); });
        http.Get("/media/voice.m4a", [](const httplib::Request &, httplib::Response &res) { res.set_content(std::string(77, 'a'), "audio/mp4"); });
        http.Get("/hls/index.m3u8", [](const httplib::Request &, httplib::Response &res) {
            res.set_content("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nseg0.ts\n#EXT-X-ENDLIST\n", "application/vnd.apple.mpegurl");
        });
        http.Get("/go", [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/media/moved%20clip.mp4"); });
        http.Get("/media/moved clip.mp4", [](const httplib::Request &, httplib::Response &res) { res.set_content(std::string(10, 'm'), "video/mp4"); });
        // Announced as 3 GB; the service reads only the headers.
        http.Get("/media/huge.mp4", [](const httplib::Request &, httplib::Response &res) {
            res.set_content_provider(size_t(3000000000ull), "video/mp4", [](size_t, size_t, httplib::DataSink &sink) {
                static const std::string block(4096, 'h');
                return sink.write(block.data(), block.size());
            });
        });
        http.Get("/page.html", [](const httplib::Request &, httplib::Response &res) {
            res.set_content(R"(<html><head><title>Loopback clip</title></head><body>
<video width="640" height="360" src="/media/clip.mp4" poster="/thumb.jpg"></video></body></html>)",
                            "text/html");
        });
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
        QVERIFY(m_media.start());
        QVERIFY(!m_service.registerUser(QStringLiteral("known@example.com"), QStringLiteral("secret1")).isEmpty());
        QVERIFY2(m_strict.ok(), "velk_service without --allow-local-links did not start");
    }

    void accountLifecycle()
    {
        const QString email = QStringLiteral("life@example.com");
        const QString token = m_service.registerUser(email, QStringLiteral("secret1"));
        QCOMPARE(token.size(), 64);   // 32 random bytes, hex

        const auto again = m_service.post("/api/register", ServiceProcess::account(email, QStringLiteral("another1")));
        QCOMPARE(again.code(), kAccountExists);
        QVERIFY(!again.msg().isEmpty());

        const auto login = m_service.post("/api/login", ServiceProcess::account(email, QStringLiteral("secret1")));
        QCOMPARE(login.code(), kOk);
        const QString second = login.json().value(QStringLiteral("data")).toString();
        QCOMPARE(second.size(), 64);
        QVERIFY(second != token);

        const QJsonObject feedback{{QStringLiteral("title"), QStringLiteral("t")}, {QStringLiteral("content"), QStringLiteral("c")},
                                   {QStringLiteral("email"), QString()}, {QStringLiteral("platform"), QStringLiteral("pc")}};
        QCOMPARE(m_service.post("/api/feedback", feedback, token).code(), kOk);

        const auto out = m_service.post("/api/logout", QByteArray(), token);
        QCOMPARE(out.status, 200);
        QCOMPARE(out.code(), kOk);
        // The revoked token is refused everywhere it is presented, JSON and protobuf alike.
        QCOMPARE(m_service.post("/api/feedback", feedback, token).code(), kAccountInvalid);
        QCOMPARE(m_service.post("/api/logout", QByteArray(), token).code(), kAccountInvalid);
        QCOMPARE(m_service.post("/api/search", ServiceProcess::search(m_media.url(QStringLiteral("/media/clip.mp4"))), token).result().code(),
                 kAccountInvalid);
        QCOMPARE(m_service.post("/api/feedback", feedback, QString(64, QLatin1Char('a'))).code(), kAccountInvalid);
        QCOMPARE(m_service.post("/api/feedback", feedback, QStringLiteral("not-a-token")).code(), kAccountInvalid);
        // Signing out one session leaves the other alive.
        QCOMPARE(m_service.post("/api/feedback", feedback, second).code(), kOk);

        // Feedback from the signed-in user carries the user; the rows are in order.
        QSqlQuery q(serviceDb());
        QVERIFY(q.exec(QStringLiteral("select f.user_id, u.email from feedback f left join users u on u.id = f.user_id order by f.id")));
        QVERIFY(q.next());
        QCOMPARE(q.value(1).toString(), email);
    }

    void refusedAccountCalls_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code");
        auto acc = [](const char *email, const char *password) {
            return QJsonDocument(ServiceProcess::account(QString::fromUtf8(email), QString::fromUtf8(password))).toJson(QJsonDocument::Compact);
        };
        QTest::newRow("wrong password") << QByteArray("/api/login") << acc("known@example.com", "wrong-pw") << kWrongCredentials;
        QTest::newRow("unknown account, same answer") << QByteArray("/api/login") << acc("nobody@example.com", "secret1") << kWrongCredentials;
        QTest::newRow("no point after @") << QByteArray("/api/register") << acc("user@example", "secret1") << kBadCredentialsFormat;
        QTest::newRow("non-Latin local part") << QByteArray("/api/register") << acc("用户@example.com", "secret1") << kBadCredentialsFormat;
        QTest::newRow("spaces around address") << QByteArray("/api/register") << acc(" a@example.com", "secret1") << kBadCredentialsFormat;
        QTest::newRow("password of 5") << QByteArray("/api/register") << acc("five@example.com", "12345") << kBadCredentialsFormat;
        QTest::newRow("password of 21") << QByteArray("/api/login") << acc("known@example.com", "123456789012345678901") << kBadCredentialsFormat;
        QTest::newRow("missing password") << QByteArray("/api/login") << QByteArray(R"({"username":"known@example.com"})") << kBadRequest;
        QTest::newRow("password not text") << QByteArray("/api/register") << QByteArray(R"({"username":"n@example.com","password":123456})") << kBadRequest;
        QTest::newRow("malformed JSON") << QByteArray("/api/login") << QByteArray(R"({"username":)") << kBadRequest;
        QTest::newRow("array body") << QByteArray("/api/register") << QByteArray("[1,2]") << kBadRequest;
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
        QVERIFY(reply.json().contains(QStringLiteral("data")) && reply.json().value(QStringLiteral("data")).isNull());
    }

    void storesOnlyHashes()
    {
        const QString password = QStringLiteral("Plain-Pw-42");
        const QString token = m_service.registerUser(QStringLiteral("hash@example.com"), password);
        QVERIFY(!token.isEmpty());

        QSqlQuery q(serviceDb());
        QVERIFY(q.exec(QStringLiteral("select password_hash from users where email = 'hash@example.com'")));
        QVERIFY(q.next());
        QVERIFY(q.value(0).toString().startsWith(QLatin1String("$argon2id$")));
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
        QCOMPARE(QFile::permissions(m_service.dataPath(QStringLiteral("velk_service.sqlite3"))) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
    }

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
        QTRY_COMPARE_WITH_TIMEOUT(service.post("/api/login", right).code(), kOk, 5000);
        // A success forgives: the free failures are back.
        QCOMPARE(service.post("/api/login", wrong).code(), kWrongCredentials);
        QCOMPARE(service.post("/api/login", right).code(), kOk);
    }

    void updateOffer_data()
    {
        QTest::addColumn<QString>("published");
        QTest::addColumn<QString>("client");
        QTest::addColumn<bool>("offered");
        QTest::newRow("patch newer") << "1.0.1" << "1.0.0" << true;
        QTest::newRow("numeric, not text order") << "1.10.0" << "1.9.9" << true;
        QTest::newRow("same") << "1.0.0" << "1.0.0" << false;
        QTest::newRow("missing part is zero") << "1.0" << "1.0.0" << false;
        QTest::newRow("client newer") << "1.2.0" << "1.10.0" << false;
        QTest::newRow("major") << "2" << "1.99.99" << true;
    }
    void updateOffer()
    {
        QFETCH(QString, published);
        QFETCH(QString, client);
        QFETCH(bool, offered);
        const QByteArray package = "package " + published.toUtf8();
        QVERIFY(writeFile(m_service.dataPath(QStringLiteral("update/velk.zip")), package));
        QVERIFY(writeFile(m_service.dataPath(QStringLiteral("update/latest.json")),
                          QStringLiteral(R"({"version":"%1","package":"velk.zip"})").arg(published).toUtf8()));

        const auto reply = m_service.post("/api/checkUpdate", QJsonObject{{QStringLiteral("version"), client}, {QStringLiteral("platform"), QStringLiteral("pc")}});
        QCOMPARE(reply.code(), kOk);
        const QJsonValue data = reply.json().value(QStringLiteral("data"));
        QCOMPARE(data.isObject(), offered);
        if (!offered) {
            QVERIFY(data.isNull());
            return;
        }
        QCOMPARE(data[QStringLiteral("version")].toString(), published);
        QCOMPARE(data[QStringLiteral("md5")].toString(), QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Md5).toHex()));
        const QUrl url(data[QStringLiteral("url")].toString());
        QCOMPARE(url.port(), m_service.port());
        const auto download = m_service.get(url.path().toStdString());
        QCOMPARE(download.status, 200);
        QCOMPARE(download.body, package);
    }

    void updateRefusals()
    {
        QFile::remove(m_service.dataPath(QStringLiteral("update/latest.json")));
        auto check = [this](const QJsonObject &body) { return m_service.post("/api/checkUpdate", body); };
        const QJsonObject current{{QStringLiteral("version"), QStringLiteral("1.0.0")}, {QStringLiteral("platform"), QStringLiteral("pc")}};
        // Nothing published: up to date, and no package to fetch.
        QCOMPARE(check(current).code(), kOk);
        QVERIFY(check(current).json().value(QStringLiteral("data")).isNull());
        QCOMPARE(m_service.get("/update/package").status, 404);

        QCOMPARE(check({{QStringLiteral("version"), QStringLiteral("1.x")}}).code(), kBadRequest);
        QCOMPARE(check({{QStringLiteral("version"), 100}}).code(), kBadRequest);
        QCOMPARE(check({{QStringLiteral("platform"), QStringLiteral("pc")}}).code(), kBadRequest);

        // A publication naming a file outside the update folder offers and serves nothing.
        QVERIFY(writeFile(m_service.dataPath(QStringLiteral("outside.zip")), "secret"));
        QVERIFY(writeFile(m_service.dataPath(QStringLiteral("update/latest.json")), R"({"version":"9.0.0","package":"../outside.zip"})"));
        const auto broken = check(current);
        QVERIFY(broken.code() != kOk);
        QVERIFY(broken.json().value(QStringLiteral("data")).isNull());
        QCOMPARE(m_service.get("/update/package").status, 404);
        QFile::remove(m_service.dataPath(QStringLiteral("update/latest.json")));
    }

    void programInstallsUpdateFromService()
    {
        const QByteArray zip = makeZip({{QStringLiteral("velk_downloader"), "new program"}, {QStringLiteral("lib/data.txt"), "nested"}});
        QVERIFY(writeFile(m_service.dataPath(QStringLiteral("update/velk-99.zip")), zip));
        QVERIFY(writeFile(m_service.dataPath(QStringLiteral("update/latest.json")), R"({"version":"99.0.0","package":"velk-99.zip"})"));

        SettingsStore store(m_dir.filePath(QStringLiteral("settings.ini")));
        TokenVault vault(QStringLiteral("velk_downloader_test"));
        AppConfig config = AppConfig::defaults();
        config.documentsDir = m_dir.path();
        CommonController controller(config, store, vault);
        const QString app = m_dir.filePath(QStringLiteral("app"));
        QVERIFY(QDir().mkpath(app));
        QList<int> exits;
        int started = 0;
        CommonController::UpdateHooks hooks;
        hooks.exitApp = [&exits](int code) { exits << code; };
        hooks.startDetached = [&started](const Platform::Command &) { return ++started, true; };
        hooks.retryDelayMs = 20;
        hooks.statusClearMs = 50;
        hooks.settleMs = 10;
        hooks.countdownTickMs = 10;
        hooks.appFolder = app;
        controller.setUpdateHooks(hooks);
        QStringList seen;
        connect(&controller, &CommonController::updateStatusTextChanged, this, [&]() { seen << controller.updateStatusText(); });

        QCoro::waitFor(controller.checkUpdate());
        // Downloaded from the service, digest accepted, unpacked, script started.
        QVERIFY2(seen.contains(QStringLiteral("校验md5")) && seen.contains(QStringLiteral("完成")), qPrintable(seen.join(QLatin1Char('|'))));
        QVERIFY(!seen.contains(QStringLiteral("md5验证失败,请保证网络畅通后重试")));
        QFile unpacked(QDir(app).filePath(QStringLiteral("update_temp/lib/data.txt")));
        QVERIFY(unpacked.open(QIODevice::ReadOnly));
        QCOMPARE(unpacked.readAll(), QByteArray("nested"));
        QCOMPARE(started, 1);
        QCOMPARE(exits, QList<int>{0});
        QFile::remove(m_service.dataPath(QStringLiteral("update/latest.json")));
    }

    void feedbackStored()
    {
        const QJsonObject body{{QStringLiteral("title"), QStringLiteral("  标题  ")}, {QStringLiteral("content"), QStringLiteral("内容\n第二行")},
                               {QStringLiteral("email"), QStringLiteral("qq 12345")}, {QStringLiteral("platform"), QStringLiteral("pc")}};
        QCOMPARE(m_service.post("/api/feedback", body).code(), kOk);
        QSqlQuery q(serviceDb());
        QVERIFY(q.exec(QStringLiteral("select title, content, email, platform, user_id, created_at from feedback order by id desc limit 1")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("标题"));
        QCOMPARE(q.value(1).toString(), QStringLiteral("内容\n第二行"));
        QCOMPARE(q.value(2).toString(), QStringLiteral("qq 12345"));
        QCOMPARE(q.value(3).toString(), QStringLiteral("pc"));
        QVERIFY(q.value(4).isNull());   // signed out
        QVERIFY(qAbs(q.value(5).toLongLong() - QDateTime::currentSecsSinceEpoch()) < 60);
    }

    void feedbackRefused_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("blank title") << QByteArray(R"({"title":"   ","content":"c","email":"","platform":"pc"})");
        QTest::newRow("blank content") << QByteArray(R"({"title":"t","content":" \n ","email":"","platform":"pc"})");
        QTest::newRow("no content") << QByteArray(R"({"title":"t","email":"","platform":"pc"})");
        QTest::newRow("title not text") << QByteArray(R"({"title":{"a":1},"content":"c"})");
        QTest::newRow("content too long") << QJsonDocument(QJsonObject{{QStringLiteral("title"), QStringLiteral("t")},
                                                                       {QStringLiteral("content"), QString(6000, QLatin1Char('x'))}})
                                                 .toJson(QJsonDocument::Compact);
    }
    void feedbackRefused()
    {
        QFETCH(QByteArray, body);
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
        QCOMPARE(QString::fromStdString(item.downloadurl()), link);
        QCOMPARE(QString::fromStdString(item.sourceurl()), link);
        QCOMPARE(QString::fromStdString(item.platform()), QStringLiteral("other"));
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
        const QJsonDocument headers = QJsonDocument::fromJson(QByteArray::fromStdString(item.httpheaders()));
        QVERIFY(headers.isObject());
        QVERIFY(!headers[QStringLiteral("User-Agent")].toString().isEmpty());

        // Separate video and audio: both URLs, joined the way the program splits them.
        reply = m_service.post("/api/search", ServiceProcess::search(m_media.url(QStringLiteral("/two.mpd"))));
        result = reply.result();
        QCOMPARE(result.code(), kOk);
        item = firstResult(result);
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
        auto s = [](const QString &content) { return QJsonDocument(ServiceProcess::search(content)).toJson(QJsonDocument::Compact); };
        QTest::newRow("file") << s(QStringLiteral("file:///etc/passwd")) << kLinkRefused;
        QTest::newRow("data") << s(QStringLiteral("data:video/mp4;base64,AAAA")) << kLinkRefused;
        QTest::newRow("ftp") << s(QStringLiteral("ftp://example.com/a.mp4")) << kLinkRefused;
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
        QCOMPARE(reply.status, 200);
        const proto::ResultMsg result = reply.result();
        QCOMPARE(result.code(), code);
        QVERIFY(!result.msg().empty());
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
        QTest::newRow("IPv4-mapped loopback") << at(QStringLiteral("[::ffff:127.0.0.1]"));
        QTest::newRow("any address") << at(QStringLiteral("0.0.0.0"));
    }
    void localAddressesRefusedByDefault()
    {
        QFETCH(QString, link);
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
        QTest::newRow("NAT64 of loopback") << "[64:ff9b::7f00:1]" << false;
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
        QCOMPARE(std::holds_alternative<LinkGuard::Checked>(LinkGuard(false).check(url)), isPublic);
        QVERIFY(std::holds_alternative<LinkGuard::Checked>(LinkGuard(true).check(url)));
    }

    void oversizedAndUnknownRequests()
    {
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

        const auto unknown = m_service.post("/api/nothing", QByteArray("{}"));
        QCOMPARE(unknown.status, 404);
        QVERIFY(unknown.code() != kOk && !unknown.msg().isEmpty());

        // Still serving after all of the above.
        QCOMPARE(m_service.post("/api/checkUpdate", QJsonObject{{QStringLiteral("version"), QStringLiteral("1.0.0")}}).code(), kOk);
        QCOMPARE(m_service.process().state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestService)
#include "tst_service.moc"
