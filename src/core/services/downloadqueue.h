#pragma once

#include "app/appconfig.h"
#include "download/databasehelper.h"
#include "download/downeritem.h"
#include "download/downerlistmodel.h"
#include "download/downloadrequest.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class AccountSession;
class Notifier;

// The download queue: the unfinished and the finished task lists, the parallel limit, and
// the history store behind the finished list. A new task waits at the end of the
// unfinished list until a slot is free; a task holds a slot while "waiting" or "downing".
class DownloadQueue : public QObject
{
    Q_OBJECT

public:
    // Where the next task saves: the chosen download folder, or the picker's answer;
    // nothing when the user cancelled.
    using FolderSource = std::function<QCoro::Task<std::optional<QString>>()>;

    DownloadQueue(const AppConfig &config, AccountSession &account, Notifier &notifier, FolderSource folder,
                  QObject *parent = nullptr);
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

    // The finished list from the history store, once per run; a history of a newer
    // program is refused (logged and toasted) and never written to.
    QCoro::Task<> loadHistory();

    // Signed out: loginRequested, nothing queued. No folder: nothing queued.
    QCoro::Task<> enqueue(DownloadRequest request);
    // Starts the oldest waiting tasks that fit under the limit; sets downingCount.
    void checkDownerCount();
    // A task has finished: to the top of the finished list, the next one starts, then stored.
    QCoro::Task<> taskDownCallback(DownerItem *item);
    // Stops and drops an unfinished task (also how failed tasks are cleared).
    void cancelDownTask(DownerItem *item);
    // Drops a finished record; the downloaded file stays.
    void removeDownerItem(DownerItem *item);

    // A task is active while it downloads or merges.
    bool hasActiveTasks() const;
    // Cancels every unfinished task as cancelDownTask does and waits until their partial
    // files and temporary folders are gone; no task starts afterwards.
    QCoro::Task<> cancelAllForExit();

signals:
    void maxDownTaskCountChanged();
    void downingCountChanged();
    // A download was asked for while signed out: the UI opens the sign-in dialog.
    void loginRequested();

private:
    QCoro::Task<> retireTask(QPointer<DownerItem> item);

    AppConfig m_config;
    AccountSession &m_account;
    Notifier &m_notifier;
    FolderSource m_folder;
    std::unique_ptr<DatabaseHelper> m_database;
    DownerListModel *m_downingList = nullptr;
    DownerListModel *m_downedList = nullptr;
    int m_maxDownTaskCount = 2;
    int m_downingCount = 0;
    bool m_exiting = false;
    bool m_historyAsked = false;
};
