/*
 * Registers users, signs them in and out, and turns the token a client sends back into a user id.
 * A sign-in passes the format checks, asks the throttle for a place, has the password checked
 * against a hash, reports the verdict to the throttle and then gets a token. Each place granted
 * must be given back by exactly one verdict, or it stays taken. The throttle counts by client
 * address and by account under one mutex, and guesses without a place sleep on one condition
 * variable. Tokens reach the database only as hashes.
 */
#include "accounts.h"

#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <sodium.h>

namespace {

// A token travels as twice as many hex digits, 64.
constexpr std::size_t kTokenBytes = 32;
constexpr auto kForgetAfter = std::chrono::hours(1);
constexpr auto kLongestPause = std::chrono::minutes(15);

const QString kBusy = QStringLiteral("服务繁忙，请稍后重试");
const QString kInternal = QStringLiteral("服务器异常，请稍后重试");

} // namespace

SigninThrottle::SigninThrottle(int freeFailures, int accountFreeFailures, std::chrono::milliseconds firstPause,
                               std::chrono::milliseconds maxWait)
    : m_firstPause(firstPause)
    , m_maxWait(maxWait)
    , m_addresses{{}, freeFailures}
    , m_accounts{{}, accountFreeFailures}
{
}

std::string SigninThrottle::accountKey(const QString &email)
{
    // The database compares e-mail addresses without regard to ASCII case.
    return email.toLower().toStdString();
}

// The pause doubles with each failure past the free ones. With 3 free and a first pause of 1 s,
// the 3rd failure costs nothing, the 4th 1 s, the 5th 2 s and the 8th 16 s; the 14th would give
// 1,024 s and is cut to 900 s. Capping the shift at 20 keeps the product from overflowing however
// many failures pile up.
std::chrono::milliseconds SigninThrottle::pauseAfter(const Kind &kind, int failures) const
{
    const int over = failures - kind.freeFailures;
    if (over <= 0)
        return std::chrono::milliseconds(0);
    const auto pause = m_firstPause * (std::int64_t(1) << std::min(over - 1, 20));
    return std::min<std::chrono::milliseconds>(pause, kLongestPause);
}

// Null means that nothing is remembered for the key. The pointer dies with its entry, so begin
// looks both up again after each wait, when other threads may have changed the map.
SigninThrottle::Entry *SigninThrottle::find(Kind &kind, const std::string &key)
{
    const auto it = kind.entries.find(key);
    return it == kind.entries.end() ? nullptr : &it->second;
}

// With 5 free failures, 3 already counted and 1 guess being judged, one more may start (4 < 5);
// with 2 being judged it may not, since all of them could fail.
bool SigninThrottle::hasRoom(const Kind &kind, const Entry *e)
{
    // Within the free failures, as many at once as failures are left; past them, one alone.
    return !e || e->judging == 0 || e->failures + e->judging < kind.freeFailures;
}

