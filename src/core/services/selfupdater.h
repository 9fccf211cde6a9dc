#pragma once

#include "platform/platform.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

class QTimer;

class CommonApi;
class DownloadQueue;

// Self-update: ask the service, fetch and verify the package, stage it, hand over to the
// installer script and leave. Every exit it causes first cancels the running downloads.
class SelfUpdater : public QObject
{
    Q_OBJECT

public:
    // The seams let tests run the whole flow without leaving the process.
    struct Hooks
    {
        std::function<void(int)> exitApp;                                // default: quit the event loop
        std::function<bool(const Platform::Command &)> startDetached;   // default: Platform::startDetached
        int retryDelayMs = 5000;      // between update-check attempts
        int statusClearMs = 5000;     // "up to date" stays this long; so does "failed" before the exit
        int settleMs = 1000;          // the pauses before the digest check and after unpacking
        int countdownTickMs = 1000;
        int recheckMs = 30 * 60 * 1000;   // the next check after one that could not reach the service
        QString appFolder;            // empty: the executable's folder
    };

    SelfUpdater(QString version, DownloadQueue &queue, CommonApi &api, QObject *parent = nullptr);

    void setHooks(Hooks hooks);

    int retryCount() const { return m_retryCount; }
    void setRetryCount(int v);
    double progress() const { return m_progress; }
    void setProgress(double v);
    QString statusText() const { return m_statusText; }
    void setStatusText(const QString &v);
    // From the installer script until the exit.
    bool installing() const { return m_installing; }
    // From a failed check until the exit it leads to.
    bool exitPending() const { return m_exitPending; }

    static QString folderName() { return QStringLiteral("update_temp"); }
    static QString waitingForTasksText() { return QStringLiteral("有任务正在下载，完成后开始更新"); }
    static QString failedWaitingText() { return QStringLiteral("检查更新失败，下载中的任务完成后程序将退出"); }
    // The service could not be reached: the program runs on and asks again later.
    static QString unreachableText() { return QStringLiteral("无法检查更新"); }
    // Status texts of a package download that ended without an update.
    static QString failedText() { return QStringLiteral("更新失败,请稍后重试"); }
    static QString diskFullText() { return QStringLiteral("磁盘空间不足,更新失败"); }
    static QString badUrlText() { return QStringLiteral("更新地址无效,更新失败"); }

    QCoro::Task<> checkUpdate();
    // The service's reply, asked up to 5 times; nullopt after 5 failed attempts.
    QCoro::Task<std::optional<QVariantMap>> getServerVersion();
    // Whether the last getServerVersion that failed could not reach the service at all
    // (no connection, no answer in time, a 5xx status).
    bool lastCheckUnreachable() const { return m_unreachable; }
    // A check planned after one that could not reach the service.
    bool recheckPlanned() const;
    QCoro::Task<bool> downloadUpdate(QString url, QString md5);
    // Lower-case hex MD5 of a file; empty when it is missing or unreadable.
    static QCoro::Task<QString> covertMd5(QString path);
    QCoro::Task<bool> writeToUpdateVbs(QString folder);
    // Stop every download (kept paused for the next run, waiting for its clean-up), then
    // end the program.
    QCoro::Task<> exitAfterCancel(int code);

signals:
    void retryCountChanged();
    void progressChanged();
    void statusTextChanged();
    void installingChanged();
    void exitPendingChanged();

private:
    void setInstalling(bool v);
    void setExitPending(bool v);
    void exitNow(int code);

    QString m_version;
    QTimer *m_recheck = nullptr;
    bool m_checking = false;
    bool m_unreachable = false;
    DownloadQueue &m_queue;
    CommonApi &m_api;
    Hooks m_hooks;
    int m_retryCount = 0;
    double m_progress = 0.0;
    QString m_statusText;
    bool m_installing = false;
    bool m_exitPending = false;
};
