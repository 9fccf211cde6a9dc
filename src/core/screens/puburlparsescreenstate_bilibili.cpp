// The Bilibili branch of the parse page: the video page over HTTP with the sign-in
// cookie when there is one, the variant list, and the QR sign-in with its poll.
#include "screens/puburlparsescreenstate.h"

#include "app/appconfig.h"
#include "app/baselog.h"
#include "app/notifier.h"
#include "context/corelog.h"
#include "screens/enqueueorsignin.h"
#include "services/downloadqueue.h"
#include "sites/bilibili/bilibiliapi.h"
#include "sites/bilibili/bilibiliclient.h"
#include "sites/bilibili/bilibilicookie.h"
#include "sites/bilibili/bilibilipage.h"
#include "sites/bilibili/bilibiliqrlogin.h"

#include <QCoroTimer>
#include <QDebug>
#include <QTimer>
#include <algorithm>
#include <chrono>

// What the Bilibili branch keeps. Shared with its running requests: a poll answer that
// arrives after the page has gone still finds the client and the cookie store.
struct PubUrlParseScreenState::BilibiliSession
{
    // Members are built in their declared order, so client has to stay above api, and client and
    // cookieStore above qr, which are given them here.
    BilibiliSession(const AppConfig &config, SettingsStore &settings, SecretStore &secrets)
        : client(config.bilibiliOrigin, config.bilibiliPassportHost)
        , api(client, config.bilibiliApiHost)
        , cookieStore(settings, secrets)
        , qr(client, cookieStore)
    {
    }
    BilibiliClient client;
    BilibiliApi api;
    BilibiliCookie cookieStore;
    BilibiliQrLogin qr;
    BilibiliTiming timing;
    quint64 parseRun = 0;   // a new parse makes the retries of the earlier one stale
};

namespace {
const QString kParseFailed = QStringLiteral("解析失败：没有读到这个视频的播放信息，请稍后重试或检查链接");
const QString kQrExpired = QStringLiteral("二维码已失效");
const QString kQrFailed = QStringLiteral("二维码获取失败");
const QString kLoginFailed = QStringLiteral("登录失败,请重试");
const QString kPassportDown = QStringLiteral("无法连接B站,请刷新二维码重试");
// The line break suits the sign-in dialog; biliPollOnce() removes it when the same text goes out
// as a toast.
const QString kSaveFailed = QStringLiteral("登录信息未能保存,\n请检查系统密钥环后重试");
} // namespace

