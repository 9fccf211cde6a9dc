/*
 * Sends JSON posts to the service and turns whatever comes back into a ServiceResult. post()
 * builds the address and body, attaches a ReplyWatch that aborts the reply on a time-out or excess
 * size, and suspends until the reply finishes. It then sorts the outcome in a fixed order:
 * transport failure, HTTP status, raw bytes or JSON. The shared instance takes its base URL from a
 * file-wide variable when it is first asked for, so the URL must be set before that.
 */
#include "api/request.h"

#include "app/notifier.h"
#include "app/translations.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

// The verbose request log is for development builds; tests switch it on by rule.
#ifdef QT_DEBUG
Q_LOGGING_CATEGORY(lcRequest, "velk.request")
#else
Q_LOGGING_CATEGORY(lcRequest, "velk.request", QtInfoMsg)
#endif

namespace {
// Read once, when instance() builds the shared object; a later change does not reach that object.
QString g_serviceBaseUrl;

const QString kParseFailed = QStringLiteral("解析响应数据异常");
const QString kHttpFailed = QStringLiteral("HTTP错误");
const QString kUnknown = QStringLiteral("未知异常");

// Watches one reply for the two time-outs QNetworkRequest cannot tell apart: no
// connection within the connect time, or no data within the receive time once the
// request is on the wire; and for the whole request's deadline and the reply's size.
// On expiry it aborts the reply and remembers why.
class ReplyWatch : public QObject
{
public:
    // The reply is the parent, so the watch is deleted with it and needs no owner of its own. All
    // limits are fixed here; later changes to the Request settings do not affect a running reply.
    ReplyWatch(QNetworkReply *reply, int connectMs, int receiveMs, int deadlineMs, qint64 maxBytes)
        : QObject(reply)
        , m_reply(reply)
        , m_receiveMs(receiveMs)
    {
        m_connect.setSingleShot(true);
        m_receive.setSingleShot(true);
        m_deadline.setSingleShot(true);
        connect(&m_connect, &QTimer::timeout, this, [this]() { expire(Request::TransportFailure::ConnectTimeout); });
        connect(&m_receive, &QTimer::timeout, this, [this]() { expire(Request::TransportFailure::ReceiveTimeout); });
        connect(&m_deadline, &QTimer::timeout, this, [this]() { expire(Request::TransportFailure::DeadlineExceeded); });
        // The announced length is refused before anything is read; a reply without one
        // when it passes the cap. Qt keeps the body in memory until it is finished.
        connect(reply, &QNetworkReply::metaDataChanged, this, [this, maxBytes]() {
            // A reply without the header gives an invalid QVariant and passes here; the two checks
            // on received data below then cover it.
            const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > maxBytes)
                expire(Request::TransportFailure::TooLarge);
        });
        connect(reply, &QNetworkReply::downloadProgress, this, [this, maxBytes](qint64 received, qint64) {
            if (received > maxBytes)
                expire(Request::TransportFailure::TooLarge);
        });
        // Progress reports are thinned out; every arrival is not.
        connect(reply, &QNetworkReply::readyRead, this, [this, maxBytes]() {
            if (m_reply->bytesAvailable() > maxBytes)
                expire(Request::TransportFailure::TooLarge);
        });
        // Started once and never restarted, so it also ends a reply that keeps the receive clock
        // alive with a trickle of data.
        m_deadline.start(deadlineMs);
        // Once the request has been written the connection is up; any data restarts the
        // receive clock.
        connect(reply, &QNetworkReply::requestSent, this, &ReplyWatch::onProgress);
        // A finished TLS handshake proves the connection is up, so it ends the connect clock as
        // well.
        connect(reply, &QNetworkReply::encrypted, this, &ReplyWatch::onProgress);
        connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyWatch::onProgress);
        connect(reply, &QNetworkReply::readyRead, this, &ReplyWatch::onProgress);
        // With the timers stopped, none can fire between the end of the reply and its deletion.
        connect(reply, &QNetworkReply::finished, this, [this]() {
            m_connect.stop();
            m_receive.stop();
            m_deadline.stop();
        });
        m_connect.start(connectMs);
    }

    Request::TransportFailure failure() const { return m_failure; }

