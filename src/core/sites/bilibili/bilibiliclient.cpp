/*
 * Sends GET requests through one shared session and follows redirects itself, so that the Cookie
 * header can be allowed or held back anew on each hop. The constructor works out the cookie's
 * scope once from the origin's host, and cookieAllowed() compares a hop's host with it. The two QR
 * calls are built on get(): they add a path to the passport host, read the "data" object of the
 * JSON answer and pass a failed reply's error on. Failures come back as ok = false with an error
 * text.
 */
#include "sites/bilibili/bilibiliclient.h"

#include "app/baselog.h"
#include "context/corelog.h"
#include "net/session.h"
#include "sites/bilibili/bilibilicookie.h"

#include <QDebug>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkCookie>
#include <QNetworkCookieJar>

namespace {
// A body that does not parse or holds no object gives an empty map, so the callers' chained
// lookups end in empty values that their own checks catch.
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
        else if (name.compare("location", Qt::CaseInsensitive) == 0)   // its query may sign someone in
            lines << QStringLiteral("location: ") + Logging::linkForLog(QString::fromUtf8(value));
        else
            lines << QString::fromUtf8(name) + QStringLiteral(": ") + QString::fromUtf8(value);
    }
    return lines.join(QStringLiteral("; "));
}
} // namespace

namespace {
// QNetworkCookieJar knows the public suffixes: it refuses a cookie set for one.
class SuffixProbe : public QNetworkCookieJar
{
public:
    bool isPublicSuffix(const QString &domain) const
    {
        // validateCookie() refuses a cookie whose domain is a public suffix or does not cover the
        // URL's host. The host is made one label below the domain, so the domain fits and the
        // suffix rule decides: for "co.uk" the cookie ".co.uk" is tried on the host "x.co.uk".
        QNetworkCookie cookie;
        cookie.setDomain(QLatin1Char('.') + domain);
        QUrl below;
        below.setScheme(QStringLiteral("https"));
        below.setHost(QStringLiteral("x.") + domain);
        return !validateCookie(cookie, below);
    }
};
} // namespace

BilibiliClient::CookieScope BilibiliClient::cookieScopeOf(const QString &host,
                                                          const std::function<bool(const QString &)> &isPublicSuffix)
{
    const QString h = host.toLower();
    if (h.isEmpty() || !QHostAddress(h).isNull())
        return {h, true};
    // Without the list Qt takes only single labels for suffixes: "com.cn" would then be
    // one site. A suffix the list must know tells whether it is there.
    if (!isPublicSuffix(QStringLiteral("com.cn")) || !isPublicSuffix(QStringLiteral("co.uk")))
        return {h, true};
    const QStringList labels = h.split(QLatin1Char('.'));
    for (qsizetype n = 2; n <= labels.size(); ++n) {
        const QString candidate = labels.mid(labels.size() - n).join(QLatin1Char('.'));
        const QString suffix = labels.mid(labels.size() - n + 1).join(QLatin1Char('.'));
        if (isPublicSuffix(candidate))
            continue;
        // The first name below a listed suffix; one below a suffix the list does not know
        // (".test", a new top-level name) is no certain site of its own.
        if (isPublicSuffix(suffix))
            return {candidate, false};
        break;
    }
    // A single label such as "localhost" never enters the loop and ends here too.
    return {h, true};
}

BilibiliClient::BilibiliClient(QString origin, QString passportHost)
    : m_session(std::make_shared<Net::Session>())
    , m_origin(std::move(origin))
    , m_passportHost(std::move(passportHost))
{
    const SuffixProbe probe;
    const CookieScope scope =
        cookieScopeOf(QUrl(m_origin).host(), [&probe](const QString &domain) { return probe.isPublicSuffix(domain); });
    m_cookieDomain = scope.domain;
    m_cookieHostOnly = scope.hostOnly;
}

bool BilibiliClient::cookieAllowed(const QString &host) const
{
    const QString h = host.toLower();
    if (m_cookieDomain.isEmpty())
        return false;
    return h == m_cookieDomain || (!m_cookieHostOnly && h.endsWith(QLatin1Char('.') + m_cookieDomain));
}

QCoro::Task<BilibiliClient::Reply> BilibiliClient::get(QUrl url, QVariantMap headers) const
{
    // The frame keeps the session alive while the request runs.
    const std::shared_ptr<Net::Session> session = m_session;
    Reply out;
    // Hop 0 is the first request, so kMaxRedirects redirects can be followed with one request more
    // than that. If the last answer redirects too, the loop runs out into the error at the end.
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
            out.error = QStringLiteral("not a web address: ") + url.toString(QUrl::RemoveQuery);
            co_return out;
        }
        // Redirects are followed here, one by one, so the cookie rule can be kept.
        Net::Request request(url);
        request.redirects = Net::Redirects::Manual;
        request.deadlineMs = m_deadlineMs;
        // The headers are set anew on each hop. The cookie is left out for this hop alone, so it
        // goes along again if a later hop returns to the site.
        for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
            if (it.key() == QLatin1String("Cookie") && !cookieAllowed(url.host()))
                continue;
            if (!request.setHeader(it.key().toUtf8(), it.value().toString().toUtf8())) {
                out.error = QStringLiteral("header refused: ") + it.key();
                co_return out;
            }
        }
        auto sink = std::make_shared<Net::MemorySink>(kMaxBodyBytes);
        auto fetch = session->fetch(request, sink);   // named: GCC 12 can lose a temporary's value
        const Net::Result result = co_await fetch;
        out.status = result.status;
        out.finalUrl = url;
        out.headers = result.headers;
        // Cookies of an earlier hop are dropped: the reply carries those of its last answer.
        out.setCookies.clear();
        for (const QByteArray &one : result.setCookies)
            if (!one.trimmed().isEmpty())
                out.setCookies << QString::fromUtf8(one.trimmed());
        // The query is cut from the logged address because a poll carries the QR key there.
        qCDebug(lcBilibili).noquote() << "bilibili response ===" << out.status << url.toString(QUrl::RemoveQuery) << headersForLog(out.headers);
        const QByteArray location = result.header("location");
        if (out.status >= 300 && out.status < 400 && !location.isEmpty()) {
            const QUrl next = url.resolved(QUrl(QString::fromUtf8(location)));
            // Going from http up to https is allowed; the way down is refused before anything is
            // sent to the new address.
            if (url.scheme() == QLatin1String("https") && next.scheme() != QLatin1String("https")) {
                out.error = QStringLiteral("redirect leaves https");
                co_return out;
            }
            url = next;
            continue;
        }
        // A 3xx without a Location ends here as an error too. When the transport gives no text,
        // the status is named instead.
        if (!result.ok() || out.status < 200 || out.status >= 300) {
            out.error = result.errorText.isEmpty() ? QStringLiteral("status ") + QString::number(out.status) : result.errorText;
            co_return out;
        }
        out.body = sink->takeBody();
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
    // The key is percent-encoded so that a character such as "&" in it cannot change the query.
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
        // toInt() leaves 0 when it fails, which a caller could take for a real code, so -1 is put
        // back.
        out.code = -1;
        out.error = QStringLiteral("answer without data.code");
        co_return out;
    }
    // ok says that a code arrived, not which one: the caller must still look at it before using
    // the cookies.
    out.setCookies = reply.setCookies;
    out.ok = true;
    co_return out;
}