namespace {
// The keys a result gets from the video's data: its parts and the one shown.
QVariantMap biliVideoKeys(const BilibiliPage::Video &video, int currentPart)
{
    // biliVideoOf() reads these keys back, so the two must change together. cid and epId travel
    // along because downBilibiliParts() later asks for the streams of parts other than the shown
    // one.
    QVariantList parts;
    for (const BilibiliPage::Part &p : video.parts)
        parts << QVariantMap{{QStringLiteral("number"), p.number},
                             {QStringLiteral("name"), p.name},
                             {QStringLiteral("cid"), p.cid},
                             {QStringLiteral("epId"), p.epId}};
    return {{QStringLiteral("videoTitle"), video.title},
            {QStringLiteral("bvid"), video.bvid},
            {QStringLiteral("aid"), video.aid},
            {QStringLiteral("parts"), parts},
            {QStringLiteral("currentPart"), currentPart}};
}

// The reverse of biliVideoKeys(), except that currentPart stays behind in the map. Missing keys
// give empty or zero values, and a map without "parts" gives an empty part list, which
// downBilibiliParts() treats as a single video.
BilibiliPage::Video biliVideoOf(const QVariantMap &info)
{
    BilibiliPage::Video v;
    v.title = info.value(QStringLiteral("videoTitle")).toString();
    v.bvid = info.value(QStringLiteral("bvid")).toString();
    v.aid = info.value(QStringLiteral("aid")).toLongLong();
    for (const QVariant &one : info.value(QStringLiteral("parts")).toList()) {
        const QVariantMap p = one.toMap();
        v.parts << BilibiliPage::Part{p.value(QStringLiteral("number")).toInt(), p.value(QStringLiteral("name")).toString(),
                                      p.value(QStringLiteral("cid")).toLongLong(), p.value(QStringLiteral("epId")).toLongLong()};
    }
    return v;
}

struct BiliApiResult
{
    bool ok = false;
    QVariantMap info;
    QString error;
};

// The play information of the link's video and part (or episode) from the web API.
QCoro::Task<BiliApiResult> biliFromApi(BilibiliApi api, BilibiliPage::Link link, QVariantMap headers)
{
    // Two requests in a row: the first names the video and its parts, the second asks for the
    // streams of one part. The arguments are taken by value, so they live in the coroutine while
    // it waits.
    BiliApiResult out;
    const bool bangumi = link.kind == BilibiliPage::Link::Kind::Episode || link.kind == BilibiliPage::Link::Kind::Season;
    if (!bangumi && link.kind != BilibiliPage::Link::Kind::Video) {
        out.error = QStringLiteral("the link names no video");
        co_return out;
    }
    auto ask = bangumi ? api.season(link, headers) : api.view(link, headers);
    const BilibiliApi::VideoResult video = co_await ask;
    if (!video.video) {
        out.error = video.error;
        co_return out;
    }
    // The part the link names; the first when it names none (or one the video lacks).
    BilibiliPage::Part part = video.video->parts.constFirst();
    // constFirst() above needs at least one part. A link to page 3 picks the part numbered 3; page
    // 9 of a five-part video, or a season link without an episode, keeps the first.
    for (const BilibiliPage::Part &p : video.video->parts) {
        if ((bangumi && link.kind == BilibiliPage::Link::Kind::Episode && p.epId == link.epId)
            || (!bangumi && p.number == link.page))
            part = p;
    }
    auto play = api.playInfo(*video.video, part, headers);
    const BilibiliApi::PlayResult result = co_await play;
    if (!result.ok) {
        out.error = result.error;
        co_return out;
    }
    out.info = result.playInfo;
    const bool single = video.video->parts.size() == 1;
    // A video's title is its part's name (as on its page); an episode is named after its season too.
    QString title = bangumi ? QString(video.video->title + QLatin1Char(' ') + part.name).trimmed()
                            : (part.name.isEmpty() ? video.video->title : part.name);
    // A season "S" with several episodes gives "S E" for episode "E"; with one episode the title
    // is just "S".
    if (bangumi && single)
        title = video.video->title;
    out.info.insert(QStringLiteral("title"), title);
    out.info.insert(QStringLiteral("author"), video.video->author);
    out.info.insert(QStringLiteral("thumbnailUrl"), video.video->cover);
    out.info.insert(QStringLiteral("source"), bangumi ? QStringLiteral("pgc") : QStringLiteral("api"));
    // The number of the part actually used, not link.page: after a fallback to the first part they
    // can differ, and the ticks and downloads go by this one.
    out.info.insert(biliVideoKeys(*video.video, part.number));
    out.ok = true;
    co_return out;
}
} // namespace

// Made on first use and kept from then on. Null as long as the stores are not set, so callers
// check the result before using it.
PubUrlParseScreenState::BilibiliSession *PubUrlParseScreenState::bilibili()
{
    if (!m_bili && m_store && m_secrets)
        m_bili = std::make_shared<BilibiliSession>(m_config, *m_store, *m_secrets);
    return m_bili.get();
}

void PubUrlParseScreenState::setBilibiliTiming(BilibiliTiming timing)
{
    if (BilibiliSession *bili = bilibili())
        bili->timing = timing;
}

void PubUrlParseScreenState::startBilibili()
{
    initBilibili();   // runs on by itself
}

