/*
 * Mirrors the running downloads on the desktop as one overall progress value, and notifies when a
 * task completes or fails while the window is not active. Tasks are watched from construction or
 * from their insertion into the running list. Their signals, like changes of the list itself, lead
 * to scheduleProgress(), which gathers bursts into one sendProgress() that recomputes the value
 * from the whole list. onStatus() also sends the notifications, whose actions open the file or
 * folder and report failures through the queue's notifier.
 */
#include "services/desktoppresence.h"

#include "app/notifier.h"
#include "download/downeritem.h"
#include "download/downerlistmodel.h"
#include "platform/desktopshell.h"
#include "services/downloadqueue.h"
#include "utils/filenames.h"
#include "utils/utils.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QWindow>
#include <cmath>

DesktopPresence::DesktopPresence(DownloadQueue &queue, DesktopShell &shell, QObject *parent)
    : QObject(parent)
    , m_queue(queue)
    , m_shell(shell)
{
    DownerListModel *running = m_queue.downingList();
    // Tasks already in the list cause no rowsInserted, so they are picked up here.
    for (DownerItem *item : running->items())
        watch(item);
    connect(running, &QAbstractItemModel::rowsInserted, this, [this, running](const QModelIndex &, int first, int last) {
        for (int row = first; row <= last; ++row)
            watch(running->at(row));
        scheduleProgress();
    });
    connect(running, &QAbstractItemModel::rowsRemoved, this, &DesktopPresence::scheduleProgress);
    connect(&m_queue, &DownloadQueue::downingCountChanged, this, &DesktopPresence::scheduleProgress);
}

void DesktopPresence::setWindow(QWindow *window)
{
    m_window = window;
    m_shell.setWindow(window);
}

bool DesktopPresence::windowActive() const
{
    // With no window set this is false, so notifications still go out.
    return m_window && m_window->isVisible() && m_window->isActive();
}

void DesktopPresence::watch(DownerItem *item)
{
    if (!item)
        return;
    // Once: a task that leaves the list and comes back is not heard twice.
    if (m_watched.contains(item))
        return;
    m_watched.insert(item);
    // The set is keyed by address. A stale entry would make a new task at a reused address look
    // watched, and its signals would never be connected.
    connect(item, &QObject::destroyed, this, [this, item]() { m_watched.remove(item); });
    connect(item, &DownerItem::statusChanged, this, [this, item]() { onStatus(item); });
    connect(item, &DownerItem::progressChanged, this, &DesktopPresence::scheduleProgress);
}

void DesktopPresence::onStatus(DownerItem *item)
{
    // Runs before the early returns, since any status change can alter which tasks count towards
    // the progress.
    scheduleProgress();
    const TaskStatus::Value kind = item->statusKind();
    if (kind != TaskStatus::Downed && kind != TaskStatus::Error && kind != TaskStatus::MergeError)
        return;
    if (windowActive())
        return;
    // The action may run long after this call, so the lambdas capture copied paths and a guarded
    // notifier, not the task.
    QPointer<Notifier> notifier(&m_queue.notifier());
    if (kind == TaskStatus::Downed) {
        const QString path = QDir(item->savePath()).filePath(item->fileName());
        m_shell.notify(QStringLiteral("下载完成"), item->title(), QStringLiteral("打开文件"),
                       [path, notifier]() { openFile(path, notifier.data()); });
        return;
    }
    const QString folder = item->savePath();
    m_shell.notify(kind == TaskStatus::MergeError ? QStringLiteral("合并失败") : QStringLiteral("下载失败"),
                   item->title() + QLatin1Char('\n') + failureReason(item),
                   QStringLiteral("打开文件夹"), [folder, notifier]() {
                       Utils::openFolder(folder, [folder, notifier](bool opened) {
                           if (!opened && notifier)
                               notifier->showError(Utils::openFolderFailedText(folder), 6000);
                       });
                   });
}

QString DesktopPresence::failureReason(const DownerItem *item)
{
    // The row's reason ("服务器返回 403"; the summary already says 下载失败) and the next step.
    const QString reason = item->failReason().isEmpty() ? item->statusText() : item->failReason();
    return reason + QStringLiteral("。可在下载列表里点“重试”继续，已下载的部分会保留");
}

