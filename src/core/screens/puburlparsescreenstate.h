#pragma once

#include "app/appconfig.h"
#include "browser/embeddedbrowser.h"
#include "intake/urlparsehelper.h"
#include "sites/douyin/douyinpage.h"

#include <QCoroTask>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

class AccountDialogs;
class DownloadQueue;
class Notifier;
class SecretStore;
class Navigator;
class QTimer;
class SettingsStore;

// The parse page of one Bilibili or Douyin link: the browser (Douyin), the page request
// (Bilibili), the poll and the parse result the content is drawn from.
class PubUrlParseScreenState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // Set by the page once; init() reads them.
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY urlModelChanged)
    Q_PROPERTY(QString platform READ platform WRITE setPlatform NOTIFY urlModelChanged)
    Q_PROPERTY(QVariantMap parseResult READ parseResult NOTIFY parseResultChanged)
    // "loading", "webview", "failed", "douyin", "bilibili" or "error": what the content shows.
    Q_PROPERTY(QString contentKind READ contentKind NOTIFY contentKindChanged)
    // Why the parse gave up ("failed" shows it in place of the spinner until the page goes back).
    Q_PROPERTY(QString failureText READ failureText NOTIFY contentKindChanged)
    Q_PROPERTY(bool showWebview READ showWebview NOTIFY showWebviewChanged)
    Q_PROPERTY(QObject *browserView READ browserView NOTIFY browserViewChanged)
    Q_PROPERTY(int pollCount READ pollCount NOTIFY pollCountChanged)
    Q_PROPERTY(bool qrLoading READ qrLoading WRITE setQrLoading NOTIFY qrLoadingChanged)
    Q_PROPERTY(QString qrUrl READ qrUrl WRITE setQrUrl NOTIFY qrUrlChanged)
    Q_PROPERTY(QString qrMessage READ qrMessage WRITE setQrMessage NOTIFY qrMessageChanged)
    // QML learns whether a Bilibili cookie is in use, never the cookie (nor the headers
    // that carry it).
    Q_PROPERTY(bool hasCookie READ hasCookie NOTIFY cookieChanged)
    // The Douyin table, read from the parse result (sites/douyin).
    Q_PROPERTY(QString douyinCover READ douyinCover NOTIFY parseResultChanged)
    Q_PROPERTY(QString douyinAuthor READ douyinAuthor NOTIFY parseResultChanged)
    Q_PROPERTY(QString douyinTitle READ douyinTitle NOTIFY parseResultChanged)
    // One entry per variant: {text, sizeText, url}; empty with douyinListError when unreadable.
    Q_PROPERTY(QVariantList douyinVariants READ douyinVariants NOTIFY parseResultChanged)
    Q_PROPERTY(bool douyinListError READ douyinListError NOTIFY parseResultChanged)
    // An image note: one entry per picture {text, url}, and its music line ("" when none).
    Q_PROPERTY(bool douyinImageNote READ douyinImageNote NOTIFY parseResultChanged)
    Q_PROPERTY(QVariantList douyinPictures READ douyinPictures NOTIFY parseResultChanged)
    Q_PROPERTY(QString douyinMusic READ douyinMusic NOTIFY parseResultChanged)
    // Bilibili: the parts of a multi-part video (or a season's episodes), {number, name,
    // label}; empty for a single part. The ticked ones (numbers) each become a task.
    Q_PROPERTY(QVariantList biliParts READ biliParts NOTIFY parseResultChanged)
    Q_PROPERTY(QVariantList biliSelectedParts READ biliSelectedParts NOTIFY biliSelectedPartsChanged)

