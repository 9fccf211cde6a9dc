#include "database.h"

#include <QDateTime>
#include <QFile>
#include <cstdio>
#include <sqlite3.h>
#include <utility>

namespace {

// A prepared statement that finalizes itself.
class Statement
{
public:
    Statement(sqlite3 *db, const char *sql)
    {
        // A failed prepare leaves a null statement. SQLite's bind calls then just return an error
        // and step() reports SQLITE_ERROR, so callers need one check, at the step.
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "velk_service: sql prepare failed: %s\n", sqlite3_errmsg(db));
            m_stmt = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool ok() const { return m_stmt != nullptr; }
    Statement &bind(int index, const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, since utf8 is gone when this returns. A
        // null QString is bound as empty text, not as NULL, so it passes a "not null" column.
        sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement &bind(int index, std::int64_t value)
    {
        sqlite3_bind_int64(m_stmt, index, value);
        return *this;
    }
    Statement &bind(int index, std::optional<std::int64_t> value)
    {
        if (value)
            sqlite3_bind_int64(m_stmt, index, *value);
        else
            sqlite3_bind_null(m_stmt, index);
        return *this;
    }
    int step() { return m_stmt ? sqlite3_step(m_stmt) : SQLITE_ERROR; }
    std::int64_t int64(int column) { return sqlite3_column_int64(m_stmt, column); }
    QString text(int column)
    {
        // The text is fetched before its byte count, so the count is that of the UTF-8 form.
        // QString copies the bytes, so the result outlives the statement.
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
        return p ? QString::fromUtf8(p, sqlite3_column_bytes(m_stmt, column)) : QString();
    }

private:
    sqlite3_stmt *m_stmt = nullptr;
};

std::int64_t now() { return QDateTime::currentSecsSinceEpoch(); }

const char *const kSchema = R"sql(
create table if not exists users(
  id integer primary key,
  email text not null unique collate nocase,
  password_hash text not null,
  created_at integer not null);
create table if not exists tokens(
  token_hash text primary key,
  user_id integer not null references users(id) on delete cascade,
  created_at integer not null,
  revoked_at integer);
create table if not exists feedback(
  id integer primary key,
  user_id integer references users(id) on delete set null,
  title text not null,
  content text not null,
  email text not null,
  platform text not null,
  created_at integer not null);
)sql";

} // namespace

Database::~Database()
{
    if (m_db)
        sqlite3_close(m_db);
}

bool Database::open(const QString &path, QString *error)
{
    const QByteArray file = QFile::encodeName(path);
    // SQLite usually hands back a handle even when opening fails: the message is read from it and
    // the destructor closes it.
    if (sqlite3_open_v2(file.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        *error = QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : "out of memory");
        return false;
    }
    // Password hashes live here: only the owner may read the file.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Waits up to 5 seconds for a lock held through another connection; callers of this object
    // queue on m_mutex meanwhile.
    sqlite3_busy_timeout(m_db, 5000);
    char *message = nullptr;
    // foreign_keys holds for this connection, not for the file, so it is set on every open; with
    // it off, the references clauses are not enforced.
    const int rc = sqlite3_exec(m_db, "pragma journal_mode=wal; pragma foreign_keys=on;", nullptr, nullptr, &message);
    if (rc == SQLITE_OK)
        sqlite3_exec(m_db, kSchema, nullptr, nullptr, &message);
    if (message) {
        *error = QString::fromUtf8(message);
        sqlite3_free(message);
        return false;
    }
    return true;
}

Database::Insert Database::createUser(const QString &email, const QString &passwordHash, std::int64_t *id)
{
    // Held until the row id is read, because another insert on the shared connection would change
    // it.
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "insert into users(email, password_hash, created_at) values(?, ?, ?)");
    s.bind(1, email).bind(2, passwordHash).bind(3, now());
    const int rc = s.step();
    // The unique column decides, not a look-up beforehand, so two simultaneous registrations of
    // one address cannot both succeed.
    if (rc == SQLITE_CONSTRAINT)
        return Insert::Exists;
    if (rc != SQLITE_DONE)
        return Insert::Failed;
    *id = sqlite3_last_insert_rowid(m_db);
    return Insert::Ok;
}

std::optional<Database::User> Database::findUser(const QString &email)
{
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "select id, password_hash from users where email = ?");
    s.bind(1, email);
    if (s.step() != SQLITE_ROW)
        return std::nullopt;
    return User{s.int64(0), s.text(1)};
}

std::optional<QString> Database::userEmail(std::int64_t id)
{
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "select email from users where id = ?");
    s.bind(1, id);
    if (s.step() != SQLITE_ROW)
        return std::nullopt;
    return s.text(0);
}

bool Database::addToken(std::int64_t userId, const QString &tokenHash)
{
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "insert into tokens(token_hash, user_id, created_at) values(?, ?, ?)");
    s.bind(1, tokenHash).bind(2, userId).bind(3, now());
    // Also false for a duplicate hash or, with foreign keys on, a userId that no user has.
    return s.step() == SQLITE_DONE;
}

std::optional<std::int64_t> Database::tokenUser(const QString &tokenHash)
{
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "select user_id from tokens where token_hash = ? and revoked_at is null");
    s.bind(1, tokenHash);
    if (s.step() != SQLITE_ROW)
        return std::nullopt;
    return s.int64(0);
}

bool Database::revokeToken(const QString &tokenHash)
{
    std::lock_guard lock(m_mutex);
    // The null check keeps the first revocation time. A second call matches no row: the step still
    // gives SQLITE_DONE, but sqlite3_changes() is 0, so the result is false.
    Statement s(m_db, "update tokens set revoked_at = ? where token_hash = ? and revoked_at is null");
    s.bind(1, now()).bind(2, tokenHash);
    return s.step() == SQLITE_DONE && sqlite3_changes(m_db) == 1;
}

bool Database::addFeedback(std::optional<std::int64_t> userId, const QString &title, const QString &content,
                           const QString &email, const QString &platform)
{
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "insert into feedback(user_id, title, content, email, platform, created_at) values(?, ?, ?, ?, ?, ?)");
    // Without a userId the column becomes NULL, the same state that deleting the user leaves
    // behind.
    s.bind(1, userId).bind(2, title).bind(3, content).bind(4, email).bind(5, platform).bind(6, now());
    return s.step() == SQLITE_DONE;
}
