// The Bilibili branch of the parse page: the video page over HTTP with the sign-in
// cookie when there is one, the variant list, and the QR sign-in with its poll.
#include "screens/pubUrlparsescreenstate.h"

#include "app/appconfig.h"
#include "app/notifier.h"
#include "controller/commoncontroller.h"
#include "sites/bilibili/bilibiliclient.h"
#include "sites/bilibili/bilibilicookie.h"
#include "sites/bilibili/bilibilipage.h"

#include <QCoroTimer>
#include <QDebug>
#include <QTimer>
#include <chrono>

// What the Bilibili branch keeps. Shared with its running requests: a poll answer that
// arrives after the page has gone still finds the client and the cookie store.
struct PubUrlParseScreenState::BilibiliSession
{
    BilibiliSession(const AppConfig &config, SettingsStore &settings, SecretStore &secrets)
        : client(config.bilibiliOrigin, config.bilibiliPassportHost)
        , cookieStore(settings, secrets)
    {
    }
    BilibiliClient client;
    BilibiliCookie cookieStore;
    BilibiliTiming timing;
    quint64 parseRun = 0;   // a new parse makes the retries of the earlier one stale
    quint64 qrRun = 0;      // a new code or a closed dialog makes earlier poll answers stale
    QString qrKey;
    bool pollBusy = false;
    int pollFailures = 0;   // in a row, of the current code
};

namespace {
const QString kParseFailed = QStringLiteral("解析失败");
const QString kQrExpired = QStringLiteral("二维码已失效");
const QString kQrFailed = QStringLiteral("二维码获取失败");
const QString kLoginFailed = QStringLiteral("登录失败,请重试");
const QString kPassportDown = QStringLiteral("无法连接B站,请刷新二维码重试");
const QString kSaveFailed = QStringLiteral("登录信息未能保存,\n请检查系统密钥环后重试");
constexpr int kExpired = 86038;
// Poll answers missing in a row before the sign-in is given up (about a second).
constexpr int kMaxPollFailures = 5;
} // namespace

PubUrlParseScreenState::BilibiliSession *PubUrlParseScreenState::bilibili()
{
    if (!m_bili && m_controller)
        m_bili = std::make_shared<BilibiliSession>(m_controller->config(), m_controller->store(), m_controller->secrets());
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

QCoro::Task<> PubUrlParseScreenState::initBilibili(std::optional<QString> cookie_, int count)
{
    if (!bilibili())
        co_return;
    QPointer<PubUrlParseScreenState> self(this);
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
    qDebug() << "bilibili page ===" << count << "cookie names" << BilibiliCookie::headerNames(cookie);

    auto get = bili->client.get(QUrl(m_urlModel.url), m_headers);
    const BilibiliClient::Reply reply = co_await get;
    if (stale())
        co_return;
    BilibiliPage::Read page;
    if (reply.ok)
        page = BilibiliPage::read(QString::fromUtf8(reply.body));
    else
        page = {BilibiliPage::Read::Outcome::Broken, {}, QStringLiteral("page request failed: ") + reply.error};

    if (page.outcome == BilibiliPage::Read::Outcome::NoPlayInfo && count <= 3) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(bili->timing.retryDelayMs));
        if (stale())
            co_return;
        initBilibili(std::nullopt, count + 1);   // runs on by itself
        co_return;
    }
    if (page.outcome != BilibiliPage::Read::Outcome::Ok) {
        qDebug() << "bilibili parse failed ===" << page.error;
        m_notifier->showError(kParseFailed);
        co_await QCoro::sleepFor(std::chrono::milliseconds(bili->timing.failBackDelayMs));
        if (stale())
            co_return;
        goBack();
        co_return;
    }
    qDebug() << "bilibili title ===" << page.info.value(QStringLiteral("title")).toString();
    qDebug() << "bilibili author ===" << page.info.value(QStringLiteral("author")).toString();
    qDebug() << "bilibili thumbnailUrl ===" << page.info.value(QStringLiteral("thumbnailUrl")).toString();
    setParseResult(QVariantMap{{QStringLiteral("type"), QStringLiteral("bilibili")}, {QStringLiteral("info"), page.info}});
}

QVariantMap PubUrlParseScreenState::buildBilibiliDownList(const QVariantMap &info) const
{
    QString error;
    const auto variants = BilibiliPage::variants(info, &error);
    if (!variants) {
        qDebug() << "解析出错 ===" << error;
        return {{QStringLiteral("ok"), false}, {QStringLiteral("lines"), QVariantList()}};
    }
    QVariantList lines;
    for (const BilibiliPage::Variant &v : *variants) {
        lines << QVariantMap{{QStringLiteral("resolution"), v.resolution},
                             {QStringLiteral("rate"), v.rate},
                             {QStringLiteral("videoUrl"), v.videoUrl},
                             {QStringLiteral("audioUrl"), v.audioUrl}};
    }
    return {{QStringLiteral("ok"), true}, {QStringLiteral("lines"), lines}};
}

