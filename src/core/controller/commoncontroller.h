#pragma once

#include "app/appconfig.h"
#include "download/databasehelper.h"
#include "download/downeritem.h"
#include "download/downloadrequest.h"
#include "download/downerlistmodel.h"
#include "platform/platform.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QQmlEngine;
class QJSEngine;
class QTimer;
class SettingsStore;
class SecretStore;

// The one long-lived controller: settings, account, network flag, task lists, update
// status and the download queue. C++ owns the instance; QML finds it as a singleton.
class CommonController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(QString appState READ appState NOTIFY appStateChanged)
    Q_PROPERTY(QString downloadFolder READ downloadFolder NOTIFY downloadFolderChanged)
    Q_PROPERTY(int maxDownTaskCount READ maxDownTaskCount WRITE setMaxDownTaskCount NOTIFY maxDownTaskCountChanged)
    Q_PROPERTY(int downingCount READ downingCount NOTIFY downingCountChanged)
    Q_PROPERTY(DownerListModel *downingList READ downingList CONSTANT)
    Q_PROPERTY(DownerListModel *downedList READ downedList CONSTANT)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY usernameChanged)
    // QML learns whether a user is signed in, never the token itself.
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY tokenChanged)
    Q_PROPERTY(bool outsideNetOk READ outsideNetOk NOTIFY outsideNetOkChanged)
    Q_PROPERTY(int updateRetryCount READ updateRetryCount NOTIFY updateRetryCountChanged)
    Q_PROPERTY(double updateProgress READ updateProgress NOTIFY updateProgressChanged)
    Q_PROPERTY(QString updateStatusText READ updateStatusText NOTIFY updateStatusTextChanged)
    // From the installer script until the exit: the countdown (or the wait for running
    // tasks) is shown above every sheet and popup.
    Q_PROPERTY(bool updateInstalling READ updateInstalling NOTIFY updateInstallingChanged)

