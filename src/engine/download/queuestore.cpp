#include "download/queuestore.h"

#include "download/enginelog.h"
#include "platform/platform.h"

#include <QAtomicInt>
#include <QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThreadPool>
#include <QtConcurrent>

namespace {

QAtomicInt g_connectionCounter;

template<typename T>
struct Outcome
{
    T value{};
    QString error;
    int tooNew = 0;   // the version of a newer program's file
};

template<typename T, typename Fn>
QFuture<Outcome<T>> runOn(QThreadPool *pool, Fn fn)
{
    return QtConcurrent::run(pool, [fn = std::move(fn)]() {
        Outcome<T> out;
        try {
            out.value = fn();
        } catch (const QueueStoreTooNewError &e) {
            out.error = QString::fromStdString(e.what());
            out.tooNew = e.version();
        } catch (const DatabaseError &e) {
            out.error = QString::fromStdString(e.what());
        }
        return out;
    });
}

template<typename T>
void throwIfFailed(const Outcome<T> &out)
{
    if (out.tooNew > 0)
        throw QueueStoreTooNewError(out.tooNew);
    if (!out.error.isEmpty())
        throw DatabaseError(out.error);
}

void exec(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql))
        throw DatabaseError(q.lastError().text());
}

// Opens (and on first use creates) the file on the worker thread.
QSqlDatabase openOnWorker(const QString &connection, const QString &path)
{
    if (QSqlDatabase::contains(connection)) {
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        if (db.isOpen())
            return db;
    }
    QSqlDatabase db = QSqlDatabase::contains(connection) ? QSqlDatabase::database(connection, false)
                                                         : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    db.setDatabaseName(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!db.open())
        throw DatabaseError(db.lastError().text());
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        throw DatabaseError(q.lastError().text());
    const int version = q.value(0).toInt();
    if (version > QueueStore::kVersion) {
        // A newer program's tasks may carry what we do not understand: leave them whole.
        db.close();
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
    return db;
}

} // namespace

QueueStore::QueueStore(QString path)
    : m_path(path.isEmpty() ? QDir(Platform::documentsDir()).filePath(fileName()) : std::move(path))
    , m_connectionName(QStringLiteral("velk_queue_%1").arg(g_connectionCounter.fetchAndAddOrdered(1)))
    , m_pool(std::make_unique<QThreadPool>())
{
    // One thread that never expires: the connection stays on the thread that opened it.
    m_pool->setMaxThreadCount(1);
    m_pool->setExpiryTimeout(-1);
}

QueueStore::~QueueStore()
{
    // Writes already queued run first, so the last list of a run reaches the file.
    const QString name = m_connectionName;
    m_pool->start([name]() {
        if (QSqlDatabase::contains(name)) {
            QSqlDatabase::database(name, false).close();
            QSqlDatabase::removeDatabase(name);
        }
    });
    m_pool->waitForDone();
}

QCoro::Task<QList<QueueStore::Entry>> QueueStore::load()
{
    const QString conn = m_connectionName;
    const QString path = m_path;
    auto future = runOn<QList<Entry>>(m_pool.get(), [conn, path]() {
        QSqlDatabase db = openOnWorker(conn, path);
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
    const auto out = co_await future;
    throwIfFailed(out);
    co_return out.value;
}

QCoro::Task<> QueueStore::replaceAll(QList<Entry> entries)
{
    const QString conn = m_connectionName;
    const QString path = m_path;
    auto future = runOn<bool>(m_pool.get(), [conn, path, entries = std::move(entries)]() {
        QSqlDatabase db = openOnWorker(conn, path);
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
        return true;
    });
    const auto out = co_await future;
    throwIfFailed(out);
}