private:
    // Stopping the connect timer again does no harm, so one handler serves all the signals. With a
    // receive time of 10 s, data arriving every 9 s never trips this clock, while a gap of more
    // than 10 s does.
    void onProgress()
    {
        m_connect.stop();
        m_receive.start(m_receiveMs);
    }

    void expire(Request::TransportFailure kind)
    {
        // The first reason wins. A second limit passed during the abort must not replace it, and a
        // finished reply keeps its own result.
        if (m_failure != Request::TransportFailure::None || m_reply->isFinished())
            return;
        // Stored before abort(), which makes the reply finish and lets post() resume and ask for
        // the reason.
        m_failure = kind;
        m_reply->abort();
    }

    QNetworkReply *m_reply;
    int m_receiveMs;
    QTimer m_connect;
    QTimer m_receive;
    QTimer m_deadline;
    Request::TransportFailure m_failure = Request::TransportFailure::None;
};

// Declared ahead because maskMap and maskValue call each other to reach nested maps and lists.
QVariant maskValue(const QVariant &value);

QVariantMap maskMap(const QVariantMap &map)
{
    QVariantMap out;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // The value is replaced whole, whatever its type, and the fixed number of stars does not
        // give away its length. The key is compared without regard to case, so "Password" is
        // masked too.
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

ServiceResult failure(const QString &text)
{
    ServiceResult r;
    r.error = text;
    return r;
}

// The reply goes when the call ends; the manager may have taken it already.
struct ReplyGuard
{
    // Becomes null when the reply is deleted elsewhere, so the destructor does not touch a dead
    // object. deleteLater is used because the coroutine may be running inside a signal of this
    // very reply, where deleting it at once is not allowed.
    QPointer<QNetworkReply> reply;
    ~ReplyGuard()
    {
        if (reply)
            reply->deleteLater();
    }
};
} // namespace

QString Request::serviceBaseUrl()
{
    return g_serviceBaseUrl;
}

// Has to run before the first call of instance(), which copies the value.
void Request::setServiceBaseUrl(const QString &url)
{
    g_serviceBaseUrl = url;
}

Request *Request::instance()
{
    // Made on first use, so the base URL set by the welcome screen is the one it keeps.
    static Request *s = new Request(g_serviceBaseUrl);
    return s;
}

Request::Request(const QString &baseUrl, QObject *parent)
    : QObject(parent)
    , m_baseUrl(baseUrl)
    , m_nam(new QNetworkAccessManager(this))
{
    // Every status is an answer for the caller to judge; redirects included.
    m_nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

Request::~Request() = default;

// nullopt signs out: later requests carry no token header. Requests already sent keep the one they
// had.
void Request::setUserToken(std::optional<QString> token)
{
    m_userToken = std::move(token);
}

// Applies to requests posted afterwards, as a ReplyWatch copies the times when it is made.
void Request::setTimeouts(int connectMs, int receiveMs)
{
    m_connectTimeoutMs = connectMs;
    m_receiveTimeoutMs = receiveMs;
}

void Request::setLimits(int deadlineMs, qint64 maxReplyBytes)
{
    m_deadlineMs = deadlineMs;
    m_maxReplyBytes = maxReplyBytes;
}

QUrl Request::urlFor(const QString &path) const
{
    if (path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://")))
        return QUrl(path, QUrl::StrictMode);
    QString base = m_baseUrl;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    const QString rest = path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
    return QUrl(base + rest, QUrl::StrictMode);
}

void Request::cancelAll()
{
    // The manager is the parent of its replies, so its children are the requests still around.
    // Some may have finished and just await deletion, hence the test in the loop.
    const QList<QNetworkReply *> replies = m_nam->findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies) {
        if (!reply->isFinished())
            reply->abort();
    }
}

// Masks a copy for the log; the body that is sent is built from the original data.
QString Request::maskedForLog(const std::optional<QVariantMap> &data)
{
    if (!data)
        return QStringLiteral("<no body>");
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(maskMap(*data))).toJson(QJsonDocument::Compact));
}

