/*
 * Keeps the queue's tasks and their thumbnails in two SQLite tables joined by task key. Each
 * public coroutine hands a closure to the SqliteWorker and awaits its result, so SQL and JSON
 * parsing stay off the caller's thread. prepareQueue() runs whenever the worker opens the file,
 * before any of those closures, and refuses a newer layout. Both writing methods go through
 * inTransaction(), where a thrown DatabaseError undoes the whole change and then reaches the
 * awaiting caller.
 */
#include "download/queuestore.h"

#include "download/enginelog.h"
#include "download/sqliteworker.h"
#include "platform/platform.h"

#include <QDebug>
#include <QDir>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>

namespace {

// For statements without bound values; a failure becomes a DatabaseError, which is what makes the
// transaction code around it roll back.
void exec(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql))
        throw DatabaseError(q.lastError().text());
}

// Runs `body` inside one transaction: all of it is written, or none when it throws.
template<typename Body>
void inTransaction(QSqlDatabase &db, Body body)
{
    if (!db.transaction())
        throw DatabaseError(db.lastError().text());
    try {
        // `body` must report failure by throwing DatabaseError, the type caught here. A statement
        // that fails without a throw would be followed by the commit.
        body();
    } catch (const DatabaseError &) {
        db.rollback();
        throw;
    }
    if (!db.commit())
        throw DatabaseError(db.lastError().text());
}

// Checks the file's version on the worker; on first use the table is made.
void prepareQueue(QSqlDatabase &db)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        throw DatabaseError(q.lastError().text());
    // A new file reports 0, which is below kVersion, so the table is made.
    const int version = q.value(0).toInt();
    if (version > QueueStore::kVersion) {
        // A newer program's tasks may carry what we do not understand: leave them whole.
        throw QueueStoreTooNewError(version);
    }
    if (version < QueueStore::kVersion) {
        db.transaction();
        try {
            exec(db, QStringLiteral("create table if not exists queue_task(task_key text primary key, "
                                    "position integer not null, secret_name text, task text not null)"));
            exec(db, QStringLiteral("PRAGMA user_version = %1").arg(QueueStore::kVersion));
        } catch (const DatabaseError &) {
            db.rollback();
            throw;
        }
        db.commit();
    }
    // Thumbnails sit beside the rows, written once per task; a file of an earlier build
    // of this version gets the table here.
    exec(db, QStringLiteral("create table if not exists queue_thumb(task_key text primary key, data blob not null)"));
}

QVariant nullableText(const QString &text)
{
    // Empty text is stored as NULL and reads back as an empty string, so the round trip keeps its
    // meaning.
    return text.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(text);
}

// The values of one queue_task row: key, position, secret name, the task as compact JSON.
void bindRow(QSqlQuery &q, const QueueStore::Entry &e, qint64 position)
{
    // Values bind by position, so this order must stay that of the column lists in replaceAll()
    // and write().
    q.addBindValue(e.key);
    q.addBindValue(position);
    q.addBindValue(nullableText(e.secretName));
    q.addBindValue(QString::fromUtf8(QJsonDocument(e.task).toJson(QJsonDocument::Compact)));
}

} // namespace

// The file is not opened here. A bad path or a newer version shows as an exception from the first
// awaited call.
QueueStore::QueueStore(QString path)
    : m_worker(std::make_unique<SqliteWorker>(
          path.isEmpty() ? QDir(Platform::documentsDir()).filePath(fileName()) : std::move(path),
          QStringLiteral("velk_queue_"), prepareQueue))
{
}

// Writes already queued run first, so the last list of a run reaches the file.
QueueStore::~QueueStore() = default;

QString QueueStore::path() const
{
    return m_worker->path();
}

QCoro::Task<QList<QueueStore::Entry>> QueueStore::load()
{
    // A negative limit means every row. Keys of unreadable rows are dropped here; loadSome()
    // reports them.
    auto some = loadSome(-1);
    const Loaded loaded = co_await some;
    co_return loaded.entries;
}

