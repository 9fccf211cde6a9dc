/*
 * Drives the parse page from a link to a result the page can show. init() clears the previous run,
 * then either hands over to startBilibili() or opens the Douyin page in an embedded browser, whose
 * injected script stores the page's detail answer for a timer to collect. The answer lands in
 * m_parseResult, from which contentKind() and the douyin getters are worked out on each call.
 * Coroutines here can outlive the browser or the object, so after an await they compare
 * m_browserGeneration, m_disposed or a QPointer before going on. downDouyinVariant() turns a
 * chosen variant into a download request.
 */
#include "screens/pubUrlparsescreenstate.h"

#include "context/appcontext.h"

#include "app/navigator.h"
#include "app/notifier.h"
#include "browser/embeddedbrowser.h"
#include "controller/commoncontroller.h"
#include "download/downloadrequest.h"
#include "utils/utils.h"

#include <QCoroTimer>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>
#include <chrono>

namespace {
// Has to equal the type that douyinPageScript() writes into window.videoInfo; otherwise
// contentKind() answers "error" and douyinDetail() stays empty.
const QString DetailType = QStringLiteral("douyin_detail");

// Answers only for a value that really is a string: a number, a map or a missing key gives an
// empty string instead of a converted one.
QString textAt(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}
} // namespace

PubUrlParseScreenState::PubUrlParseScreenState(QObject *parent)
    : PubUrlParseScreenState(AppContext::currentController(), AppContext::currentBrowsers(), parent,
                             AppContext::currentNavigator())
{
}

