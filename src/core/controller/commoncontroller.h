#pragma once

#include "app/appconfig.h"
#include "download/databasehelper.h"
#include "download/downeritem.h"
#include "download/downerlistmodel.h"
#include "download/downloadrequest.h"
#include "services/accountsession.h"
#include "services/downloadqueue.h"
#include "services/networkprobe.h"
#include "services/selfupdater.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>

class CommonApi;
class Notifier;
class QQmlEngine;
class QJSEngine;
class SettingsStore;
class SecretStore;

// The facade QML sees: the app's settings and state, and one-line forwards to the
// services (download queue, account session, self-updater, network probe). The
// application context owns it; QML finds its engine's context's as a singleton.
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
    Q_PROPERTY(int failedCount READ failedCount NOTIFY failedCountChanged)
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
    Q_PROPERTY(bool updateExitPending READ updateExitPending NOTIFY updateExitPendingChanged)

public:
    using UpdateHooks = SelfUpdater::Hooks;

    CommonController(const AppConfig &config, SettingsStore &store, SecretStore &vault, CommonApi &api,
                     QObject *parent = nullptr);
    ~CommonController() override;

    // QML receives its engine's context's controller, never a second.
    static CommonController *create(QQmlEngine *, QJSEngine *);

    const AppConfig &config() const { return m_config; }
    // The product's service, for the states that call it.
    CommonApi &api() const { return m_api; }
    // The window's toasts and loading overlay.
    Notifier &notifier() const;
    // The services behind this facade; a screen state depends on the one it uses.
    DownloadQueue &queue() const { return *m_queue; }
    AccountSession &account() const { return *m_account; }
    SelfUpdater &updater() const { return *m_updater; }
    NetworkProbe &probe() const { return *m_probe; }
    DatabaseHelper &taskDatabase() { return m_queue->database(); }

    QString language() const { return m_language; }
    void setLanguage(const QString &v);
    QString appState() const { return m_appState; }
    QString downloadFolder() const { return m_downloadFolder; }
    void setDownloadFolder(const QString &v);
    int maxDownTaskCount() const { return m_queue->maxDownTaskCount(); }
    int downingCount() const { return m_queue->downingCount(); }
    DownerListModel *downingList() const { return m_queue->downingList(); }
    DownerListModel *downedList() const { return m_queue->downedList(); }
    int failedCount() const { return m_queue->failedCount(); }
    QString username() const { return m_account->username(); }
    QString token() const { return m_account->token(); }
    bool signedIn() const { return m_account->signedIn(); }
    bool outsideNetOk() const { return m_probe->outsideNetOk(); }
    int updateRetryCount() const { return m_updater->retryCount(); }
    double updateProgress() const { return m_updater->progress(); }
    QString updateStatusText() const { return m_updater->statusText(); }
    static QString updateFolderName() { return SelfUpdater::folderName(); }
    bool updateInstalling() const { return m_updater->installing(); }
    static QString updateWaitingForTasksText() { return SelfUpdater::waitingForTasksText(); }
    bool updateExitPending() const { return m_updater->exitPending(); }
    static QString updateFailedWaitingText() { return SelfUpdater::failedWaitingText(); }
    static QString updateFailedText() { return SelfUpdater::failedText(); }
    static QString updateDiskFullText() { return SelfUpdater::diskFullText(); }
    static QString updateBadUrlText() { return SelfUpdater::badUrlText(); }
    bool hasNetCheckTimer() const { return m_probe->isRunning(); }

    // The start of a run, called once by main before the window shows: the stored language,
    // the last sign-in (the token read in the background), the folder, limit, unfinished
    // tasks and history; the update check once the token has been read. Nothing here waits.
    void start();
    // Folder and limit at once; the unfinished tasks of the last run and the history when
    // their stores have answered.
    QCoro::Task<> initDownloadConfig();
    Q_INVOKABLE void startInitDownloadConfig();
    Q_INVOKABLE void initNetCheck() { m_probe->start(); }
    // The stored folder, or the system folder picker's answer (stored like one set with 修改).
    QCoro::Task<std::optional<QString>> getDownloadFolder();
    Q_INVOKABLE void changeDownFolder(const QString &path);
    // The limit of running tasks, kept for the next run; waiting tasks may start.
    void changeMaxDownTaskCount(int count);
    Q_INVOKABLE void setAppState(const QString &state);

    // The QML folder dialog reports here; an undefined/null path means cancelled.
    Q_INVOKABLE void folderPicked(const QVariant &path);

    // Download queue.
    QCoro::Task<EnqueueOutcome> createDownTask(QString title, QString fileName, QString sourceUrl, QString platform,
                                               QString thumbUrl, std::optional<QString> thumbBase64 = std::nullopt,
                                               std::optional<QString> orgData = std::nullopt,
                                               QVariantMap httpHeaders = {});
    // The typed form: whoever resolved the media (a result card, a site parser) says how
    // it is fetched. The outcome says whether a task was made (signed out: nothing queued).
    QCoro::Task<EnqueueOutcome> enqueue(DownloadRequest request) { return m_queue->enqueue(std::move(request)); }
    Q_INVOKABLE void checkDownerCount() { m_queue->checkDownerCount(); }
    QCoro::Task<> taskDownCallback(DownerItem *item) { return m_queue->taskDownCallback(item); }
    Q_INVOKABLE void cancelDownTask(DownerItem *item) { m_queue->cancelDownTask(item); }
    Q_INVOKABLE void removeDownerItem(DownerItem *item) { m_queue->removeDownerItem(item); }
    Q_INVOKABLE void pauseTask(DownerItem *item) { m_queue->pauseTask(item); }
    Q_INVOKABLE void resumeTask(DownerItem *item) { m_queue->resumeTask(item); }
    Q_INVOKABLE void clearFailed() { m_queue->clearFailed(); }

    // Leaving the program.
    Q_INVOKABLE bool hasActiveTasks() const { return m_queue->hasActiveTasks(); }
    QCoro::Task<> stopAllForExit() { return m_queue->stopAllForExit(); }
    // The window's close (asked and confirmed by the UI): stop everything, then quit.
    Q_INVOKABLE void requestExit();

    // Account.
    QCoro::Task<bool> login(QString email, QString password) { return m_account->login(email, password); }
    // "register" is a C++ keyword.
    QCoro::Task<bool> registerUser(QString email, QString password) { return m_account->registerUser(email, password); }
    QCoro::Task<bool> logout() { return m_account->logout(); }
    // The user menu's "退出", without waiting.
    Q_INVOKABLE void requestLogout();

    // Self-update.
    void setUpdateHooks(UpdateHooks hooks) { m_updater->setHooks(std::move(hooks)); }
    QCoro::Task<> checkUpdate() { return m_updater->checkUpdate(); }
    Q_INVOKABLE void startCheckUpdate();
    QCoro::Task<std::optional<QVariantMap>> getServerVersion() { return m_updater->getServerVersion(); }
    QCoro::Task<bool> downloadUpdate(QString url, QString md5) { return m_updater->downloadUpdate(url, md5); }
    static QCoro::Task<QString> covertMd5(QString path) { return SelfUpdater::covertMd5(path); }
    QCoro::Task<bool> writeToUpdateVbs(QString folder) { return m_updater->writeToUpdateVbs(folder); }

