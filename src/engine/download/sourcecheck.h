#pragma once

#include "download/enginesettings.h"
#include "net/http.h"

#include <QString>
#include <QStringList>
#include <QUrl>

// Which media links a task may fetch at all: web links only, and (unless the installation
// allows it) none on this machine or the local network, so a page's answer cannot make
// the program call local services. Judged here by the link as written; a host name is
// judged again by the addresses it resolves to when it is fetched (Net::Request). The
// configured service's own origin (`trustedOrigin`) is exempt, exactly that origin.
namespace SourceCheck {

enum class Verdict { Ok, NotWeb, LocalHost };

inline Verdict judge(const QStringList &urls, bool allowLocalHosts, const QUrl &trustedOrigin = {})
{
    for (const QString &text : urls) {
        const QUrl url(text, QUrl::StrictMode);
        if (!Net::isWebUrl(url))
            return Verdict::NotWeb;
        if (!allowLocalHosts && !Net::isTrustedOrigin(url, trustedOrigin) && Net::hasLocalHostLiteral(url))
            return Verdict::LocalHost;
    }
    return Verdict::Ok;
}

inline Verdict judge(const QStringList &urls, const EngineSettings &engine)
{
    return judge(urls, engine.allowLocalMediaHosts, engine.trustedOrigin);
}

// The stored source form: "video|||audio" for two streams.
inline QStringList urlsOfSource(const QString &source)
{
    return source.split(QStringLiteral("|||"));
}

inline QString text(Verdict verdict)
{
    switch (verdict) {
    case Verdict::NotWeb:
        return QStringLiteral("只能下载 http 或 https 链接，这个下载地址不是网络地址，未下载。请换一个链接再试");
    case Verdict::LocalHost:
        return QStringLiteral("下载地址指向本机或局域网，已拒绝。确需下载，请在 velk.ini 中设置 allowLocalMediaHosts=true");
    case Verdict::Ok:
        break;
    }
    return {};
}

} // namespace SourceCheck
