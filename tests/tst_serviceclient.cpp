// The service client against a real HTTP server on loopback: statuses, replies, transport
// failures and their messages, the token header, request bodies and the search messages.
#include "api/commonapi.h"
#include "api/serviceclient.h"
#include "app/notifier.h"
#include "app/translations.h"
#include "fakeservice.h"
#include "rawserver.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <thread>

using Toast = QPair<int, QString>;   // Notifier::Kind, text

namespace {
// The signal carries the text first and the kind second, so the arguments are swapped here to fit
// Toast. Comparing the resulting list checks number, order, kind and text of the toasts at once.
QList<Toast> toastsOf(const QSignalSpy &spy)
{
    QList<Toast> out;
    for (const QList<QVariant> &args : spy)
        out << Toast(args.at(1).toInt(), args.at(0).toString());
    return out;
}

// A body that does not parse, or parses to something other than an object, gives an empty object
// here instead of an error.
QJsonObject jsonOf(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

// The toasts of every client made here.
Notifier &toastHost()
{
    // Made on the first call and kept until the program ends, so it outlives the fixture and every
    // CommonApi that is handed a reference to it.
    static Notifier host;
    return host;
}

// Collects every message while captureLog is installed; logHidesSecrets clears it first and
// searches it afterwards.
QStringList g_log;
// The handler that captureLog replaced. Messages are passed on to it, so the normal test output is
// still printed while the log is being recorded.
QtMessageHandler g_previousHandler = nullptr;
void captureLog(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    g_log << msg;
    if (g_previousHandler)
        g_previousHandler(type, ctx, msg);
}
// The client only tells what failed; the toasts are the endpoint layer's (showError: whether
// a transport failure is shown), so every toast checked below comes from there.
ServiceResult post(ServiceClient *r, const QString &path, std::optional<QVariantMap> data = QVariantMap(),
                   ServiceClient::ResponseType type = ServiceClient::ResponseType::Json, bool showError = true)
{
    // Watches the shared notifier during the client's call only. It is read before showFailure
    // runs, since after that a toast from the client could not be told from one of the endpoint
    // layer.
    QSignalSpy own(&toastHost(), &Notifier::toast);
    // waitFor spins an event loop until the task is done, so timers such as the one that cancels
    // in transportFailures still fire during the call.
    const ServiceResult result = QCoro::waitFor(r->post(path, std::move(data), type));
    // qFail records the failure but does not leave the function. The QFAIL macro would not compile
    // here, because it returns without a value.
    if (!own.isEmpty())
        QTest::qFail("the client showed a toast itself", __FILE__, __LINE__);
    // Called for successes as well. The result then decides whether anything is shown, and
    // jsonReplies checks that a good reply shows nothing.
    CommonApi(*r, toastHost()).showFailure(result, showError);
    return result;
}
} // namespace

// One fake service, one client and one endpoint layer serve the whole run, and init() puts them
// back to a known state before each row. Tests that need other time-outs, limits or addresses
// build a client of their own, so those settings do not leak into later tests. A slot ending in
// _data supplies the rows for the slot of the same name.
class TestServiceClient : public QObject
{
    Q_OBJECT

    FakeService m_service;
    // Holds the certificate and key generated for the "tls" scenario; both are deleted with the
    // directory.
    QTemporaryDir m_dir;
    // A pointer because the address is known only once the service has started.
    std::unique_ptr<ServiceClient> m_client;
    // Built over *m_client and declared after it, so it is destroyed first.
    std::unique_ptr<CommonApi> m_api;

private slots:
    void initTestCase()
    {
        // The service must be up before its address is asked for. A failure here makes Qt Test
        // skip the test functions.
        QVERIFY(m_service.start());
        m_client = std::make_unique<ServiceClient>(m_service.baseUrl());
        m_api = std::make_unique<CommonApi>(*m_client, toastHost());
    }

    // Qt Test calls this before every test function and again before every data row.
    void init()
    {
        // Several tests count the requests for a path, so those of earlier rows must be gone:
        // tokenHeaderFollowsSignOut expects exactly two for /api/x.
        m_service.reset();
        // The locale is shared by the whole process and one row of transportFailures switches it
        // to en_US. The other expected texts are Chinese.
        Translations::setCurrentLocale(QStringLiteral("zh_CN"));
        // tokenHeaderFollowsSignOut and logHidesSecrets set a token on the shared client; it must
        // not travel with later requests.
        m_client.get()->setUserToken(std::nullopt);
        m_client.get()->setTimeouts(60000, 60000);
    }

