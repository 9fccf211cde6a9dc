/*
 * Opens the worker's SQLite connection on first use and closes it on the same thread. The
 * constructor only sets up the one-thread pool; run() calls database() there before each
 * statement, and the destructor queues the close last and waits for it.
 */
#include "download/sqliteworker.h"

#include "download/databasehelper.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>

namespace {
// Makes connection names unique, as Qt keeps them in one process-wide table.
QAtomicInt g_connectionCounter;
} // namespace

SqliteWorker::SqliteWorker(QString path, const QString &connectionPrefix, Prepare prepare)
    : m_path(std::move(path))
    , m_connectionName(connectionPrefix + QString::number(g_connectionCounter.fetchAndAddOrdered(1)))
    , m_prepare(std::move(prepare))
    , m_pool(std::make_unique<QThreadPool>())
{
    // One thread that never expires: the connection stays on the thread that opened it.
    m_pool->setMaxThreadCount(1);
    m_pool->setExpiryTimeout(-1);
}

SqliteWorker::~SqliteWorker()
{
    const QString name = m_connectionName;
    m_pool->start([name]() {
        if (QSqlDatabase::contains(name)) {
            QSqlDatabase::database(name, false).close();
            // The handle used for close() is a temporary that is already gone; removeDatabase()
            // expects none in use.
            QSqlDatabase::removeDatabase(name);
        }
    });
    m_pool->waitForDone();
}

QSqlDatabase SqliteWorker::database()
{
    if (QSqlDatabase::contains(m_connectionName)) {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        if (db.isOpen())
            return db;
    }
    // A connection closed by a failed prepare is still registered, so it is reused and prepared
    // again.
    QSqlDatabase db = QSqlDatabase::contains(m_connectionName)
                          ? QSqlDatabase::database(m_connectionName, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    db.setDatabaseName(m_path);
    // A fresh Linux home may have no Documents folder yet.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    if (!db.open())
        throw DatabaseError(db.lastError().text());
    if (m_prepare) {
        try {
            m_prepare(db);
        } catch (...) {
            db.close();
            throw;
        }
    }
    return db;
}
