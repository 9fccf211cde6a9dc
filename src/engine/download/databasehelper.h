#pragma once

#include "download/downerrecord.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <optional>
#include <stdexcept>

#include <memory>

class QSqlDatabase;
class SqliteWorker;

class DatabaseError : public std::runtime_error
{
public:
    explicit DatabaseError(const QString &what)
        : std::runtime_error(what.toStdString())
    {
    }
};

// The history file was written by a newer program (a higher user_version); it is never
// written to.
class DatabaseTooNewError : public DatabaseError
{
public:
    explicit DatabaseTooNewError(int version)
        : DatabaseError(QStringLiteral("history file has version %1, newer than this program knows").arg(version))
        , m_version(version)
    {
    }
    int version() const { return m_version; }

private:
    int m_version;
};

// The finished-task history in SQLite. Statements run on its SqliteWorker and come back as
// awaitable results; a failure throws DatabaseError (DatabaseTooNewError for a newer file).
class DatabaseHelper
{
public:
    // Empty path: the file "dd" in the user's Documents folder.
    explicit DatabaseHelper(QString path = QString());
    ~DatabaseHelper();
    DatabaseHelper(const DatabaseHelper &) = delete;
    DatabaseHelper &operator=(const DatabaseHelper &) = delete;

    QString path() const;

    static constexpr int kVersion = 4;
    static const char *createStatement();
    // Brings a file of an older version up to kVersion; runs inside a transaction.
    static void upgrade(QSqlDatabase &db, int from);

    // Complete rows, highest id first.
    QCoro::Task<QList<DownerRecord>> queryRecords();
    // The new row's id.
    QCoro::Task<qint64> insertRecord(DownerRecord record);
    QCoro::Task<> removeDownerItem(qint64 id);

private:
    std::unique_ptr<SqliteWorker> m_worker;
};