// Cookie, page, then the player API as a fallback; it ends in setParseResult() or in a failure
// message and a delayed return. A count of 1 opens a new run and makes earlier ones stale, a
// higher count continues the same run. An empty cookie means signed out, and the request then goes
// without the Cookie header.
QCoro::Task<> PubUrlParseScreenState::initBilibili(std::optional<QString> cookie_, int count)
{
    if (!bilibili())
        co_return;
    QPointer<PubUrlParseScreenState> self(this);
    // The session is held by its own shared pointer so that it outlives the page while a request
    // is under way.
    const std::shared_ptr<BilibiliSession> bili = m_bili;
    if (count <= 1)
        ++bili->parseRun;
    const quint64 run = bili->parseRun;
    const auto stale = [&]() { return !self || m_disposed || run != bili->parseRun; };

    QString cookie;
    if (cookie_) {
        cookie = *cookie_;
    } else {
        auto load = bili->cookieStore.load();
        cookie = co_await load;
        if (stale())
            co_return;
    }
    if (!cookie.isEmpty()) {
        setCookie(cookie);
        setHeader(QStringLiteral("Cookie"), cookie);
    } else {
        setHeader(QStringLiteral("Cookie"), std::nullopt);
    }
    qCDebug(lcBilibili) << "bilibili page ===" << count << "cookie names" << BilibiliCookie::headerNames(cookie);

    BilibiliPage::Link link = BilibiliPage::parseLink(QUrl(m_urlModel.url));
    BilibiliPage::Read page;
    const bool bangumi = link.kind == BilibiliPage::Link::Kind::Episode || link.kind == BilibiliPage::Link::Kind::Season;
    // Bangumi pages carry no play information: the season and its player are asked at once.
    if (!bangumi) {
        auto get = bili->client.get(QUrl(m_urlModel.url), m_headers);
        const BilibiliClient::Reply reply = co_await get;
        if (stale())
            co_return;
        // A short link names the video only where its redirects end.
        if (reply.finalUrl.isValid() && BilibiliPage::parseLink(reply.finalUrl).kind != BilibiliPage::Link::Kind::Unknown)
            link = BilibiliPage::parseLink(reply.finalUrl);
        if (reply.ok)
            page = BilibiliPage::read(QString::fromUtf8(reply.body), link.page);
        else
            page = {BilibiliPage::Read::Outcome::Broken, {}, QStringLiteral("page request failed: ") + reply.error, std::nullopt};

        // A page that was read but had no play information is asked for again; a broken one goes
        // straight to the API. Counts 1, 2 and 3 retry and count 4 does not, so the page is
        // requested at most four times, with 500 ms between by default.
        if (page.outcome == BilibiliPage::Read::Outcome::NoPlayInfo && count <= 3) {
            auto pause = QCoro::sleepFor(std::chrono::milliseconds(bili->timing.retryDelayMs));
            co_await pause;
            if (stale())
                co_return;
            // The cookie is loaded from the store again, and count + 1 is at least 2, so parseRun
            // stays the same.
            initBilibili(std::nullopt, count + 1);   // runs on by itself
            co_return;
        }
    }
    QVariantMap info;
    if (page.outcome == BilibiliPage::Read::Outcome::Ok) {
        info = page.info;
        info.insert(QStringLiteral("source"), QStringLiteral("page"));
        if (page.video)
            info.insert(biliVideoKeys(*page.video, link.page));
    } else {
        // Before giving up: the web player API for that video and part.
        if (!bangumi) {
            qCDebug(lcBilibili) << "bilibili page without play information, asking the API ===" << page.error;
            // Neither the link nor its redirect named a video, yet the page did: its ids are used
            // to ask the API, and link.page is kept as parsed.
            if (link.kind == BilibiliPage::Link::Kind::Unknown && page.video) {
                link.kind = BilibiliPage::Link::Kind::Video;
                link.bvid = page.video->bvid;
                link.aid = page.video->aid;
            }
        }
        auto ask = biliFromApi(bili->api, link, m_headers);
        const BiliApiResult api = co_await ask;
        if (stale())
            co_return;
        if (!api.ok) {
            qCWarning(lcBilibili) << "bilibili parse failed ===" << page.error << api.error;
            showFailure(kParseFailed);
            auto pause = QCoro::sleepFor(std::chrono::milliseconds(bili->timing.failBackDelayMs));
            co_await pause;
            // A new parse, for example after a sign-in during the pause, raises parseRun and so
            // cancels this return.
            if (stale())
                co_return;
            goBack();
            co_return;
        }
        info = api.info;
    }
    qCDebug(lcBilibili) << "bilibili title ===" << info.value(QStringLiteral("title")).toString();
    qCDebug(lcBilibili) << "bilibili author ===" << info.value(QStringLiteral("author")).toString();
    qCDebug(lcBilibili) << "bilibili thumbnailUrl ===" << Logging::linkForLog(info.value(QStringLiteral("thumbnailUrl")).toString());
    // The shown part starts ticked, or part 1 if the result names none. This comes before
    // setParseResult(), so the new part list is announced with its selection already in place.
    m_biliSelected = {info.value(QStringLiteral("currentPart"), 1).toInt()};
    emit biliSelectedPartsChanged();
    setParseResult(QVariantMap{{QStringLiteral("type"), QStringLiteral("bilibili")}, {QStringLiteral("info"), info}});
}