QString DesktopPresence::openFileFailedText(const QString &path, bool exists)
{
    if (!exists)
        return QStringLiteral("无法打开文件：文件已不在原处（可能已被移动或删除）：") + QDir::toNativeSeparators(path);
    return QStringLiteral("无法打开文件（没有可以播放它的程序），请手动打开：") + QDir::toNativeSeparators(path);
}

QString DesktopPresence::notMediaText(const QString &path)
{
    return QStringLiteral("“%1”不是常见的视频、音频或图片文件，为安全起见不直接打开，已打开它所在的文件夹")
        .arg(QFileInfo(path).fileName());
}

void DesktopPresence::openFile(const QString &path, Notifier *notifier)
{
    // The opening reports back through a callback, and the notifier may be gone by then.
    QPointer<Notifier> target(notifier);
    if (!QFileInfo(path).isFile()) {
        if (target)
            target->showError(openFileFailedText(path, false), 6000);
        return;
    }
    // The system would run a program or a desktop entry: anything but media shows its folder.
    if (!FileNames::isMediaFile(path)) {
        const QString folder = QFileInfo(path).absolutePath();
        if (target)
            target->showToast(notMediaText(path), 6000);
        Utils::openFolder(folder, [folder, target](bool opened) {
            if (!opened && target)
                target->showError(Utils::openFolderFailedText(folder), 6000);
        });
        return;
    }
    DesktopShell::openFile(path, [path, target](bool opened) {
        if (!opened && target)
            target->showError(openFileFailedText(path, true), 6000);
    });
}

// Returns -1 when nothing is downloading or merging, otherwise a fraction weighted by bytes if
// each counted size is known. With 50 of 100 bytes and 30 of 300 bytes done, that is 80 / 400 =
// 0.2. If one size were unknown, the result would be the plain mean of the two progress values,
// (0.5 + 0.1) / 2 = 0.3.
double DesktopPresence::overallProgress(const QList<DownerItem *> &tasks)
{
    int running = 0;
    bool sizesKnown = true;
    qint64 done = 0;
    qint64 total = 0;
    double sum = 0;
    for (const DownerItem *item : tasks) {
        const TaskStatus::Value kind = item->statusKind();
        if (kind != TaskStatus::Downing && kind != TaskStatus::Merge)
            continue;
        ++running;
        // A merging task has its data already, so it counts as complete.
        const double p = kind == TaskStatus::Merge ? 1.0 : qBound(0.0, item->progress(), 1.0);
        sum += p;
        if (item->dataSize() > 0) {
            total += item->dataSize();
            // The cap keeps a task that reports more bytes than its size from pushing the total
            // past 1.
            done += kind == TaskStatus::Merge ? item->dataSize() : qMin(item->downSize(), item->dataSize());
        } else {
            sizesKnown = false;
        }
    }
    if (running == 0)
        return -1;
    if (sizesKnown && total > 0)
        return double(done) / double(total);
    return sum / running;
}

void DesktopPresence::scheduleProgress()
{
    // Progress arrives a few times a second per task: the desktop hears it at most twice.
    if (m_progressPending)
        return;
    // Later calls join the pending timer instead of restarting it, so a steady stream of signals
    // cannot postpone the update.
    m_progressPending = true;
    QTimer::singleShot(500, this, &DesktopPresence::sendProgress);
}

void DesktopPresence::sendProgress()
{
    m_progressPending = false;
    const double p = overallProgress(m_queue.downingList()->items());
    // Whole thousandths make small changes comparable: 0.4234 and 0.4231 both give 423, so the
    // second is not sent. The value -1 stands for no running task and clears the display.
    const int perMille = p < 0 ? -1 : int(std::lround(p * 1000));
    if (perMille == m_lastSent)
        return;
    m_lastSent = perMille;
    if (perMille < 0)
        m_shell.clearProgress();
    else
        m_shell.setProgress(perMille / 1000.0);
}