QCoro::Task<ServiceResult> Request::post(QString path, std::optional<QVariantMap> data, ResponseType responseType,
                                         bool showError)
{
    const QUrl url = urlFor(path);
    // An empty base URL refuses full addresses as well. This exit shows no toast, whatever
    // `showError` says.
    if (m_baseUrl.isEmpty() || !url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        qCDebug(lcRequest) << "请求地址无效 === " << path;
        co_return failure(kUnknown);
    }

    QNetworkRequest request(url);
    // The header follows the token at the moment of each request.
    if (m_userToken)
        request.setRawHeader("token", m_userToken->toUtf8());
    // Without data the post has an empty body and no content type.
    QByteArray body;
    if (data) {
        body = QJsonDocument(QJsonObject::fromVariantMap(*data)).toJson(QJsonDocument::Compact);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }
    // The arguments are evaluated only when the category has debug output on, so the masking costs
    // nothing otherwise.
    qCDebug(lcRequest).noquote() << "请求 === " << path << maskedForLog(data);

    // The Request may be destroyed while the coroutine is suspended. This pointer then turns null,
    // and no member may be used after that.
    QPointer<Request> self(this);
    QNetworkReply *reply = m_nam->post(request, body);
    ReplyGuard guard{reply};
    // Memory stays bounded by the cap: Qt stops reading the socket past this buffer.
    reply->setReadBufferSize(m_maxReplyBytes + 1);
    // The watch trips above the cap, not at it, which is why the read buffer holds one byte more:
    // with a cap of 100, a waiting 101st byte is needed to show the excess.
    auto *watch = new ReplyWatch(reply, m_connectTimeoutMs, m_receiveTimeoutMs, m_deadlineMs, m_maxReplyBytes);
    co_await reply;
    // Deleting the Request also deletes its manager and the replies below it, so both pointers are
    // tested before `reply` or `watch` is used again.
    if (!self || !guard.reply)
        co_return failure(transportErrorText(TransportFailure::Cancelled));

    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // The watch is asked first: after its abort() Qt reports just a cancelled operation, which
    // would hide the time-out or size limit behind it. A 404 carries Qt's error 203 and a status,
    // so it stays None here and is handled as an HTTP error below.
    TransportFailure kind = watch->failure();
    // Errors below 100 are the connection's own (refused, closed, cancelled, TLS...):
    // even with a status line they leave no complete answer.
    if (kind == TransportFailure::None && ((error > QNetworkReply::NoError && error < 100) || !statusAttr.isValid())) {
        switch (error) {
        case QNetworkReply::OperationCanceledError:
            // Reached when something other than the watch aborted the reply, such as cancelAll().
            kind = TransportFailure::Cancelled;
            break;
        case QNetworkReply::TimeoutError:
            kind = TransportFailure::ConnectTimeout;
            break;
        default:
            kind = TransportFailure::Other;
            break;
        }
    }
    if (kind != TransportFailure::None) {
        const QString text = transportErrorText(kind);
        qCDebug(lcRequest).noquote() << "请求失败 === " << path << int(kind) << reply->errorString();
        // `showError` governs transport failures alone; the HTTP branch below shows its toasts
        // regardless.
        if (showError)
            Notifier::instance()->showToast(text);
        co_return failure(text);
    }

    const int status = statusAttr.toInt();
    // Redirects are not followed, so a 302 ends here as an error too.
    if (status != 200 && status != 201) {
        qCDebug(lcRequest).noquote() << "HTTP错误 === " << path << status;
        Notifier::instance()->showToast(QStringLiteral("HTTP错误，状态码为：") + QString::number(status));
        Notifier::instance()->showError(httpErrorText(status));
        co_return failure(kHttpFailed);
    }

    const QByteArray bytes = reply->readAll();
    ServiceResult result;
    // Raw bytes are handed over unparsed; whether they make sense is for the caller to find out.
    if (responseType == ResponseType::Bytes) {
        result.ok = true;
        result.bytes = bytes;
        co_return result;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    // Valid JSON that is not an object, such as "[1]", is refused as well, because the result is a
    // map.
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        qCDebug(lcRequest).noquote() << "解析响应数据异常 === " << path << parseError.errorString();
        co_return failure(kParseFailed);
    }
    result.ok = true;
    result.map = doc.object().toVariantMap();
    // An expired account is still a successful call: `ok` says that the answer was readable, and
    // the caller must look at the code for the service's verdict.
    if (result.code() == 4104)
        qCDebug(lcRequest) << "账户失效";
    co_return result;
}

QString Request::transportErrorText(TransportFailure kind)
{
    switch (kind) {
    case TransportFailure::ConnectTimeout:
        return Translations::tr(QStringLiteral("requestType.connectTimeout"));
    case TransportFailure::SendTimeout:
        return QStringLiteral("网络连接超时，请检查网络设置");
    // A stalled, oversized or overlong reply reads the same to the user; the log line in post()
    // keeps the exact kind.
    case TransportFailure::ReceiveTimeout:
    case TransportFailure::TooLarge:
    case TransportFailure::DeadlineExceeded:
        return QStringLiteral("服务器异常，请稍后重试！");
    case TransportFailure::Cancelled:
        return QStringLiteral("请求已被取消，请重新请求");
    case TransportFailure::None:
    case TransportFailure::Other:
        break;
    }
    return QStringLiteral("网络异常，请稍后重试！");
}

QString Request::httpErrorText(int status)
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
    // An unlisted status is named by its number: 418 gives "请求失败，错误码：418".
    default: return QStringLiteral("请求失败，错误码：") + QString::number(status);
    }
}
