#include "download/databasehelper.h"

#include "download/enginelog.h"
#include "platform/platform.h"

#include <QAtomicInt>
#include <QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThreadPool>
#include <QtConcurrent>
#include <QVariant>
#include <memory>

namespace {

template<typename T>
struct Outcome
{
    T value{};
    QString error;
};

template<typename T, typename Fn>
QFuture<Outcome<T>> runOn(QThreadPool *pool, Fn fn)
{
    return QtConcurrent::run(pool, [fn = std::move(fn)]() {
        Outcome<T> out;
        try {
            out.value = fn();
        } catch (const DatabaseError &e) {
            out.error = QString::fromStdString(e.what());
        }
        return out;
    });
}

// Opens (and on first use creates) the database on the worker thread.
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
    qCDebug(lcStore) << "db path === " << path;
    // A fresh Linux home may have no Documents folder yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!db.open())
        throw DatabaseError(db.lastError().text());
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        throw DatabaseError(q.lastError().text());
    const int version = q.value(0).toInt();
    if (version > DatabaseHelper::kVersion) {
        // Written by a newer program: its rows may mean something we do not know. Leave the
        // file exactly as it is, so that program still finds it whole.
        db.close();
        throw DatabaseTooNewError(version);
    }
    if (version < DatabaseHelper::kVersion) {
        db.transaction();
        try {
            DatabaseHelper::upgrade(db, version);
            QSqlQuery stamp(db);
            if (!stamp.exec(QStringLiteral("PRAGMA user_version = %1").arg(DatabaseHelper::kVersion)))
                throw DatabaseError(stamp.lastError().text());
        } catch (const DatabaseError &) {
            db.rollback();
            throw;
        }
        db.commit();
        qCInfo(lcStore) << "db version" << version << "->" << DatabaseHelper::kVersion;
    }
    return db;
}

std::optional<qint64> optInt(const QVariant &v)
{
    if (v.isNull())
        return std::nullopt;
    return v.toLongLong();
}

std::optional<QString> optText(const QVariant &v)
{
    if (v.isNull())
        return std::nullopt;
    return v.toString();
}

// A text every task has is never NULL, even when empty: such a row could not be read back.
QString bindText(const QString &v)
{
    return v.isNull() ? QStringLiteral("") : v;
}

QVariant bindOpt(const std::optional<qint64> &v)
{
    return v ? QVariant(*v) : QVariant(QMetaType::fromType<qint64>());
}

QVariant bindOpt(const std::optional<QString> &v)
{
    return v ? QVariant(*v) : QVariant(QMetaType::fromType<QString>());
}

QAtomicInt g_connectionCounter;

} // namespace



void DatabaseHelper::upgrade(QSqlDatabase &db, int from)
{
    // One rung per version; each runs inside the caller's transaction. Files from before
    // the version was stamped (0) and the early versions all share today's table, whose
    // statement is "if not exists", so they only need it made when missing.
    auto exec = [&db](const QString &sql) {
        QSqlQuery q(db);
        if (!q.exec(sql))
            throw DatabaseError(q.lastError().text());
    };
    if (from < 4)
        exec(QString::fromUtf8(createStatement()));
    // Next: if (from < 5) exec("alter table downer_item add column ...");
}

const char *DatabaseHelper::createStatement()
{
    return "create table if not exists downer_item(id INTEGER PRIMARY KEY, title text, save_path text, "
           "file_name text, source_url text,data_size integer, platform text, status text, down_size "
           "text,thumb_url text,thumb_base64 text,org_data text,create_task_timestamp INTEGER,start_task_timestamp "
           "INTEGER,end_task_timestamp INTEGER)";
}

DatabaseHelper::DatabaseHelper(QString path)
    : m_path(path.isEmpty() ? QDir(Platform::documentsDir()).filePath(QStringLiteral("dd")) : std::move(path))
    , m_connectionName(QStringLiteral("velk_db_%1").arg(g_connectionCounter.fetchAndAddOrdered(1)))
    , m_pool(std::make_unique<QThreadPool>())
{
    // One thread that never expires: the connection stays on the thread that opened it.
    m_pool->setMaxThreadCount(1);
    m_pool->setExpiryTimeout(-1);
}

DatabaseHelper::~DatabaseHelper()
{
    // Statements already queued run first; then the connection closes on its own thread,
    // so a restart (or the process exit) sees a closed file.
    const QString name = m_connectionName;
    m_pool->start([name]() {
        if (QSqlDatabase::contains(name)) {
            QSqlDatabase::database(name, false).close();
            QSqlDatabase::removeDatabase(name);
        }
    });
    m_pool->waitForDone();
}

