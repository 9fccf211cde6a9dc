#include "services/downloadqueue.h"

#include "app/notifier.h"
#include "app/secretstore.h"
#include "context/corelog.h"
#include "download/sourcecheck.h"
#include "net/canceltoken.h"
#include "services/accountsession.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QTimer>
#include <QDebug>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoroFuture>
#include <QUuid>
#include <algorithm>

namespace {
bool isFailed(TaskStatus::Value kind)
{
    return kind == TaskStatus::Error || kind == TaskStatus::MergeError;
}

// The secret that holds one stored task's credential headers.
QString secretNameOf(const QString &key)
{
    return QStringLiteral("queueTask/") + key;
}

// A stored row may name its own secret only: any other (the sign-in token, a site's
// cookie) is not the queue's to read or to remove.
bool isOwnSecretName(const QString &key, const QString &name)
{
    return name.isEmpty() || name == secretNameOf(key);
}

// A stored row and the task made of it (null: the row is not read back).
struct MadeTask
{
    QueueStore::Entry entry;
    DownerItem *item = nullptr;
    bool foreignSecret = false;
};

// What the pool made of the stored rows, and the rows of an earlier build whose thumbnail
// moves out of the row into the store's own table.
struct MadeTasks
{
    QList<MadeTask> tasks;
    QList<QueueStore::Entry> moved;
};

// Rows are written as a unit of their own (nothing waits for it).
QCoro::Task<> writeRows(QueueStore *store, QList<QueueStore::Entry> rows)
{
    try {
        auto write = store->write(std::move(rows), {});
        co_await write;
    } catch (const DatabaseError &e) {
        qCWarning(lcQueue) << "保存未完成任务失败 === " << e.what();
    }
}
} // namespace

DownloadQueue::DownloadQueue(const AppConfig &config, AccountSession &account, Notifier &notifier,
                             SecretStore &secrets, FolderSource folder, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_account(account)
    , m_notifier(notifier)
    , m_folder(std::move(folder))
    , m_secrets(secrets)
    , m_database(std::make_unique<DatabaseHelper>(
          config.documentsDir.isEmpty() ? QString() : QDir(config.documentsDir).filePath(QStringLiteral("dd"))))
    , m_queueStore(std::make_unique<QueueStore>(
          config.documentsDir.isEmpty() ? QString() : QDir(config.documentsDir).filePath(QueueStore::fileName())))
    , m_saveTimer(new QTimer(this))
    , m_progressSaveTimer(new QTimer(this))
    , m_downingList(new DownerListModel(this))
    , m_downedList(new DownerListModel(this))
{
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setInterval(200);
    connect(m_saveTimer, &QTimer::timeout, this, [this]() { writeQueue(); });
    // While bytes arrive the stored sizes and resume state follow every few seconds, so a
    // killed program loses little.
    m_progressSaveTimer->setInterval(3000);
    connect(m_progressSaveTimer, &QTimer::timeout, this, [this]() {
        const QList<DownerItem *> tasks = m_downingList->items();
        for (const DownerItem *t : tasks)
            if (t->statusKind() == TaskStatus::Downing)
                markDirty(t);
    });
    m_progressSaveTimer->start();
    connect(m_downingList, &DownerListModel::countChanged, this, &DownloadQueue::updateFailedCount);
}

DownloadQueue::~DownloadQueue() = default;

EngineSettings DownloadQueue::engineSettings() const
{
    EngineSettings engine = EngineSettings::fromConfig(m_config);
    engine.notifier = &m_notifier;
    return engine;
}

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
        auto query = m_database->queryRecords();
        const QList<DownerRecord> records = co_await query;
        if (!self)
            co_return;
        QList<DownerItem *> items;
        items.reserve(records.size());
        for (const DownerRecord &r : records)
            items.append(DownerItem::fromRecord(r, this));
        m_downedList->append(items);
    } catch (const DatabaseTooNewError &e) {
        qCWarning(lcQueue) << "下载记录文件来自更新版本的程序，未读取也不会写入 === " << m_database->path() << e.version();
        m_notifier.showError(QStringLiteral("下载记录来自更新版本的程序，本次不读取也不保存"), 5000);
    } catch (const DatabaseError &e) {
        qCWarning(lcQueue) << "读取下载记录失败 === " << e.what();
    }
}