// Grants a place only when both the address and the account have room, and then counts the guess
// as being judged in both. A granted caller must later call failed, succeeded or abandoned once
// with the same address and account.
SigninThrottle::Start SigninThrottle::begin(const std::string &address, const std::string &account)
{
    constexpr int kMaxWaiting = 8;
    const std::string client = clientKey(address);
    std::unique_lock lock(m_mutex);
    auto now = Clock::now();
    forgetOld(m_addresses, now);
    forgetOld(m_accounts, now);
    // The deadline is fixed once, so repeated wake-ups do not lengthen the wait.
    const auto waitUntil = now + m_maxWait;
    bool waiting = false;
    // Stops waiting; entries left with nothing to remember go.
    auto leave = [&] {
        // Makes a second call, or one by a guess that never waited, harmless to the counts.
        if (!waiting)
            return;
        for (auto [kind, key] : {std::pair{&m_addresses, &client}, std::pair{&m_accounts, &account}}) {
            Entry &e = kind->entries[*key];
            --e.waiting;
            if (e.failures == 0 && e.judging == 0 && e.waiting == 0)
                kind->entries.erase(*key);
        }
        waiting = false;
    };
    for (;;) {
        const Entry *a = find(m_addresses, client);
        const Entry *b = find(m_accounts, account);
        auto left = [now](const Entry *e) { return e && e->blockedUntil > now ? e->blockedUntil - now : Clock::duration::zero(); };
        // The longer of the two pauses counts. It is tested before the room, so a waiter woken by
        // a failure that started a pause is refused with the time left instead of sleeping on.
        const auto pause = std::max(left(a), left(b));
        if (pause > Clock::duration::zero()) {
            leave();
            return {Start::Paused, std::chrono::ceil<std::chrono::milliseconds>(pause)};
        }
        if (hasRoom(m_addresses, a) && hasRoom(m_accounts, b)) {
            leave();
            // leave may have erased the entries that a and b point to, so they are looked up
            // afresh, and created if absent.
            for (auto [kind, key] : {std::pair{&m_addresses, &client}, std::pair{&m_accounts, &account}}) {
                Entry &e = kind->entries[*key];
                ++e.judging;
                e.last = now;
            }
            return {};
        }
        // Guesses being judged fill the free failures: their verdict decides whether this
        // one may go, so it waits for them rather than being refused for failures that
        // have not happened.
        if (!waiting) {
            // At most 8 requests wait per address and per account, which bounds the threads held
            // here. This request is not yet counted, so there is nothing to undo.
            if ((a && a->waiting >= kMaxWaiting) || (b && b->waiting >= kMaxWaiting))
                return {Start::Busy, {}};
            // A waiting count above zero keeps the entry from being erased by a verdict or by
            // forgetOld while this thread sleeps.
            ++m_addresses.entries[client].waiting;
            ++m_accounts.entries[account].waiting;
            waiting = true;
        }
        // Tested after the pause and the room, so a request that wakes at its deadline still gets
        // one last try. With a wait of zero it is refused without sleeping.
        if (now >= waitUntil) {
            leave();
            return {Start::Busy, {}};
        }
        // Gives up the mutex while asleep, which lets the verdicts in. An early wake-up does no
        // harm, as the loop tests everything again.
        m_judged.wait_until(lock, waitUntil);
        now = Clock::now();
    }
}

// Gives back one place and applies the verdict to one entry; the caller holds the mutex. Without a
// failure or forgiveness, the failures and any running pause stay as they were.
void SigninThrottle::judged(Kind &kind, const std::string &key, int failuresChange, bool forgive, Clock::time_point now)
{
    Entry &e = kind.entries[key];
    e.judging = std::max(0, e.judging - 1);
    e.last = now;
    if (forgive) {
        e.failures = 0;
        e.blockedUntil = {};
    }
    if (failuresChange > 0) {
        e.failures += failuresChange;
        const auto pause = pauseAfter(kind, e.failures);
        if (pause.count() > 0)
            e.blockedUntil = now + pause;
    }
    // Erased only when no other guess is being judged or waiting, since their counts live in the
    // same entry.
    if (e.failures == 0 && e.judging == 0 && e.waiting == 0)
        kind.entries.erase(key);
}

void SigninThrottle::failed(const std::string &address, const std::string &account)
{
    {
        std::lock_guard lock(m_mutex);
        const auto now = Clock::now();
        judged(m_addresses, clientKey(address), 1, false, now);
        judged(m_accounts, account, 1, false, now);
    }
    // Wakes all the waiters, because they may be waiting for different addresses or accounts and a
    // single wake-up could reach one that still has no room.
    m_judged.notify_all();
}

void SigninThrottle::succeeded(const std::string &address, const std::string &account)
{
    {
        std::lock_guard lock(m_mutex);
        const auto now = Clock::now();
        // Guesses still being judged keep their place; the failures are forgiven.
        judged(m_addresses, clientKey(address), 0, true, now);
        judged(m_accounts, account, 0, true, now);
    }
    m_judged.notify_all();
}

// For a guess that was never judged, as when the password check was too busy: the place is freed
// and no failure is counted.
void SigninThrottle::abandoned(const std::string &address, const std::string &account)
{
    {
        std::lock_guard lock(m_mutex);
        const auto now = Clock::now();
        judged(m_addresses, clientKey(address), 0, false, now);
        judged(m_accounts, account, 0, false, now);
    }
    m_judged.notify_all();
}

