#include "api/commonapi.h"

#include "app/notifier.h"

namespace {
const QString kPlatform = QStringLiteral("pc");
}

QString CommonApi::resolveServiceUrl(const QString &url) const
{
    return url.startsWith(QLatin1Char('/')) ? m_client.baseUrl() + url : url;
}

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
    case ServiceResult::Failure::Http:
        m_notifier.showToast(QStringLiteral("HTTP错误，状态码为：") + QString::number(result.httpStatus));
        m_notifier.showError(ServiceClient::httpErrorText(result.httpStatus));
        break;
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
    auto c = call(QStringLiteral("/api/checkUpdate"), body);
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

std::optional<proto::ResultMsg> CommonApi::decodeResultMsg(const QByteArray &bytes)
{
    proto::ResultMsg msg;
    if (!msg.ParseFromArray(bytes.constData(), int(bytes.size())))
        return std::nullopt;
    return msg;
}

std::optional<proto::VelkSearchList> CommonApi::decodeSearchList(const std::string &bytes)
{
    proto::VelkSearchList list;
    if (!list.ParseFromString(bytes))
        return std::nullopt;
    return list;
}

proto::ResultMsg CommonApi::resultWithCode(int code)
{
    proto::ResultMsg msg;
    msg.set_code(code);
    return msg;
}
