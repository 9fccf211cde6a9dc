/*
 * Installs the service's routes on an HttpFront and turns requests into calls on the accounts,
 * database, update and resolver objects. Handlers that need fields read them all through Body,
 * answer the first problem found, and go to the object behind the route only when there is none.
 * Results leave through sendJson or, on the search path, as a serialized ResultMsg. The POST
 * handlers leave the HTTP status alone when they refuse something, so a client has to look at the
 * envelope's code.
 */
#include "httpapi.h"

#include "accounts.h"
#include "httpfront.h"
#include "database.h"
#include "mediaresolver.h"
#include "updatepublisher.h"
#include "velk.pb.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <httplib.h>
#include <memory>

namespace {

// Also compared in the error and exception handlers, so a failure outside the search handler still
// gets a protobuf answer on this path.
const char *const kSearchPath = "/api/search";

// The data key is written even when null, while an empty msg is left out. The HTTP status is not
// touched; a caller that wants another one sets it itself.
void sendJson(httplib::Response &res, int code, const QString &msg, const QJsonValue &data = QJsonValue::Null)
{
    QJsonObject envelope{{QStringLiteral("code"), code}, {QStringLiteral("data"), data}};
    if (!msg.isEmpty())
        envelope.insert(QStringLiteral("msg"), msg);
    res.set_content(QJsonDocument(envelope).toJson(QJsonDocument::Compact).toStdString(), "application/json; charset=utf-8");
}

void sendResult(httplib::Response &res, const proto::ResultMsg &result)
{
    res.set_content(result.SerializeAsString(), "application/x-protobuf");
}

// The last two numbers come from a resolver outcome; refusals made before resolving leave them at
// 0.
void sendSearchError(httplib::Response &res, int code, const QString &msg, int siteStatus = 0, int waitedSeconds = 0)
{
    proto::ResultMsg result;
    result.set_code(code);
    result.set_msg(msg.toStdString());
    result.set_sitestatus(siteStatus);
    result.set_waitedseconds(waitedSeconds);
    sendResult(res, result);
}

// A request's JSON object with typed access; the first problem found is kept as the
// message to answer with.
class Body
{
public:
    explicit Body(const std::string &text)
    {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
        // A valid top-level array is refused as well, since it has no named fields. m_json then
        // stays empty and later reads find nothing, but fail() keeps this first message.
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            m_problem = QStringLiteral("请求格式错误：需要JSON对象");
        else
            m_json = doc.object();
    }

    // A required text field of at most maxLength characters.
    QString text(const char *key, qsizetype maxLength, bool required = true)
    {
        const QJsonValue v = m_json.value(QLatin1String(key));
        // An explicit null counts as a missing key. An optional field then gives an empty string
        // and no problem.
        if (v.isUndefined() || v.isNull()) {
            if (required)
                fail(QStringLiteral("缺少字段：%1").arg(QLatin1String(key)));
            return {};
        }
        // Being optional excuses absence alone: a platform sent as the number 7 is still a type
        // error.
        if (!v.isString()) {
            fail(QStringLiteral("字段类型错误：%1").arg(QLatin1String(key)));
            return {};
        }
        // QString counts UTF-16 units, so an emoji outside the basic plane counts as two and 101
        // of them exceed a limit of 200.
        if (v.toString().size() > maxLength) {
            fail(QStringLiteral("字段过长：%1").arg(QLatin1String(key)));
            return {};
        }
        return v.toString();
    }
    // A wrong type is recorded as a problem but also comes back as false, so ok() has to be
    // checked before the value is used.
    bool flag(const char *key)
    {
        const QJsonValue v = m_json.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return false;
        if (!v.isBool())
            fail(QStringLiteral("字段类型错误：%1").arg(QLatin1String(key)));
        return v.toBool();
    }

    bool ok() const { return m_problem.isEmpty(); }
    QString problem() const { return m_problem; }

private:
    // With username and password both missing, the answer names username, because it is read
    // first.
    void fail(const QString &problem)
    {
        if (m_problem.isEmpty())
            m_problem = problem;
    }
    QJsonObject m_json;
    QString m_problem;
};

} // namespace

