/*
 * Keeps download records in one SQLite table and offers them as coroutines. The query, insert and
 * delete calls each pack their SQL into a lambda, hand it to m_worker, which supplies the
 * connection, and await the result; SQL errors are thrown as DatabaseError inside the lambda.
 * prepareHistory() is given to the worker to bring the file to kVersion through upgrade(), or to
 * refuse a newer one. The bind and opt helpers fix how NULL maps to C++ values, and the read and
 * write sides must agree on that.
 */
#include "download/databasehelper.h"

#include "download/enginelog.h"
#include "download/sqliteworker.h"
#include "platform/platform.h"

#include <QDebug>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace {

// Checks the file's version on the worker; an older file is upgraded in one transaction.
void prepareHistory(QSqlDatabase &db)
{
    // SQLite reports user_version 0 for a file that was never stamped, so a brand new file takes
    // the same upgrade path as an old one.
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        throw DatabaseError(q.lastError().text());
    const int version = q.value(0).toInt();
    if (version > DatabaseHelper::kVersion) {
        // Written by a newer program: its rows may mean something we do not know. Leave the
        // file exactly as it is, so that program still finds it whole.
        throw DatabaseTooNewError(version);
    }
    if (version < DatabaseHelper::kVersion) {
        // The table changes and the new version number belong to one transaction. If they were
        // separate, a failure in between could leave an upgraded file with its old number, and the
        // next start would run the same steps on it again.
        db.transaction();
        try {
            DatabaseHelper::upgrade(db, version);
            QSqlQuery stamp(db);
            if (!stamp.exec(QStringLiteral("PRAGMA user_version = %1").arg(DatabaseHelper::kVersion)))
                throw DatabaseError(stamp.lastError().text());
        } catch (const DatabaseError &) {
            // Undoes the steps already taken, then passes the error on, so the file keeps its old
            // version and a later start can try again.
            db.rollback();
            throw;
        }
        db.commit();
        qCInfo(lcStore) << "db version" << version << "->" << DatabaseHelper::kVersion;
    }
}

// Keeps NULL apart from 0: a timestamp that was never set reads back as nullopt, not as the epoch.
std::optional<qint64> optInt(const QVariant &v)
{
    if (v.isNull())
        return std::nullopt;
    return v.toLongLong();
}

// Keeps NULL apart from an empty text, which comes back as an engaged optional.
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

// The counterpart of optInt(): nullopt becomes a null variant that still carries its type, which
// is stored as NULL.
QVariant bindOpt(const std::optional<qint64> &v)
{
    return v ? QVariant(*v) : QVariant(QMetaType::fromType<qint64>());
}

QVariant bindOpt(const std::optional<QString> &v)
{
    return v ? QVariant(*v) : QVariant(QMetaType::fromType<QString>());
}

} // namespace

// Throws at the first failing statement, and prepareHistory() then rolls back the whole climb. It
// is called only for files below kVersion, so a new rung takes effect only when kVersion is raised
// with it.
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

// A new file starts at version 0 and climbs all rungs. A column that a later rung adds with "alter
// table" must therefore not be added here as well, or that rung would fail on new files with a
// duplicate column.
const char *DatabaseHelper::createStatement()
{
    return "create table if not exists downer_item(id INTEGER PRIMARY KEY, title text, save_path text, "
           "file_name text, source_url text,data_size integer, platform text, status text, down_size "
           "text,thumb_url text,thumb_base64 text,org_data text,create_task_timestamp INTEGER,start_task_timestamp "
           "INTEGER,end_task_timestamp INTEGER)";
}

DatabaseHelper::DatabaseHelper(QString path)
    : m_worker(std::make_unique<SqliteWorker>(
          path.isEmpty() ? QDir(Platform::documentsDir()).filePath(QStringLiteral("dd")) : std::move(path),
          QStringLiteral("velk_db_"), prepareHistory))
{
    qCDebug(lcStore) << "db path === " << m_worker->path();
}

// Defined here because the header only forward-declares SqliteWorker, and unique_ptr needs the
// complete type to delete it.
DatabaseHelper::~DatabaseHelper() = default;

QString DatabaseHelper::path() const
{
    return m_worker->path();
}

QCoro::Task<QList<DownerRecord>> DatabaseHelper::queryRecords()
{
    auto work = m_worker->run([](QSqlDatabase &db) {
        QSqlQuery q(db);
        // The rows are read once from first to last, so the driver need not cache them for moving
        // back.
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("select * from downer_item order by id desc ")))
            throw DatabaseError(q.lastError().text());
        const QSqlRecord rec = q.record();
        // "select *" leaves the column order to the file, so positions are looked up by name. A
        // missing column gives -1, whose value reads as null: for a required column all rows are
        // then skipped, for an optional one the field stays unset.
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
            // status and down_size are not in this list: a row with NULL there is still kept, with
            // an empty status and a size of 0.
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
            // The column is declared text, so a stored 2048 comes back as "2048" and is parsed
            // here; text that is no number gives 0.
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
    const QList<DownerRecord> rows = co_await work;
    co_return rows;
}

// The record is taken by value and copied into the lambda, because the work must not depend on the
// caller's object. Its id is ignored: the column is left out of the insert, so SQLite assigns one.
QCoro::Task<qint64> DatabaseHelper::insertRecord(DownerRecord r)
{
    auto work = m_worker->run([r](QSqlDatabase &db) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral(
            "insert into downer_item(`title`,`save_path`,`file_name`,`source_url`,`platform`,`status`,`down_size`,"
            "`data_size`,`thumb_url`,`thumb_base64`,`org_data`,`create_task_timestamp`,`start_task_timestamp`,"
            "`end_task_timestamp`) values(?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
        // Values go to the 14 placeholders by position, so these calls must keep the order of the
        // column list. down_size comes before data_size; swapping the two would raise no error,
        // since both are numbers.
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
        // Read in the same job as the insert, so no other insert run on this connection can come
        // between and change the id.
        return q.lastInsertId().toLongLong();
    });
    const qint64 id = co_await work;
    co_return id;
}

// An id that is not in the table deletes no rows and counts as success.
QCoro::Task<> DatabaseHelper::removeDownerItem(qint64 id)
{
    auto work = m_worker->run([id](QSqlDatabase &db) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("delete from downer_item where id = ?"));
        q.addBindValue(id);
        if (!q.exec())
            throw DatabaseError(q.lastError().text());
    });
    co_await work;
}
