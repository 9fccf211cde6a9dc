#pragma once

#include <QMetaType>
#include <QString>
#include <optional>

struct AppConfig;

enum class UrlType { telegram, douyin, youtube, bilibili, pornhub, other };

// Text form used in log lines: "UrlType.<name>".
QString urlTypeName(UrlType type);

// A link found in pasted text, with the site it belongs to.
struct UrlModel
{
    QString platform;   // "telegram", "douyin", "youtube", "bilibili", "pornhub" or ""
    UrlType urlType = UrlType::other;
    QString url;        // exactly as found in the text
};
Q_DECLARE_METATYPE(UrlModel)

// The site strings of classification; settings of the build.
struct UrlSites
{
    QString telegramPrefix;
    QString douyinDomain;
    QString douyinShareDomain;   // the host of the app's share links (www.iesdouyin.com/share/video/…)
    QString youtubeDomain;
    QString bilibiliPrefix;
    QString bilibiliShortPrefix;
    QString pornhubDomain;

    static UrlSites fromConfig(const AppConfig &config);
};

class UrlParseHelper
{
public:
    // The first link of `text`, classified; nothing when the text holds no link.
    static std::optional<UrlModel> parseUrl(const QString &text, const UrlSites &sites);
};
