#include "intake/urlparsehelper.h"

#include "app/appconfig.h"
#include "app/baselog.h"
#include "context/corelog.h"
#include "utils/utils.h"

#include <QDebug>
#include <QUrl>

QString urlTypeName(UrlType type)
{
    switch (type) {
    case UrlType::telegram: return QStringLiteral("UrlType.telegram");
    case UrlType::douyin: return QStringLiteral("UrlType.douyin");
    case UrlType::youtube: return QStringLiteral("UrlType.youtube");
    case UrlType::bilibili: return QStringLiteral("UrlType.bilibili");
    case UrlType::pornhub: return QStringLiteral("UrlType.pornhub");
    case UrlType::other: break;
    }
    return QStringLiteral("UrlType.other");
}

UrlSites UrlSites::fromConfig(const AppConfig &c)
{
    return {c.telegramPrefix,  c.douyinDomain,        c.douyinShareDomain, c.youtubeDomain,
            c.bilibiliPrefix, c.bilibiliShortPrefix, c.pornhubDomain};
}

namespace {
// An empty site string would match everything; it matches nothing instead.
bool startsWith(const QString &url, const QString &prefix)
{
    return !prefix.isEmpty() && url.startsWith(prefix);
}
bool contains(const QString &url, const QString &domain)
{
    return !domain.isEmpty() && url.contains(domain);
}

// The link as a browser reads it; nothing without a host, or with user info before the
// host ("https://www.site.example@elsewhere/" goes to elsewhere, and no site shares such links).
std::optional<QUrl> siteUrl(const QString &link)
{
    const QUrl url(link);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return std::nullopt;
    return url;
}

int portOf(const QUrl &url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : url.scheme() == QLatin1String("http") ? 80 : -1);
}

// The link's host is `domain` or lies under it on a label boundary; a domain setting may
// name a port ("host:port"), which must match too.
bool onDomain(const std::optional<QUrl> &url, const QString &domain)
{
    if (!url || domain.isEmpty())
        return false;
    QString name = domain.toLower();
    int port = -1;
    const qsizetype colon = name.lastIndexOf(QLatin1Char(':'));
    if (colon > 0) {
        bool ok = false;
        port = name.mid(colon + 1).toInt(&ok);
        if (!ok)
            return false;
        name = name.left(colon);
    }
    const QString host = url->host();
    if (host != name && !host.endsWith(QLatin1Char('.') + name))
        return false;
    return port < 0 || portOf(*url) == port;
}

// The link has the prefix's scheme, host and port, and its path starts with the prefix's.
bool underPrefix(const std::optional<QUrl> &url, const QString &prefix)
{
    if (!url || prefix.isEmpty())
        return false;
    const QUrl p(prefix);
    if (!p.isValid() || p.host().isEmpty())
        return false;
    return url->scheme() == p.scheme() && url->host() == p.host() && portOf(*url) == portOf(p)
        && url->path().startsWith(p.path());
}
} // namespace

std::optional<UrlModel> UrlParseHelper::parseUrl(const QString &text, const UrlSites &sites)
{
    const auto match = Utils::isUrl(text);
    qCDebug(lcIntake) << "link found on" << (match ? Logging::hostForLog(*match) : QStringLiteral("nothing"));
    if (!match)
        return std::nullopt;
    const QString &url = *match;
    // The two sites the program reads itself are told by the host the link really names,
    // so that a look-alike host never counts as theirs.
    const std::optional<QUrl> parsed = siteUrl(url);
    UrlModel model;
    model.url = url;
    if (startsWith(url, sites.telegramPrefix)) {
        model = {QStringLiteral("telegram"), UrlType::telegram, url};
    } else if (onDomain(parsed, sites.douyinDomain) || onDomain(parsed, sites.douyinShareDomain)) {
        model = {QStringLiteral("douyin"), UrlType::douyin, url};
    } else if (contains(url, sites.youtubeDomain)) {
        model = {QStringLiteral("youtube"), UrlType::youtube, url};
    } else if (underPrefix(parsed, sites.bilibiliPrefix) || underPrefix(parsed, sites.bilibiliShortPrefix)) {
        model = {QStringLiteral("bilibili"), UrlType::bilibili, url};
    } else if (contains(url, sites.pornhubDomain)) {
        model = {QStringLiteral("pornhub"), UrlType::pornhub, url};
    }
    qCDebug(lcIntake) << "platform ===" << model.platform << urlTypeName(model.urlType);
    return model;
}