QCoro::Task<QueueStore::Loaded> QueueStore::loadSome(qsizetype limit)
{
    auto work = m_worker->run([limit](QSqlDatabase &db) {
        Loaded out;
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // An aggregate returns one row even for an empty table, where the next position becomes -1
        // + 1 = 0. With rows at 0, 3 and 7 it is 8, and a limit of 2 leaves 1 out.
        if (!q.exec(QStringLiteral("select count(*), coalesce(max(position), -1) + 1 from queue_task")) || !q.next())
            throw DatabaseError(q.lastError().text());
        const qsizetype total = q.value(0).toLongLong();
        out.nextPosition = q.value(1).toLongLong();
        out.leftOut = limit < 0 ? 0 : std::max<qsizetype>(0, total - limit);
        // Ends the first result so that the same query object can run the second statement.
        q.finish();
        // SQLite reads a limit of -1 as none; rowid settles equal positions. The exists() column
        // tells whether a thumbnail is stored without reading its bytes.
        if (!q.exec(QStringLiteral("select task_key, secret_name, task, position, "
                                   "exists(select 1 from queue_thumb t where t.task_key = queue_task.task_key) "
                                   "from queue_task order by position, rowid limit %1")
                        .arg(limit < 0 ? qsizetype(-1) : limit)))
            throw DatabaseError(q.lastError().text());
        while (q.next()) {
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(q.value(2).toString().toUtf8(), &error);
            const QString key = q.value(0).toString();
            // A skipped row stays in the table and still counts towards the limit, so fewer than
            // `limit` entries may come back. A row with an empty key is logged but not listed.
            if (error.error != QJsonParseError::NoError || !doc.isObject() || key.isEmpty()) {
                qCWarning(lcStore) << "queue store: unreadable task row skipped === " << key << error.errorString();
                if (!key.isEmpty())
                    out.unreadable << key;
                continue;
            }
            Entry e{key, doc.object(), q.value(1).toString(), q.value(3).toLongLong()};
            e.hasThumb = q.value(4).toBool();
            out.entries.append(std::move(e));
        }
        return out;
    });
    // Awaited as a named local: GCC 12 destroys temporaries of a co_await expression twice.
    const Loaded loaded = co_await work;
    co_return loaded;
}

QCoro::Task<> QueueStore::replaceAll(QList<Entry> entries)
{
    // The list is moved into the closure because it is used on the worker thread.
    auto work = m_worker->run([entries = std::move(entries)](QSqlDatabase &db) {
        inTransaction(db, [&]() {
            exec(db, QStringLiteral("delete from queue_task"));
            QSqlQuery q(db);
            // A plain insert: a key that occurs twice in `entries` breaks the primary key, throws,
            // and brings the old list back.
            q.prepare(QStringLiteral("insert into queue_task(task_key, position, secret_name, task) values(?,?,?,?)"));
            int position = 0;
            for (const Entry &e : entries) {
                // Entry::position is ignored: three entries get 0, 1 and 2 in list order.
                bindRow(q, e, position++);
                if (!q.exec())
                    throw DatabaseError(q.lastError().text());
            }
            // Must follow the inserts. Run while the table is empty, it would delete every
            // thumbnail; here it drops those whose task is gone. Entry::thumb is not written by
            // this method.
            exec(db, QStringLiteral("delete from queue_thumb where task_key not in (select task_key from queue_task)"));
        });
    });
    co_await work;
}

QCoro::Task<> QueueStore::write(QList<Entry> changed, QStringList removed)
{
    auto work = m_worker->run([changed = std::move(changed), removed = std::move(removed)](QSqlDatabase &db) {
        inTransaction(db, [&]() {
            QSqlQuery drop(db);
            drop.prepare(QStringLiteral("delete from queue_task where task_key = ?"));
            QSqlQuery dropThumb(db);
            dropThumb.prepare(QStringLiteral("delete from queue_thumb where task_key = ?"));
            // Removals come before the writes, so a key found in both lists ends up stored.
            for (const QString &key : removed) {
                drop.addBindValue(key);
                dropThumb.addBindValue(key);
                // Either statement may be the one that failed, so both error texts are joined.
                if (!drop.exec() || !dropThumb.exec())
                    throw DatabaseError(drop.lastError().text() + dropThumb.lastError().text());
            }
            QSqlQuery put(db);
            // Replaces the row with the same key. Thumbnails have their own table, so rewriting a
            // task leaves its picture alone.
            put.prepare(QStringLiteral("insert or replace into queue_task(task_key, position, secret_name, task) "
                                       "values(?,?,?,?)"));
            QSqlQuery putThumb(db);
            // "or ignore" keeps the first thumbnail stored for a key; a later, different one is
            // dropped without an error.
            putThumb.prepare(QStringLiteral("insert or ignore into queue_thumb(task_key, data) values(?,?)"));
            for (const Entry &e : changed) {
                bindRow(put, e, e.position);
                if (!put.exec())
                    throw DatabaseError(put.lastError().text());
                // Empty means nothing to store, not a request to delete the stored one.
                if (e.thumb.isEmpty())
                    continue;
                putThumb.addBindValue(e.key);
                putThumb.addBindValue(e.thumb);
                if (!putThumb.exec())
                    throw DatabaseError(putThumb.lastError().text());
            }
        });
    });
    co_await work;
}

QCoro::Task<QByteArray> QueueStore::thumbnail(QString key)
{
    auto work = m_worker->run([key = std::move(key)](QSqlDatabase &db) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("select data from queue_thumb where task_key = ?"));
        q.addBindValue(key);
        if (!q.exec())
            throw DatabaseError(q.lastError().text());
        // No row is not an error; the caller gets an empty array.
        return q.next() ? q.value(0).toByteArray() : QByteArray();
    });
    const QByteArray bytes = co_await work;
    co_return bytes;
}
