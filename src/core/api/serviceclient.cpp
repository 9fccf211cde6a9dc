/*
 * Sends POST requests to the service and turns the outcome into a ServiceResult. post() checks the
 * address, builds the request, waits for the session's fetch and then judges the reply in a fixed
 * order: transport error, HTTP status, body. The user token, the time-outs and the limits are read
 * while the request is built, so a setter called later does not touch a request already under way.
 * The cancel token is shared by the requests in flight until cancelAll() swaps it.
 */
#include "api/serviceclient.h"

#include "app/translations.h"
#include "context/corelog.h"

#include "net/canceltoken.h"
#include "net/session.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QPointer>

namespace {
const QString kParseFailed = QStringLiteral("解析响应数据异常");
const QString kHttpFailed = QStringLiteral("HTTP错误");
const QString kUnknown = QStringLiteral("未知异常");

// Declared ahead because maskMap() and maskValue() call each other.
QVariant maskValue(const QVariant &value);

// Works on a copy and goes down through nested maps and lists: {"user":{"Password":"x"}} becomes
// {"user":{"Password":"******"}}. A matching key has its value replaced whole, whatever its type.
QVariantMap maskMap(const QVariantMap &map)
{
    QVariantMap out;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it.key().compare(QLatin1String("password"), Qt::CaseInsensitive) == 0)
            out.insert(it.key(), QStringLiteral("******"));
        else
            out.insert(it.key(), maskValue(it.value()));
    }
    return out;
}

QVariant maskValue(const QVariant &value)
{
    if (value.typeId() == QMetaType::QVariantMap)
        return maskMap(value.toMap());
    if (value.typeId() == QMetaType::QVariantList) {
        QVariantList list;
        const QVariantList in = value.toList();
        for (const QVariant &v : in)
            list << maskValue(v);
        return list;
    }
    return value;
}

// `ok` keeps its default of false, which is what marks the result as failed. Only an HTTP failure
// passes a status; the others leave 0.
ServiceResult failure(ServiceResult::Failure kind, const QString &text, int status = 0)
{
    ServiceResult r;
    r.failure = kind;
    r.error = text;
    r.httpStatus = status;
    return r;
}

} // namespace

ServiceClient::ServiceClient(const QString &baseUrl, QObject *parent)
    : QObject(parent)
    , m_baseUrl(baseUrl)
    , m_session(std::make_unique<Net::Session>())
    , m_cancel(std::make_shared<CancelToken>())
{
}

// Defined here, where Net::Session is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
ServiceClient::~ServiceClient() = default;

void ServiceClient::setUserToken(std::optional<QString> token)
{
    m_userToken = std::move(token);
}

void ServiceClient::setTimeouts(int connectMs, int receiveMs)
{
    m_connectTimeoutMs = connectMs;
    m_receiveTimeoutMs = receiveMs;
}

void ServiceClient::setLimits(int deadlineMs, qint64 maxReplyBytes)
{
    m_deadlineMs = deadlineMs;
    m_maxReplyBytes = maxReplyBytes;
}

QUrl ServiceClient::urlFor(const QString &path) const
{
    if (path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://")))
        return QUrl(path, QUrl::StrictMode);
    QString base = m_baseUrl;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    const QString rest = path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
    return QUrl(base + rest, QUrl::StrictMode);
}

void ServiceClient::cancelAll()
{
    // Every request in flight holds this token; later ones get a fresh one.
    std::shared_ptr<CancelToken> token = std::exchange(m_cancel, std::make_shared<CancelToken>());
    // Cancelling comes after the swap, so a request started in reaction to it takes the fresh
    // token and is not called off too. The local pointer keeps the old token alive meanwhile.
    token->cancel();
}

QString ServiceClient::maskedForLog(const std::optional<QVariantMap> &data)
{
    if (!data)
        return QStringLiteral("<no body>");
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(maskMap(*data))).toJson(QJsonDocument::Compact));
}

