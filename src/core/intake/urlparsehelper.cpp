#include "intake/urlparsehelper.h"

#include "app/appconfig.h"
#include "utils/utils.h"

#include <QDebug>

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
    return {c.telegramPrefix, c.douyinDomain, c.youtubeDomain, c.bilibiliPrefix, c.bilibiliShortPrefix, c.pornhubDomain};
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
} // namespace

std::optional<UrlModel> UrlParseHelper::parseUrl(const QString &text, const UrlSites &sites)
{
    const auto match = Utils::isUrl(text);
    qDebug() << "match === " << (match ? *match : QStringLiteral("null"));
    if (!match)
        return std::nullopt;
    const QString &url = *match;
    UrlModel model;
    model.url = url;
    if (startsWith(url, sites.telegramPrefix)) {
        model = {QStringLiteral("telegram"), UrlType::telegram, url};
    } else if (contains(url, sites.douyinDomain)) {
        model = {QStringLiteral("douyin"), UrlType::douyin, url};
    } else if (contains(url, sites.youtubeDomain)) {
        model = {QStringLiteral("youtube"), UrlType::youtube, url};
    } else if (startsWith(url, sites.bilibiliPrefix) || startsWith(url, sites.bilibiliShortPrefix)) {
        model = {QStringLiteral("bilibili"), UrlType::bilibili, url};
    } else if (contains(url, sites.pornhubDomain)) {
        model = {QStringLiteral("pornhub"), UrlType::pornhub, url};
    }
    qDebug() << "url === " << url << " platform === " << model.platform << urlTypeName(model.urlType);
    return model;
}