public:
    CommonController(const AppConfig &config, SettingsStore &store, SecretStore &vault, QObject *parent = nullptr);
    ~CommonController() override;

    // The instance made by main(); QML receives this one, never a second.
    static CommonController *instance();
    static void setInstance(CommonController *controller);
    static CommonController *create(QQmlEngine *, QJSEngine *);

    const AppConfig &config() const { return m_config; }
    SettingsStore &store() const { return m_store; }
    SecretStore &secrets() const { return m_vault; }
    DatabaseHelper &taskDatabase() { return *m_taskDatabase; }

    QString language() const { return m_language; }
    void setLanguage(const QString &v);
    QString appState() const { return m_appState; }
    QString downloadFolder() const { return m_downloadFolder; }
    void setDownloadFolder(const QString &v);
    int maxDownTaskCount() const { return m_maxDownTaskCount; }
    void setMaxDownTaskCount(int v);
    int downingCount() const { return m_downingCount; }
    void setDowningCount(int v);
    DownerListModel *downingList() const { return m_downingList; }
    DownerListModel *downedList() const { return m_downedList; }
    QString username() const { return m_username; }
    void setUsername(const QString &v);
    QString token() const { return m_token; }
    bool signedIn() const { return !m_token.isEmpty(); }
    void setToken(const QString &v);
    bool outsideNetOk() const { return m_outsideNetOk; }
    void setOutsideNetOk(bool v);
    int updateRetryCount() const { return m_updateRetryCount; }
    void setUpdateRetryCount(int v);
    double updateProgress() const { return m_updateProgress; }
    void setUpdateProgress(double v);
    QString updateStatusText() const { return m_updateStatusText; }
    void setUpdateStatusText(const QString &v);
    static QString updateFolderName() { return QStringLiteral("update_temp"); }
    bool updateInstalling() const { return m_updateInstalling; }
    static QString updateWaitingForTasksText() { return QStringLiteral("有任务正在下载，完成后开始更新"); }
    // Status texts of a package download that ended without an update.
    static QString updateFailedText() { return QStringLiteral("更新失败,请稍后重试"); }
    static QString updateDiskFullText() { return QStringLiteral("磁盘空间不足,更新失败"); }
    static QString updateBadUrlText() { return QStringLiteral("更新地址无效,更新失败"); }
    bool hasNetCheckTimer() const { return m_netCheckTimer != nullptr; }

    // Folder and limit at once; the history when the database has answered.
    QCoro::Task<> initDownloadConfig();
    Q_INVOKABLE void startInitDownloadConfig();
    Q_INVOKABLE void initNetCheck();
    // The stored folder, or the system folder picker's answer (kept for this run only).
    QCoro::Task<std::optional<QString>> getDownloadFolder();
    Q_INVOKABLE void changeDownFolder(const QString &path);
    Q_INVOKABLE void setAppState(const QString &state);

    // The QML folder dialog reports here; an undefined/null path means cancelled.
    Q_INVOKABLE void folderPicked(const QVariant &path);

    // Download queue. A new task waits at the end of downingList until a slot is free;
    // a task holds a slot while "waiting" or "downing".
    QCoro::Task<> createDownTask(QString title, QString fileName, QString sourceUrl, QString platform,
                                 QString thumbUrl, std::optional<QString> thumbBase64 = std::nullopt,
                                 std::optional<QString> orgData = std::nullopt, QVariantMap httpHeaders = {});
    // The typed form: whoever resolved the media (a result card, a site parser) says how
    // it is fetched. Signed out: the sign-in dialog is asked for and nothing is queued.
    QCoro::Task<> enqueue(DownloadRequest request);
    // Starts the oldest waiting tasks that fit under the limit; sets downingCount.
    Q_INVOKABLE void checkDownerCount();
    // A task has finished: to the top of downedList, the next one starts, then stored.
    QCoro::Task<> taskDownCallback(DownerItem *item);
    // Stops and drops an unfinished task (also how failed tasks are cleared).
    Q_INVOKABLE void cancelDownTask(DownerItem *item);
    // Drops a finished record; the downloaded file stays.
    Q_INVOKABLE void removeDownerItem(DownerItem *item);

    // Leaving the program. A task is active while it downloads or merges.
    Q_INVOKABLE bool hasActiveTasks() const;
    // Cancels every unfinished task as cancelDownTask does and waits until their partial
    // files and temporary folders are gone; no task starts afterwards.
    QCoro::Task<> cancelAllForExit();
    // The window's close (asked and confirmed by the UI): cancel everything, then quit.
    Q_INVOKABLE void requestExit();

    // Account. Signed in means `token` is not empty; the token itself is kept by the
    // SecretStore under SecretStore::Token, "username" by the settings store.
    QCoro::Task<bool> login(QString email, QString password);
    // "register" is a C++ keyword.
    QCoro::Task<bool> registerUser(QString email, QString password);
    // False when the service could not be told; the local sign-in then stays.
    QCoro::Task<bool> logout();
    // The user menu's "退出", without waiting.
    Q_INVOKABLE void requestLogout();

    // Self-update. The seams let tests run the whole flow without leaving the process.
    struct UpdateHooks
    {
        std::function<void(int)> exitApp;                                // default: quit the event loop
        int exitSettleMs = 2000;      // after cancelling running tasks: their own delayed clean-up
        std::function<bool(const Platform::Command &)> startDetached;   // default: Platform::startDetached
        int retryDelayMs = 5000;      // between update-check attempts
        int statusClearMs = 5000;     // "up to date" stays this long; so does "failed" before the exit
        int settleMs = 1000;          // the pauses before the digest check and after unpacking
        int countdownTickMs = 1000;
        QString appFolder;            // empty: the executable's folder
    };
    void setUpdateHooks(UpdateHooks hooks) { m_updateHooks = std::move(hooks); }
    QCoro::Task<> checkUpdate();
    Q_INVOKABLE void startCheckUpdate();
    // The service's reply, asked up to 5 times; nullopt after 5 failed attempts.
    QCoro::Task<std::optional<QVariantMap>> getServerVersion();
    QCoro::Task<bool> downloadUpdate(QString url, QString md5);
    // Lower-case hex MD5 of a file; empty when it is missing or unreadable.
    static QCoro::Task<QString> covertMd5(QString path);
    QCoro::Task<bool> writeToUpdateVbs(QString folder);

signals:
    void languageChanged();
    void appStateChanged();
    void downloadFolderChanged();
    void maxDownTaskCountChanged();
    void downingCountChanged();
    void usernameChanged();
    void tokenChanged();
    void outsideNetOkChanged();
    void updateRetryCountChanged();
    void updateProgressChanged();
    void updateStatusTextChanged();
    void updateInstallingChanged();
    // Ask the UI to show the system folder picker; it answers through folderPicked().
    void folderPickerRequested();
    void folderPickerAnswered(const QVariant &path);
    // A probe round ended (for tests and diagnostics).
    void probeFinished(bool ok);
    // A download was asked for while signed out: the UI opens the sign-in dialog.
    void loginRequested();

private:
    void probeOnce();
    QCoro::Task<> retireTask(QPointer<DownerItem> item);
    QCoro::Task<bool> signIn(bool registering, QString email, QString password);
    QCoro::Task<> exitAfterCancel(int code);
    void exitNow(int code);
    void setUpdateInstalling(bool v);

    AppConfig m_config;
    SettingsStore &m_store;
    SecretStore &m_vault;
    std::unique_ptr<DatabaseHelper> m_taskDatabase;
    QString m_language;
    QString m_appState = QStringLiteral("resumed");
    QString m_downloadFolder;
    int m_maxDownTaskCount = 2;
    int m_downingCount = 0;
    DownerListModel *m_downingList = nullptr;
    DownerListModel *m_downedList = nullptr;
    QString m_username;
    QString m_token;
    bool m_outsideNetOk = false;
    QTimer *m_netCheckTimer = nullptr;
    QNetworkAccessManager *m_probeNam = nullptr;
    int m_updateRetryCount = 0;
    double m_updateProgress = 0.0;
    QString m_updateStatusText;
    UpdateHooks m_updateHooks;
    bool m_updateInstalling = false;
    bool m_exiting = false;
};
