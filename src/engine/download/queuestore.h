#pragma once

#include "download/databasehelper.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

class SqliteWorker;

// The queue file was written by a newer program; it is neither read nor written.
class QueueStoreTooNewError : public DatabaseError
{
public:
    explicit QueueStoreTooNewError(int version)
        : DatabaseError(QStringLiteral("queue file has version %1, newer than this program knows").arg(version))
        , m_version(version)
    {
    }
    int version() const { return m_version; }

private:
    int m_version;
};

// The unfinished tasks (waiting, running, paused, failed) in a SQLite file of their own
// beside the history, so that the history file keeps its layout. Each task is one row:
// a key of its own, its place in the list, the task's JSON and the name of the secret
// that holds its credential headers (never the values). Statements run on one worker
// thread (its SqliteWorker), as the history's do; a failure throws DatabaseError.
class QueueStore
{
public:
    struct Entry
    {
        QString key;            // stable for the task's life, also names its secret
        QJsonObject task;       // DownerItem::toQueueJson()
        QString secretName;     // empty: the task has no credential headers
        // The task's place in the list (write(): kept across writes; replaceAll() numbers
        // the list itself).
        qint64 position = 0;
        // write(): the thumbnail, stored once beside the row when not empty. load(): whether
        // one is stored (thumbnail() reads it).
        QByteArray thumb;
        bool hasThumb = false;
    };

    // What loadSome() found.
    struct Loaded
    {
        QList<Entry> entries;       // the first readable rows, in list order
        QStringList unreadable;     // keys of rows among those whose task does not read
        qsizetype leftOut = 0;      // rows past the limit, not read (they stay stored)
        qint64 nextPosition = 0;    // a place after every stored row
    };

    // Empty path: fileName() in the user's Documents folder, beside the history "dd".
    explicit QueueStore(QString path = QString());
    ~QueueStore();
    QueueStore(const QueueStore &) = delete;
    QueueStore &operator=(const QueueStore &) = delete;

    static QString fileName() { return QStringLiteral("velk_queue.db"); }
    QString path() const;

    static constexpr int kVersion = 1;

    // Every stored task in list order; a row whose JSON does not read is skipped (logged).
    QCoro::Task<QList<Entry>> load();
    // At most `limit` rows from the top of the list, parsed on the worker.
    QCoro::Task<Loaded> loadSome(qsizetype limit);
    // The stored list becomes exactly `entries`, in one transaction.
    QCoro::Task<> replaceAll(QList<Entry> entries);
    // Only what changed, in one transaction: `changed` rows are written (added or replaced,
    // a thumbnail only when it has none yet), `removed` keys go with their thumbnails.
    QCoro::Task<> write(QList<Entry> changed, QStringList removed);
    // The stored thumbnail of a task; empty when it has none.
    QCoro::Task<QByteArray> thumbnail(QString key);

private:
    std::unique_ptr<SqliteWorker> m_worker;
};
