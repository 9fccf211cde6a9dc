#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>

namespace Net {
class Session;
}

// GETs to Bilibili's site and passport service. Redirects are followed (short links lead
// to the video page); the sign-in cookie goes only to hosts of the site's own domain,
// whatever host was asked first or a redirect names. Copies share one manager, which
// lives as long as the last copy (a poll answer may outlive the page that asked).
class BilibiliClient
{
public:
    struct Reply
    {
        bool ok = false;     // a 2xx answer, read whole
        int status = 0;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;   // as received, Set-Cookie one per value
        QStringList setCookies;                         // every Set-Cookie value, in order
        QString error;                                  // for the log
        QUrl finalUrl;                                  // where the redirects ended
    };
    struct QrCode
    {
        bool ok = false;
        QString url;   // the text of the QR code
        QString key;
        QString error;
    };
    struct Poll
    {
        bool ok = false;   // an answer with a "code"
        int code = -1;
        QStringList setCookies;
        QString error;
    };

    // `origin`: the site's origin (the hosts of its registrable domain receive the cookie);
    // `passportHost`: scheme and host of the passport service.
    BilibiliClient(QString origin, QString passportHost);

    void setDeadlineMs(int ms) { m_deadlineMs = ms; }
    static constexpr qint64 kMaxBodyBytes = 16 << 20;
    static constexpr int kMaxRedirects = 10;

    QCoro::Task<Reply> get(QUrl url, QVariantMap headers) const;
    QCoro::Task<QrCode> generateQrCode(QVariantMap headers) const;
    QCoro::Task<Poll> pollQrCode(QString key, QVariantMap headers) const;

    // Whether a request to `host` may carry the sign-in cookie.
    bool cookieAllowed(const QString &host) const;

    // Who gets the cookie: the registrable domain of `host` and the hosts under it, or, when
    // that domain is not certain (an address, a host that is itself a public suffix or lies
    // under a suffix the list does not know, no list at all), `host` alone.
    struct CookieScope
    {
        QString domain;
        bool hostOnly = true;
    };
    static CookieScope cookieScopeOf(const QString &host, const std::function<bool(const QString &)> &isPublicSuffix);
    QString cookieDomain() const { return m_cookieDomain; }

private:
    std::shared_ptr<Net::Session> m_session;
    QString m_origin;
    QString m_passportHost;
    QString m_cookieDomain;
    bool m_cookieHostOnly = true;
    int m_deadlineMs = 30000;
};