// Walks the whole map, so it runs only above 100,000 entries. Entries in use, still paused or
// touched within the last hour stay, even if the map then remains above that size.
void SigninThrottle::forgetOld(Kind &kind, Clock::time_point now)
{
    if (kind.entries.size() <= 100000)
        return;
    std::erase_if(kind.entries, [now](const auto &item) {
        const Entry &e = item.second;
        return e.judging == 0 && e.waiting == 0 && e.blockedUntil <= now && now - e.last > kForgetAfter;
    });
}

Accounts::Accounts(Database &db, SigninThrottle &throttle, int registrationLimit)
    : m_db(db)
    , m_throttle(throttle)
    , m_registrations(registrationLimit, std::chrono::hours(1))
{
    // The hash that login checks for unknown accounts. Its password has 32 characters, more than
    // the 20 that validPassword lets through.
    unsigned char random[16];
    randombytes_buf(random, sizeof random);
    hashPassword(QString::fromLatin1(QByteArray(reinterpret_cast<char *>(random), sizeof random).toHex()), &m_dummyHash);
}

bool Accounts::validEmail(const QString &email)
{
    // \w spelled out: Latin letters, digits and the underscore only.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^[A-Za-z0-9_]+([-+.][A-Za-z0-9_]+)*@[A-Za-z0-9_]+([-.][A-Za-z0-9_]+)*\.[A-Za-z0-9_]+([-.][A-Za-z0-9_]+)*$)"));
    return !email.isEmpty() && email.size() <= 254 && pattern.match(email).hasMatch();
}

bool Accounts::validPassword(const QString &password)
{
    // Counts UTF-16 units, not characters, so an emoji outside the basic plane counts as two.
    return password.size() >= 6 && password.size() <= 20;
}

