/*
 * Takes one link from its platform name to a parse result the page can draw. init() clears the
 * previous attempt and branches on the URL type: a Douyin link gets an embedded browser with a
 * capture script and a polling timer, a Bilibili link goes to startBilibili(). Both branches end
 * in setParseResult() or showFailure(), and contentKind() derives what is shown from those two and
 * the webview flag. Most of the work sits in coroutines that can be overtaken while they wait, so
 * they test a QPointer, m_disposed and m_browserGeneration before they go on. The download methods
 * turn lines of the result into requests for the queue.
 */
#include "screens/puburlparsescreenstate.h"

#include "app/baselog.h"
#include "context/appcontext.h"

#include "app/navigator.h"
#include "app/notifier.h"
#include "browser/embeddedbrowser.h"
#include "context/corelog.h"
#include "controller/commoncontroller.h"
#include "screens/accountdialogs.h"
#include "screens/enqueueorsignin.h"
#include "services/downloadqueue.h"
#include "download/downloadrequest.h"
#include "sites/douyin/douyincapture.h"
#include "utils/utils.h"

#include <QCoroTimer>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <chrono>

namespace {
const QString DetailType = QString::fromLatin1(DouyinPage::CaptureType);
} // namespace

// Leaves the store, queue, navigator and notifier null. classBegin() has to fill them before a
// parse starts, because showFailure() calls the notifier without a null check.
PubUrlParseScreenState::PubUrlParseScreenState(QObject *parent)
    : QObject(parent)
{
}

PubUrlParseScreenState::PubUrlParseScreenState(const AppConfig &config, SettingsStore *settings, SecretStore *secrets,
                                               DownloadQueue *queue, EmbeddedBrowserFactory *browsers,
                                               Navigator *navigator, AccountDialogs *dialogs, Notifier &notifier,
                                               QObject *parent)
    : QObject(parent)
{
    setUp(config, settings, secrets, queue, browsers, navigator, dialogs, notifier);
}

// The QML engine calls this after construction and before it sets properties, so setUp() has run
// by the time url and platform arrive.
void PubUrlParseScreenState::classBegin()
{
    AppContext &context = AppContext::require(this, "PubUrlParseScreenState");
    CommonController &controller = context.controller();
    setUp(context.config(), &context.settings(), &context.secrets(), &controller.queue(), context.browsers(),
          &context.navigator(), &context.dialogs(), context.notifier());
}

void PubUrlParseScreenState::setUp(const AppConfig &config, SettingsStore *settings, SecretStore *secrets,
                                   DownloadQueue *queue, EmbeddedBrowserFactory *browsers, Navigator *navigator,
                                   AccountDialogs *dialogs, Notifier &notifier)
{
    m_config = config;
    m_store = settings;
    m_secrets = secrets;
    m_queue = queue;
    m_dialogs = dialogs;
    m_notifier = &notifier;
    m_browsers = browsers;
    m_navigator = navigator;
    const QString origin = config.bilibiliOrigin;
    m_headers.insert(QStringLiteral("Origin"), origin);
    m_headers.insert(QStringLiteral("Referer"), QString(origin + QLatin1Char('/')));
    m_headers.insert(QStringLiteral("User-Agent"), RequestUserAgent);
}

PubUrlParseScreenState::~PubUrlParseScreenState()
{
    dispose();
}

void PubUrlParseScreenState::setUrl(const QString &url)
{
    if (m_urlModel.url == url)
        return;
    m_urlModel.url = url;
    emit urlModelChanged();
}

// Keeps urlType in step with the platform name. The match is exact and case-sensitive: "douyin"
// and "bilibili" select a branch of init(), while "Douyin" gives UrlType::other, for which init()
// starts nothing.
void PubUrlParseScreenState::setPlatform(const QString &platform)
{
    if (m_urlModel.platform == platform)
        return;
    m_urlModel.platform = platform;
    if (platform == QLatin1String("douyin"))
        m_urlModel.urlType = UrlType::douyin;
    else if (platform == QLatin1String("bilibili"))
        m_urlModel.urlType = UrlType::bilibili;
    else
        m_urlModel.urlType = UrlType::other;
    emit urlModelChanged();
}

void PubUrlParseScreenState::setUrlModel(const UrlModel &model)
{
    m_urlModel = model;
    emit urlModelChanged();
}