// The lines keep the order of BilibiliPage::variants(). downBilibiliLine() leads to a second call
// with the stored info and sign-in state and takes a position in that list, so neither side may
// sort or filter by itself.
QVariantMap PubUrlParseScreenState::buildBilibiliDownList(const QVariantMap &info) const
{
    QString error;
    const auto variants = BilibiliPage::variants(info, &error, hasCookie());
    if (!variants) {
        qCWarning(lcBilibili) << "bilibili variants not read ===" << error;
        return {{QStringLiteral("ok"), false}, {QStringLiteral("lines"), QVariantList()}};
    }
    QVariantList lines;
    for (const BilibiliPage::Variant &v : *variants) {
        lines << QVariantMap{{QStringLiteral("resolution"), v.resolution},
                             {QStringLiteral("rate"), v.rate},
                             {QStringLiteral("codec"), v.codec},
                             {QStringLiteral("videoUrl"), v.videoUrl},
                             {QStringLiteral("audioUrl"), v.audioUrl},
                             {QStringLiteral("audioKind"), v.audioKind}};
    }
    return {{QStringLiteral("ok"), true}, {QStringLiteral("lines"), lines}};
}

void PubUrlParseScreenState::downBilibiliItem(const QVariantMap &info, const QString &thumbnailUrl,
                                              const QString &videoUrl, const QString &audioUrl)
{
    if (m_queue)
        enqueueOrSignIn(m_queue, m_dialogs,
                        BilibiliPage::downloadRequest(info, thumbnailUrl, videoUrl, audioUrl,
                                                      m_config.bilibiliOrigin));   // runs on by itself
}

QVariantList PubUrlParseScreenState::biliParts() const
{
    const QVariantList parts = parseResult().value(QStringLiteral("info")).toMap().value(QStringLiteral("parts")).toList();
    if (parts.size() < 2)
        return {};
    QVariantList out;
    for (const QVariant &one : parts) {
        const QVariantMap p = one.toMap();
        // Part 2 named "Intro" becomes "P2 Intro". The name is filled in last, so a "%1" inside it
        // is not taken for a placeholder.
        out << QVariantMap{{QStringLiteral("number"), p.value(QStringLiteral("number"))},
                           {QStringLiteral("name"), p.value(QStringLiteral("name"))},
                           {QStringLiteral("label"), QStringLiteral("P%1 %2").arg(p.value(QStringLiteral("number")).toInt())
                                                         .arg(p.value(QStringLiteral("name")).toString())}};
    }
    return out;
}

QVariantList PubUrlParseScreenState::biliSelectedParts() const
{
    QVariantList out;
    for (int n : m_biliSelected)
        out << n;
    return out;
}

void PubUrlParseScreenState::setBiliPartSelected(int number, bool selected)
{
    // A repeated tick ends here, which also keeps a number from entering the list twice.
    if (selected == m_biliSelected.contains(number))
        return;
    if (selected)
        m_biliSelected << number;
    else
        m_biliSelected.removeAll(number);
    // Ticking 3 and then 1 gives 1, 3. setAllBiliPartsSelected() compares whole lists, where the
    // order counts.
    std::sort(m_biliSelected.begin(), m_biliSelected.end());
    emit biliSelectedPartsChanged();
}

void PubUrlParseScreenState::setAllBiliPartsSelected(bool selected)
{
    QList<int> next;
    // biliParts() is empty for a single video, so selecting all then leaves nothing ticked;
    // downBilibiliParts() does not look at the ticks in that case.
    if (selected)
        for (const QVariant &p : biliParts())
            next << p.toMap().value(QStringLiteral("number")).toInt();
    if (next == m_biliSelected)
        return;
    m_biliSelected = next;
    emit biliSelectedPartsChanged();
}

void PubUrlParseScreenState::downBilibiliLine(int index)
{
    downBilibiliParts(index);   // runs on by itself
}

