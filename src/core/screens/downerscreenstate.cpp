/*
 * Holds the download screen's tab, hover and count-field state, and passes its actions on to the
 * queue, the settings controller and the shell. setUp() supplies these objects, either from the
 * second constructor or from classBegin(), and has to run before the actions have any effect on
 * the queue or the settings. The queue, controller and dialogs are held as QPointers, so a call
 * after one of them is destroyed finds null.
 */
#include "screens/downerscreenstate.h"

#include "context/appcontext.h"

#include "app/notifier.h"
#include "app/settingsstore.h"
#include "controller/commoncontroller.h"
#include "download/downloadrequest.h"
#include "services/downloadqueue.h"
#include "screens/accountdialogs.h"
#include "screens/enqueueorsignin.h"
#include "download/downeritem.h"
#include "services/desktoppresence.h"
#include "utils/utils.h"

#include <QDir>
#include <QUrl>

// Leaves the pointers null; QML calls classBegin() next, before it assigns the properties.
DownerScreenState::DownerScreenState(QObject *parent)
    : QObject(parent)
{
}

DownerScreenState::DownerScreenState(DownloadQueue *queue, CommonController *settings, AccountDialogs *dialogs,
                                     Notifier &notifier, QObject *parent)
    : QObject(parent)
{
    setUp(queue, settings, dialogs, notifier);
}

void DownerScreenState::classBegin()
{
    AppContext &context = AppContext::require(this, "DownerScreenState");
    setUp(&context.controller().queue(), &context.controller(), &context.dialogs(), context.notifier());
}

void DownerScreenState::setUp(DownloadQueue *queue, CommonController *settings, AccountDialogs *dialogs,
                              Notifier &notifier)
{
    m_queue = queue;
    m_settings = settings;
    m_dialogs = dialogs;
    // A plain pointer, unlike the three above, so the notifier must outlive this object's use of
    // it.
    m_notifier = &notifier;
}

void DownerScreenState::setSelectedTab(int v)
{
    if (m_selectedTab == v)
        return;
    m_selectedTab = v;
    emit selectedTabChanged();
}

void DownerScreenState::setCountInput(const QString &v)
{
    if (m_countInput == v)
        return;
    m_countInput = v;
    emit countInputChanged();
}

void DownerScreenState::initialise(int tabIndex)
{
    setSelectedTab(tabIndex);
    // Without a queue the field keeps its text, as there is no limit to show.
    if (m_queue)
        setCountInput(QString::number(m_queue->maxDownTaskCount()));
}

void DownerScreenState::changeDownCount()
{
    // setUp() sets the notifier together with the controller, so past this test m_notifier can be
    // used without one of its own.
    if (!m_settings || !m_queue)
        return;
    const QString text = m_countInput.trimmed();
    // An emptied field is not an error: it goes back to the limit in force, and nothing is saved.
    if (text.isEmpty()) {
        setCountInput(QString::number(m_queue->maxDownTaskCount()));
        return;
    }
    bool ok = false;
    // " 3 " was trimmed above and gives 3; "abc", "2.5" and "-1" are turned away below, while 0 is
    // passed on to the controller.
    const int count = text.toInt(&ok, 10);
    if (!ok || count < 0)
        return;   // not a count: nothing changes, the field keeps the text
    m_settings->changeMaxDownTaskCount(count);
    m_notifier->showSuccess(QStringLiteral("保存成功"));
}

void DownerScreenState::changeDownFolder(const QVariant &picked)
{
    if (!m_settings || !picked.isValid() || picked.isNull())
        return;
    const QString path = picked.typeId() == QMetaType::QUrl ? picked.toUrl().toLocalFile()
                       : picked.toString().startsWith(QLatin1String("file:")) ? QUrl(picked.toString()).toLocalFile()
                                                                               : picked.toString();
    // toLocalFile() gives an empty string for a URL that is not a local file, and the folder
    // setting then stays as it was.
    if (!path.isEmpty())
        m_settings->changeDownFolder(path);
}

