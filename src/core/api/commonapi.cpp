#include "api/commonapi.h"

namespace {
const QString kPlatform = QStringLiteral("pc");
}

QString CommonApi::resolveServiceUrl(const QString &url)
{
    return url.startsWith(QLatin1Char('/')) ? Request::serviceBaseUrl() + url : url;
}

QCoro::Task<ServiceResult> CommonApi::checkUpdate(QString version)
{
    const QVariantMap body{{QStringLiteral("version"), version}, {QStringLiteral("platform"), kPlatform}};
    auto call = Request::instance()->post(QStringLiteral("/api/checkUpdate"), body);
    co_return co_await call;
}

QCoro::Task<ServiceResult> CommonApi::login(QString username, QString password)
{
    const QVariantMap body{{QStringLiteral("username"), username},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("platform"), kPlatform}};
    auto call = Request::instance()->post(QStringLiteral("/api/login"), body);
    co_return co_await call;
}

QCoro::Task<ServiceResult> CommonApi::registerUser(QString username, QString password)
{
    const QVariantMap body{{QStringLiteral("username"), username},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("platform"), kPlatform}};
    // Registration keeps transport failures to itself: the dialog just stays open.
    auto call = Request::instance()->post(QStringLiteral("/api/register"), body, Request::ResponseType::Json,
                                                 false);
    co_return co_await call;
}

QCoro::Task<ServiceResult> CommonApi::logout()
{
    auto call = Request::instance()->post(QStringLiteral("/api/logout"));
    co_return co_await call;
}

QCoro::Task<ServiceResult> CommonApi::feedback(QString title, QString content, QString email)
{
    const QVariantMap body{{QStringLiteral("title"), title},
                           {QStringLiteral("content"), content},
                           {QStringLiteral("email"), email},
                           {QStringLiteral("platform"), kPlatform}};
    auto call = Request::instance()->post(QStringLiteral("/api/feedback"), body);
    co_return co_await call;
}

QCoro::Task<ServiceResult> CommonApi::searchContent(QString content, bool network)
{
    // The service expects "platform" present and null for searches.
    const QVariantMap body{{QStringLiteral("content"), content},
                           {QStringLiteral("network"), network},
                           {QStringLiteral("platform"), QVariant::fromValue(nullptr)}};
    auto call = Request::instance()->post(QStringLiteral("/api/search"), body, Request::ResponseType::Bytes);
    co_return co_await call;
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
