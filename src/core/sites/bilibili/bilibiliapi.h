#pragma once

#include "sites/bilibili/bilibiliclient.h"
#include "sites/bilibili/bilibilipage.h"

#include <QCoroTask>
#include <QString>
#include <QVariantMap>

// The site's web API where a page carries no play information: the view endpoint for a
// video's parts and cids, the nav endpoint for the signing keys (kept for the run, asked
// again once when the player refuses a signature), the WBI-signed player endpoint, and
// for bangumi the season and PGC player endpoints. Every request goes through
// BilibiliClient, so the sign-in cookie reaches only the site's own hosts.
class BilibiliApi
{
public:
    BilibiliApi(BilibiliClient client, QString apiHost);

    // DASH with every format flag: HDR 64, 4K 128, Dolby audio 256, Dolby Vision 512,
    // 8K 1024, AV1 2048.
    static constexpr int kFnval = 16 | 64 | 128 | 256 | 512 | 1024 | 2048;

    struct VideoResult
    {
        std::optional<BilibiliPage::Video> video;
        QString error;
    };
    struct PlayResult
    {
        bool ok = false;
        QVariantMap playInfo;   // {"code": 0, "data": {"dash": …}}
        QString error;
    };

    QCoro::Task<VideoResult> view(BilibiliPage::Link link, QVariantMap headers) const;
    QCoro::Task<VideoResult> season(BilibiliPage::Link link, QVariantMap headers) const;
    // The play information of one part: the signed web player for a video, the PGC
    // player for an episode (part.epId set).
    QCoro::Task<PlayResult> playInfo(BilibiliPage::Video video, BilibiliPage::Part part, QVariantMap headers) const;

    // The keys kept for the run, of every API host (tests start afresh).
    static void forgetKeys();

private:
    QCoro::Task<PlayResult> videoPlayUrl(BilibiliPage::Video video, BilibiliPage::Part part, QVariantMap headers) const;
    QCoro::Task<PlayResult> pgcPlayUrl(BilibiliPage::Part part, QVariantMap headers) const;
    QCoro::Task<QString> mixinKey(QVariantMap headers, bool fresh) const;

    BilibiliClient m_client;
    QString m_apiHost;
};