QCoro::Task<EnqueueOutcome> DownloadQueue::enqueue(DownloadRequest request)
{
    if (m_exiting)
        co_return EnqueueOutcome::Exiting;
    // Refused before anything is asked or opened: a link that is not the web's, or one
    // that points at this machine or the local network (unless the installation allows it).
    const QStringList sources = request.method == DownloadRequest::Method::TwoStream
                                    ? QStringList{request.mediaUrl, request.audioUrl}
                                    : QStringList{request.mediaUrl};
    const SourceCheck::Verdict verdict = SourceCheck::judge(sources, engineSettings());
    if (verdict != SourceCheck::Verdict::Ok) {
        qCWarning(lcQueue) << "download source refused === " << int(verdict);
        m_notifier.showError(SourceCheck::text(verdict), 4000);
        co_return EnqueueOutcome::Refused;
    }
    if (!m_account.signedIn())
        co_return EnqueueOutcome::SignedOut;
    QPointer<DownloadQueue> self(this);
    auto ask = m_folder();
    const std::optional<QString> folder = co_await ask;
    if (!self || m_exiting)
        co_return EnqueueOutcome::Exiting;
    if (!folder || folder->isEmpty())
        co_return EnqueueOutcome::NoFolder;
    DownerItemOptions options;
    options.engine = engineSettings();
    options.services = m_services;
    options.onDowned = [self](DownerItem *item) {
        if (self)
            self->taskDownCallback(item);   // runs on by itself
    };
    auto *item = new DownerItem(std::move(request), *folder, std::move(options), this);
    TaskSlot slot;
    slot.key = QUuid::createUuid().toString(QUuid::WithoutBraces);
    slot.position = m_nextPosition++;
    adopt(item, slot);
    m_downingList->append(item);
    checkDownerCount();
    markDirty(item);
    co_return EnqueueOutcome::Queued;
}

void DownloadQueue::adopt(DownerItem *item, TaskSlot slot)
{
    m_slots.insert(item, std::move(slot));
    // A task that fails or pauses frees its slot: the count (and the pill's arrow) follows
    // at once, and the next waiting task starts.
    connect(item, &DownerItem::statusChanged, this, [this, item]() {
        const TaskStatus::Value kind = item->statusKind();
        if (isFailed(kind) || kind == TaskStatus::Paused)
            QMetaObject::invokeMethod(this, &DownloadQueue::checkDownerCount, Qt::QueuedConnection);
        updateFailedCount();
        if (kind != TaskStatus::Downed)
            markDirty(item);
    });
    // A task continued before its last run had stopped waits for that, then starts.
    connect(item, &DownerItem::settled, this, &DownloadQueue::checkDownerCount, Qt::QueuedConnection);
    connect(item, &DownerItem::dataSizeChanged, this, [this, item]() { markDirty(item); });
    connect(item, &DownerItem::fileNameChanged, this, [this, item]() { markDirty(item); });
}

void DownloadQueue::updateFailedCount()
{
    const QList<DownerItem *> tasks = m_downingList->items();
    const int n = int(std::count_if(tasks.cbegin(), tasks.cend(),
                                    [](const DownerItem *t) { return isFailed(t->statusKind()); }));
    if (n == m_failedCount)
        return;
    m_failedCount = n;
    emit failedCountChanged();
}