// Works without a controller too: m_notifier is then a Notifier owned by this object, so
// showError() needs no null check, while m_store stays null and downFile() does nothing.
PubUrlParseScreenState::PubUrlParseScreenState(CommonController *controller, EmbeddedBrowserFactory *browsers,
                                               QObject *parent, Navigator *navigator)
    : QObject(parent)
    , m_controller(controller)
    , m_notifier(controller ? &controller->notifier() : new Notifier(this))
    , m_store(controller ? &controller->store() : nullptr)
    , m_browsers(browsers)
    , m_navigator(navigator)
{
    // The base headers of the Bilibili requests; initBilibili() adds or removes the Cookie entry
    // through setHeader() on each run.
    const QString origin = controller ? controller->config().bilibiliOrigin : AppConfig::defaults().bilibiliOrigin;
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

// urlType, which init() branches on, is derived here from the platform name; a name other than the
// two known ones gives UrlType::other, for which init() only cleans up.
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

// Takes the model as it is: urlType is not derived from platform here, so the caller must supply
// both in agreement. It also signals when nothing changed.
void PubUrlParseScreenState::setUrlModel(const UrlModel &model)
{
    m_urlModel = model;
    emit urlModelChanged();
}

// A result outranks the web view: once m_parseResult is set, m_showWebview no longer matters. A
// result without a type is "failed", one with an unknown type is "error".
QString PubUrlParseScreenState::contentKind() const
{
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

// No cookie and an empty cookie are different values here. The request header is not touched;
// callers pair this with setHeader().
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

void PubUrlParseScreenState::setParseResult(std::optional<QVariantMap> result)
{
    // contentKind() is computed, not stored, so it has to be read before the result is replaced to
    // know whether contentKindChanged() is due. Replacing one Douyin result by another emits
    // parseResultChanged() alone.
    const QString before = contentKind();
    m_parseResult = std::move(result);
    emit parseResultChanged();
    if (contentKind() != before)
        emit contentKindChanged();
}

void PubUrlParseScreenState::setShowWebview(bool v)
{
    if (m_showWebview == v)
        return;
    // With a result present the kind stays the same on both sides, so only showWebviewChanged() is
    // emitted.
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

// Also serves as the restart from douyinTick(). It leaves m_pollCount and m_parseResult alone, so
// the count runs on across restarts.
QCoro::Task<> PubUrlParseScreenState::init()
{
    qDebug() << "urlType === " << urlTypeName(m_urlModel.urlType);
    cleanData();
    if (m_disposed)
        co_return;
    switch (m_urlModel.urlType) {
    case UrlType::douyin: {
        // The object may be deleted during any of the awaits below; self is tested first because
        // reading m_disposed through a dead this would be undefined.
        QPointer<PubUrlParseScreenState> self(this);
        const bool ready = co_await initWebview(m_urlModel.url);
        if (!self || m_disposed)
            co_return;
        if (!ready) {
            // No engine to run the page in: nothing to poll for.
            if (!m_webviewController)
                co_await giveUpDouyin(QStringLiteral("解析失败"));
            co_return;
        }
        // Kept to notice a replacement: if m_webviewController has changed after the await,
        // another run owns the browser and this one ends.
        EmbeddedBrowser *browser = m_webviewController;
        qDebug() << "douyin url === " << m_urlModel.url;
        co_await _injectDouyinJsNew();
        if (!self || browser != m_webviewController)
            co_return;
        QPointer<EmbeddedBrowser> loading(browser);
        // Connected before navigate(), so an early failure is not missed. The handler acts only
        // for the browser that is still current and only while no result has arrived.
        connect(browser, &EmbeddedBrowser::loadingStateChanged, this, [this, loading](EmbeddedBrowser::LoadingState state) {
            qDebug() << "webview loading state === " << state;
            // Offline or no such host: say so now rather than after every restart.
            if (state == EmbeddedBrowser::LoadingState::Unreachable && loading && loading == m_webviewController
                && !m_parseResult && !m_disposed)
                giveUpDouyin(QStringLiteral("解析失败：无法打开抖音页面，请检查网络后重试"));
        });
        browser->navigate(QUrl(m_urlModel.url));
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

// Gives true only if the new browser is still the current one after every step. False with
// m_webviewController null means there is no usable engine, and init() then gives up.
QCoro::Task<bool> PubUrlParseScreenState::initWebview(QString url)
{
    if (!m_browsers)
        co_return false;
    closeBrowser();
    EmbeddedBrowser *browser = m_browsers->create(this);
    if (!browser)
        co_return false;
    m_webviewController = browser;
    const quint64 generation = ++m_browserGeneration;
    QPointer<PubUrlParseScreenState> self(this);
    QPointer<EmbeddedBrowser> guard(browser);
    // The order matters: self comes first, since m_browserGeneration is a member and must not be
    // read once the object is gone.
    const auto stale = [&] {
        return !self || !guard || guard->isClosed() || m_browserGeneration != generation;
    };

    const bool ok = co_await browser->initialize();
    if (stale())
        co_return false;
    if (!ok) {
        qDebug() << "webview init failed";
        closeBrowser();
        co_return false;
    }
    qDebug() << "webview url === " << url;
    // Cookies, cache, user agent and popups are settled before init() navigates, so the page's
    // first request already runs under them.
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
    // m_webviewController was set earlier without a signal; only now do bindings learn of the
    // view, once it is fully set up.
    emit browserViewChanged();
    co_return true;
}

void PubUrlParseScreenState::closeBrowser()
{
    if (!m_webviewController)
        return;
    // The member is cleared and the number raised before close(), so anything that reacts to the
    // closing finds no current browser and its old work stale.
    EmbeddedBrowser *browser = m_webviewController;
    m_webviewController = nullptr;
    ++m_browserGeneration;
    browser->disconnect(this);
    browser->close();
    // Deleted later, not at once: giveUpDouyin() can reach this from the browser's own
    // loadingStateChanged signal, while the browser is still emitting.
    browser->deleteLater();
    emit browserViewChanged();
}

void PubUrlParseScreenState::cleanData()
{
    closeBrowser();
    ++m_browserGeneration;
    if (m_pollTimer) {
        m_pollTimer->stop();
        m_pollTimer->deleteLater();
        m_pollTimer = nullptr;
    }
}

void PubUrlParseScreenState::dispose()
{
    // Raised before the clean-up, so an init() called in answer to browserViewChanged() stops at
    // its check instead of opening a new browser.
    m_disposed = true;
    cleanData();
}

// Does nothing after dispose(), so the delayed call in giveUpDouyin() cannot navigate once the
// page has been left.
void PubUrlParseScreenState::goBack()
{
    if (m_disposed)
        return;
    if (m_navigator)
        m_navigator->back();
}

// ---- Douyin ----

QString PubUrlParseScreenState::douyinPageScript()
{
    // Leaves two globals for douyinTick(). window.videoInfo is set when a finished request's
    // address contains the detail path; if the body is not JSON, parse throws and it stays unset.
    // window.captcha_container is refreshed every 100 ms, while other top-level divs are hidden
    // and media paused. The wrapper returns a real request object, which new then yields in place
    // of its own.
    return QStringLiteral(R"JS((function () {
  var OriginalXHR = window.XMLHttpRequest;
  var WrappedXHR = function () {
    var xhr = new OriginalXHR();
    xhr.addEventListener('readystatechange', function () {
      if (xhr.readyState !== 4)
        return;
      var url = xhr.responseURL || '';
      if (url.indexOf('/aweme/v1/web/aweme/detail') === -1)
        return;
      console.log(url);
      console.log(xhr.responseText);
      window.videoInfo = { type: 'douyin_detail', info: JSON.parse(xhr.responseText) };
    });
    return xhr;
  };
  // Pages also read the constants and the prototype.
  WrappedXHR.prototype = OriginalXHR.prototype;
  ['UNSENT', 'OPENED', 'HEADERS_RECEIVED', 'LOADING', 'DONE'].forEach(function (k) { WrappedXHR[k] = OriginalXHR[k]; });
  window.XMLHttpRequest = WrappedXHR;

  setInterval(function () {
    var captcha = false;
    if (!document.body)
      return;
    document.body.style.background = 'white';
    document.querySelectorAll('body > div').forEach(function (div) {
      if (div.id === 'captcha_container') {
        div.style.background = 'white';
        captcha = true;
      } else {
        div.style.display = 'none';
      }
    });
    document.querySelectorAll('audio, video').forEach(function (media) {
      media.muted = true;
      media.pause();
    });
    window.captcha_container = captcha;
  }, 100);
})();)JS");
}

QCoro::Task<> PubUrlParseScreenState::_injectDouyinJsNew()
{
    // Registered to run as each new document is created, before the page's own scripts:
    // that is the moment the page's detail request can still be wrapped.
    if (m_webviewController)
        m_webviewController->addDocumentCreationScript(QStringLiteral("douyin_capture"), douyinPageScript());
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
    // The returned task is dropped and runs on by itself, so a tick can start while the previous
    // one still waits for a script.
    connect(m_pollTimer, &QTimer::timeout, this, [this]() { douyinTick(); });
    m_pollTimer->start();
}

// One poll step: captcha first, then the captured answer, then the count. A tick that sees a
// captcha returns before counting, so solving it does not use up the attempts.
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

    const auto captcha = co_await browser->runScript(QStringLiteral("(function(){return window.captcha_container})()"));
    if (stale())
        co_return;
    qDebug() << "captcha_container === " << (captcha ? captcha->toVariant() : QVariant());
    if (captcha && captcha->isBool() && captcha->toBool()) {
        if (!m_showWebview) {
            // The captcha is not asked about again after the delay; if it has gone meanwhile, the
            // next tick hides the view again.
            co_await QCoro::sleepFor(std::chrono::milliseconds(m_douyinTiming.captchaShowDelayMs));
            if (stale())
                co_return;
            setShowWebview(true);
        }
        co_return;
    }
    setShowWebview(false);

    const auto info = co_await browser->runScript(QStringLiteral("(function(){return window.videoInfo})()"));
    if (stale())
        co_return;
    // Only the captured answer ends the poll; a page global of that name without a type
    // counts as nothing yet.
    if (info && info->isObject() && !info->toObject().value(QStringLiteral("type")).toString().isEmpty()) {
        qDebug() << "videoInfo captured";
        if (m_pollTimer) {
            m_pollTimer->stop();
            m_pollTimer->deleteLater();
            m_pollTimer = nullptr;
        }
        // Two overlapping ticks may both find it; the first one keeps it.
        if (!m_parseResult)
            parseDouyinData(info->toObject().toVariantMap());
        // The table needs nothing more from the page, which would otherwise keep running.
        if (m_parseResult)
            closeBrowser();
        co_return;
    }

    // Counting from 1, n = 15 and n = 30 restart the browser and n = 45 gives up. The 45 test must
    // come first, as 45 is also a multiple of 15. Zero passes it too, so a count starting at 0
    // would give up on the first counted tick.
    const int n = m_pollCount;
    setPollCount(n + 1);
    if (n % 45 == 0) {
        co_await giveUpDouyin(QStringLiteral("解析失败"));
    } else if (n % 15 == 0) {
        qDebug() << "douyin restart at tick === " << n;
        closeBrowser();
        // Runs on by itself; its cleanData() drops the current timer, and initDouyin() starts a
        // new one after the page is opened again.
        init();
    }
}

QCoro::Task<> PubUrlParseScreenState::giveUpDouyin(QString text)
{
    QPointer<PubUrlParseScreenState> self(this);
    // Closing the browser and the timer first makes other waiting ticks stale, so they cannot
    // report the same failure again during the delay.
    cleanData();
    m_notifier->showError(text);
    emit douyinGaveUp();
    co_await QCoro::sleepFor(std::chrono::milliseconds(m_douyinTiming.giveUpBackDelayMs));
    if (self)
        goBack();
}

// Expects the object the page script built, with type and info. Without a type the earlier result
// stays as it was.
void PubUrlParseScreenState::parseDouyinData(const QVariantMap &map)
{
    qDebug() << "douyin data type === " << map.value(QStringLiteral("type")).toString();
    if (map.value(QStringLiteral("type")).toString().isEmpty())
        return;
    setParseResult(map);
}

// A missing level turns into an empty map, so the getters built on this return empty values
// instead of failing.
QVariantMap PubUrlParseScreenState::douyinDetail() const
{
    if (!m_parseResult || m_parseResult->value(QStringLiteral("type")).toString() != DetailType)
        return {};
    return m_parseResult->value(QStringLiteral("info")).toMap().value(QStringLiteral("aweme_detail")).toMap();
}

// Only http and https addresses pass: a first entry such as "data:image/png" gives an empty
// string, as does an empty list.
QString PubUrlParseScreenState::douyinCover() const
{
    const QVariantList urls = douyinDetail()
                                  .value(QStringLiteral("video")).toMap()
                                  .value(QStringLiteral("cover_original_scale")).toMap()
                                  .value(QStringLiteral("url_list")).toList();
    const QString cover = urls.isEmpty() ? QString() : urls.constFirst().toString();
    const QUrl url(cover);
    return (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) ? cover : QString();
}

QString PubUrlParseScreenState::douyinAuthor() const
{
    return textAt(douyinDetail().value(QStringLiteral("author")).toMap(), QStringLiteral("nickname"));
}

QString PubUrlParseScreenState::douyinTitle() const
{
    return textAt(douyinDetail(), QStringLiteral("desc"));
}

namespace {
// The variants of a detail answer; nothing when the list cannot be read.
std::optional<QVariantList> readVariants(const QVariantMap &detail)
{
    // Two kinds of bad entry are told apart: a wrong structure rejects the whole list, a link that
    // is not a web link drops just that entry. An empty bit_rate list is readable and gives an
    // empty result, not an error.
    const QVariant bitRate = detail.value(QStringLiteral("video")).toMap().value(QStringLiteral("bit_rate"));
    if (bitRate.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QVariantList lines;
    for (const QVariant &entry : bitRate.toList()) {
        if (entry.typeId() != QMetaType::QVariantMap)
            return std::nullopt;
        const QVariant playAddr = entry.toMap().value(QStringLiteral("play_addr"));
        if (playAddr.typeId() != QMetaType::QVariantMap)
            return std::nullopt;
        const QVariantMap addr = playAddr.toMap();
        const QVariant urlList = addr.value(QStringLiteral("url_list"));
        if (urlList.typeId() != QMetaType::QVariantList || urlList.toList().isEmpty())
            return std::nullopt;
        const QString link = urlList.toList().constFirst().toString();
        const QUrl parsed(link, QUrl::StrictMode);
        // Only web links are offered: the answer comes from the page, not from us.
        if (!parsed.isValid() || (parsed.scheme() != QLatin1String("http") && parsed.scheme() != QLatin1String("https")))
            continue;
        // A missing or null number counts as 0 and is accepted. A map or list cannot convert and
        // rejects the list, whereas a text such as "abc" passes the type test and reads as 0.
        const auto number = [&](const QString &key, bool *ok) {
            const QVariant v = addr.value(key);
            *ok = v.isNull() || v.canConvert<double>();
            return v.isValid() ? qint64(v.toDouble()) : qint64(0);
        };
        bool okW = true, okH = true, okS = true;
        const qint64 width = number(QStringLiteral("width"), &okW);
        const qint64 height = number(QStringLiteral("height"), &okH);
        const qint64 size = number(QStringLiteral("data_size"), &okS);
        if (!okW || !okH || !okS)
            return std::nullopt;
        // Width 1080 and height 1920 give "1080 X 1920" followed by two spaces; the size is a
        // separate field.
        lines.append(QVariantMap{
            {QStringLiteral("text"), QString(QString::number(width) + QStringLiteral(" X ") + QString::number(height)
                                             + QStringLiteral("  "))},
            {QStringLiteral("sizeText"), Utils::formatBytes(size)},
            {QStringLiteral("url"), link},
        });
    }
    return lines;
}
} // namespace

// An unreadable list looks the same as an empty one here; douyinListError() is what distinguishes
// them.
QVariantList PubUrlParseScreenState::douyinVariants() const
{
    return readVariants(douyinDetail()).value_or(QVariantList());
}

bool PubUrlParseScreenState::douyinListError() const
{
    return contentKind() == QLatin1String("douyin") && !readVariants(douyinDetail()).has_value();
}

// The index counts the filtered lines, not the bit_rate entries: if the second of three entries
// was dropped, index 1 is the third. Out-of-range values are ignored.
void PubUrlParseScreenState::downDouyinVariant(int index)
{
    const QVariantList lines = douyinVariants();
    if (index < 0 || index >= lines.size() || !m_parseResult)
        return;
    // The whole result, type and info together, travels with the request as compact JSON.
    const QString orgData =
        QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(*m_parseResult)).toJson(QJsonDocument::Compact));
    downFile(lines.at(index).toMap().value(QStringLiteral("url")).toString(), douyinCover(), orgData);
}

QCoro::Task<> PubUrlParseScreenState::downFile(QString url, QString thumbUrl, QString orgData)
{
    qDebug() << "douyin down url === " << url;
    if (!m_controller)
        co_return;
    const QVariantMap detail = douyinDetail();
    // The title falls back from preview_title to desc to the id. Trimming comes before each test,
    // so two blank texts with id "7" give "douyin_7".
    QString title = textAt(detail, QStringLiteral("preview_title")).trimmed();
    if (title.isEmpty())
        title = textAt(detail, QStringLiteral("desc")).trimmed();
    if (title.isEmpty())
        title = QString(QStringLiteral("douyin_") + detail.value(QStringLiteral("aweme_id")).toString());
    const QString name = Utils::sanitizeWindowsFilename(title);
    // The extension comes from the answer too: letters and digits only, else mp4.
    QString format = textAt(detail.value(QStringLiteral("video")).toMap(), QStringLiteral("format"));
    static const QRegularExpression plainExtension(QStringLiteral("^[A-Za-z0-9]{1,8}$"));
    // "webm" is kept, while an empty format or one containing a dot or slash becomes mp4, so the
    // format cannot add a path to the file name.
    if (!plainExtension.match(format).hasMatch())
        format = QStringLiteral("mp4");

    DownloadRequest request;
    request.title = name;
    request.fileName = name + QLatin1Char('.') + format;
    request.platform = QStringLiteral("douyin");
    request.thumbUrl = thumbUrl;
    request.orgData = orgData;
    request.method = DownloadRequest::Method::Direct;
    request.mediaUrl = url;
    // No member is used after this await, so unlike init() the coroutine needs no QPointer check.
    co_await m_controller->enqueue(std::move(request));
}