    // Statuses with a text of their own come with that text, the others with a general one that
    // ends in the number.
    void httpStatuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("showError");
        QTest::addColumn<QString>("message");
        // 204 counts as a failure although HTTP places it among the successes, while 201 passes in
        // jsonReplies. It has no text of its own, so the general one is expected.
        QTest::newRow("204") << 204 << true << QStringLiteral("请求失败，错误码：204");
        QTest::newRow("400") << 400 << true << QStringLiteral("请求语法错误");
        QTest::newRow("401") << 401 << true << QStringLiteral("未授权，请登录");
        // Differs from the row above only in showError, and the toasts expected are the same.
        QTest::newRow("401 without showError") << 401 << false << QStringLiteral("未授权，请登录");
        QTest::newRow("403") << 403 << true << QStringLiteral("拒绝访问");
        QTest::newRow("404") << 404 << true << QStringLiteral("请求出错");
        QTest::newRow("408") << 408 << true << QStringLiteral("请求超时");
        QTest::newRow("500 without showError") << 500 << false << QStringLiteral("服务器异常");
        QTest::newRow("501") << 501 << true << QStringLiteral("服务未实现");
        QTest::newRow("502") << 502 << true << QStringLiteral("网关错误");
        QTest::newRow("503") << 503 << true << QStringLiteral("服务不可用");
        QTest::newRow("504") << 504 << true << QStringLiteral("网关超时");
        QTest::newRow("505") << 505 << true << QStringLiteral("HTTP版本不受支持");
        // The redirect is itself the outcome, reported with the general text and its number.
        QTest::newRow("302 not followed") << 302 << true << QStringLiteral("请求失败，错误码：302");
        QTest::newRow("418") << 418 << true << QStringLiteral("请求失败，错误码：418");
    }

    void httpStatuses()
    {
        QFETCH(int, status);
        QFETCH(bool, showError);
        QFETCH(QString, message);
        // The body is a valid envelope with code 0, so only the status can make the request fail.
        m_service.answerJson("/api/x", FakeService::envelope(0, QStringLiteral("d")), status);
        // A spy records only what is emitted after it was made, so it has to exist before the
        // request.
        QSignalSpy toasts(&toastHost(), &Notifier::toast);
        const ServiceResult r = post(m_client.get(), QStringLiteral("/api/x"), QVariantMap(),
                                     ServiceClient::ResponseType::Json, showError);
        QVERIFY(!r.ok);
        // The result carries the same text for every status; what the status means appears only in
        // the toasts.
        QCOMPARE(r.error, QStringLiteral("HTTP错误"));
        // Both toasts whatever showError says.
        const QList<Toast> expected{{Notifier::Info, QStringLiteral("HTTP错误，状态码为：%1").arg(status)},
                                    {Notifier::Error, message}};
        // The order counts too. For 404 the list is an Info toast ending in 404, then an Error
        // toast with 请求出错.
        QCOMPARE(toastsOf(toasts), expected);
    }