void DownloadQueue::checkDownerCount()
{
    if (m_exiting)
        return;   // leaving: nothing new starts
    int n = 0;
    // startTask never waits, so the list cannot change under this walk.
    const QList<DownerItem *> tasks = m_downingList->items();
    for (DownerItem *item : tasks) {
        const TaskStatus::Value kind = item->statusKind();
        if (kind == TaskStatus::Waiting) {
            // One continued while its last run still winds down keeps its place until that
            // has stopped (settled() asks again): two runs never write the same files.
            if (n < m_maxDownTaskCount && item->isSettled())
                item->startTask();
            ++n;
        } else if (kind == TaskStatus::Downing) {
            ++n;
        }
    }
    setDowningCount(n);
}

void DownloadQueue::pauseTask(DownerItem *item)
{
    if (!item || !m_downingList->contains(item) || m_exiting)
        return;
    const TaskStatus::Value kind = item->statusKind();
    if (kind != TaskStatus::Waiting && kind != TaskStatus::Downing)
        return;
    item->pause();
    checkDownerCount();
    markDirty(item);
}

void DownloadQueue::resumeTask(DownerItem *item)
{
    if (!item || !m_downingList->contains(item) || m_exiting)
        return;
    const TaskStatus::Value kind = item->statusKind();
    if (kind != TaskStatus::Paused && !isFailed(kind))
        return;
    TaskSlot &slot = m_slots[item];
    if (slot.secretPending) {
        // Without its cookie the site would refuse it: it continues once they are read.
        slot.resumeWhenReady = true;
        m_notifier.showToast(QStringLiteral("正在读取该任务的登录信息，读取后自动继续"));
        return;
    }
    item->resume();
    checkDownerCount();
    markDirty(item);
}

void DownloadQueue::clearFailed()
{
    const QList<DownerItem *> tasks = m_downingList->items();
    for (DownerItem *item : tasks) {
        if (isFailed(item->statusKind()))
            dropTask(item);
    }
}

QCoro::Task<> DownloadQueue::taskDownCallback(DownerItem *item)
{
    QPointer<DownloadQueue> self(this);
    QPointer<DownerItem> task(item);
    m_downingList->remove(item);
    const TaskSlot slot = m_slots.take(item);
    forgetSecret(slot);
    forgetRow(slot.key);
    m_dirty.remove(item);
    disconnect(item, nullptr, this, nullptr);
    m_downedList->prepend(item);
    updateFailedCount();
    qCDebug(lcQueue) << "下载完成,移除 同时检测下载";
    checkDownerCount();
    m_notifier.showToast(item->title() + QStringLiteral(" 下载成功"));
    DownerRecord record = item->toRecord();
    if (!record.thumbBase64 && slot.thumbStored) {
        // Asked before the row's removal is written (the store runs in order).
        try {
            auto read = m_queueStore->thumbnail(slot.key);
            const QByteArray picture = co_await read;
            if (!picture.isEmpty())
                record.thumbBase64 = QString::fromLatin1(picture.toBase64());
        } catch (const DatabaseError &e) {
            qCWarning(lcQueue) << "读取任务缩略图失败 === " << e.what();
        }
        if (!self)
            co_return;
    }
    try {
        auto insert = m_database->insertRecord(record);
        const qint64 id = co_await insert;
        if (self && task)
            task->setId(id);
    } catch (const DatabaseError &e) {
        qCWarning(lcQueue) << "保存下载记录失败 === " << e.what();
    }
}

void DownloadQueue::cancelDownTask(DownerItem *item)
{
    if (!item || !m_downingList->contains(item))
        return;
    dropTask(item);
}

void DownloadQueue::dropTask(DownerItem *item)
{
    const TaskSlot slot = m_slots.take(item);
    forgetSecret(slot);
    forgetRow(slot.key);
    m_dirty.remove(item);
    disconnect(item, nullptr, this, nullptr);
    retireTask(item);   // cancels at once; the task object goes when its cancel is done
    m_downingList->remove(item);
    updateFailedCount();
    checkDownerCount();
}