void DownerScreenState::openDownItem(DownerItem *item)
{
    if (!item)
        return;
    QPointer<Notifier> notifier(m_notifier);
    // Copied out of the item because the callback may run after the item is deleted; it captures
    // this string and a guarded notifier, and neither the item nor this object.
    const QString folder = item->savePath();
    Utils::openFolderAndSelectFile(folder + QLatin1Char('/') + item->fileName(), [notifier, folder](bool opened) {
        if (!opened && notifier)
            notifier->showError(Utils::openFolderFailedText(folder), 6000);
    });
}

void DownerScreenState::openDownFile(DownerItem *item)
{
    if (item)
        DesktopPresence::openFile(QDir(item->savePath()).filePath(item->fileName()), m_notifier);
}

void DownerScreenState::removeDownerItem(DownerItem *item)
{
    // QML may pass a null item, and the queue may already be gone, so both are tested here and in
    // the three methods below.
    if (m_queue && item)
        m_queue->removeDownerItem(item);
}

void DownerScreenState::cancelDown(DownerItem *item)
{
    if (m_queue && item)
        m_queue->cancelDownTask(item);
}

void DownerScreenState::pauseDown(DownerItem *item)
{
    if (m_queue && item)
        m_queue->pauseTask(item);
}

void DownerScreenState::resumeDown(DownerItem *item)
{
    if (m_queue && item)
        m_queue->resumeTask(item);
}

void DownerScreenState::clearFailed()
{
    if (m_queue)
        m_queue->clearFailed();
}

QString DownerScreenState::clearFailedQuestion() const
{
    int count = 0;
    qint64 bytes = 0;
    if (m_queue) {
        // Walks the unfinished list and counts both kinds of failure, a failed download and a
        // failed merge.
        for (const DownerItem *item : m_queue->downingList()->items()) {
            const TaskStatus::Value kind = item->statusKind();
            if (kind != TaskStatus::Error && kind != TaskStatus::MergeError)
                continue;
            ++count;
            // A negative size counts as 0, so it cannot lower the sum: failed tasks of 100, -1 and
            // 50 bytes give a count of 3 and 150 bytes.
            bytes += qMax<qint64>(0, item->downSize());
        }
    }
    // Also reached with no queue or no failed task, where the text says 0 tasks.
    if (bytes <= 0)
        return QStringLiteral("清除 %1 个失败的任务？它们没有已下载的数据。").arg(count);
    return QStringLiteral("清除 %1 个失败的任务？它们已下载的部分（共 %2）会一并删除，之后无法继续下载。")
        .arg(count)
        .arg(Utils::formatBytes(bytes));
}

QString DownerScreenState::testVideoUrl()
{
    return QStringLiteral("https://test-videos.co.uk/vids/bigbuckbunny/mp4/h264/720/Big_Buck_Bunny_720_10s_30MB.mp4");
}

QString DownerScreenState::testThumbUrl()
{
    return QStringLiteral("https://upload.wikimedia.org/wikipedia/commons/thumb/c/c5/Big_buck_bunny_poster_big.jpg/"
                          "320px-Big_buck_bunny_poster_big.jpg");
}

void DownerScreenState::createDownerTest()
{
    // Needs no null test here: enqueueOrSignIn() answers Exiting for a missing queue, and without
    // dialogs it returns the queue's first answer.
    enqueueOrSignIn(m_queue, m_dialogs,
                    DownloadRequest::fromSource(QStringLiteral("下载测试小熊"), QStringLiteral("下载测试小熊.mp4"),
                                                testVideoUrl(), QStringLiteral("test"),
                                                testThumbUrl()));   // runs on by itself
}

void DownerScreenState::rowEntered(const QString &key)
{
    if (m_hoverKey == key)
        return;
    m_hoverKey = key;
    emit hoverKeyChanged();
}

void DownerScreenState::rowExited(const QString &key)
{
    // Entering row B can be reported before leaving row A. The late exit of A then finds B's key
    // and is ignored, so B stays the hovered row.
    if (m_hoverKey != key)
        return;
    m_hoverKey.clear();
    emit hoverKeyChanged();
}