Accounts::Hashing Accounts::hashPassword(const QString &password, QString *hash)
{
    const QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    // Taken before the costly work and held until the return. Without a ticket nothing is hashed
    // and *hash is left alone.
    const auto ticket = m_hashing.enter();
    if (!ticket)
        return Hashing::Busy;
    // Makes its own salt and stores it with the cost settings in the result, so verification needs
    // no other data. It fails when the memory cannot be had.
    if (crypto_pwhash_str(out, utf8.constData(), quint64(utf8.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return Hashing::Failed;
    *hash = QString::fromLatin1(out);
    return Hashing::Done;
}

// Done: the password matches; Failed: it does not.
Accounts::Hashing Accounts::verifyPassword(const QString &hash, const QString &password)
{
    const QByteArray h = hash.toLatin1();
    const QByteArray utf8 = password.toUtf8();
    const auto ticket = m_hashing.enter();
    if (!ticket)
        return Hashing::Busy;
    return crypto_pwhash_str_verify(h.constData(), utf8.constData(), quint64(utf8.size())) == 0 ? Hashing::Done : Hashing::Failed;
}

// Hashes the decoded bytes, not the text, so upper-case and lower-case digits name the same token.
// Anything but exactly 64 hex digits gives nullopt before the database is asked.
std::optional<QString> Accounts::tokenHash(const std::string &header)
{
    unsigned char raw[kTokenBytes];
    std::size_t length = 0;
    if (header.size() != kTokenBytes * 2
        || sodium_hex2bin(raw, sizeof raw, header.data(), header.size(), nullptr, &length, nullptr) != 0
        || length != kTokenBytes)
        return std::nullopt;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, raw, sizeof raw);
    return QString::fromLatin1(QByteArray(reinterpret_cast<char *>(digest), sizeof digest).toHex());
}

std::optional<QString> Accounts::issueToken(std::int64_t userId)
{
    unsigned char raw[kTokenBytes];
    randombytes_buf(raw, sizeof raw);
    char hex[kTokenBytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    const std::string text(hex, kTokenBytes * 2);
    sodium_memzero(raw, sizeof raw);
    const auto hash = tokenHash(text);
    // Goes through the same function as incoming tokens, so the stored hash matches later lookups.
    // The text is handed out only once its hash is stored.
    if (!hash || !m_db.addToken(userId, *hash))
        return std::nullopt;
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

AccountReply Accounts::registerUser(const QString &email, const QString &password, const std::string &address)
{
    if (!validEmail(email))
        return {ReplyCode::BadCredentialsFormat, QStringLiteral("请输入正确的邮箱地址"), {}};
    if (!validPassword(password))
        return {ReplyCode::BadCredentialsFormat, QStringLiteral("密码长度6-20位"), {}};
    // Counted before the lookup: "already registered" tells whether an address has an account.
    if (!m_registrations.take(clientKey(address)))
        return {ReplyCode::TooManyAttempts, QStringLiteral("注册过于频繁，请稍后再试"), {}};
    // Spares the password hash for a known address; createUser still decides when two requests
    // race.
    if (m_db.findUser(email))
        return {ReplyCode::AccountExists, QStringLiteral("该邮箱已注册"), {}};
    QString hash;
    switch (hashPassword(password, &hash)) {
    case Hashing::Busy:
        return {ReplyCode::Busy, kBusy, {}};
    case Hashing::Failed:
        return {ReplyCode::Internal, kInternal, {}};
    case Hashing::Done:
        break;
    }
    std::int64_t id = 0;
    switch (m_db.createUser(email, hash, &id)) {
    case Database::Insert::Exists:   // registered meanwhile by a parallel request
        return {ReplyCode::AccountExists, QStringLiteral("该邮箱已注册"), {}};
    case Database::Insert::Failed:
        return {ReplyCode::Internal, kInternal, {}};
    case Database::Insert::Ok:
        break;
    }
    // The account is already stored here, so it remains even if no token can be issued.
    const auto token = issueToken(id);
    if (!token)
        return {ReplyCode::Internal, kInternal, {}};
    return {ReplyCode::Ok, {}, *token};
}

AccountReply Accounts::login(const QString &email, const QString &password, const std::string &address)
{
    if (!validEmail(email))
        return {ReplyCode::BadCredentialsFormat, QStringLiteral("请输入正确的邮箱地址"), {}};
    if (!validPassword(password))
        return {ReplyCode::BadCredentialsFormat, QStringLiteral("密码长度6-20位"), {}};
    // Spellings that differ only in case share one count of failures.
    const std::string account = SigninThrottle::accountKey(email);
    const auto start = m_throttle.begin(address, account);
    if (start.kind == SigninThrottle::Start::Busy)
        return {ReplyCode::Busy, kBusy, {}};
    if (start.kind == SigninThrottle::Start::Paused) {
        // Rounds up, so that a client waiting the seconds shown does not come back early: 1,001 ms
        // becomes 2 s.
        const auto seconds = (start.pause.count() + 999) / 1000;
        return {ReplyCode::TooManyAttempts, QStringLiteral("登录失败次数过多，请%1秒后再试").arg(seconds), {}};
    }

    const auto user = m_db.findUser(email);
    // An unknown account costs the same hash as a known one.
    const Hashing verdict = verifyPassword(user ? user->passwordHash : m_dummyHash, password);
    // Nothing was learnt about the password, so the place is returned without a failure.
    if (verdict == Hashing::Busy) {
        m_throttle.abandoned(address, account);
        return {ReplyCode::Busy, kBusy, {}};
    }
    // Both cases give the same answer, which does not reveal whether the account exists. Past this
    // point user is set.
    if (!user || verdict != Hashing::Done) {
        m_throttle.failed(address, account);
        return {ReplyCode::WrongCredentials, QStringLiteral("邮箱或密码错误"), {}};
    }
    m_throttle.succeeded(address, account);
    const auto token = issueToken(user->id);
    if (!token)
        return {ReplyCode::Internal, kInternal, {}};
    return {ReplyCode::Ok, {}, *token};
}

// Absent means that no token was sent, Invalid that one was sent but is malformed or unknown.
// *userId is written only for Valid.
Accounts::TokenState Accounts::checkToken(const std::string &header, std::int64_t *userId)
{
    if (header.empty())
        return TokenState::Absent;
    const auto hash = tokenHash(header);
    if (!hash)
        return TokenState::Invalid;
    const auto user = m_db.tokenUser(*hash);
    if (!user)
        return TokenState::Invalid;
    *userId = *user;
    return TokenState::Valid;
}

std::optional<QString> Accounts::accountName(const std::string &header)
{
    std::int64_t user = 0;
    if (checkToken(header, &user) != TokenState::Valid)
        return std::nullopt;
    return m_db.userEmail(user);
}

bool Accounts::logout(const std::string &header)
{
    const auto hash = tokenHash(header);
    // A malformed token gives false without touching the database.
    return hash && m_db.revokeToken(*hash);
}