QCoro::Task<> DownloadQueue::retireTask(QPointer<DownerItem> item)
{
    auto cancel = item->cancelTask();
    co_await cancel;
    // The partial data goes once nothing of the task writes any more.
    if (item && !item->isSettled()) {
        Latch done;
        connect(item.data(), &DownerItem::settled, &done, &Latch::fire);
        connect(item.data(), &QObject::destroyed, &done, &Latch::fire);
        QTimer::singleShot(10000, &done, &Latch::fire);
        auto wait = qCoro(&done, &Latch::fired);
        co_await wait;
    }
    if (item) {
        item->discardPartials();
        item->deleteLater();
    }
}

void DownloadQueue::forgetSecret(const TaskSlot &slot)
{
    if (!slot.secretName.isEmpty())
        m_secrets.remove(slot.secretName);   // runs on by itself
}

QCoro::Task<> DownloadQueue::restoreQueue()
{
    if (m_queueAsked)
        co_return;
    m_queueAsked = true;
    QPointer<DownloadQueue> self(this);
    QueueStore::Loaded loaded;
    try {
        auto load = m_queueStore->loadSome(kRestoreLimit);
        loaded = co_await load;
    } catch (const QueueStoreTooNewError &e) {
        if (!self)
            co_return;
        qCWarning(lcQueue) << "未完成任务文件来自更新版本的程序，未读取也不会写入 === " << m_queueStore->path() << e.version();
        m_notifier.showError(QStringLiteral("未完成的任务来自更新版本的程序，本次不读取也不保存"), 5000);
        co_return;
    } catch (const DatabaseError &e) {
        // Unreadable: left as it is (not overwritten), this run keeps its tasks in memory.
        if (!self)
            co_return;
        qCWarning(lcQueue) << "读取未完成任务失败 === " << m_queueStore->path() << e.what();
        m_notifier.showError(QStringLiteral("未完成的任务读取失败，本次不保存未完成的任务"), 5000);
        co_return;
    }
    if (!self)
        co_return;
    // Thousands of tasks: made on the pool (each looks at its files on disk), handed to
    // this thread, so the window stays responsive.
    auto make = QtConcurrent::run([entries = std::move(loaded.entries), engine = engineSettings(),
                                   services = m_services, home = thread()]() mutable {
        MadeTasks made;
        made.tasks.reserve(entries.size());
        for (QueueStore::Entry &entry : entries) {
            MadeTask m;
            m.foreignSecret = !isOwnSecretName(entry.key, entry.secretName);
            if (!m.foreignSecret)
                m.item = DownerItem::fromQueueJson(entry.task, engine, nullptr, services);
            if (m.item && !entry.hasThumb && m.item->thumbBase64()) {
                // A row of an earlier build: its picture is written once beside it.
                QueueStore::Entry row{entry.key, m.item->toQueueJson(), entry.secretName, entry.position};
                row.thumb = QByteArray::fromBase64(m.item->thumbBase64()->toLatin1());
                entry.hasThumb = !row.thumb.isEmpty();
                made.moved.append(std::move(row));
            }
            if (m.item) {
                if (entry.hasThumb)
                    m.item->setThumbKept(true);   // read from the store when the task finishes
                m.item->moveToThread(home);
            }
            entry.task = QJsonObject();
            m.entry = std::move(entry);
            made.tasks.append(std::move(m));
        }
        return made;
    });
    MadeTasks made = co_await make;
    if (!self) {
        for (const MadeTask &m : std::as_const(made.tasks))
            delete m.item;
        co_return;
    }
    if (!made.moved.isEmpty())
        writeRows(m_queueStore.get(), std::move(made.moved));   // runs on by itself
    for (const QString &key : std::as_const(loaded.unreadable)) {
        // Its secret cannot be any other than its own name.
        m_secrets.remove(secretNameOf(key));
        forgetRow(key);
    }
    QList<DownerItem *> restored;
    restored.reserve(made.tasks.size());
    for (qsizetype i = 0; i < made.tasks.size(); ++i) {
        // A few hundred at a time, so the window keeps drawing between them.
        if (i > 0 && i % 250 == 0) {
            auto breath = QCoro::sleepFor(std::chrono::milliseconds(0));
            co_await breath;
            if (!self) {
                for (qsizetype j = i; j < made.tasks.size(); ++j)
                    delete made.tasks.at(j).item;
                co_return;
            }
        }
        const MadeTask &m = made.tasks.at(i);
        const QueueStore::Entry &entry = m.entry;
        if (!m.item) {
            if (m.foreignSecret)
                qCWarning(lcQueue) << "stored task names a secret not its own, dropped === " << entry.key;
            else
                qCWarning(lcQueue) << "stored task cannot be read back, dropped === " << entry.key;
            // Never the secret it names: only one that would be its own.
            if (!entry.secretName.isEmpty())
                m_secrets.remove(secretNameOf(entry.key));
            forgetRow(entry.key);
            continue;
        }
        DownerItem *item = m.item;
        item->setParent(this);
        item->setOnDowned([self](DownerItem *done) {
            if (self)
                self->taskDownCallback(done);   // runs on by itself
        });
        TaskSlot slot;
        slot.key = entry.key;
        slot.secretName = entry.secretName;
        slot.secretPending = !entry.secretName.isEmpty();
        slot.position = entry.position;
        slot.thumbStored = entry.hasThumb;
        slot.restored = true;
        adopt(item, slot);
        restored << item;
        if (slot.secretPending)
            readSecret(item, entry.secretName);   // runs on by itself
    }
    if (loaded.leftOut > 0) {
        qCWarning(lcQueue) << "未完成任务过多，只恢复了一部分 === " << restored.size() << loaded.leftOut;
        m_notifier.showToast(QStringLiteral("未完成的任务太多：本次恢复了前 %1 个，另有 %2 个仍保存在任务文件中，"
                                            "完成或删除一些任务后重新启动即可看到")
                                 .arg(kRestoreLimit)
                                 .arg(loaded.leftOut),
                             6000);
    }
    // Tasks queued in this run before the store answered go after every stored one.
    m_nextPosition = std::max(m_nextPosition, loaded.nextPosition);
    for (DownerItem *item : m_downingList->items()) {
        auto it = m_slots.find(item);
        if (it != m_slots.end()) {
            it->position = m_nextPosition++;
            markDirty(item);
        }
    }
    // Older than anything queued in this run: they go first, in their stored order.
    m_downingList->prepend(restored);
    m_queueWritable = true;
    updateFailedCount();
    checkDownerCount();
    if (!m_dirty.isEmpty() || !m_removedKeys.isEmpty())
        scheduleSave();
}

