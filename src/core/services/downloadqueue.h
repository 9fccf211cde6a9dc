#pragma once

#include "app/appconfig.h"
#include "download/databasehelper.h"
#include "download/downeritem.h"
#include "download/downerlistmodel.h"
#include "download/downloadrequest.h"
#include "download/queuestore.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class AccountSession;
class Notifier;
class QTimer;
class SecretStore;

// How a request handed to the queue ended: a task made, or why none was.
enum class EnqueueOutcome {
    Queued,      // a task waits in the unfinished list
    Refused,     // a link that is not the web's, or a local one not allowed (toasted)
    SignedOut,   // nothing asked; the caller opens the sign-in dialog
    NoFolder,    // the folder picker was cancelled
    Exiting,     // the program is leaving (or the queue went while the picker was open)
};

// The download queue: the unfinished and the finished task lists, the parallel limit, the
// history store behind the finished list and the queue store behind the unfinished one.
// A new task waits at the end of the unfinished list until a slot is free; a task holds a
// slot while "waiting" or "downing" (paused and failed tasks hold none).
class DownloadQueue : public QObject
{
    Q_OBJECT

public:
    // Where the next task saves: the chosen download folder, or the picker's answer;
    // nothing when the user cancelled.
    using FolderSource = std::function<QCoro::Task<std::optional<QString>>()>;

    DownloadQueue(const AppConfig &config, AccountSession &account, Notifier &notifier, SecretStore &secrets,
                  FolderSource folder, QObject *parent = nullptr);
    // Where the queue's and its tasks' messages go.
    Notifier &notifier() const { return m_notifier; }
    ~DownloadQueue() override;

    DownerListModel *downingList() const { return m_downingList; }
    DownerListModel *downedList() const { return m_downedList; }
    int maxDownTaskCount() const { return m_maxDownTaskCount; }
    void setMaxDownTaskCount(int v);
    int downingCount() const { return m_downingCount; }
    void setDowningCount(int v);
    DatabaseHelper &database() { return *m_database; }
    QueueStore &queueStore() { return *m_queueStore; }
    // What the queue's tasks are made with: the installation's engine settings, toasts to
    // the queue's notifier.
    EngineSettings engineSettings() const;
    // Failed tasks in the unfinished list (what "清除失败" would remove).
    int failedCount() const { return m_failedCount; }

    // The finished list from the history store, once per run; a history of a newer
    // program is refused (logged and toasted) and never written to.
    QCoro::Task<> loadHistory();

    // At most this many unfinished tasks come back at a start; the rest stay stored.
    static constexpr qsizetype kRestoreLimit = 5000;

    // The unfinished tasks of the last run, once per run, back as paused (their credential
    // headers from the secret store). Until it has answered nothing is written to the
    // queue store; a file of a newer program (or one that cannot be read) is never written.
    // The rows are read and the tasks made off the UI thread; a row that is not the
    // program's own (paths, secret name) is dropped with its secret.
    QCoro::Task<> restoreQueue();

    // A task for the request, once the link passed and the folder is known; nothing is
    // queued otherwise, and the outcome says why.
    QCoro::Task<EnqueueOutcome> enqueue(DownloadRequest request);
    // Starts the oldest waiting tasks that fit under the limit; sets downingCount.
    void checkDownerCount();
    // A task has finished: to the top of the finished list, the next one starts, then stored.
    QCoro::Task<> taskDownCallback(DownerItem *item);
    // Stops and drops an unfinished task; its partial data goes once it has stopped.
    void cancelDownTask(DownerItem *item);
    // A waiting or running task stops, keeping its partial data, and frees its slot.
    void pauseTask(DownerItem *item);
    // A paused or failed task goes back to the queue and continues from its partial data
    // when a slot is free (also "重试").
    void resumeTask(DownerItem *item);
    // Drops every failed task at once, with its partial data.
    void clearFailed();
    // Drops a finished record; the downloaded file stays.
    void removeDownerItem(DownerItem *item);

    // A task is active while it downloads or merges.
    bool hasActiveTasks() const;
    // Leaving the program: every running task is paused (a merge is stopped), the queue
    // store gets the final list, and this returns once every task has stopped; no task
    // starts afterwards. Partial data stays for the next run.
    QCoro::Task<> stopAllForExit();

signals:
    void maxDownTaskCountChanged();
    void downingCountChanged();
    void failedCountChanged();

private:
    // What the queue keeps beside a task.
    struct TaskSlot
    {
        QString key;          // its row in the queue store
        QString secretName;   // where its credential headers are kept; empty: none
        bool secretPending = false;    // restored, its credentials not read back yet
        bool resumeWhenReady = false;  // continue asked for while they were pending
        qint64 position = 0;           // its place in the stored list
        bool thumbStored = false;      // the store holds its thumbnail
        bool restored = false;         // read back from the store in this run
    };

    QCoro::Task<> retireTask(QPointer<DownerItem> item);
    // Watches a task of the unfinished list (status, slot, store).
    void adopt(DownerItem *item, TaskSlot slot);
    void dropTask(DownerItem *item);
    QCoro::Task<> readSecret(QPointer<DownerItem> item, QString name);
    void updateFailedCount();
    // A write of the unfinished list soon (several changes make one write).
    void scheduleSave();
    // The task's row is written with the next write.
    void markDirty(const DownerItem *item);
    // The task's row goes with the next write.
    void forgetRow(const QString &key);
    QCoro::Task<> writeQueue();
    void forgetSecret(const TaskSlot &slot);

    AppConfig m_config;
    AccountSession &m_account;
    Notifier &m_notifier;
    FolderSource m_folder;
    SecretStore &m_secrets;
    std::unique_ptr<DatabaseHelper> m_database;
    std::unique_ptr<QueueStore> m_queueStore;
    // Shared by this queue's tasks only (FFmpeg's locations, target names being written).
    std::shared_ptr<EngineServices> m_services = std::make_shared<EngineServices>();
    QHash<const DownerItem *, TaskSlot> m_slots;
    // Only what changed since the last write is written.
    QSet<const DownerItem *> m_dirty;
    QStringList m_removedKeys;
    qint64 m_nextPosition = 0;
    QTimer *m_saveTimer = nullptr;
    QTimer *m_progressSaveTimer = nullptr;
    DownerListModel *m_downingList = nullptr;
    DownerListModel *m_downedList = nullptr;
    int m_maxDownTaskCount = 2;
    int m_downingCount = 0;
    bool m_exiting = false;
    bool m_historyAsked = false;
    bool m_queueAsked = false;
    bool m_queueWritable = false;   // restored; the file is ours to write
    int m_failedCount = 0;
};