    // Here ok says only that the body was a JSON object. The code inside is not judged, so the
    // rows with code 3 and code 4104 count as successes.
    void jsonReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::newRow("code 0") << 200 << QByteArray("application/json") << QByteArray(R"({"code":0,"data":"x"})")
                                << true;
        QTest::newRow("201") << 201 << QByteArray("application/json") << QByteArray(R"({"code":0})") << true;
        // 4104 (account no longer valid) is the caller's business: the map comes back whole.
        QTest::newRow("4104 unchanged") << 200 << QByteArray("application/json")
                                        << QByteArray(R"({"code":4104,"msg":"账户失效","data":{"a":[1,2]}})") << true;
        // The content type does not decide: a JSON object is parsed even when it is announced as
        // plain text.
        QTest::newRow("JSON sent as text") << 200 << QByteArray("text/plain") << QByteArray(R"({"code":3,"msg":"m"})")
                                           << true;
        QTest::newRow("not JSON") << 200 << QByteArray("text/html") << QByteArray("<html>oops</html>") << false;
        // An empty body fails as JSON, while the same body is a success in bytesReplies.
        QTest::newRow("empty body") << 200 << QByteArray("application/json") << QByteArray() << false;
        // Valid JSON, but the result holds a map and an array does not fit into one.
        QTest::newRow("JSON but not a map") << 200 << QByteArray("application/json") << QByteArray("[1,2]") << false;
        QTest::newRow("truncated JSON") << 201 << QByteArray("application/json") << QByteArray(R"({"code":0,)")
                                        << false;
    }

    void jsonReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        m_service.answer("/api/x", {status, body, contentType, 0});
        QSignalSpy toasts(&toastHost(), &Notifier::toast);
        const ServiceResult r = post(m_client.get(), QStringLiteral("/api/x"));
        QCOMPARE(r.ok, ok);
        // A success is compared as a whole map, nested values included. Each kind of unusable body
        // ends in the same error text.
        if (ok)
            QCOMPARE(r.map, jsonOf(body).toVariantMap());
        else
            QCOMPARE(r.error, QStringLiteral("解析响应数据异常"));
        // Holds for the failing rows too: a parse error stays silent even though post() asks for
        // transport failures to be shown by default.
        QCOMPARE(toasts.count(), 0);
    }

    void bytesReplies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("empty") << QByteArray();
        // The length is given because the data contains zero bytes. Without it the array would end
        // at the first one and hold 1 byte instead of 7.
        QTest::newRow("binary") << QByteArray("\x08\x00\x12\x03\xff\xfe\x00", 7);
        QTest::newRow("not JSON text") << QByteArray("<html>");
    }

    void bytesReplies()
    {
        QFETCH(QByteArray, body);
        m_service.answer("/api/search", {200, body, "application/octet-stream", 0});
        const ServiceResult r =
            post(m_client.get(), QStringLiteral("/api/search"), QVariantMap(), ServiceClient::ResponseType::Bytes);
        QVERIFY2(r.ok, qPrintable(r.error));
        // The body must arrive byte for byte, zero bytes included, with no attempt to read it as
        // JSON.
        QCOMPARE(r.bytes, body);
    }

    // The scenario picks the set-up in transportFailures. showError changes only whether a toast
    // appears; the error text in the result is the same either way.
    void transportFailures_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("showError");
        QTest::addColumn<QString>("message");
        QTest::newRow("refused") << "refused" << "zh_CN" << true << QStringLiteral("网络异常，请稍后重试！");
        QTest::newRow("refused, quiet") << "refused" << "zh_CN" << false << QStringLiteral("网络异常，请稍后重试！");
        // Here the server takes the request but answers too late, which is worded differently from
        // a connection that is never established.
        QTest::newRow("receive time-out") << "slow" << "zh_CN" << true << QStringLiteral("服务器异常，请稍后重试！");
        QTest::newRow("connect time-out zh") << "stalled" << "zh_CN" << true
                                             << QStringLiteral("网络连接超时,请检查网络设置");
        // The same failure as the row above under another locale, which shows that the text
        // follows the current language.
        QTest::newRow("connect time-out en") << "stalled" << "en_US" << true
                                             << QStringLiteral("Network connection timeout, please check network settings");
        QTest::newRow("cancelled") << "cancel" << "zh_CN" << true << QStringLiteral("请求已被取消，请重新请求");
        // A rejected certificate is reported with the same text as a refused connection.
        QTest::newRow("self-signed certificate") << "tls" << "zh_CN" << true << QStringLiteral("网络异常，请稍后重试！");
    }

    void transportFailures()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, locale);
        QFETCH(bool, showError);
        QFETCH(QString, message);
        Translations::setCurrentLocale(locale);

        // Declared outside the branches so that whatever a scenario starts lives until the request
        // is over.
        std::unique_ptr<StalledListener> stalled;
        std::unique_ptr<httplib::SSLServer> tls;
        std::thread tlsThread;
        QString base = m_service.baseUrl();
        if (scenario == QLatin1String("refused")) {
            base = QStringLiteral("http://127.0.0.1:%1").arg(LoopbackServer::refusedPort());
        } else if (scenario == QLatin1String("stalled")) {
            stalled = std::make_unique<StalledListener>();
            QVERIFY(stalled->ok());
            base = QStringLiteral("http://127.0.0.1:%1").arg(stalled->port());
        } else if (scenario == QLatin1String("slow") || scenario == QLatin1String("cancel")) {
            // The reply is held back for 5000 ms. That is longer than both the 300 ms clock of
            // "slow" and the 200 ms until "cancel" strikes, so neither can end with the reply
            // itself.
            m_service.answer("/api/x", {200, "{}", "application/json", 5000});
        } else if (scenario == QLatin1String("tls")) {
            const QString cert = m_dir.filePath(QStringLiteral("cert.pem"));
            const QString key = m_dir.filePath(QStringLiteral("key.pem"));
            QProcess openssl;
            openssl.start(QStringLiteral("openssl"),
                          {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                           QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                           QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                           QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                           QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
            // This is also false when the openssl program cannot be started, so the row needs it
            // on the search path.
            QVERIFY(openssl.waitForFinished(30000));
            QCOMPARE(openssl.exitCode(), 0);
            tls = std::make_unique<httplib::SSLServer>(cert.toLocal8Bit().constData(), key.toLocal8Bit().constData());
            QVERIFY(tls->is_valid());
            // Answers with a good reply on purpose: a client that accepted the certificate would
            // succeed and fail the test.
            tls->Post("/api/x", [](const httplib::Request &, httplib::Response &res) {
                res.set_content(R"({"code":0})", "application/json");
            });
            // Binding comes before the thread starts, because the port the system picked is needed
            // for the address below.
            const int port = tls->bind_to_any_port("127.0.0.1");
            QVERIFY(port > 0);
            // listen_after_bind blocks until stop() is called, hence a thread of its own.
            tlsThread = std::thread([&tls]() { tls->listen_after_bind(); });
            // The loop starts on the other thread; waiting here makes sure the request and the
            // later stop() meet a running server.
            QTRY_VERIFY(tls->is_running());
            base = QStringLiteral("https://127.0.0.1:%1").arg(port);
        }

        // A separate client, so that the short clocks and the cancelling do not touch the shared
        // one.
        ServiceClient client(base);
        // Short clocks only where a time-out is the point; a slow TLS handshake on a busy
        // machine must not turn into one.
        const bool timing = scenario == QLatin1String("stalled") || scenario == QLatin1String("slow");
        client.setTimeouts(timing ? 300 : 20000, timing ? 300 : 20000);
        // The timer is only armed here. It fires inside the event loop that post() runs, when the
        // request is already under way.
        if (scenario == QLatin1String("cancel"))
            QTimer::singleShot(200, &client, &ServiceClient::cancelAll);
        QSignalSpy toasts(&toastHost(), &Notifier::toast);
        const ServiceResult r = post(&client, QStringLiteral("/api/x"), QVariantMap(), ServiceClient::ResponseType::Json,
                                     showError);
        // stop() ends the listening loop and join() waits for its thread; destroying a thread that
        // is still joinable would end the program. Both come before the checks, which leave the
        // function when they fail.
        if (tls) {
            tls->stop();
            tlsThread.join();
        }
        QVERIFY(!r.ok);
        QCOMPARE(r.error, message);
        // A transport failure gives at most one toast, an Info with the same text as the result,
        // unlike the two toasts of an HTTP status.
        QList<Toast> expected;
        if (showError)
            expected << Toast(Notifier::Info, message);
        QCOMPARE(toastsOf(toasts), expected);
    }

    // A reply that never ends or is too large fails soon, whatever the per-byte clocks say.
    void replyLimits_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("ok");
        QTest::newRow("endless body") << "/endless" << false;
        QTest::newRow("announced larger than the cap") << "/huge" << false;
        QTest::newRow("drip past the deadline") << "/drip" << false;
        QTest::newRow("just under the cap") << "/fits" << true;
    }

    void replyLimits()
    {
        QFETCH(QString, path);
        QFETCH(bool, ok);
        // 1048576 bytes. As a constexpr it can be used in the handlers below, which capture
        // nothing.
        constexpr qint64 cap = 1 << 20;
        using C = RawServer::Connection;
        RawServer raw;
        raw.on("/endless", [](C &c) {
            // With no Content-Length the body lasts as long as the connection, so the client
            // cannot know its size in advance.
            c.send(RawServer::head(200, "Content-Type: application/json\r\nConnection: close\r\n") + "{\"data\":\"");
            // Blocks of 65536 bytes, so 16 of them fill the cap.
            const QByteArray block(64 << 10, 'a');
            while (c.send(block)) {
            }
        });
        raw.on("/huge", [](C &c) {
            // Announces 100 times the cap but sends a single byte of body and then goes quiet.
            c.send(RawServer::head(200, "Content-Type: application/json\r\nContent-Length: 104857600\r\n") + "{");
            c.pause(20000);
        });
        raw.on("/drip", [](C &c) {
            c.send(RawServer::head(200, "Content-Type: application/json\r\nConnection: close\r\n") + "{");
            // One space about every 50 ms comes to some 30 bytes by the 1500 ms deadline. That is
            // far below the cap, and no gap is long enough for the 20000 ms clock, so only the
            // limit on the total time can end it.
            while (c.send(" ") && c.pause(50)) {
            }
        });
        raw.on("/fits", [](C &c) {
            // The text around the filler is 18 bytes in front and 2 behind, so the body is cap -
            // 40 + 20, which is 20 bytes below the cap.
            const QByteArray body = "{\"code\":0,\"data\":\"" + QByteArray(cap - 40, 'a') + "\"}";
            c.send(RawServer::head(200, "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                                            + "\r\n")
                   + body);
        });
        QVERIFY(raw.start());
        ServiceClient client(raw.url(QString()));
        // Long clocks on purpose, so that an early end can be put down to the limits set in the
        // next line.
        client.setTimeouts(20000, 20000);
        client.setLimits(1500, cap);
        QSignalSpy toasts(&toastHost(), &Notifier::toast);
        QElapsedTimer clock;
        clock.start();
        const ServiceResult r = post(&client, path);
        // 8000 lies between the 1500 ms deadline and the 20000 ms clocks: a request that only the
        // clocks had ended would fail here.
        QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
        raw.stop();
        QCOMPARE(r.ok, ok);
        if (ok) {
            QCOMPARE(r.code(), 0);
            QCOMPARE(toastsOf(toasts), QList<Toast>());
        } else {
            // Breaking a limit gives the same text as a receive time-out, with a single Info
            // toast.
            QCOMPARE(r.error, QStringLiteral("服务器异常，请稍后重试！"));
            QCOMPARE(toastsOf(toasts), QList<Toast>{Toast(Notifier::Info, r.error)});
        }
    }

    void tokenHeaderFollowsSignOut()
    {
        m_service.answerJson("/api/x", FakeService::envelope(0));
        m_client.get()->setUserToken(QStringLiteral("tok-1"));
        QVERIFY(post(m_client.get(), QStringLiteral("/api/x")).ok);
        m_client.get()->setUserToken(std::nullopt);
        QVERIFY(post(m_client.get(), QStringLiteral("/api/x")).ok);
        const auto got = m_service.received("/api/x");
        QCOMPARE(got.size(), 2);
        // The requests are listed in the order they arrived: the first was sent with the token,
        // the second after it was cleared.
        QCOMPARE(got[0].token, std::optional<QByteArray>("tok-1"));
        // Missing, not merely empty.
        QCOMPARE(got[1].token, std::nullopt);
    }

    // Each client keeps the address it was made with; another client elsewhere changes nothing.
    void baseUrlIsTheClients()
    {
        // Made after the shared client and pointing elsewhere. If the address were common to all
        // clients, the request below would go to this one.
        ServiceClient elsewhere(QStringLiteral("http://127.0.0.1:1"));
        m_service.answerJson("/api/x", FakeService::envelope(0));
        const ServiceResult r = post(m_client.get(), QStringLiteral("/api/x"));
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(m_service.count("/api/x"), 1);
        QCOMPARE(CommonApi(elsewhere, toastHost()).resolveServiceUrl(QStringLiteral("/p")), QStringLiteral("http://127.0.0.1:1/p"));
        QCOMPARE(m_api->resolveServiceUrl(QStringLiteral("/p")), m_service.baseUrl() + QStringLiteral("/p"));
    }

    void noBaseUrlIsUnknownFailure()
    {
        // The braces matter: with parentheses this line would declare a function instead of making
        // a client.
        ServiceClient client{QString()};
        QSignalSpy toasts(&toastHost(), &Notifier::toast);
        const ServiceResult r = post(&client, QStringLiteral("/api/x"));
        QVERIFY(!r.ok);
        QCOMPARE(r.error, QStringLiteral("未知异常"));
        // An unknown failure is not shown although post() passes showError as true, so it is not
        // treated as a transport failure.
        QCOMPARE(toasts.count(), 0);
    }

    void logHidesSecrets()
    {
        // The client's debug messages have to be switched on, otherwise there would be nothing to
        // search.
        QLoggingCategory::setFilterRules(QStringLiteral("velk.core.api.debug=true"));
        g_log.clear();
        g_previousHandler = qInstallMessageHandler(captureLog);
        m_client.get()->setUserToken(QStringLiteral("tok-SECRET-42"));
        // The reply hands out a new token, so the logging of replies is covered as well as that of
        // requests.
        m_service.answerJson("/api/login", FakeService::envelope(0, QStringLiteral("tok-NEW-43")));
        m_service.answer("/api/feedback", {500, "{}", "application/json", 0});
        const ServiceResult login =
            QCoro::waitFor(m_api->login(QStringLiteral("me@example.com"), QStringLiteral("pw-hunter2")));
        // The key is capitalised and sits one level down, so hiding must depend neither on case
        // nor on depth. The 500 takes the request through the failure path.
        const ServiceResult nested = post(m_client.get(), QStringLiteral("/api/feedback"),
                                          QVariantMap{{QStringLiteral("inner"),
                                                       QVariantMap{{QStringLiteral("Password"), QStringLiteral("pw-x9")}}}});
        // The handler and the filter are put back before the first check, because a failing check
        // returns and would leave them in place for later tests.
        qInstallMessageHandler(g_previousHandler);
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(login.ok);
        QVERIFY(!nested.ok);
        const QString all = g_log.join(QLatin1Char('\n'));
        // These three checks prove that the requests were logged at all; without them an empty log
        // would pass the search for secrets.
        QVERIFY2(all.contains(QLatin1String("/api/login")), qPrintable(all));
        QVERIFY2(all.contains(QLatin1String("me@example.com")), qPrintable(all));
        QVERIFY2(all.contains(QLatin1String("/api/feedback")), qPrintable(all));
        // In order: the login password, the nested password, the token the client sends and the
        // token the service returned.
        for (const char *secret : {"pw-hunter2", "pw-x9", "tok-SECRET-42", "tok-NEW-43"})
            QVERIFY2(!all.contains(QLatin1String(secret)), secret);
        // The service still got the real password.
        QCOMPARE(jsonOf(m_service.received("/api/login").at(0).body).value(QStringLiteral("password")).toString(),
                 QStringLiteral("pw-hunter2"));
    }

    // Which toasts a failure gets is the endpoint's choice: registration keeps transport
    // failures to itself (its dialog stays open), an HTTP status is always shown.
    void endpointFailureToasts_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("refused");   // else the service answers 500
        QTest::addColumn<QStringList>("toasts");
        const QString down = QStringLiteral("网络异常，请稍后重试！");
        const QStringList http500{QStringLiteral("HTTP错误，状态码为：500"), QStringLiteral("服务器异常")};
        QTest::newRow("login refused") << "login" << true << QStringList{down};
        // No toast is expected, yet the call itself must still report the failure.
        QTest::newRow("register refused") << "register" << true << QStringList();
        QTest::newRow("feedback refused") << "feedback" << true << QStringList{down};
        QTest::newRow("login 500") << "login" << false << http500;
        QTest::newRow("register 500") << "register" << false << http500;
    }

    void endpointFailureToasts()
    {
        QFETCH(QString, endpoint);
        QFETCH(bool, refused);
        QFETCH(QStringList, toasts);
        // Set for every row, but the refused ones use another port and do not reach it.
        m_service.answer("/api/" + endpoint.toStdString(), {500, "{}", "application/json", 0});
        ServiceClient client(refused ? QStringLiteral("http://127.0.0.1:%1").arg(LoopbackServer::refusedPort())
                               : m_service.baseUrl());
        CommonApi api(client, toastHost());
        QSignalSpy shown(&toastHost(), &Notifier::toast);
        const QString email = QStringLiteral("me@example.com");
        const QString pw = QStringLiteral("secret1");
        // The endpoint methods are called directly instead of through post(), so the choice of
        // what to show is their own.
        const ServiceResult r = QCoro::waitFor(endpoint == QLatin1String("login")      ? api.login(email, pw)
                                               : endpoint == QLatin1String("register") ? api.registerUser(email, pw)
                                                 : api.feedback(QStringLiteral("t"), QStringLiteral("c"), QString()));
        QVERIFY(!r.ok);
        // Only texts and their order are compared here; httpStatuses and transportFailures check
        // the kinds.
        QStringList texts;
        for (const QList<QVariant> &args : shown)
            texts << args.at(0).toString();
        QCOMPARE(texts, toasts);
    }

    void endpointBodies_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QByteArray>("body");   // empty: no body at all
        QTest::newRow("checkUpdate") << "checkUpdate" << QByteArray(R"({"version":"1.0.0","platform":"pc"})");
        QTest::newRow("login") << "login"
                               << QByteArray(R"({"username":"me@example.com","password":"secret1","platform":"pc"})");
        QTest::newRow("register") << "register"
                                  << QByteArray(R"({"username":"me@example.com","password":"secret1","platform":"pc"})");
        // The test passes a null QString as the address, which must be sent as an empty string
        // rather than as null.
        QTest::newRow("feedback") << "feedback"
                                  << QByteArray(R"({"title":"t","content":"c","email":"","platform":"pc"})");
        QTest::newRow("search") << "search"
                                << QByteArray("{\"content\":\"https://x.test/v\",\"network\":true,\"platform\":null}");
        QTest::newRow("logout") << "logout" << QByteArray();
    }

    void endpointBodies()
    {
        QFETCH(QString, endpoint);
        QFETCH(QByteArray, body);
        const std::string path = "/api/" + endpoint.toStdString();
        m_service.answerJson(path, FakeService::envelope(0));
        ServiceResult r;
        const QString email = QStringLiteral("me@example.com");
        const QString pw = QStringLiteral("secret1");
        // The last branch is logout, so a new row needs a branch of its own here or it would call
        // logout instead.
        if (endpoint == QLatin1String("checkUpdate"))
            r = QCoro::waitFor(m_api->checkUpdate(QStringLiteral("1.0.0")));
        else if (endpoint == QLatin1String("login"))
            r = QCoro::waitFor(m_api->login(email, pw));
        else if (endpoint == QLatin1String("register"))
            r = QCoro::waitFor(m_api->registerUser(email, pw));
        else if (endpoint == QLatin1String("feedback"))
            r = QCoro::waitFor(m_api->feedback(QStringLiteral("t"), QStringLiteral("c"), QString()));
        else if (endpoint == QLatin1String("search"))
            r = QCoro::waitFor(m_api->searchContent(QStringLiteral("https://x.test/v"), true));
        else
            r = QCoro::waitFor(m_api->logout());
        // The search also succeeds with this JSON envelope, because its reply is kept as bytes and
        // decoded in a separate step.
        QVERIFY2(r.ok, qPrintable(r.error));
        const auto got = m_service.received(path);
        QCOMPARE(got.size(), 1);
        if (body.isEmpty()) {
            QVERIFY(got[0].body.isEmpty());
            return;
        }
        QCOMPARE(got[0].contentType, QByteArray("application/json"));
        const QJsonObject sent = jsonOf(got[0].body);
        // Compared as objects: the order of the keys is free, but a missing or additional key
        // fails.
        QCOMPARE(sent, jsonOf(body));
        // The key has to be present with a JSON null; a body that leaves it out would not do.
        if (endpoint == QLatin1String("search")) {
            QVERIFY(sent.contains(QStringLiteral("platform")));
            QVERIFY(sent.value(QStringLiteral("platform")).isNull());
        }
    }

    // The list is serialized into the data field of a ResultMsg, and that message is the reply.
    // Decoding goes the other way: first the envelope, then the list from its data.
    void searchMessages()
    {
        proto::VelkSearchList list;
        // The list owns the entries that add_data returns, so they are not deleted here.
        proto::VelkSearch *full = list.add_data();
        full->set_platform("youtube");
        full->set_title("标题");
        full->set_size(5000000000LL);   // above 2^32 as well as 2^31
        full->set_duration(12.5);
        full->set_downloadurl("https://a.test/v.mp4|||https://a.test/a.m4a");
        // The length is given because of the zero byte; without it the string would stop after 4
        // of its 6 bytes.
        full->set_thumbbase64(std::string("\x89PNG\0\1", 6));
        full->set_width(1920);
        list.add_data();   // nothing set
        proto::ResultMsg envelope;
        envelope.set_code(0);
        envelope.set_data(list.SerializeAsString());
        const std::string wire = envelope.SerializeAsString();
        m_service.answer("/api/search", {200, QByteArray::fromStdString(wire), "application/x-protobuf", 0});

        const ServiceResult r = QCoro::waitFor(m_api->searchContent(QStringLiteral("https://a.test/v"), false));
        QVERIFY2(r.ok, qPrintable(r.error));
        const std::optional<proto::ResultMsg> msg = CommonApi::decodeResultMsg(r.bytes);
        QVERIFY(msg);
        QCOMPARE(msg->code(), 0);
        const std::optional<proto::VelkSearchList> decoded = CommonApi::decodeSearchList(msg->data());
        QVERIFY(decoded);
        QCOMPARE(decoded->data_size(), 2);
        const proto::VelkSearch &first = decoded->data(0);
        QCOMPARE(first.size(), 5000000000LL);
        QCOMPARE(QString::fromStdString(first.title()), QStringLiteral("标题"));
        QCOMPARE(first.duration(), 12.5);
        QCOMPARE(first.thumbbase64(), std::string("\x89PNG\0\1", 6));
        QCOMPARE(first.downloadurl(), std::string("https://a.test/v.mp4|||https://a.test/a.m4a"));

        // Fields that were never set must read as empty, zero or false, and the entry itself must
        // still be counted in the list.
        const proto::VelkSearch &empty = decoded->data(1);
        for (const std::string *s : {&empty.platform(), &empty.id(), &empty.title(), &empty.author(),
                                     &empty.thumburl(), &empty.thumbbase64(), &empty.timeat(), &empty.downloadurl(),
                                     &empty.description(), &empty.httpheaders(), &empty.sourceurl()})
            QVERIFY(s->empty());
        QCOMPARE(empty.size(), 0);
        QCOMPARE(empty.duration(), 0.0);
        QCOMPARE(empty.merge(), false);
        QCOMPARE(empty.width(), 0);
        QCOMPARE(empty.height(), 0);

        // A result made locally goes through the same encoding as one from the service, and its
        // negative code must survive that.
        const proto::ResultMsg local = CommonApi::resultWithCode(-1);
        QCOMPARE(CommonApi::decodeResultMsg(QByteArray::fromStdString(local.SerializeAsString()))->code(), -1);
    }

    void undecodableMessages_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("listToo");   // also not a VelkSearchList
        // Every byte has its continuation bit set, so the first field tag never ends and both
        // decoders must give up.
        QTest::newRow("garbage") << QByteArray("\xff\xff\xff\xff", 4) << true;
        QTest::newRow("truncated length") << QByteArray("\x12\x10\x01", 3) << true;   // field 2 claims 16 bytes
        // Field 3 is the msg text of ResultMsg (unknown, so skipped, in a list).
        QTest::newRow("invalid UTF-8 in msg") << QByteArray("\x1a\x02\xc3\x28", 4) << false;
    }

    void undecodableMessages()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, listToo);
        QVERIFY(!CommonApi::decodeResultMsg(bytes));
        // An empty optional means the bytes were rejected. The row with bad UTF-8 must fail as a
        // ResultMsg but pass as a list.
        QCOMPARE(!CommonApi::decodeSearchList(bytes.toStdString()), listToo);
    }
};

// Makes a main() with a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestServiceClient)
#include "tst_serviceclient.moc"