QCoro::Task<> DownloadQueue::readSecret(QPointer<DownerItem> item, QString name)
{
    QPointer<DownloadQueue> self(this);
    auto read = m_secrets.read(name);
    const QString value = co_await read;
    if (!self || !item || !m_slots.contains(item.data()))
        co_return;
    TaskSlot &slot = m_slots[item.data()];
    const QJsonDocument doc = QJsonDocument::fromJson(value.toUtf8());
    if (doc.isObject())
        item->setCredentialHeaders(doc.object().toVariantMap());
    else
        qCWarning(lcQueue) << "stored task's credentials not found; it continues without them === " << slot.key;
    slot.secretPending = false;
    if (std::exchange(slot.resumeWhenReady, false))
        resumeTask(item.data());
}

void DownloadQueue::scheduleSave()
{
    if (m_queueWritable && !m_saveTimer->isActive())
        m_saveTimer->start();
}

void DownloadQueue::markDirty(const DownerItem *item)
{
    m_dirty.insert(item);
    scheduleSave();
}

void DownloadQueue::forgetRow(const QString &key)
{
    if (key.isEmpty())
        return;
    m_removedKeys << key;
    scheduleSave();
}

QCoro::Task<> DownloadQueue::writeQueue()
{
    if (!m_queueWritable)
        co_return;
    m_saveTimer->stop();
    QPointer<DownloadQueue> self(this);
    QList<QueueStore::Entry> changed;
    QList<QPointer<DownerItem>> written;
    for (const DownerItem *dirty : std::as_const(m_dirty)) {
        auto it = m_slots.find(dirty);
        if (it == m_slots.end())
            continue;
        auto *item = const_cast<DownerItem *>(dirty);
        TaskSlot &slot = it.value();
        // Credential values live in the secret store, written once per task.
        if (slot.secretName.isEmpty()) {
            const QVariantMap credentials = item->credentialHeaders();
            if (!credentials.isEmpty()) {
                slot.secretName = secretNameOf(slot.key);
                m_secrets.write(slot.secretName, QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(credentials))
                                                                       .toJson(QJsonDocument::Compact)));
            }
        }
        QueueStore::Entry entry{slot.key, item->toQueueJson(), slot.secretName, slot.position};
        // The picture is written once, beside the row.
        if (!slot.thumbStored) {
            if (const std::optional<QString> thumb = item->thumbBase64(); thumb && !thumb->isEmpty())
                entry.thumb = QByteArray::fromBase64(thumb->toLatin1());
        }
        changed.append(std::move(entry));
        written << item;
    }
    m_dirty.clear();
    const QStringList removed = std::exchange(m_removedKeys, {});
    if (changed.isEmpty() && removed.isEmpty())
        co_return;
    QSet<QString> withThumb;
    for (const QueueStore::Entry &e : std::as_const(changed))
        if (!e.thumb.isEmpty())
            withThumb.insert(e.key);
    try {
        auto write = m_queueStore->write(std::move(changed), removed);
        co_await write;
    } catch (const DatabaseError &e) {
        qCWarning(lcQueue) << "保存未完成任务失败 === " << e.what();
        if (!self)
            co_return;
        // Tried again with the next write.
        for (const QPointer<DownerItem> &item : std::as_const(written))
            if (item && m_slots.contains(item.data()))
                m_dirty.insert(item.data());
        m_removedKeys = removed + m_removedKeys;
        co_return;
    }
    if (!self)
        co_return;
    for (const QPointer<DownerItem> &item : std::as_const(written)) {
        auto it = item ? m_slots.find(item.data()) : m_slots.end();
        if (it == m_slots.end() || !withThumb.contains(it->key))
            continue;
        it->thumbStored = true;
        if (it->restored)
            item->setThumbKept(true);   // restored tasks hold no picture in memory
    }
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
            qCWarning(lcQueue) << "删除下载记录失败 === " << e.what();
        }
    };
    forget(m_database.get(), id);   // not awaited
    m_downedList->remove(item);
    item->deleteLater();
}