// The order of the checks is the rule: a failure text hides a result, a result hides the webview,
// and the webview replaces the spinner. So once a result of type "bilibili" is in and nothing has
// failed, the answer is "bilibili" whatever m_showWebview says.
QString PubUrlParseScreenState::contentKind() const
{
    if (!m_failureText.isEmpty())
        return QStringLiteral("failed");
    if (!m_parseResult)
        return m_showWebview ? QStringLiteral("webview") : QStringLiteral("loading");
    const QString type = m_parseResult->value(QStringLiteral("type")).toString();
    if (type.isEmpty())
        return QStringLiteral("failed");
    if (type == DetailType)
        return QStringLiteral("douyin");
    if (type == QLatin1String("bilibili"))
        return QStringLiteral("bilibili");
    return QStringLiteral("error");
}

QObject *PubUrlParseScreenState::browserView() const
{
    return m_webviewController ? m_webviewController->view() : nullptr;
}

void PubUrlParseScreenState::setQrLoading(bool v)
{
    if (m_qrLoading == v)
        return;
    m_qrLoading = v;
    emit qrLoadingChanged();
}

void PubUrlParseScreenState::setQrUrl(const QString &v)
{
    if (m_qrUrl == v)
        return;
    m_qrUrl = v;
    emit qrUrlChanged();
}

void PubUrlParseScreenState::setQrMessage(const QString &v)
{
    if (m_qrMessage == v)
        return;
    m_qrMessage = v;
    emit qrMessageChanged();
}

void PubUrlParseScreenState::setCookie(std::optional<QString> cookie)
{
    if (m_cookie == cookie)
        return;
    m_cookie = std::move(cookie);
    emit cookieChanged();
}

void PubUrlParseScreenState::setHeader(const QString &name, const std::optional<QString> &value)
{
    if (value)
        m_headers.insert(name, *value);
    else
        m_headers.remove(name);
}

// m_douyin is read anew before parseResultChanged goes out, because the Douyin properties notify
// through that signal and are computed from it. The kind is compared before and after, so
// replacing one Bilibili result by another refreshes the data without announcing a new kind.
void PubUrlParseScreenState::setParseResult(std::optional<QVariantMap> result)
{
    const QString before = contentKind();
    m_parseResult = std::move(result);
    m_douyin = m_parseResult ? DouyinPage::read(*m_parseResult) : std::nullopt;
    emit parseResultChanged();
    if (contentKind() != before)
        emit contentKindChanged();
}

// contentKindChanged is sent without comparing, since failureText notifies through it as well: a
// second failure keeps the kind "failed" but may carry another text.
void PubUrlParseScreenState::showFailure(const QString &text)
{
    m_failureText = text;
    m_notifier->showError(text);
    emit contentKindChanged();
}

void PubUrlParseScreenState::setShowWebview(bool v)
{
    if (m_showWebview == v)
        return;
    const QString before = contentKind();
    m_showWebview = v;
    emit showWebviewChanged();
    if (contentKind() != before)
        emit contentKindChanged();
}

void PubUrlParseScreenState::setPollCount(int v)
{
    if (m_pollCount == v)
        return;
    m_pollCount = v;
    emit pollCountChanged();
}

// Also the restart path of douyinTick(). m_pollCount is left alone here, so restarts add up toward
// giving up instead of starting the count afresh.
QCoro::Task<> PubUrlParseScreenState::init()
{
    qCDebug(lcCore) << "urlType === " << urlTypeName(m_urlModel.urlType);
    if (!m_failureText.isEmpty()) {
        m_failureText.clear();
        emit contentKindChanged();
    }
    cleanData();
    if (m_disposed)
        co_return;
    switch (m_urlModel.urlType) {
    case UrlType::douyin: {
        QPointer<PubUrlParseScreenState> self(this);
        const bool ready = co_await initWebview(m_urlModel.url);
        if (!self || m_disposed)
            co_return;
        if (!ready) {
            // No engine to run the page in: nothing to poll for.
            if (!m_webviewController) {
                auto giveUp = giveUpDouyin(QStringLiteral("解析失败：内置浏览器无法启动，请重新启动程序后再试"));
                co_await giveUp;
            }
            // Also reached when a newer start has put its own browser in place during the wait;
            // that start carries on and this one ends quietly.
            co_return;
        }
        EmbeddedBrowser *browser = m_webviewController;
        qCDebug(lcDouyin) << "douyin link on" << Logging::hostForLog(m_urlModel.url);
        // Has to precede navigate(), or the first document would be created without the capture
        // script.
        co_await injectDouyinCapture();
        if (!self || browser != m_webviewController)
            co_return;
        QPointer<EmbeddedBrowser> loading(browser);
        connect(browser, &EmbeddedBrowser::loadingStateChanged, this, [this, loading](EmbeddedBrowser::LoadingState state) {
            qCDebug(lcDouyin) << "webview loading state === " << state;
            // Offline or no such host: say so now rather than after every restart.
            if (state == EmbeddedBrowser::LoadingState::Unreachable && loading && loading == m_webviewController
                && !m_parseResult && !m_disposed)
                giveUpDouyin(QStringLiteral("解析失败：无法打开抖音页面，请检查网络后重试"));
        });
        browser->navigate(DouyinPage::pageUrl(QUrl(m_urlModel.url), m_config.douyinShareDomain, m_config.douyinDomain));
        initDouyin();
        break;
    }
    case UrlType::bilibili:
        startBilibili();
        break;
    default:
        break;
    }
}

