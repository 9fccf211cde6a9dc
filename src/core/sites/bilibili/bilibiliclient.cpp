#include "sites/bilibili/bilibiliclient.h"

#include "sites/bilibili/bilibilicookie.h"

#include <QCoroNetworkReply>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

namespace {
// The reply goes when the call ends, whatever happened to it.
struct ReplyGuard
{
    QPointer<QNetworkReply> reply;
    ~ReplyGuard()
    {
        if (reply)
            reply->deleteLater();
    }
};

QVariantMap jsonObject(const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    return doc.isObject() ? doc.object().toVariantMap() : QVariantMap();
}

// Response headers for the log: a cookie's name, never its value.
QString headersForLog(const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QStringList lines;
    for (const auto &[name, value] : headers) {
        if (name.compare("set-cookie", Qt::CaseInsensitive) == 0)
            lines << QStringLiteral("set-cookie: ") + BilibiliCookie::setCookieNames({QString::fromUtf8(value)}).join(QLatin1Char(','));
        else
            lines << QString::fromUtf8(name) + QStringLiteral(": ") + QString::fromUtf8(value);
    }
    return lines.join(QStringLiteral("; "));
}
} // namespace

BilibiliClient::BilibiliClient(QString origin, QString passportHost)
    : m_nam(std::make_shared<QNetworkAccessManager>())
    , m_origin(std::move(origin))
    , m_passportHost(std::move(passportHost))
{
    // Redirects are followed here, one by one, so the cookie rule can be kept.
    m_nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

bool BilibiliClient::cookieAllowed(const QString &firstHost, const QString &host) const
{
    if (host.compare(firstHost, Qt::CaseInsensitive) == 0)
        return true;
    QString domain = QUrl(m_origin).host().toLower();
    if (domain.startsWith(QLatin1String("www.")))
        domain = domain.mid(4);
    const QString h = host.toLower();
    return !domain.isEmpty() && (h == domain || h.endsWith(QLatin1Char('.') + domain));
}

QCoro::Task<BilibiliClient::Reply> BilibiliClient::get(QUrl url, QVariantMap headers) const
{
    // The frame keeps the manager alive while the request runs.
    const std::shared_ptr<QNetworkAccessManager> nam = m_nam;
    const QString firstHost = url.host();
    Reply out;
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
            out.error = QStringLiteral("not a web address: ") + url.toString(QUrl::RemoveQuery);
            co_return out;
        }
        QNetworkRequest request(url);
        for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
            if (it.key() == QLatin1String("Cookie") && !cookieAllowed(firstHost, url.host()))
                continue;
            request.setRawHeader(it.key().toUtf8(), it.value().toString().toUtf8());
        }
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        QNetworkReply *reply = nam->get(request);
        ReplyGuard guard{reply};
        reply->setReadBufferSize(kMaxBodyBytes + 1);
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
            if (received > kMaxBodyBytes)
                reply->abort();
        });
        deadline.start(m_deadlineMs);
        co_await reply;
        if (!guard.reply) {
            out.error = QStringLiteral("request gone");
            co_return out;
        }
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.headers.clear();
        out.setCookies.clear();
        for (const auto &[name, value] : reply->rawHeaderPairs()) {
            // Qt joins repeated Set-Cookie headers with line breaks.
            if (name.compare("set-cookie", Qt::CaseInsensitive) == 0) {
                for (const QByteArray &one : value.split('\n')) {
                    if (!one.trimmed().isEmpty()) {
                        out.headers.append({name, one});
                        out.setCookies << QString::fromUtf8(one.trimmed());
                    }
                }
            } else {
                out.headers.append({name, value});
            }
        }
        qDebug().noquote() << "bilibili response ===" << out.status << url.toString(QUrl::RemoveQuery) << headersForLog(out.headers);
        const QVariant target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
        if (out.status >= 300 && out.status < 400 && target.isValid()) {
            const QUrl next = url.resolved(target.toUrl());
            if (url.scheme() == QLatin1String("https") && next.scheme() != QLatin1String("https")) {
                out.error = QStringLiteral("redirect leaves https");
                co_return out;
            }
            url = next;
            continue;
        }
        if (reply->error() != QNetworkReply::NoError || out.status < 200 || out.status >= 300) {
            out.error = deadline.isActive() ? reply->errorString() : QStringLiteral("no answer in time or too large");
            co_return out;
        }
        out.body = reply->readAll();
        out.ok = true;
        co_return out;
    }
    out.error = QStringLiteral("too many redirects");
    co_return out;
}

QCoro::Task<BilibiliClient::QrCode> BilibiliClient::generateQrCode(QVariantMap headers) const
{
    QrCode out;
    const Reply reply = co_await get(
        QUrl(m_passportHost + QStringLiteral("/x/passport-login/web/qrcode/generate?source=main-fe-header")), headers);
    if (!reply.ok) {
        out.error = reply.error;
        co_return out;
    }
    const QVariantMap data = jsonObject(reply.body).value(QStringLiteral("data")).toMap();
    out.url = data.value(QStringLiteral("url")).toString();
    out.key = data.value(QStringLiteral("qrcode_key")).toString();
    out.ok = !out.url.isEmpty() && !out.key.isEmpty();
    if (!out.ok)
        out.error = QStringLiteral("answer without url or qrcode_key");
    co_return out;
}

QCoro::Task<BilibiliClient::Poll> BilibiliClient::pollQrCode(QString key, QVariantMap headers) const
{
    Poll out;
    const QString query = QStringLiteral("/x/passport-login/web/qrcode/poll?qrcode_key=")
                        + QString::fromLatin1(QUrl::toPercentEncoding(key)) + QStringLiteral("&source=main-fe-header");
    const Reply reply = co_await get(QUrl(m_passportHost + query), headers);
    if (!reply.ok) {
        out.error = reply.error;
        co_return out;
    }
    const QVariant code = jsonObject(reply.body).value(QStringLiteral("data")).toMap().value(QStringLiteral("code"));
    bool isInt = false;
    out.code = code.toInt(&isInt);
    if (!code.isValid() || !isInt) {
        out.code = -1;
        out.error = QStringLiteral("answer without data.code");
        co_return out;
    }
    out.setCookies = reply.setCookies;
    out.ok = true;
    co_return out;
}
