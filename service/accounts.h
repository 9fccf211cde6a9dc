#pragma once

#include "busygate.h"
#include "database.h"
#include "ratelimit.h"

#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

// Failed sign-ins, counted per client address and per account (whatever the address): after
// a few free failures each further attempt must wait a pause that doubles with every
// failure, the longer of the two pauses. Attempts being judged count as failures until they
// are judged, so parallel requests get no more guesses than serial ones: once the free
// failures are spent, one guess at a time and one per pause. An attempt that would exceed
// that waits (briefly) for those being judged instead of being refused: nothing has failed
// yet, and a success forgives.
class SigninThrottle
{
public:
    using Clock = std::chrono::steady_clock;
    SigninThrottle(int freeFailures, int accountFreeFailures, std::chrono::milliseconds firstPause,
                   std::chrono::milliseconds maxWait = std::chrono::seconds(5));

    struct Start
    {
        enum Kind { Go, Paused, Busy } kind = Go;
        std::chrono::milliseconds pause{0};   // Paused: how long it must still wait
    };
    // Go: the attempt is under way and must end in failed(), succeeded() or abandoned().
    // Busy: too many attempts already wait for a turn, or the turn did not come in time.
    Start begin(const std::string &address, const std::string &account);
    void failed(const std::string &address, const std::string &account);
    void succeeded(const std::string &address, const std::string &account);
    // The attempt was not judged (the service was busy): it costs nothing.
    void abandoned(const std::string &address, const std::string &account);

    // The account an e-mail address names, as the database compares them.
    static std::string accountKey(const QString &email);

private:
    struct Entry
    {
        int failures = 0;
        int judging = 0;
        int waiting = 0;
        Clock::time_point blockedUntil;
        Clock::time_point last;
    };
    using Table = std::unordered_map<std::string, Entry>;
    struct Kind
    {
        Table entries;
        int freeFailures;
    };
    std::chrono::milliseconds pauseAfter(const Kind &kind, int failures) const;
    static bool hasRoom(const Kind &kind, const Entry *e);
    static Entry *find(Kind &kind, const std::string &key);
    void forgetOld(Kind &kind, Clock::time_point now);
    void judged(Kind &kind, const std::string &key, int failuresChange, bool forgive, Clock::time_point now);

    const std::chrono::milliseconds m_firstPause;
    const std::chrono::milliseconds m_maxWait;
    std::mutex m_mutex;
    std::condition_variable m_judged;
    Kind m_addresses;
    Kind m_accounts;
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
// The link's site (or its name server) gave no answer before the resolution's time limit
// or within the first look's time (ResultMsg.waitedSeconds says how long it was waited for).
constexpr int SiteNoAnswer = 4222;
// The link's host name does not resolve.
constexpr int HostNotFound = 4223;
// The link's server refused the connection: nothing listens at that address and port.
constexpr int ConnectionRefused = 4224;
// The link's server answered with an HTTP error status (ResultMsg.siteStatus) and nothing
// else made sense of the link.
constexpr int SiteHttpError = 4225;
constexpr int Busy = 5030;
constexpr int Internal = 5000;
} // namespace ReplyCode

class Accounts
{
public:
    // registrationLimit: registration attempts per client per hour (0: none).
    Accounts(Database &db, SigninThrottle &throttle, int registrationLimit);

    // The client's own rules, checked again here.
    static bool validEmail(const QString &email);
    static bool validPassword(const QString &password);

    AccountReply registerUser(const QString &email, const QString &password, const std::string &address);
    AccountReply login(const QString &email, const QString &password, const std::string &address);

    enum class TokenState { Absent, Valid, Invalid };
    // Reads the "token" header value; userId is set when it is valid.
    TokenState checkToken(const std::string &header, std::int64_t *userId);
    // The e-mail address of a live token's account.
    std::optional<QString> accountName(const std::string &header);
    // Revokes the token; false when it was not a live token.
    bool logout(const std::string &header);

private:
    enum class Hashing { Done, Failed, Busy };
    Hashing hashPassword(const QString &password, QString *hash);
    Hashing verifyPassword(const QString &hash, const QString &password);
    std::optional<QString> issueToken(std::int64_t userId);
    static std::optional<QString> tokenHash(const std::string &header);

    Database &m_db;
    SigninThrottle &m_throttle;
    RateLimit m_registrations;
    // Each Argon2id run takes 64 MiB and most of a core: two at a time, a few waiting.
    BusyGate m_hashing{2, 8, std::chrono::seconds(5)};
    QString m_dummyHash;   // verified against when the account does not exist, so both cost the same
};
