#include "services/downloadqueue.h"

#include "app/notifier.h"
#include "download/sourcecheck.h"
#include "net/canceltoken.h"
#include "services/accountsession.h"

#include <QCoroSignal>
#include <QTimer>
#include <QDebug>
#include <QDir>
#include <QThreadPool>
#include <algorithm>

DownloadQueue::DownloadQueue(const AppConfig &config, AccountSession &account, Notifier &notifier, FolderSource folder,
                             QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_account(account)
    , m_notifier(notifier)
    , m_folder(std::move(folder))
    , m_database(std::make_unique<DatabaseHelper>(
          config.documentsDir.isEmpty() ? QString() : QDir(config.documentsDir).filePath(QStringLiteral("dd"))))
    , m_downingList(new DownerListModel(this))
    , m_downedList(new DownerListModel(this))
{
}

DownloadQueue::~DownloadQueue() = default;

void DownloadQueue::setMaxDownTaskCount(int v)
{
    if (m_maxDownTaskCount == v)
        return;
    m_maxDownTaskCount = v;
    emit maxDownTaskCountChanged();
}

void DownloadQueue::setDowningCount(int v)
{
    if (m_downingCount == v)
        return;
    m_downingCount = v;
    emit downingCountChanged();
}

QCoro::Task<> DownloadQueue::loadHistory()
{
    // Once per run: a second call would list every stored task twice.
    if (m_historyAsked)
        co_return;
    m_historyAsked = true;
    QPointer<DownloadQueue> self(this);
    try {
        const QList<DownerRecord> records = co_await m_database->queryRecords();
        if (!self)
            co_return;
        QList<DownerItem *> items;
        items.reserve(records.size());
        for (const DownerRecord &r : records)
            items.append(DownerItem::fromRecord(r, this));
        m_downedList->append(items);
    } catch (const DatabaseTooNewError &e) {
        qWarning() << "下载记录文件来自更新版本的程序，未读取也不会写入 === " << m_database->path() << e.version();
        m_notifier.showError(QStringLiteral("下载记录来自更新版本的程序，本次不读取也不保存"), 5000);
    } catch (const DatabaseError &e) {
        qDebug() << "读取下载记录失败 === " << e.what();
    }
}

QCoro::Task<> DownloadQueue::enqueue(DownloadRequest request)
{
    if (m_exiting)
        co_return;
    // Refused before anything is asked or opened: a link that is not the web's, or one
    // that points at this machine or the local network (unless the installation allows it).
    const QStringList sources = request.method == DownloadRequest::Method::TwoStream
                                    ? QStringList{request.mediaUrl, request.audioUrl}
                                    : QStringList{request.mediaUrl};
    const SourceCheck::Verdict verdict = SourceCheck::judge(sources, m_config.allowLocalMediaHosts);
    if (verdict != SourceCheck::Verdict::Ok) {
        qWarning() << "download source refused === " << int(verdict);
        m_notifier.showError(SourceCheck::text(verdict), 4000);
        co_return;
    }
    if (!m_account.signedIn()) {
        emit loginRequested();
        co_return;
    }
    QPointer<DownloadQueue> self(this);
    auto ask = m_folder();
    const std::optional<QString> folder = co_await ask;
    if (!self || !folder || folder->isEmpty() || m_exiting)
        co_return;
    DownerItemOptions options;
    options.httpHeaders = std::move(request.headers);
    options.orgData = std::move(request.orgData);
    options.thumbBase64 = std::move(request.thumbBase64);
    options.method = request.method;
    options.engine = EngineSettings::fromConfig(m_config);
    options.engine.notifier = &m_notifier;
    options.onDowned = [self](DownerItem *item) {
        if (self)
            self->taskDownCallback(item);   // runs on by itself
    };
    auto *item = new DownerItem(request.title, *folder, request.fileName, request.sourceUrl(), request.platform,
                                request.thumbUrl, std::move(options), this);
    // A task that fails frees its slot: the count (and the pill's arrow) follows at once,
    // and the next waiting task starts.
    connect(item, &DownerItem::statusChanged, this, [this, item]() {
        const QString status = item->status();
        if (status == QLatin1String("error") || status == QLatin1String("merge_error"))
            QMetaObject::invokeMethod(this, &DownloadQueue::checkDownerCount, Qt::QueuedConnection);
    });
    m_downingList->append(item);
    checkDownerCount();
}

void DownloadQueue::checkDownerCount()
{
    if (m_exiting)
        return;   // leaving: nothing new starts
    int n = 0;
    // startTask never waits, so the list cannot change under this walk.
    const QList<DownerItem *> tasks = m_downingList->items();
    for (DownerItem *item : tasks) {
        const QString status = item->status();
        if (status == QLatin1String("waiting")) {
            if (n < m_maxDownTaskCount)
                item->startTask();
            ++n;
        } else if (status == QLatin1String("downing")) {
            ++n;
        }
    }
    setDowningCount(n);
}

QCoro::Task<> DownloadQueue::taskDownCallback(DownerItem *item)
{
    QPointer<DownloadQueue> self(this);
    QPointer<DownerItem> task(item);
    m_downingList->remove(item);
    m_downedList->prepend(item);
    qDebug() << "下载完成,移除 同时检测下载";
    checkDownerCount();
    m_notifier.showToast(item->title() + QStringLiteral(" 下载成功"));
    try {
        auto insert = m_database->insertRecord(item->toRecord());
        const qint64 id = co_await insert;
        if (self && task)
            task->setId(id);
    } catch (const DatabaseError &e) {
        qDebug() << "保存下载记录失败 === " << e.what();
    }
}

void DownloadQueue::cancelDownTask(DownerItem *item)
{
    if (!item || !m_downingList->contains(item))
        return;
    retireTask(item);   // cancels at once; the task object goes when its cancel is done
    m_downingList->remove(item);
    checkDownerCount();
}

QCoro::Task<> DownloadQueue::retireTask(QPointer<DownerItem> item)
{
    auto cancel = item->cancelTask();
    co_await cancel;
    if (item)
        item->deleteLater();
}

void DownloadQueue::removeDownerItem(DownerItem *item)
{
    if (!item || !m_downedList->contains(item))
        return;
    const qint64 id = item->id();
    auto forget = [](DatabaseHelper *db, qint64 rowId) -> QCoro::Task<> {
        try {
            auto remove = db->removeDownerItem(rowId);
            co_await remove;
        } catch (const DatabaseError &e) {
            qDebug() << "删除下载记录失败 === " << e.what();
        }
    };
    forget(m_database.get(), id);   // not awaited
    m_downedList->remove(item);
    item->deleteLater();
}

namespace {
bool isActive(const DownerItem *item)
{
    const QString s = item->status();
    return s == QLatin1String("downing") || s == QLatin1String("merge");
}
} // namespace

bool DownloadQueue::hasActiveTasks() const
{
    const QList<DownerItem *> tasks = m_downingList->items();
    return std::any_of(tasks.cbegin(), tasks.cend(), isActive);
}

QCoro::Task<> DownloadQueue::cancelAllForExit()
{
    m_exiting = true;
    QList<QPointer<DownerItem>> tasks;
    bool anyStarted = false;
    std::vector<QCoro::Task<>> cancels;
    for (DownerItem *item : m_downingList->items()) {
        anyStarted = anyStarted || item->status() != QLatin1String("waiting");
        tasks << item;
        cancels.push_back(item->cancelTask());   // all at once; each removes its own file
    }
    for (QCoro::Task<> &cancel : cancels)
        co_await cancel;
    // A method ends with its own clean-up (segment folders, temporary streams) shortly
    // after its cancelled transfer or FFmpeg returns; each task says when (10 s at most).
    for (const QPointer<DownerItem> &t : std::as_const(tasks)) {
        if (!t || t->isSettled())
            continue;
        Latch done;
        connect(t.data(), &DownerItem::settled, &done, &Latch::fire);
        connect(t.data(), &QObject::destroyed, &done, &Latch::fire);
        QTimer::singleShot(10000, &done, &Latch::fire);
        auto wait = qCoro(&done, &Latch::fired);
        co_await wait;
    }
    if (anyStarted) {
        // Folder removals run on the pool.
        QThreadPool::globalInstance()->waitForDone(5000);
    }
}
