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

namespace {

void exec(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql))
        throw DatabaseError(q.lastError().text());
}

// Checks the file's version on the worker; on first use the table is made.
void prepareQueue(QSqlDatabase &db)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        throw DatabaseError(q.lastError().text());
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
}

} // namespace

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
    auto work = m_worker->run([](QSqlDatabase &db) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("select task_key, secret_name, task from queue_task order by position, rowid")))
            throw DatabaseError(q.lastError().text());
        QList<Entry> rows;
        while (q.next()) {
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(q.value(2).toString().toUtf8(), &error);
            const QString key = q.value(0).toString();
            if (error.error != QJsonParseError::NoError || !doc.isObject() || key.isEmpty()) {
                qCWarning(lcStore) << "queue store: unreadable task row skipped === " << key << error.errorString();
                continue;
            }
            rows.append(Entry{key, doc.object(), q.value(1).toString()});
        }
        return rows;
    });
    // Awaited as a named local: GCC 12 destroys temporaries of a co_await expression twice.
    const QList<Entry> rows = co_await work;
    co_return rows;
}

QCoro::Task<> QueueStore::replaceAll(QList<Entry> entries)
{
    auto work = m_worker->run([entries = std::move(entries)](QSqlDatabase &db) {
        if (!db.transaction())
            throw DatabaseError(db.lastError().text());
        try {
            exec(db, QStringLiteral("delete from queue_task"));
            QSqlQuery q(db);
            q.prepare(QStringLiteral("insert into queue_task(task_key, position, secret_name, task) values(?,?,?,?)"));
            int position = 0;
            for (const Entry &e : entries) {
                q.addBindValue(e.key);
                q.addBindValue(position++);
                q.addBindValue(e.secretName.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(e.secretName));
                q.addBindValue(QString::fromUtf8(QJsonDocument(e.task).toJson(QJsonDocument::Compact)));
                if (!q.exec())
                    throw DatabaseError(q.lastError().text());
            }
        } catch (const DatabaseError &) {
            db.rollback();
            throw;
        }
        if (!db.commit())
            throw DatabaseError(db.lastError().text());
    });
    co_await work;
}