// What describes the batch is copied before the first wait, so ticking other parts, signing out or
// a new parse does not change one that is already running. The index is checked against a freshly
// built list and ignored when out of range.
QCoro::Task<> PubUrlParseScreenState::downBilibiliParts(int index)
{
    if (!m_queue || !bilibili())
        co_return;
    QPointer<PubUrlParseScreenState> self(this);
    const std::shared_ptr<BilibiliSession> bili = m_bili;
    const QVariantMap info = parseResult().value(QStringLiteral("info")).toMap();
    const bool signedIn = hasCookie();
    const auto lines = BilibiliPage::variants(info, nullptr, signedIn);
    if (!lines || index < 0 || index >= lines->size())
        co_return;
    const BilibiliPage::Variant chosen = lines->at(index);
    const QString thumb = info.value(QStringLiteral("thumbnailUrl")).toString();
    const QString origin = m_config.bilibiliOrigin;
    const BilibiliPage::Video video = biliVideoOf(info);
    if (video.parts.size() < 2) {
        enqueueOrSignIn(m_queue, m_dialogs,
                        BilibiliPage::downloadRequest(info.value(QStringLiteral("title")).toString(), thumb, chosen,
                                                      origin));
        co_return;
    }
    if (m_biliSelected.isEmpty()) {
        m_notifier->showError(QStringLiteral("请先勾选要下载的分P"));
        co_return;
    }
    const int current = info.value(QStringLiteral("currentPart")).toInt();
    const QList<int> wanted = m_biliSelected;
    const QVariantMap headers = m_headers;
    QStringList failed;
    for (const BilibiliPage::Part &part : video.parts) {
        if (!wanted.contains(part.number))
            continue;
        const QString title = BilibiliPage::partTitle(video.title, part);
        // The shown part already has its streams in the chosen line, so no request is made for it.
        if (part.number == current) {
            if (self && self->m_queue)
                enqueueOrSignIn(self->m_queue, self->m_dialogs,
                                BilibiliPage::downloadRequest(title, thumb, chosen, origin));
            continue;
        }
        // Another part: its own streams, the same quality and codec where it has them.
        auto ask = bili->api.playInfo(video, part, headers);
        const BilibiliApi::PlayResult play = co_await ask;
        // The request may have outlasted the page; the remaining parts are then dropped.
        if (!self || self->m_disposed || !self->m_queue)
            co_return;
        const auto its = play.ok ? BilibiliPage::variants(play.playInfo, nullptr, signedIn) : std::nullopt;
        // A part without streams is noted and skipped, so one failure does not stop the others;
        // the numbers go out in one message at the end, for example P2 and P5 together.
        if (!its || its->isEmpty()) {
            qCWarning(lcBilibili) << "bilibili part failed ===" << part.number << play.error;
            failed << QStringLiteral("P%1").arg(part.number);
            continue;
        }
        // Points into its, which lives until the end of this round of the loop. The first variant
        // stands unless one matches both quality and codec; a match in one of them alone is not
        // enough.
        const BilibiliPage::Variant *pick = &its->constFirst();
        for (const BilibiliPage::Variant &v : *its)
            if (v.quality == chosen.quality && v.codecId == chosen.codecId) {
                pick = &v;
                break;
            }
        enqueueOrSignIn(self->m_queue, self->m_dialogs,
                        BilibiliPage::downloadRequest(title, thumb, *pick, origin));
    }
    if (self && !failed.isEmpty())
        self->m_notifier->showError(QStringLiteral("%1 解析失败,请稍后重试").arg(failed.join(QStringLiteral("、"))));
}

// The task runs to its first wait before the signal is sent, so the spinner is set by the time the
// dialog is asked for.
void PubUrlParseScreenState::loginToBili()
{
    getBiliQrcode();
    emit biliLoginDialogRequested();
}

void PubUrlParseScreenState::getBiliQrcode()
{
    runBiliQrcode();   // runs on by itself
}

QCoro::Task<> PubUrlParseScreenState::runBiliQrcode()
{
    if (!bilibili())
        co_return;
    QPointer<PubUrlParseScreenState> self(this);
    const std::shared_ptr<BilibiliSession> bili = m_bili;
    // Ends the round of the previous code first, so its poll timer no longer runs beside the new
    // request.
    stopBiliPoll();
    setQrMessage(QString());
    setQrLoading(true);
    setQrUrl(QString());
    auto generate = bili->qr.newCode(m_headers);
    const BilibiliQrLogin::Code code = co_await generate;
    // If another code was asked for meanwhile, its round is the current one and this late answer
    // must not overwrite it.
    if (!self || m_disposed || code.round != bili->qr.round())
        co_return;
    if (!code.ok) {
        qCWarning(lcBilibili) << "bilibili qrcode failed ===" << code.error;
        setQrLoading(false);
        setQrMessage(kQrFailed);
        co_return;
    }
    setQrUrl(code.url);
    setQrLoading(false);
    // Made once and restarted for later codes; connecting again for each code would multiply the
    // polls.
    if (!m_biliPoll) {
        m_biliPoll = new QTimer(this);
        connect(m_biliPoll, &QTimer::timeout, this, &PubUrlParseScreenState::biliPollTick);
    }
    m_biliPoll->start(bili->timing.pollIntervalMs);
}

void PubUrlParseScreenState::stopBiliPoll()
{
    if (m_biliPoll)
        m_biliPoll->stop();
    // Reads m_bili directly, since bilibili() would create a session merely to cancel it.
    if (m_bili)
        m_bili->qr.cancel();
}