// Makes a browser and prepares it step by step: engine, cookies, cache, user agent, popups. The
// caller navigates after these steps, so the page does not meet the cookies or cache of an earlier
// attempt. False can mean that no browser could be made or that this one was overtaken during a
// wait. The url serves the log alone.
QCoro::Task<bool> PubUrlParseScreenState::initWebview(QString url)
{
    if (!m_browsers)
        co_return false;
    closeBrowser();
    EmbeddedBrowser *browser = m_browsers->create(this);
    if (!browser)
        co_return false;
    m_webviewController = browser;
    // closeBrowser() and cleanData() also raise the counter, so a copy taken here differs as soon
    // as this browser is replaced or closed.
    const quint64 generation = ++m_browserGeneration;
    QPointer<PubUrlParseScreenState> self(this);
    QPointer<EmbeddedBrowser> guard(browser);
    // self is tested first, because m_browserGeneration cannot be read once this object is gone.
    // Each co_await below can hand control back to the event loop, where the page may close, so
    // the test is repeated after each.
    const auto stale = [&] {
        return !self || !guard || guard->isClosed() || m_browserGeneration != generation;
    };

    const bool ok = co_await browser->initialize();
    if (stale())
        co_return false;
    if (!ok) {
        qCWarning(lcDouyin) << "webview init failed";
        closeBrowser();
        co_return false;
    }
    qCDebug(lcDouyin) << "webview url === " << Logging::linkForLog(url);
    co_await browser->clearCookies();
    if (stale())
        co_return false;
    co_await browser->clearCache();
    if (stale())
        co_return false;
    co_await browser->setUserAgent(BrowserUserAgent);
    if (stale())
        co_return false;
    co_await browser->denyPopups();
    if (stale())
        co_return false;
    emit browserViewChanged();
    co_return true;
}

// The member is cleared and the counter raised before close(), so code that runs because of the
// closing already finds this browser stale. disconnect() removes the loading handler that init()
// connected with this object as receiver.
void PubUrlParseScreenState::closeBrowser()
{
    if (!m_webviewController)
        return;
    EmbeddedBrowser *browser = m_webviewController;
    m_webviewController = nullptr;
    ++m_browserGeneration;
    browser->disconnect(this);
    browser->close();
    // Deferred, since this can run inside a signal of the same browser: an Unreachable state goes
    // from init()'s handler through giveUpDouyin() and cleanData() to here.
    browser->deleteLater();
    emit browserViewChanged();
}

void PubUrlParseScreenState::cleanData()
{
    closeBrowser();
    // Raised here too because closeBrowser() returns early when there is no browser.
    ++m_browserGeneration;
    if (m_pollTimer) {
        m_pollTimer->stop();
        m_pollTimer->deleteLater();
        m_pollTimer = nullptr;
    }
}

void PubUrlParseScreenState::dispose()
{
    // Set before the clean-up, so whatever resumes later stops at its check and goBack() does
    // nothing. The destructor calls this again; a second run finds nothing left to close.
    m_disposed = true;
    cleanData();
}

void PubUrlParseScreenState::goBack()
{
    if (m_disposed)
        return;
    if (m_navigator)
        m_navigator->back();
}

// ---- Douyin ----

QCoro::Task<> PubUrlParseScreenState::injectDouyinCapture()
{
    // Registered to run as each new document is created, before the page's own scripts:
    // that is the moment the page's detail request can still be wrapped.
    if (m_webviewController)
        m_webviewController->addDocumentCreationScript(QStringLiteral("douyin_capture"), DouyinCapture::pageScript(m_config.douyinDomain));
    co_return;
}

