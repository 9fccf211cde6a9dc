/*
 * Turns calls on the product's service into JSON posts through the shared client and turns
 * failures into text for the user. Most endpoints go through call(), which awaits the post and
 * lets showFailure raise the toasts before the result is returned. The background requests go to
 * the client directly and so stay silent. Search answers come back as protobuf bytes; the static
 * helpers decode them and word a failure without touching any object state.
 */
#include "api/commonapi.h"

#include "app/notifier.h"

namespace {
const QString kPlatform = QStringLiteral("pc");

// What a site's own error status means to someone who pasted its link.
QString siteStatusMeaning(int status)
{
    // Codes not listed fall into two groups: 503 reads as a server error, 418 as a refused
    // request.
    switch (status) {
    case 401: return QStringLiteral("需要登录");
    case 403: return QStringLiteral("拒绝访问");
    case 404: return QStringLiteral("页面不存在");
    case 410: return QStringLiteral("页面已删除");
    case 429: return QStringLiteral("请求过于频繁");
    default: return status >= 500 ? QStringLiteral("网站服务器出错") : QStringLiteral("请求被拒绝");
    }
}
}

QString CommonApi::resolveServiceUrl(const QString &url) const
{
    return url.startsWith(QLatin1Char('/')) ? m_client.baseUrl() + url : url;
}

// The parameters are taken by value because the coroutine outlives the caller's expression; they
// live in its frame and can be moved on to the client. The result reaches the caller unchanged,
// whether or not a toast was shown.
QCoro::Task<ServiceResult> CommonApi::call(QString path, std::optional<QVariantMap> body, ServiceClient::ResponseType type,
                                           bool showTransportError, std::shared_ptr<CancelToken> cancel)
{
    auto post = m_client.post(std::move(path), std::move(body), type, std::move(cancel));
    ServiceResult result = co_await post;
    showFailure(result, showTransportError);
    co_return result;
}

void CommonApi::showFailure(const ServiceResult &result, bool showTransportError) const
{
    switch (result.failure) {
    case ServiceResult::Failure::Transport:
        if (showTransportError)
            m_notifier.showToast(result.error);
        break;
    // `showTransportError` has no say here: an HTTP status is shown even to callers that keep
    // transport failures to themselves.
    case ServiceResult::Failure::Http:
        m_notifier.showToast(QStringLiteral("HTTP错误，状态码为：") + QString::number(result.httpStatus));
        m_notifier.showError(ServiceClient::httpErrorText(result.httpStatus));
        break;
    // These kinds show nothing, so a caller that wants the user to know must say so itself. With
    // the kinds spelled out and no default, a compiler can warn when a new one is added.
    case ServiceResult::Failure::None:
    case ServiceResult::Failure::BadUrl:
    case ServiceResult::Failure::Parse:
    case ServiceResult::Failure::Abandoned:
        break;
    }
}

QCoro::Task<ServiceResult> CommonApi::checkUpdate(QString version)
{
    const QVariantMap body{{QStringLiteral("version"), version}, {QStringLiteral("platform"), kPlatform}};
    // No toasts: the check runs in the background, at start and again later while the
    // service is out of reach; the status bar tells how it went.
    auto c = m_client.post(QStringLiteral("/api/checkUpdate"), body);
    co_return co_await c;
}

QCoro::Task<ServiceResult> CommonApi::login(QString username, QString password)
{
    const QVariantMap body{{QStringLiteral("username"), username},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("platform"), kPlatform}};
    auto c = call(QStringLiteral("/api/login"), body);
    co_return co_await c;
}

// An HTTP error status still raises its toasts, since the false passed below silences transport
// failures alone.
QCoro::Task<ServiceResult> CommonApi::registerUser(QString username, QString password)
{
    const QVariantMap body{{QStringLiteral("username"), username},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("platform"), kPlatform}};
    // Registration keeps transport failures to itself: the dialog just stays open.
    auto c = call(QStringLiteral("/api/register"), body, ServiceClient::ResponseType::Json, false);
    co_return co_await c;
}

QCoro::Task<ServiceResult> CommonApi::logout()
{
    auto c = call(QStringLiteral("/api/logout"), std::nullopt);
    co_return co_await c;
}

QCoro::Task<ServiceResult> CommonApi::accountName()
{
    // Posted on the client rather than through call(), which would run showFailure.
    auto post = m_client.post(QStringLiteral("/api/account"));
    co_return co_await post;
}

QCoro::Task<ServiceResult> CommonApi::feedback(QString title, QString content, QString email)
{
    const QVariantMap body{{QStringLiteral("title"), title},
                           {QStringLiteral("content"), content},
                           {QStringLiteral("email"), email},
                           {QStringLiteral("platform"), kPlatform}};
    auto c = call(QStringLiteral("/api/feedback"), body);
    co_return co_await c;
}