signals:
    void languageChanged();
    void appStateChanged();
    void downloadFolderChanged();
    void maxDownTaskCountChanged();
    void downingCountChanged();
    void failedCountChanged();
    void usernameChanged();
    void tokenChanged();
    void outsideNetOkChanged();
    void updateRetryCountChanged();
    void updateProgressChanged();
    void updateStatusTextChanged();
    void updateInstallingChanged();
    void updateExitPendingChanged();
    // Ask the UI to show the system folder picker; it answers through folderPicked().
    void folderPickerRequested();
    void folderPickerAnswered(const QVariant &path);
    // A probe round ended (for tests and diagnostics).
    void probeFinished(bool ok);

private:
    // What QML writes; in C++ the owning service is told.
    void setMaxDownTaskCount(int v) { m_queue->setMaxDownTaskCount(v); }
    void setUsername(const QString &v) { m_account->setUsername(v); }
    // Not tied to the controller's life: the token read may outlast it.
    static QCoro::Task<> restoreThenCheckUpdate(QPointer<CommonController> controller);

    AppConfig m_config;
    SettingsStore &m_store;
    SecretStore &m_vault;
    CommonApi &m_api;
    QString m_language;
    QString m_appState = QStringLiteral("resumed");
    QString m_downloadFolder;
    AccountSession *m_account = nullptr;
    DownloadQueue *m_queue = nullptr;
    SelfUpdater *m_updater = nullptr;
    NetworkProbe *m_probe = nullptr;
};