bool PubUrlParseScreenState::biliPolling() const
{
    return m_biliPoll && m_biliPoll->isActive();
}

void PubUrlParseScreenState::biliPollTick()
{
    // One question at a time: a slow answer is not overtaken by the next tick's.
    if (!m_bili || m_bili->qr.busy() || m_disposed)
        return;
    biliPollOnce(m_bili, QPointer<PubUrlParseScreenState>(this));   // runs on by itself
}

QCoro::Task<> PubUrlParseScreenState::biliPollOnce(std::shared_ptr<BilibiliSession> bili,
                                                   QPointer<PubUrlParseScreenState> self)
{
    using Outcome = BilibiliQrLogin::Poll::Outcome;
    // self is not checked here: biliPollTick() passes a live page and this line runs before the
    // first wait.
    auto ask = bili->qr.poll(self->m_headers);
    const BilibiliQrLogin::Poll poll = co_await ask;
    // False once the page has gone or another round has begun. It describes the moment the answer
    // arrived, so after the save below it is combined with fresh checks of the page and the round.
    const bool current = self && !self->m_disposed && poll.round == bili->qr.round();
    // Every end of the sign-in shows its message and the button for a fresh code, also
    // after "我已登录" turned the code into a spinner.
    const auto giveUp = [&](const QString &message) {
        if (!current)
            return;
        self->stopBiliPoll();
        self->setQrLoading(false);
        self->setQrMessage(message);
    };
    switch (poll.outcome) {
    // The timer keeps running, so a later tick asks again.
    case Outcome::Waiting:
        co_return;
    case Outcome::PassportDown:
        giveUp(kPassportDown);
        co_return;
    case Outcome::Expired:
        giveUp(kQrExpired);
        co_return;
    case Outcome::NoCookie:
        if (current) {
            self->stopBiliPoll();
            self->setQrLoading(false);
            self->setQrMessage(kLoginFailed);
        }
        co_return;
    case Outcome::Confirmed:
        break;
    }

    // Signed in, even when the answer comes after the dialog or the page was closed: the
    // cookie is kept; only a page that is still there uses it and redraws. Signed in only
    // once the cookie is kept: "已登录" must not show a sign-in the next page would not have.
    if (current) {
        self->stopBiliPoll();
        self->setQrLoading(true);
    }
    // Taken after stopBiliPoll(), so a difference after the save means that something newer
    // happened during it, such as a request for another code.
    const quint64 savingRound = bili->qr.round();
    auto keep = bili->qr.keep(poll.cookie, bili->timing.saveWaitMs);
    const bool saved = co_await keep;
    const bool here = self && !self->m_disposed;
    if (!saved) {
        if (!here)
            co_return;
        if (current && savingRound == bili->qr.round()) {
            self->setQrLoading(false);
            self->setQrMessage(kSaveFailed);
        } else {
            // The dialog is gone (or shows another code): say it where it is seen.
            self->m_notifier->showError(QString(kSaveFailed).remove(QLatin1Char('\n')));
        }
        co_return;
    }
    // The round is not asked for here: a confirmed sign-in counts even if the dialog was closed.
    // The cookie is handed to initBilibili() directly, which spares loading it, and the new run
    // with count 1 makes an unfinished parse stale.
    if (here) {
        self->setQrLoading(false);
        self->setQrMessage(QString());
        self->setHeader(QStringLiteral("Cookie"), poll.cookie);
        self->setCookie(poll.cookie);
        emit self->biliLoginDialogCloseRequested();
        self->initBilibili(poll.cookie);   // runs on by itself
    }
}

// Changes the display alone: the code gives way to a spinner while a running poll goes on and
// brings the sign-in to its end.
void PubUrlParseScreenState::getWebCookie()
{
    setQrUrl(QString());
    setQrLoading(true);
}

// An answer already on its way is still handled by biliPollOnce(), which goes on to save the
// cookie if that answer confirms the sign-in.
void PubUrlParseScreenState::closeBiliLogin()
{
    stopBiliPoll();
}

// The stored cookie is dropped in the background, the one in use at once. A parse result already
// shown stays; it is not read again.
void PubUrlParseScreenState::logOutBili()
{
    if (BilibiliSession *bili = bilibili())
        bili->cookieStore.forget();   // runs on by itself
    setHeader(QStringLiteral("Cookie"), std::nullopt);
    setCookie(std::nullopt);
}
