#pragma once

#include <QString>
#include <cstdint>
#include <mutex>
#include <optional>

struct sqlite3;

// The service's SQLite file. One connection shared by the request threads, used under a
// lock; every statement is prepared with bound parameters.
class Database
{
public:
    Database() = default;
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    bool open(const QString &path, QString *error);

    struct User
    {
        std::int64_t id = 0;
        QString passwordHash;
    };
    enum class Insert { Ok, Exists, Failed };

    Insert createUser(const QString &email, const QString &passwordHash, std::int64_t *id);
    std::optional<User> findUser(const QString &email);
    std::optional<QString> userEmail(std::int64_t id);

    bool addToken(std::int64_t userId, const QString &tokenHash);
    // The user of a live (not revoked) token.
    std::optional<std::int64_t> tokenUser(const QString &tokenHash);
    bool revokeToken(const QString &tokenHash);

    bool addFeedback(std::optional<std::int64_t> userId, const QString &title, const QString &content,
                     const QString &email, const QString &platform);

private:
    sqlite3 *m_db = nullptr;
    std::mutex m_mutex;
};