QCoro::Task<QList<DownerRecord>> DatabaseHelper::queryRecords()
{
    const QString conn = m_connectionName;
    const QString path = m_path;
    auto future = runOn<QList<DownerRecord>>(m_pool.get(), [conn, path]() {
        QSqlDatabase db = openOnWorker(conn, path);
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("select * from downer_item order by id desc ")))
            throw DatabaseError(q.lastError().text());
        const QSqlRecord rec = q.record();
        const int iId = rec.indexOf(QStringLiteral("id"));
        const int iTitle = rec.indexOf(QStringLiteral("title"));
        const int iSave = rec.indexOf(QStringLiteral("save_path"));
        const int iFile = rec.indexOf(QStringLiteral("file_name"));
        const int iSrc = rec.indexOf(QStringLiteral("source_url"));
        const int iData = rec.indexOf(QStringLiteral("data_size"));
        const int iPlat = rec.indexOf(QStringLiteral("platform"));
        const int iStatus = rec.indexOf(QStringLiteral("status"));
        const int iDown = rec.indexOf(QStringLiteral("down_size"));
        const int iThumb = rec.indexOf(QStringLiteral("thumb_url"));
        const int iB64 = rec.indexOf(QStringLiteral("thumb_base64"));
        const int iOrg = rec.indexOf(QStringLiteral("org_data"));
        const int iCreate = rec.indexOf(QStringLiteral("create_task_timestamp"));
        const int iStart = rec.indexOf(QStringLiteral("start_task_timestamp"));
        const int iEnd = rec.indexOf(QStringLiteral("end_task_timestamp"));
        QList<DownerRecord> rows;
        while (q.next()) {
            // A row without a value every task needs cannot become a task; skip it and go on.
            bool complete = true;
            for (int i : {iId, iData, iTitle, iSave, iFile, iSrc, iPlat, iThumb})
                complete = complete && !q.value(i).isNull();
            if (!complete) {
                qCWarning(lcStore) << "skipping incomplete downer_item row, id === " << q.value(iId).toString();
                continue;
            }
            DownerRecord r;
            r.id = q.value(iId).toLongLong();
            r.title = q.value(iTitle).toString();
            r.savePath = q.value(iSave).toString();
            r.fileName = q.value(iFile).toString();
            r.sourceUrl = q.value(iSrc).toString();
            r.dataSize = q.value(iData).toLongLong();
            r.platform = q.value(iPlat).toString();
            r.status = q.value(iStatus).toString();
            r.downSize = q.value(iDown).toLongLong();
            r.thumbUrl = q.value(iThumb).toString();
            r.thumbBase64 = optText(q.value(iB64));
            r.orgData = optText(q.value(iOrg));
            r.createTaskTimestamp = optInt(q.value(iCreate));
            r.startTaskTimestamp = optInt(q.value(iStart));
            r.endTaskTimestamp = optInt(q.value(iEnd));
            rows.append(std::move(r));
        }
        return rows;
    });
    // Awaited as a named local: GCC 12 destroys temporaries of a co_await expression twice.
    const auto out = co_await future;
    if (!out.error.isEmpty())
        throw DatabaseError(out.error);
    co_return out.value;
}

QCoro::Task<qint64> DatabaseHelper::insertRecord(DownerRecord r)
{
    const QString conn = m_connectionName;
    const QString path = m_path;
    auto future = runOn<qint64>(m_pool.get(), [conn, path, r]() {
        QSqlDatabase db = openOnWorker(conn, path);
        QSqlQuery q(db);
        q.prepare(QStringLiteral(
            "insert into downer_item(`title`,`save_path`,`file_name`,`source_url`,`platform`,`status`,`down_size`,"
            "`data_size`,`thumb_url`,`thumb_base64`,`org_data`,`create_task_timestamp`,`start_task_timestamp`,"
            "`end_task_timestamp`) values(?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
        q.addBindValue(bindText(r.title));
        q.addBindValue(bindText(r.savePath));
        q.addBindValue(bindText(r.fileName));
        q.addBindValue(bindText(r.sourceUrl));
        q.addBindValue(bindText(r.platform));
        q.addBindValue(bindText(r.status));
        q.addBindValue(r.downSize);
        q.addBindValue(r.dataSize);
        q.addBindValue(bindText(r.thumbUrl));
        q.addBindValue(bindOpt(r.thumbBase64));
        q.addBindValue(bindOpt(r.orgData));
        q.addBindValue(bindOpt(r.createTaskTimestamp));
        q.addBindValue(bindOpt(r.startTaskTimestamp));
        q.addBindValue(bindOpt(r.endTaskTimestamp));
        if (!q.exec())
            throw DatabaseError(q.lastError().text());
        return q.lastInsertId().toLongLong();
    });
    const auto out = co_await future;
    if (!out.error.isEmpty())
        throw DatabaseError(out.error);
    co_return out.value;
}

QCoro::Task<> DatabaseHelper::removeDownerItem(qint64 id)
{
    const QString conn = m_connectionName;
    const QString path = m_path;
    auto future = runOn<bool>(m_pool.get(), [conn, path, id]() {
        QSqlDatabase db = openOnWorker(conn, path);
        QSqlQuery q(db);
        q.prepare(QStringLiteral("delete from downer_item where id = ?"));
        q.addBindValue(id);
        if (!q.exec())
            throw DatabaseError(q.lastError().text());
        return true;
    });
    const auto out = co_await future;
    if (!out.error.isEmpty())
        throw DatabaseError(out.error);
}