void PubUrlParseScreenState::initDouyin()
{
    if (m_pollTimer) {
        m_pollTimer->stop();
        m_pollTimer->deleteLater();
    }
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(m_douyinTiming.pollIntervalMs);
    connect(m_pollTimer, &QTimer::timeout, this, [this]() { douyinTick(); });
    m_pollTimer->start();
}

// One poll step. The timer does not wait for it, so a slow script or the captcha pause lets
// several steps overlap; they share the members and rely on stale() after their waits. The timer
// drops the returned task, as a QCoro task starts at once and runs on without being awaited.
QCoro::Task<> PubUrlParseScreenState::douyinTick()
{
    QPointer<PubUrlParseScreenState> self(this);
    QPointer<EmbeddedBrowser> browser(m_webviewController);
    const quint64 generation = m_browserGeneration;
    // A restart, a clean-up or leaving the page makes everything this tick holds stale.
    const auto stale = [&] {
        return !self || m_disposed || !browser || browser->isClosed() || m_browserGeneration != generation;
    };
    if (stale())
        co_return;

    auto captchaRun = browser->runScript(DouyinCapture::captchaProbe());
    const auto captcha = co_await captchaRun;
    if (stale())
        co_return;
    qCDebug(lcDouyin) << "captcha_container === " << (captcha ? captcha->toVariant() : QVariant());
    if (DouyinCapture::captchaShown(captcha)) {
        if (!m_showWebview) {
            auto pause = QCoro::sleepFor(std::chrono::milliseconds(m_douyinTiming.captchaShowDelayMs));
            co_await pause;
            if (stale())
                co_return;
            setShowWebview(true);
        }
        // Returning before the counter means that time spent on the captcha does not count toward
        // a restart or giving up.
        co_return;
    }
    setShowWebview(false);

    auto infoRun = browser->runScript(DouyinCapture::captureProbe());
    const auto info = co_await infoRun;
    if (stale())
        co_return;
    // Only the captured answer ends the poll.
    if (const auto captured = DouyinCapture::capture(info)) {
        qCDebug(lcDouyin) << "videoInfo captured";
        if (m_pollTimer) {
            m_pollTimer->stop();
            m_pollTimer->deleteLater();
            m_pollTimer = nullptr;
        }
        // Two overlapping ticks may both find it; the first one keeps it.
        if (!m_parseResult)
            parseDouyinData(*captured);
        // The table needs nothing more from the page, which would otherwise keep running.
        if (m_parseResult)
            closeBrowser();
        co_return;
    }

    // Tested with the value before the increment, and the count starts at 1. Ticks 15 and 30
    // restart the browser and tick 45 gives up; 45 is also a multiple of 15, so the larger test
    // has to come first. At 500 ms a tick that is a restart after about 7.5 s and the end after
    // about 22.5 s, plus the time the browsers take to start.
    const int n = m_pollCount;
    setPollCount(n + 1);
    if (n % 45 == 0) {
        auto giveUp = giveUpDouyin(QStringLiteral("解析失败：抖音页面一直没有给出视频信息，请稍后重试或换一个链接"));
        co_await giveUp;
    } else if (n % 15 == 0) {
        qCInfo(lcDouyin) << "douyin restart at tick === " << n;
        closeBrowser();
        // Not awaited: init() stops the timer that started this tick and sets up a new one when
        // the new browser is ready.
        init();
    }
}

// cleanData() comes first so that no further tick can restart the parse behind the message. After
// the pause, 5000 ms by default, self tells whether the object still exists and goBack() whether
// the page was disposed of.
QCoro::Task<> PubUrlParseScreenState::giveUpDouyin(QString text)
{
    QPointer<PubUrlParseScreenState> self(this);
    cleanData();
    showFailure(text);
    emit douyinGaveUp();
    auto pause = QCoro::sleepFor(std::chrono::milliseconds(m_douyinTiming.giveUpBackDelayMs));
    co_await pause;
    if (self)
        goBack();
}

// A map without a type is dropped here; stored, it would make contentKind() answer "failed" with
// no text to show.
void PubUrlParseScreenState::parseDouyinData(const QVariantMap &map)
{
    qCDebug(lcDouyin) << "douyin data type === " << map.value(QStringLiteral("type")).toString();
    if (map.value(QStringLiteral("type")).toString().isEmpty())
        return;
    setParseResult(map);
}