namespace {
bool isActive(const DownerItem *item)
{
    const TaskStatus::Value kind = item->statusKind();
    return kind == TaskStatus::Downing || kind == TaskStatus::Merge;
}
} // namespace

bool DownloadQueue::hasActiveTasks() const
{
    const QList<DownerItem *> tasks = m_downingList->items();
    return std::any_of(tasks.cbegin(), tasks.cend(), isActive);
}

QCoro::Task<> DownloadQueue::stopAllForExit()
{
    m_exiting = true;
    QPointer<DownloadQueue> self(this);
    QList<QPointer<DownerItem>> tasks;
    bool anyStarted = false;
    for (DownerItem *item : m_downingList->items()) {
        const TaskStatus::Value kind = item->statusKind();
        anyStarted = anyStarted || kind != TaskStatus::Waiting;
        tasks << item;
        // Transfers pause and merges stop, every byte kept for the next run.
        if (kind == TaskStatus::Waiting || kind == TaskStatus::Downing || kind == TaskStatus::Merge)
            item->stopForExit();
    }
    // A method ends with its own clean-up shortly after its transfer or FFmpeg returns;
    // each task says when (10 s at most).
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
    if (!self)
        co_return;
    // The list as it stands now (every task stopped) is what the next run finds.
    auto write = writeQueue();
    co_await write;
    if (anyStarted) {
        // Folder removals run on the pool.
        QThreadPool::globalInstance()->waitForDone(5000);
    }
}
