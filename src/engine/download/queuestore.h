#pragma once

#include "download/databasehelper.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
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
    // The stored list becomes exactly `entries`, in one transaction.
    QCoro::Task<> replaceAll(QList<Entry> entries);

private:
    std::unique_ptr<SqliteWorker> m_worker;
};
