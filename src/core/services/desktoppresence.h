#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

class DesktopShell;
class DownerItem;
class DownloadQueue;
class Notifier;
class QWindow;

// What the desktop hears of the downloads while the program runs: a notification when a
// task finishes or fails while the window is not the active one (its action opens the
// file, or the folder of a failed one), and the overall progress of the running tasks on
// the taskbar button, cleared when nothing runs. It only listens to the queue's lists and
// the tasks' own signals.
class DesktopPresence : public QObject
{
    Q_OBJECT

public:
    DesktopPresence(DownloadQueue &queue, DesktopShell &shell, QObject *parent = nullptr);

    // The program's window: notifications are for when it is not the active one.
    void setWindow(QWindow *window);

    // The part done of the running (transferring or joining) tasks, by bytes where every
    // one knows its size, else the mean of their progress; negative when none runs.
    static double overallProgress(const QList<DownerItem *> &tasks);
    // Why a task failed, in the user's words, without the summary's 下载失败/合并失败.
    static QString failureReason(const DownerItem *item);
    // What the user reads when a finished file cannot be opened: gone, or no program for it.
    static QString openFileFailedText(const QString &path, bool exists);
    // What the user reads when 打开文件 shows the folder of a file that is not media.
    static QString notMediaText(const QString &path);
    // Opens a finished file in its program; a file that is gone or that nothing could open
    // is named in a toast. A file that is not media (FileNames::isMediaFile) is never handed
    // to the system: its folder opens instead, and a toast says why.
    static void openFile(const QString &path, Notifier *notifier);

private:
    void watch(DownerItem *item);
    void onStatus(DownerItem *item);
    void scheduleProgress();
    void sendProgress();
    bool windowActive() const;

    DownloadQueue &m_queue;
    DesktopShell &m_shell;
    QPointer<QWindow> m_window;
    bool m_progressPending = false;
    QSet<const QObject *> m_watched;
    // Per mille last sent; -1: cleared.
    int m_lastSent = -1;
};