public:
    // Poll timing; tests shorten it, the counts stay.
    struct DouyinTiming
    {
        int pollIntervalMs = 500;
        int captchaShowDelayMs = 1000;
        int giveUpBackDelayMs = 5000;
    };
    static inline const QString BrowserUserAgent = QStringLiteral(
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/125.0.0.0 Safari/537.36 Edg/125.0.0.0");
    static inline const QString RequestUserAgent = QStringLiteral(
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/116.0.0.0 Safari/537.36");

    // For QML: bound to its engine's context in classBegin().
    explicit PubUrlParseScreenState(QObject *parent = nullptr);
    // The sites' sign-in cookies live in `settings` and `secrets`; tasks go to `queue`, and
    // signed out the sign-in dialog of `dialogs` opens instead; `browsers` may be null (no
    // browser engine: the page says it cannot parse).
    PubUrlParseScreenState(const AppConfig &config, SettingsStore *settings, SecretStore *secrets, DownloadQueue *queue,
                           EmbeddedBrowserFactory *browsers, Navigator *navigator, AccountDialogs *dialogs,
                           Notifier &notifier, QObject *parent = nullptr);
    ~PubUrlParseScreenState() override;

    void classBegin() override;
    void componentComplete() override {}

    QString url() const { return m_urlModel.url; }
    void setUrl(const QString &url);
    QString platform() const { return m_urlModel.platform; }
    void setPlatform(const QString &platform);
    const UrlModel &urlModel() const { return m_urlModel; }
    void setUrlModel(const UrlModel &model);

    QVariantMap parseResult() const { return m_parseResult.value_or(QVariantMap()); }
    bool hasParseResult() const { return m_parseResult.has_value(); }
    QString contentKind() const;
    QString failureText() const { return m_failureText; }
    bool showWebview() const { return m_showWebview; }
    QObject *browserView() const;
    EmbeddedBrowser *webviewController() const { return m_webviewController; }
    bool hasPollTimer() const { return m_pollTimer != nullptr; }
    int pollCount() const { return m_pollCount; }
    QVariantMap headers() const { return m_headers; }
    bool qrLoading() const { return m_qrLoading; }
    void setQrLoading(bool v);
    QString qrUrl() const { return m_qrUrl; }
    void setQrUrl(const QString &v);
    QString qrMessage() const { return m_qrMessage; }
    void setQrMessage(const QString &v);
    std::optional<QString> cookie() const { return m_cookie; }
    bool hasCookie() const { return m_cookie.has_value(); }

    void setDouyinTiming(DouyinTiming timing) { m_douyinTiming = timing; }

    // Starts the parse of the link; again on every Douyin restart.
    QCoro::Task<> init();
    Q_INVOKABLE void start() { init(); }
    // A new browser without cookies and cache; false when none could be made.
    QCoro::Task<bool> initWebview(QString url);
    // Closes the browser and stops the poll.
    Q_INVOKABLE void cleanData();
    // The page is closing.
    Q_INVOKABLE void dispose();

    // Douyin: the capture and the reading live in sites/douyin; this shows and forwards.
    QCoro::Task<> injectDouyinCapture();
    void initDouyin();
    void parseDouyinData(const QVariantMap &map);
    QString douyinCover() const;
    QString douyinAuthor() const;
    QString douyinTitle() const;
    QVariantList douyinVariants() const;
    bool douyinListError() const;
    bool douyinImageNote() const;
    QVariantList douyinPictures() const;
    QString douyinMusic() const;
    // A line was chosen: a variant, a picture, every picture ("下载全部"), the music.
    Q_INVOKABLE void downDouyinVariant(int index);
    Q_INVOKABLE void downDouyinPicture(int index);
    Q_INVOKABLE void downDouyinAllPictures();
    Q_INVOKABLE void downDouyinMusic();

    // Bilibili (puburlparsescreenstate_bilibili.cpp).
    void startBilibili();
    struct BilibiliTiming
    {
        int retryDelayMs = 500;      // between a page without play information and the next request
        int failBackDelayMs = 3000;  // from "解析失败" to going back
        int pollIntervalMs = 200;
        int saveWaitMs = 30000;      // the most the sign-in waits for the secret store
    };
    void setBilibiliTiming(BilibiliTiming timing);
    // Fetches and reads the page; the stored cookie unless one is given; retries by itself.
    QCoro::Task<> initBilibili(std::optional<QString> cookie_ = std::nullopt, int count = 1);
    // {"ok": false} (shown as "解析出错") or {"ok": true, "lines": [{resolution, rate, videoUrl, audioUrl}]}.
    Q_INVOKABLE QVariantMap buildBilibiliDownList(const QVariantMap &info) const;
    Q_INVOKABLE void downBilibiliItem(const QVariantMap &info, const QString &thumbnailUrl, const QString &videoUrl,
                                      const QString &audioUrl);
    // Line `index` of the list: one task per ticked part (the others' streams asked of the
    // player endpoint, the same quality and codec when they have it).
    Q_INVOKABLE void downBilibiliLine(int index);
    QCoro::Task<> downBilibiliParts(int index);
    QVariantList biliParts() const;
    QVariantList biliSelectedParts() const;
    Q_INVOKABLE void setBiliPartSelected(int number, bool selected);
    Q_INVOKABLE void setAllBiliPartsSelected(bool selected);
    // The QR sign-in: opens the dialog and fetches a code; "我已登录"; the dialog closed.
    Q_INVOKABLE void loginToBili();
    Q_INVOKABLE void getBiliQrcode();
    Q_INVOKABLE void getWebCookie();
    Q_INVOKABLE void closeBiliLogin();
    Q_INVOKABLE void logOutBili();
    bool biliPolling() const;

signals:
    void urlModelChanged();
    void parseResultChanged();
    void contentKindChanged();
    void showWebviewChanged();
    void browserViewChanged();
    void pollCountChanged();
    void qrLoadingChanged();
    void qrUrlChanged();
    void qrMessageChanged();
    void cookieChanged();
    void biliLoginDialogRequested();
    void biliLoginDialogCloseRequested();
    void biliSelectedPartsChanged();
    // The Douyin poll gave up (after the toast, before the delayed back).
    void douyinGaveUp();

private:
    struct BilibiliSession;
    BilibiliSession *bilibili();
    void setUp(const AppConfig &config, SettingsStore *settings, SecretStore *secrets, DownloadQueue *queue,
               EmbeddedBrowserFactory *browsers, Navigator *navigator, AccountDialogs *dialogs, Notifier &notifier);
    QCoro::Task<> runBiliQrcode();
    void stopBiliPoll();
    void biliPollTick();
    static QCoro::Task<> biliPollOnce(std::shared_ptr<BilibiliSession> bili, QPointer<PubUrlParseScreenState> self);

    void setParseResult(std::optional<QVariantMap> result);
    // The parse gave up: the page shows why (and a toast says it) until it goes back.
    void showFailure(const QString &text);
    void setShowWebview(bool v);
    void setPollCount(int v);
    void setCookie(std::optional<QString> cookie);
    void setHeader(const QString &name, const std::optional<QString> &value);
    void closeBrowser();
    void goBack();
    QCoro::Task<> douyinTick();
    // Ends a Douyin parse: the toast, the signal, then back after the pause.
    QCoro::Task<> giveUpDouyin(QString text);
    // The parse result read as a Douyin detail; nothing for anything else.
    const DouyinPage::Detail *douyin() const { return m_douyin ? &*m_douyin : nullptr; }
    QString douyinOrgData() const;
    QCoro::Task<> enqueueDouyin(QList<DownloadRequest> requests);

    AppConfig m_config;
    SettingsStore *m_store = nullptr;
    SecretStore *m_secrets = nullptr;
    QPointer<DownloadQueue> m_queue;
    QPointer<AccountDialogs> m_dialogs;
    // The window's toasts.
    Notifier *m_notifier = nullptr;
    EmbeddedBrowserFactory *m_browsers = nullptr;
    QPointer<Navigator> m_navigator;
    UrlModel m_urlModel;
    QPointer<EmbeddedBrowser> m_webviewController;
    // Grows with every browser made and every clean-up, so late work can tell it is stale.
    quint64 m_browserGeneration = 0;
    std::optional<QVariantMap> m_parseResult;
    QString m_failureText;
    QVariantMap m_headers;
    QTimer *m_pollTimer = nullptr;
    int m_pollCount = 1;
    bool m_showWebview = false;
    bool m_disposed = false;
    bool m_qrLoading = false;
    QString m_qrUrl;
    std::optional<QString> m_cookie;
    QString m_qrMessage;
    DouyinTiming m_douyinTiming;
    std::optional<DouyinPage::Detail> m_douyin;
    std::shared_ptr<BilibiliSession> m_bili;
    QTimer *m_biliPoll = nullptr;
    QList<int> m_biliSelected;
};