// Both feedback limits take the same hourly number but count separately, so what a signed-in user
// sends does not use up the allowance of the address. The other arguments are kept as references
// and must outlive this object.
HttpApi::HttpApi(const ServiceConfig &config, Accounts &accounts, Database &db, UpdatePublisher &updates, MediaResolver &resolver)
    : m_config(config)
    , m_accounts(accounts)
    , m_db(db)
    , m_updates(updates)
    , m_resolver(resolver)
    , m_feedbackPerClient(config.feedbackLimit, std::chrono::hours(1))
    , m_feedbackPerUser(config.feedbackLimit, std::chrono::hours(1))
{
}

// Has to run before the front starts serving: answers and handlers are stored without a lock and
// then read by the serving threads. The route handlers capture this, so the object must stay alive
// until the last request has ended.
void HttpApi::install(HttpFront &server)
{
    const QString busy = QStringLiteral("服务繁忙，请稍后重试");
    // Built ahead as text because HttpFront sends it straight to the socket from its reading
    // thread, where no handler runs.
    server.setBusyAnswer(QJsonDocument(QJsonObject{{QStringLiteral("code"), ReplyCode::Busy}, {QStringLiteral("data"), QJsonValue::Null},
                                                   {QStringLiteral("msg"), busy}})
                             .toJson(QJsonDocument::Compact)
                             .toStdString(),
                         "application/json; charset=utf-8");
    // Same code and text as the 408 branch below, so a slow request gets the same message whether
    // the reading thread or a worker gave up on it.
    server.setLateAnswer(QJsonDocument(QJsonObject{{QStringLiteral("code"), ReplyCode::BadRequest}, {QStringLiteral("data"), QJsonValue::Null},
                                                   {QStringLiteral("msg"), QStringLiteral("请求超时")}})
                             .toJson(QJsonDocument::Compact)
                             .toStdString(),
                         "application/json; charset=utf-8");

    // Paths and statuses only: bodies and headers carry passwords and tokens.
    server.set_logger([](const httplib::Request &req, const httplib::Response &res) {
        std::fprintf(stderr, "velk_service: %s %s %d %s\n", req.method.c_str(), req.path.c_str(), res.status, req.remote_addr.c_str());
    });

    // Statuses set by the HTTP layer itself (body too large, unknown path) still get an
    // envelope the client can read.
    server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request &req, httplib::Response &res) {
        // A handler that set an error status together with its own body, such as the 404 for a
        // missing package, keeps that body.
        if (!res.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        // Stands for every status not picked out below.
        int code = ReplyCode::Internal;
        QString msg = QStringLiteral("服务器异常");
        // HttpFront refuses with 413, 408 or 400 by setting the status and leaving the body empty,
        // which is how those cases arrive here.
        if (res.status == 413) {
            code = ReplyCode::BodyTooLarge;
            msg = QStringLiteral("请求内容过大");
        } else if (res.status == 408) {
            code = ReplyCode::BadRequest;
            msg = QStringLiteral("请求超时");
        } else if (res.status == 404) {
            code = 4040;
            msg = QStringLiteral("接口不存在");
        } else if (res.status == 400) {
            code = ReplyCode::BadRequest;
            msg = QStringLiteral("请求格式错误");
        }
        if (req.path == kSearchPath)
            sendSearchError(res, code, msg);
        else
            sendJson(res, code, msg);
        return httplib::Server::HandlerResponse::Handled;
    }));
    // The exception's own text goes neither to the log nor to the client. Because a body is set
    // here, the error handler above leaves the answer as it is.
    server.set_exception_handler([](const httplib::Request &req, httplib::Response &res, std::exception_ptr) {
        std::fprintf(stderr, "velk_service: internal error on %s\n", req.path.c_str());
        res.status = 500;
        if (req.path == kSearchPath)
            sendSearchError(res, ReplyCode::Internal, QStringLiteral("服务器异常"));
        else
            sendJson(res, ReplyCode::Internal, QStringLiteral("服务器异常"));
    });

    // Runs twice during install and returns the real handler each time, with registering fixed.
    // Both routes thus check their fields alike and differ just in the call they make.
    auto account = [this](bool registering) {
        return [this, registering](const httplib::Request &req, httplib::Response &res, const std::string &text) {
            Body body(text);
            const QString email = body.text("username", 1000);
            const QString password = body.text("password", 1000);
            // The value is dropped, but the read still checks it: a platform of 21 characters is
            // refused although nothing here uses it.
            body.text("platform", 20, false);
            if (!body.ok())
                return sendJson(res, ReplyCode::BadRequest, body.problem());
            // Accounts gets the plain peer address, not the clientKey form that feedback and
            // search count by.
            const AccountReply reply = registering ? m_accounts.registerUser(email, password, req.remote_addr)
                                                   : m_accounts.login(email, password, req.remote_addr);
            if (reply.code != ReplyCode::Ok)
                return sendJson(res, reply.code, reply.msg);
            sendJson(res, ReplyCode::Ok, {}, reply.token);
        };
    };
    server.postWithBody("/api/register", account(true));
    server.postWithBody("/api/login", account(false));

    // No body: none is read, and no content type is needed.
    server.postWithBody("/api/logout", [this](const httplib::Request &req, httplib::Response &res, const std::string &) {
        // Without a token header this passes an empty string, and logout decides what that means.
        if (!m_accounts.logout(req.get_header_value("token")))
            return sendJson(res, ReplyCode::AccountInvalid, QStringLiteral("账户已失效，请重新登录"));
        sendJson(res, ReplyCode::Ok, {});
    });

    // The signed-in account's address, for a program that has the token but not the name.
    server.postWithBody("/api/account", [this](const httplib::Request &req, httplib::Response &res, const std::string &) {
        const auto name = m_accounts.accountName(req.get_header_value("token"));
        if (!name)
            return sendJson(res, ReplyCode::AccountInvalid, QStringLiteral("账户已失效，请重新登录"));
        sendJson(res, ReplyCode::Ok, {}, *name);
    });

    server.postWithBody("/api/checkUpdate", [this](const httplib::Request &, httplib::Response &res, const std::string &text) {
        Body body(text);
        const QString version = body.text("version", 100);
        body.text("platform", 20, false);
        if (!body.ok())
            return sendJson(res, ReplyCode::BadRequest, body.problem());
        const auto answer = m_updates.check(version);
        // UpToDate is a success with null data, which is how a client tells it from an offer.
        // Newer leaves the switch and has its offer sent below.
        switch (answer.kind) {
        case UpdatePublisher::Answer::UpToDate:
            return sendJson(res, ReplyCode::Ok, {});
        case UpdatePublisher::Answer::BadClientVersion:
            return sendJson(res, ReplyCode::BadRequest, QStringLiteral("版本号格式错误"));
        case UpdatePublisher::Answer::Broken:
            return sendJson(res, ReplyCode::Internal, QStringLiteral("更新信息暂不可用"));
        case UpdatePublisher::Answer::Newer:
            break;
        }
        sendJson(res, ReplyCode::Ok, {},
                 QJsonObject{{QStringLiteral("version"), answer.offer.version},
                             {QStringLiteral("url"), answer.offer.url},
                             {QStringLiteral("md5"), answer.offer.md5}});
    });

    // The package named by the publication, whatever the request asks for.
    server.Get("/update/package", [this](const httplib::Request &, httplib::Response &res) {
        const auto path = m_updates.packagePath();
        // Shared because the content provider runs after this handler has returned; the file
        // closes when the last copy goes. The empty name just fills in for an absent path, which
        // the next test catches before any open.
        auto file = std::make_shared<QFile>(path.value_or(QString()));
        if (!path || !file->open(QIODevice::ReadOnly)) {
            res.status = 404;
            return sendJson(res, 4040, QStringLiteral("没有可用的更新包"));
        }
        const auto size = std::size_t(file->size());
        res.set_header("Content-Disposition", "attachment; filename=\"update.zip\"");
        // Called repeatedly with the offset and length still to send. Seeking every time keeps it
        // right for range requests too, which need not start at 0.
        res.set_content_provider(size, "application/zip", [file](size_t offset, size_t length, httplib::DataSink &sink) {
            if (!file->seek(qint64(offset)))
                return false;
            // Caps the memory used per call: a 600 KiB package goes out as 256, 256 and 88 KiB.
            const QByteArray chunk = file->read(qint64(std::min<size_t>(length, 256 * 1024)));
            // Either a read error or a file now shorter than the size announced. Returning false
            // ends the transfer, where true would ask for the same offset again.
            if (chunk.isEmpty())
                return false;
            sink.write(chunk.constData(), std::size_t(chunk.size()));
            return true;
        });
    });

    server.postWithBody("/api/feedback", [this](const httplib::Request &req, httplib::Response &res, const std::string &text) {
        std::int64_t userId = 0;
        // Checked before the body, so an expired sign-in is reported even when fields are wrong
        // too. A token state that is neither Invalid nor Valid goes on as signed out.
        const auto token = m_accounts.checkToken(req.get_header_value("token"), &userId);
        if (token == Accounts::TokenState::Invalid)
            return sendJson(res, ReplyCode::AccountInvalid, QStringLiteral("账户已失效，请重新登录"));
        Body body(text);
        // The length is checked before trimming, so surrounding blanks count towards the 200. A
        // title of blanks alone passes body.ok() and is caught as empty further down.
        const QString title = body.text("title", 200).trimmed();
        const QString content = body.text("content", 5000).trimmed();
        const QString email = body.text("email", 200, false).trimmed();
        const QString platform = body.text("platform", 20, false);
        if (!body.ok())
            return sendJson(res, ReplyCode::BadRequest, body.problem());
        if (title.isEmpty())
            return sendJson(res, ReplyCode::BadRequest, QStringLiteral("请填写反馈标题"));
        if (content.isEmpty())
            return sendJson(res, ReplyCode::BadRequest, QStringLiteral("请填写反馈内容"));
        // Without a valid token the row is stored with no user, not with the initial 0.
        const std::optional<std::int64_t> user = token == Accounts::TokenState::Valid ? std::optional(userId) : std::nullopt;
        // Each stored row costs disk: a client (or an account) gets a few an hour.
        const bool allowed = user ? m_feedbackPerUser.take(std::to_string(*user)) : m_feedbackPerClient.take(clientKey(req.remote_addr));
        // Reached after the field checks, so a malformed form does not count against the limit. A
        // submission the database then fails to store has already been counted.
        if (!allowed)
            return sendJson(res, ReplyCode::TooManyAttempts, QStringLiteral("反馈提交过于频繁，请稍后再试"));
        if (!m_db.addFeedback(user, title, content, email, platform))
            return sendJson(res, ReplyCode::Internal, QStringLiteral("服务器异常，请稍后重试"));
        sendJson(res, ReplyCode::Ok, {});
    });

    server.postWithBody(kSearchPath, [this](const httplib::Request &req, httplib::Response &res, const std::string &text) {
        std::int64_t userId = 0;
        // Just an invalid token stops a search. The user id is not used afterwards, since the
        // share below goes by address.
        if (m_accounts.checkToken(req.get_header_value("token"), &userId) == Accounts::TokenState::Invalid)
            return sendSearchError(res, ReplyCode::AccountInvalid, QStringLiteral("账户已失效，请重新登录"));
        Body body(text);
        const QString content = body.text("content", 4096);
        body.flag("network");   // the service reaches sites itself: the client's reachability does not matter here
        body.text("platform", 20, false);
        if (!body.ok())
            return sendSearchError(res, ReplyCode::BadRequest, body.problem());

        // Runs on the front's worker thread, which stays taken until the resolver returns.
        const MediaResolver::Outcome outcome = m_resolver.resolve(content, clientKey(req.remote_addr));
        // Ok without an item is treated as a failure too: its zero code is replaced by Internal,
        // so the client does not take it for a success.
        if (outcome.code != ReplyCode::Ok || !outcome.item)
            return sendSearchError(res, outcome.code ? outcome.code : ReplyCode::Internal, outcome.msg, outcome.siteStatus,
                                   outcome.waitedSeconds);
        // The item is wrapped twice: it is filled in place inside a list, and the list's bytes
        // become the data field of the ResultMsg. A reader decodes the outer message first, then
        // data.
        proto::VelkSearchList list;
        MediaResolver::fill(*outcome.item, list.add_data());
        proto::ResultMsg result;
        result.set_code(ReplyCode::Ok);
        result.set_data(list.SerializeAsString());
        sendResult(res, result);
    });
}