QString PubUrlParseScreenState::douyinCover() const
{
    return douyin() ? douyin()->cover : QString();
}

QString PubUrlParseScreenState::douyinAuthor() const
{
    return douyin() ? douyin()->author : QString();
}

QString PubUrlParseScreenState::douyinTitle() const
{
    return douyin() ? douyin()->title : QString();
}

QVariantList PubUrlParseScreenState::douyinVariants() const
{
    QVariantList lines;
    if (douyin() && douyin()->variants) {
        for (const DouyinPage::Variant &v : *douyin()->variants)
            lines.append(QVariantMap{{QStringLiteral("text"), v.text},
                                     {QStringLiteral("sizeText"), v.sizeText},
                                     {QStringLiteral("url"), v.source.url}});
    }
    return lines;
}

// Two cases count as an error: the type says Douyin but DouyinPage::read() gave nothing, or the
// detail itself reports an unreadable list. While loading and for Bilibili results the answer is
// false.
bool PubUrlParseScreenState::douyinListError() const
{
    return contentKind() == QLatin1String("douyin") && (!douyin() || douyin()->listError());
}

bool PubUrlParseScreenState::douyinImageNote() const
{
    return douyin() && douyin()->kind == DouyinPage::Detail::Kind::Images;
}

QVariantList PubUrlParseScreenState::douyinPictures() const
{
    QVariantList lines;
    if (douyin()) {
        for (const DouyinPage::Picture &p : douyin()->pictures)
            lines.append(QVariantMap{{QStringLiteral("text"), p.text},
                                     {QStringLiteral("sizeText"), p.sizeText},
                                     {QStringLiteral("url"), p.source.url}});
    }
    return lines;
}

QString PubUrlParseScreenState::douyinMusic() const
{
    return douyin() && douyin()->music ? douyin()->music->text : QString();
}

QString PubUrlParseScreenState::douyinOrgData() const
{
    return m_parseResult ? QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(*m_parseResult))
                                                 .toJson(QJsonDocument::Compact))
                         : QString();
}

// The index comes from QML and is checked against the current result, which may have changed since
// the list was drawn; an index out of range, such as 3 for three variants, does nothing.
void PubUrlParseScreenState::downDouyinVariant(int index)
{
    if (!douyin() || !douyin()->variants || index < 0 || index >= douyin()->variants->size())
        return;
    enqueueDouyin({DouyinPage::variantRequest(*douyin(), douyin()->variants->at(index), douyinOrgData())});
}

void PubUrlParseScreenState::downDouyinPicture(int index)
{
    if (!douyin() || index < 0 || index >= douyin()->pictures.size())
        return;
    enqueueDouyin({DouyinPage::pictureRequest(*douyin(), douyin()->pictures.at(index), douyinOrgData())});
}

void PubUrlParseScreenState::downDouyinAllPictures()
{
    if (!douyin())
        return;
    const QString orgData = douyinOrgData();
    QList<DownloadRequest> requests;
    for (const DouyinPage::Picture &p : douyin()->pictures)
        requests.append(DouyinPage::pictureRequest(*douyin(), p, orgData));
    enqueueDouyin(std::move(requests));
}

void PubUrlParseScreenState::downDouyinMusic()
{
    if (!douyin() || !douyin()->music)
        return;
    enqueueDouyin({DouyinPage::musicRequest(*douyin(), *douyin()->music, douyinOrgData())});
}

// The requests are taken by value and the queue and dialogs copied first, because after a wait
// this object may be gone; the loop touches locals alone, so the remaining downloads can still go
// in after the page closes. They are sent one at a time, as the outcome of one decides whether the
// next is tried.
QCoro::Task<> PubUrlParseScreenState::enqueueDouyin(QList<DownloadRequest> requests)
{
    QPointer<DownloadQueue> queue = m_queue;
    QPointer<AccountDialogs> dialogs = m_dialogs;
    for (DownloadRequest &request : requests) {
        qCDebug(lcDouyin) << "douyin media ===" << Logging::linkForLog(request.mediaUrl);
        if (!queue)
            co_return;
        auto enqueue = enqueueOrSignIn(queue, dialogs, std::move(request));
        const EnqueueOutcome outcome = co_await enqueue;
        // Signed out: the first request opens the sign-in dialog, the rest would only open it again.
        if (outcome == EnqueueOutcome::SignedOut)
            co_return;
    }
}