void PubUrlParseScreenState::downBilibiliItem(const QVariantMap &info, const QString &thumbnailUrl,
                                              const QString &videoUrl, const QString &audioUrl)
{
    if (m_controller)
        m_controller->enqueue(BilibiliPage::downloadRequest(info, thumbnailUrl, videoUrl, audioUrl,
                                                            m_controller->config().bilibiliOrigin));   // runs on by itself
}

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
    stopBiliPoll();
    const quint64 run = bili->qrRun;
    setQrMessage(QString());
    setQrLoading(true);
    setQrUrl(QString());
    auto generate = bili->client.generateQrCode(m_headers);
    const BilibiliClient::QrCode code = co_await generate;
    if (!self || m_disposed || run != bili->qrRun)
        co_return;
    if (!code.ok) {
        qDebug() << "bilibili qrcode failed ===" << code.error;
        setQrLoading(false);
        setQrMessage(kQrFailed);
        co_return;
    }
    // Whoever holds the key while it is valid receives the sign-in: only that there is one.
    qDebug() << "bilibili qrcode url === (" << code.url.size() << "characters)";
    qDebug() << "bilibili qrcode key === (" << code.key.size() << "characters)";
    bili->qrKey = code.key;
    bili->pollFailures = 0;
    setQrUrl(code.url);
    setQrLoading(false);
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
    if (m_bili)
        ++m_bili->qrRun;
}

bool PubUrlParseScreenState::biliPolling() const
{
    return m_biliPoll && m_biliPoll->isActive();
}

void PubUrlParseScreenState::biliPollTick()
{
    // One question at a time: a slow answer is not overtaken by the next tick's.
    if (!m_bili || m_bili->pollBusy || m_disposed)
        return;
    biliPollOnce(m_bili, QPointer<PubUrlParseScreenState>(this));   // runs on by itself
}

QCoro::Task<> PubUrlParseScreenState::biliPollOnce(std::shared_ptr<BilibiliSession> bili,
                                                   QPointer<PubUrlParseScreenState> self)
{
    const quint64 run = bili->qrRun;
    bili->pollBusy = true;
    auto ask = bili->client.pollQrCode(bili->qrKey, self->m_headers);
    const BilibiliClient::Poll poll = co_await ask;
    bili->pollBusy = false;
    const bool current = self && !self->m_disposed && run == bili->qrRun;
    // Every end of the sign-in shows its message and the button for a fresh code, also
    // after "我已登录" turned the code into a spinner.
    const auto giveUp = [&](const QString &message) {
        if (!current)
            return;
        self->stopBiliPoll();
        self->setQrLoading(false);
        self->setQrMessage(message);
    };
    if (!poll.ok) {
        qDebug() << "bilibili poll failed ===" << poll.error;
        if (run == bili->qrRun && ++bili->pollFailures >= kMaxPollFailures)
            giveUp(kPassportDown);
        co_return;
    }
    if (run == bili->qrRun)
        bili->pollFailures = 0;
    qDebug() << "bilibili poll code ===" << poll.code;
    if (poll.code == kExpired) {
        giveUp(kQrExpired);
        co_return;
    }
    if (poll.code != 0)
        co_return;

    // Signed in, even when the answer comes after the dialog or the page was closed: the
    // cookie is kept; only a page that is still there uses it and redraws.
    if (current)
        self->stopBiliPoll();
    qDebug() << "bilibili set-cookie names ===" << BilibiliCookie::setCookieNames(poll.setCookies);
    const QString cookie = BilibiliCookie::parseSetCookieToCookieHeader(poll.setCookies);
    if (cookie.isEmpty()) {
        qDebug() << "bilibili sign-in answer without set-cookie";
        if (current) {
            self->setQrLoading(false);
            self->setQrMessage(kLoginFailed);
        }
        co_return;
    }
    qDebug() << "bilibili cookie names ===" << BilibiliCookie::headerNames(cookie);
    // Signed in only once the cookie is kept: "已登录" must not show a sign-in the next
    // page would not have.
    if (current)
        self->setQrLoading(true);
    const quint64 savingRun = bili->qrRun;
    auto save = bili->cookieStore.save(cookie, bili->timing.saveWaitMs);
    const bool saved = co_await save;
    const bool here = self && !self->m_disposed;
    if (!saved) {
        qDebug() << "bilibili cookie not kept by the secret store";
        bili->cookieStore.forget();   // this run's copy goes too; runs on by itself
        if (!here)
            co_return;
        if (current && savingRun == bili->qrRun) {
            self->setQrLoading(false);
            self->setQrMessage(kSaveFailed);
        } else {
            // The dialog is gone (or shows another code): say it where it is seen.
            self->m_notifier->showError(QString(kSaveFailed).remove(QLatin1Char('\n')));
        }
        co_return;
    }
    if (here) {
        self->setQrLoading(false);
        self->setQrMessage(QString());
        self->setHeader(QStringLiteral("Cookie"), cookie);
        self->setCookie(cookie);
        emit self->biliLoginDialogCloseRequested();
        self->initBilibili(cookie);   // runs on by itself
    }
}

void PubUrlParseScreenState::getWebCookie()
{
    setQrUrl(QString());
    setQrLoading(true);
}

void PubUrlParseScreenState::closeBiliLogin()
{
    stopBiliPoll();
}

void PubUrlParseScreenState::logOutBili()
{
    if (BilibiliSession *bili = bilibili())
        bili->cookieStore.forget();   // runs on by itself
    setHeader(QStringLiteral("Cookie"), std::nullopt);
    setCookie(std::nullopt);
}
