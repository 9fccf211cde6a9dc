#include "sites/bilibili/bilibiliapi.h"

#include "context/corelog.h"
#include "sites/bilibili/bilibiliwbi.h"

#include <QDateTime>
#include <QDebug>
#include <QHash>
#include <QUrl>

namespace {
// The signing keys per API host, kept for the run (the site changes them about daily).
QHash<QString, QString> &keptKeys()
{
    static QHash<QString, QString> keys;
    return keys;
}

QString idQuery(const BilibiliPage::Video &video)
{
    return video.bvid.isEmpty() ? QStringLiteral("avid=%1").arg(video.aid) : QStringLiteral("bvid=") + video.bvid;
}
} // namespace

BilibiliApi::BilibiliApi(BilibiliClient client, QString apiHost)
    : m_client(std::move(client))
    , m_apiHost(std::move(apiHost))
{
}

void BilibiliApi::forgetKeys()
{
    keptKeys().clear();
}

QCoro::Task<BilibiliApi::VideoResult> BilibiliApi::view(BilibiliPage::Link link, QVariantMap headers) const
{
    VideoResult out;
    const QString query = link.bvid.isEmpty() ? QStringLiteral("aid=%1").arg(link.aid)
                                              : QStringLiteral("bvid=") + QString::fromLatin1(QUrl::toPercentEncoding(link.bvid));
    auto get = m_client.get(QUrl(m_apiHost + QStringLiteral("/x/web-interface/view?") + query), headers);
    const BilibiliClient::Reply reply = co_await get;
    if (!reply.ok) {
        out.error = QStringLiteral("view: ") + reply.error;
        co_return out;
    }
    out.video = BilibiliPage::readView(reply.body, &out.error);
    co_return out;
}

QCoro::Task<BilibiliApi::VideoResult> BilibiliApi::season(BilibiliPage::Link link, QVariantMap headers) const
{
    VideoResult out;
    const QString query = link.kind == BilibiliPage::Link::Kind::Episode ? QStringLiteral("ep_id=%1").arg(link.epId)
                                                                         : QStringLiteral("season_id=%1").arg(link.seasonId);
    auto get = m_client.get(QUrl(m_apiHost + QStringLiteral("/pgc/view/web/season?") + query), headers);
    const BilibiliClient::Reply reply = co_await get;
    if (!reply.ok) {
        out.error = QStringLiteral("season: ") + reply.error;
        co_return out;
    }
    out.video = BilibiliPage::readSeason(reply.body, &out.error);
    co_return out;
}

QCoro::Task<BilibiliApi::PlayResult> BilibiliApi::playInfo(BilibiliPage::Video video, BilibiliPage::Part part,
                                                           QVariantMap headers) const
{
    if (part.epId > 0) {
        auto pgc = pgcPlayUrl(part, headers);
        co_return co_await pgc;
    }
    auto ugc = videoPlayUrl(video, part, headers);
    co_return co_await ugc;
}

QCoro::Task<QString> BilibiliApi::mixinKey(QVariantMap headers, bool fresh) const
{
    if (!fresh && keptKeys().contains(m_apiHost))
        co_return keptKeys().value(m_apiHost);
    auto get = m_client.get(QUrl(m_apiHost + QStringLiteral("/x/web-interface/nav")), headers);
    const BilibiliClient::Reply reply = co_await get;
    // The nav endpoint answers -101 to a visitor who is not signed in, keys included.
    const std::optional<BilibiliWbi::Keys> keys = reply.ok ? BilibiliWbi::keysFromNav(reply.body) : std::nullopt;
    if (!keys) {
        qCDebug(lcBilibili) << "bilibili nav without signing keys ===" << reply.error;
        co_return QString();
    }
    const QString key = BilibiliWbi::mixinKey(*keys);
    keptKeys().insert(m_apiHost, key);
    co_return key;
}

QCoro::Task<BilibiliApi::PlayResult> BilibiliApi::videoPlayUrl(BilibiliPage::Video video, BilibiliPage::Part part,
                                                               QVariantMap headers) const
{
    PlayResult out;
    BilibiliWbi::Query params;
    if (video.bvid.isEmpty())
        params.append({QStringLiteral("avid"), QString::number(video.aid)});
    else
        params.append({QStringLiteral("bvid"), video.bvid});
    params.append({QStringLiteral("cid"), QString::number(part.cid)});
    params.append({QStringLiteral("qn"), QStringLiteral("127")});
    params.append({QStringLiteral("fnval"), QString::number(kFnval)});
    params.append({QStringLiteral("fnver"), QStringLiteral("0")});
    params.append({QStringLiteral("fourk"), QStringLiteral("1")});
    // A refused signature may mean the keys changed meanwhile: once more with fresh ones.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto keyTask = mixinKey(headers, attempt > 0);
        const QString key = co_await keyTask;
        if (key.isEmpty()) {
            out.error = QStringLiteral("no signing keys");
            co_return out;
        }
        const QString query = BilibiliWbi::signedQuery(params, key, QDateTime::currentSecsSinceEpoch());
        auto get = m_client.get(QUrl(m_apiHost + QStringLiteral("/x/player/wbi/playurl?") + query), headers);
        const BilibiliClient::Reply reply = co_await get;
        if (!reply.ok) {
            out.error = QStringLiteral("player: ") + reply.error;
            co_return out;
        }
        const BilibiliPage::PlayAnswer answer = BilibiliPage::readPlayAnswer(reply.body);
        if (answer.outcome == BilibiliPage::PlayAnswer::Outcome::Ok) {
            out.ok = true;
            out.playInfo = answer.playInfo;
            co_return out;
        }
        out.error = answer.error;
        if (answer.outcome != BilibiliPage::PlayAnswer::Outcome::Refused)
            co_return out;
    }
    qCDebug(lcBilibili) << "bilibili player ===" << idQuery(video) << out.error;
    co_return out;
}

QCoro::Task<BilibiliApi::PlayResult> BilibiliApi::pgcPlayUrl(BilibiliPage::Part part, QVariantMap headers) const
{
    PlayResult out;
    const QString query = QStringLiteral("ep_id=%1&cid=%2&qn=127&fnval=%3&fnver=0&fourk=1&from_client=BROWSER&drm_tech_type=2")
                              .arg(part.epId)
                              .arg(part.cid)
                              .arg(kFnval);
    auto get = m_client.get(QUrl(m_apiHost + QStringLiteral("/pgc/player/web/playurl?") + query), headers);
    const BilibiliClient::Reply reply = co_await get;
    if (!reply.ok) {
        out.error = QStringLiteral("bangumi player: ") + reply.error;
        co_return out;
    }
    const BilibiliPage::PlayAnswer answer = BilibiliPage::readPlayAnswer(reply.body);
    out.ok = answer.outcome == BilibiliPage::PlayAnswer::Outcome::Ok;
    out.playInfo = answer.playInfo;
    out.error = answer.error;
    co_return out;
}