// Without a token a transport failure is shown as a toast; with one it is left to the caller. The
// token is copied into the call, not moved, because the same argument list also tests it and the
// order of evaluation is not fixed.
QCoro::Task<ServiceResult> CommonApi::searchContent(QString content, bool network, std::shared_ptr<CancelToken> cancel)
{
    // The service expects "platform" present and null for searches.
    const QVariantMap body{{QStringLiteral("content"), content},
                           {QStringLiteral("network"), network},
                           {QStringLiteral("platform"), QVariant::fromValue(nullptr)}};
    // A caller that can call the search off tells every outcome itself.
    auto c = call(QStringLiteral("/api/search"), body, ServiceClient::ResponseType::Bytes, !cancel, cancel);
    co_return co_await c;
}

// Goes from the outside in: first whether the service was reached, then whether its answer could
// be decoded, then the code in it. `message` is therefore not looked at when `reply` failed, and
// may be nullopt then.
QString CommonApi::searchFailureText(const ServiceResult &reply, const std::optional<proto::ResultMsg> &message)
{
    const QString failed = QStringLiteral("解析失败");
    if (!reply.ok) {
        switch (reply.failure) {
        case ServiceResult::Failure::Transport:
            return failed + QStringLiteral("：无法连接解析服务，") + reply.error;
        case ServiceResult::Failure::Http:
            return failed + QStringLiteral("：解析服务出错（") + ServiceClient::httpErrorText(reply.httpStatus) + QStringLiteral("）");
        // A bad address, an unparsable reply or an abandoned call gets the bare text.
        default:
            return failed;
        }
    }
    if (!message)
        return failed + QStringLiteral("：解析服务的回答无法读取");
    // Shared by two codes below, so that both word a silent site alike.
    const QString siteSilent = failed + QStringLiteral("：链接所在的网站无法访问或没有应答，请稍后重试");
    // The service's codes (see velk.proto), told in the program's words.
    switch (message->code()) {
    // Code 0 gets a failure text too: the answer was readable but brought no video.
    case 0:
        return failed + QStringLiteral("：没有找到可下载的视频");
    case 4001:
        return failed + QStringLiteral("：没有找到链接");
    case 4220:
        return failed + QStringLiteral("：该链接指向本机或内网等不允许访问的地址，请换用公网上的链接");
    case 4221:
        // An older service said "time-out" with this code.
        if (QString::fromStdString(message->msg()).contains(QStringLiteral("超时")))
            return siteSilent;
        return failed + QStringLiteral("：不支持该链接，或链接里没有可下载的视频，请换用视频所在页面的链接");
    case 4222:
        // A positive count is named, so 12 gives "12秒内没有应答"; zero or less falls back to the text
        // without a number.
        if (message->waitedseconds() > 0)
            return failed + QStringLiteral("：链接所在的网站%1秒内没有应答，请稍后重试").arg(message->waitedseconds());
        return siteSilent;
    case 4223:
        return failed + QStringLiteral("：找不到链接里的网站（主机名无法解析），请检查链接是否完整、拼写是否正确");
    case 4224:
        return failed + QStringLiteral("：链接所在的服务器拒绝连接，请检查链接里的地址和端口，或稍后重试");
    case 4225:
        // Only a three-digit status is quoted: 404 gives "HTTP 404（页面不存在）", while 0 falls through
        // to the text without a number.
        if (message->sitestatus() >= 100 && message->sitestatus() <= 999)
            return failed + QStringLiteral("：链接所在的网站返回HTTP %1（%2），请在浏览器里确认链接能打开")
                                .arg(message->sitestatus())
                                .arg(siteStatusMeaning(message->sitestatus()));
        return failed + QStringLiteral("：链接所在的网站返回了错误状态，请在浏览器里确认链接能打开");
    case 5030:
        return failed + QStringLiteral("：解析服务繁忙，请稍后重试");
    case 5000:
        return failed + QStringLiteral("：解析服务暂时不可用，请稍后重试");
    // A code unknown here still yields a usable text, so the service can add codes before the
    // program learns them.
    default:
        return failed;
    }
}

std::optional<proto::ResultMsg> CommonApi::decodeResultMsg(const QByteArray &bytes)
{
    proto::ResultMsg msg;
    // Protobuf takes the length as an int, hence the cast.
    if (!msg.ParseFromArray(bytes.constData(), int(bytes.size())))
        return std::nullopt;
    return msg;
}

// Takes std::string, the C++ type protobuf gives to bytes fields, so such a field can be passed
// without conversion.
std::optional<proto::VelkSearchList> CommonApi::decodeSearchList(const std::string &bytes)
{
    proto::VelkSearchList list;
    if (!list.ParseFromString(bytes))
        return std::nullopt;
    return list;
}

// Lets a local failure share the wording of a remote one: the result for 5000, passed to
// searchFailureText with a successful reply, reads as the service being temporarily unavailable.
proto::ResultMsg CommonApi::resultWithCode(int code)
{
    proto::ResultMsg msg;
    msg.set_code(code);
    return msg;
}
