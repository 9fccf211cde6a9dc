#pragma once

#include "database.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

// Failed sign-ins per client address: after a few free failures each further attempt must
// wait a pause that doubles with every failure.
class SigninThrottle
{
public:
    SigninThrottle(int freeFailures, std::chrono::milliseconds firstPause);

    // How long the address must still wait; zero when it may try now.
    std::chrono::milliseconds waitFor(const std::string &address);
    void failed(const std::string &address);
    void succeeded(const std::string &address);

private:
    struct Entry
    {
        int failures = 0;
        std::chrono::steady_clock::time_point blockedUntil;
        std::chrono::steady_clock::time_point last;
    };
    void forgetOld(std::chrono::steady_clock::time_point now);

    const int m_freeFailures;
    const std::chrono::milliseconds m_firstPause;
    std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
};

// What an account call answers: code 0 with data, or a refusal with a message.
struct AccountReply
{
    int code = 0;
    QString msg;
    QString token;   // on a successful sign-in or registration
};

namespace ReplyCode {
constexpr int Ok = 0;
constexpr int BadRequest = 4001;
constexpr int BadCredentialsFormat = 4002;
constexpr int AccountExists = 4003;
constexpr int WrongCredentials = 4004;
constexpr int TooManyAttempts = 4029;
constexpr int AccountInvalid = 4104;
constexpr int BodyTooLarge = 4130;
constexpr int LinkRefused = 4220;
constexpr int LinkUnresolved = 4221;
constexpr int Busy = 5030;
constexpr int Internal = 5000;
} // namespace ReplyCode

class Accounts
{
public:
    Accounts(Database &db, SigninThrottle &throttle);

    // The client's own rules, checked again here.
    static bool validEmail(const QString &email);
    static bool validPassword(const QString &password);

    AccountReply registerUser(const QString &email, const QString &password);
    AccountReply login(const QString &email, const QString &password, const std::string &address);

    enum class TokenState { Absent, Valid, Invalid };
    // Reads the "token" header value; userId is set when it is valid.
    TokenState checkToken(const std::string &header, std::int64_t *userId);
    // Revokes the token; false when it was not a live token.
    bool logout(const std::string &header);

private:
    std::optional<QString> hashPassword(const QString &password);
    bool verifyPassword(const QString &hash, const QString &password);
    std::optional<QString> issueToken(std::int64_t userId);
    static std::optional<QString> tokenHash(const std::string &header);

    Database &m_db;
    SigninThrottle &m_throttle;
    QString m_dummyHash;   // verified against when the account does not exist, so both cost the same
};