// A coroutine, so the parameters are taken by value: a reference could dangle once the call is
// suspended and its caller has moved on.
QCoro::Task<ServiceResult> ServiceClient::post(QString path, std::optional<QVariantMap> data, ResponseType responseType,
                                         std::shared_ptr<CancelToken> cancel)
{
    const QUrl url = urlFor(path);
    if (m_baseUrl.isEmpty() || !url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        qCDebug(lcRequest) << "请求地址无效 === " << path;
        co_return failure(ServiceResult::Failure::BadUrl, kUnknown);
    }

    Net::Request request(url, Net::Method::Post);
    // Every status is an answer for the caller to judge; redirects included.
    request.redirects = Net::Redirects::Manual;
    request.connectTimeoutMs = m_connectTimeoutMs;
    request.receiveTimeoutMs = m_receiveTimeoutMs;
    // The receive clock restarts with every byte: the deadline and the cap bound a reply
    // that grows or lasts without end.
    request.deadlineMs = m_deadlineMs;
    // The header follows the token at the moment of each request.
    if (m_userToken)
        request.setHeader("token", m_userToken->toUtf8());
    if (data) {
        request.body = QJsonDocument(QJsonObject::fromVariantMap(*data)).toJson(QJsonDocument::Compact);
        request.setHeader("Content-Type", "application/json");
    }
    qCDebug(lcRequest).noquote() << "请求 === " << path << maskedForLog(data);

    // The client may be destroyed during the wait. This pointer then turns null, while the sink
    // and the token live on through their shared pointers.
    QPointer<ServiceClient> self(this);
    auto sink = std::make_shared<Net::MemorySink>(m_maxReplyBytes);
    // Called off by cancelAll() or by the caller, whichever comes first.
    auto token = m_cancel;
    if (cancel) {
        // A token of its own for this request: cancelling the caller's token must not reach the
        // client's shared one and with it the other requests.
        token = std::make_shared<CancelToken>();
        // A connection hears only signals emitted after it is made, so a cancellation that has
        // already happened is passed on by hand.
        if (cancel->isCancelled() || m_cancel->isCancelled())
            token->cancel();
        connect(cancel.get(), &CancelToken::cancelled, token.get(), &CancelToken::cancel);
        connect(m_cancel.get(), &CancelToken::cancelled, token.get(), &CancelToken::cancel);
    }
    auto fetch = m_session->fetch(std::move(request), sink, token);
    const Net::Result reply = co_await fetch;
    // No member may be touched after the wait until this test has passed. The failure is built
    // from locals and static functions alone.
    if (!self)
        co_return failure(ServiceResult::Failure::Abandoned, transportErrorText(TransportFailure::Cancelled));

    TransportFailure kind = TransportFailure::None;
    switch (reply.error) {
    // These three do not count as transport failures; the status and the body below decide what
    // becomes of the reply.
    case Net::Error::None:
    case Net::Error::Status:
    case Net::Error::ShortBody:
        break;
    case Net::Error::Cancelled:
        kind = TransportFailure::Cancelled;
        break;
    case Net::Error::ConnectTimeout:
        kind = TransportFailure::ConnectTimeout;
        break;
    case Net::Error::ReceiveTimeout:
        kind = TransportFailure::ReceiveTimeout;
        break;
    case Net::Error::Deadline:
        kind = TransportFailure::DeadlineExceeded;
        break;
    case Net::Error::TooLarge:
        kind = TransportFailure::TooLarge;
        break;
    case Net::Error::Network:
        // Qt's own code splits a network error further: a cancelled operation reads as cancelled,
        // a time-out as a connect time-out, and the rest as Other.
        kind = reply.networkError == QNetworkReply::OperationCanceledError ? TransportFailure::Cancelled
             : reply.networkError == QNetworkReply::TimeoutError           ? TransportFailure::ConnectTimeout
                                                                            : TransportFailure::Other;
        break;
    // Listed by name instead of a default, so that the compiler can warn when a new error has no
    // case here.
    case Net::Error::Stalled:
    case Net::Error::Sink:
    case Net::Error::NoResponse:
    case Net::Error::NotWeb:
    case Net::Error::LocalHost:
        kind = TransportFailure::Other;
        break;
    }
    if (kind != TransportFailure::None) {
        const QString text = transportErrorText(kind);
        qCInfo(lcRequest).noquote() << "请求失败 === " << path << int(kind) << reply.errorText;
        co_return failure(ServiceResult::Failure::Transport, text);
    }

    const int status = reply.status;
    // Any other status ends here, also a 204 or a 302, which is not followed. The number travels
    // in httpStatus.
    if (status != 200 && status != 201) {
        qCInfo(lcRequest).noquote() << "HTTP错误 === " << path << status;
        co_return failure(ServiceResult::Failure::Http, kHttpFailed, status);
    }

    const QByteArray bytes = sink->takeBody();
    ServiceResult result;
    if (responseType == ResponseType::Bytes) {
        result.ok = true;
        result.bytes = bytes;
        co_return result;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    // An array such as [1] is valid JSON but still fails here, because callers read the reply as a
    // map. An empty body fails as a parse error.
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        qCInfo(lcRequest).noquote() << "解析响应数据异常 === " << path << parseError.errorString();
        co_return failure(ServiceResult::Failure::Parse, kParseFailed);
    }
    result.ok = true;
    result.map = doc.object().toVariantMap();
    // The result stays ok: that says an envelope arrived, not that the service agreed. Callers
    // must look at code(), which is 0 when the key is missing.
    if (result.code() == 4104)
        qCInfo(lcRequest) << "账户失效";
    co_return result;
}

QString ServiceClient::transportErrorText(TransportFailure kind)
{
    switch (kind) {
    case TransportFailure::ConnectTimeout:
        return Translations::tr(QStringLiteral("requestType.connectTimeout"));
    case TransportFailure::SendTimeout:
        return QStringLiteral("网络连接超时，请检查网络设置");
    case TransportFailure::ReceiveTimeout:
    case TransportFailure::TooLarge:
    case TransportFailure::DeadlineExceeded:
        return QStringLiteral("服务器异常，请稍后重试！");
    case TransportFailure::Cancelled:
        return QStringLiteral("请求已被取消，请重新请求");
    // Both leave the switch for the general text at the end, so no kind comes back without a text.
    case TransportFailure::None:
    case TransportFailure::Other:
        break;
    }
    return QStringLiteral("网络异常，请稍后重试！");
}

// An unlisted status shows its number, so 418 ends in "418". post() does not call this; it gives
// one fixed text and leaves the status to the caller.
QString ServiceClient::httpErrorText(int status)
{
    switch (status) {
    case 400: return QStringLiteral("请求语法错误");
    case 401: return QStringLiteral("未授权，请登录");
    case 403: return QStringLiteral("拒绝访问");
    case 404: return QStringLiteral("请求出错");
    case 408: return QStringLiteral("请求超时");
    case 500: return QStringLiteral("服务器异常");
    case 501: return QStringLiteral("服务未实现");
    case 502: return QStringLiteral("网关错误");
    case 503: return QStringLiteral("服务不可用");
    case 504: return QStringLiteral("网关超时");
    case 505: return QStringLiteral("HTTP版本不受支持");
    default: return QStringLiteral("请求失败，错误码：") + QString::number(status);
    }
}
