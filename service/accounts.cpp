#include "accounts.h"

#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <semaphore>
#include <sodium.h>

namespace {

// Each Argon2id run takes 64 MiB: a few at a time keeps a burst of sign-ins from
// exhausting memory.
std::counting_semaphore<2> g_hashSlots(2);

struct HashSlot
{
    HashSlot() { g_hashSlots.acquire(); }
    ~HashSlot() { g_hashSlots.release(); }
};

constexpr std::size_t kTokenBytes = 32;
constexpr auto kForgetAfter = std::chrono::hours(1);
constexpr auto kLongestPause = std::chrono::minutes(15);

} // namespace

SigninThrottle::SigninThrottle(int freeFailures, std::chrono::milliseconds firstPause)
    : m_freeFailures(freeFailures)
    , m_firstPause(firstPause)
{
}

std::chrono::milliseconds SigninThrottle::waitFor(const std::string &address)
{
    std::lock_guard lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    const auto it = m_entries.find(address);
    if (it == m_entries.end() || it->second.blockedUntil <= now)
        return std::chrono::milliseconds(0);
    return std::chrono::ceil<std::chrono::milliseconds>(it->second.blockedUntil - now);
}

void SigninThrottle::failed(const std::string &address)
{
    std::lock_guard lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    if (m_entries.size() > 100000)
        forgetOld(now);
    Entry &e = m_entries[address];
    ++e.failures;
    e.last = now;
    const int over = e.failures - m_freeFailures;
    if (over > 0) {
        auto pause = m_firstPause * (std::int64_t(1) << std::min(over - 1, 20));
        pause = std::min<std::chrono::milliseconds>(pause, kLongestPause);
        e.blockedUntil = now + pause;
    }
}

void SigninThrottle::succeeded(const std::string &address)
{
    std::lock_guard lock(m_mutex);
    m_entries.erase(address);
}

void SigninThrottle::forgetOld(std::chrono::steady_clock::time_point now)
{
    std::erase_if(m_entries, [now](const auto &item) {
        return item.second.blockedUntil <= now && now - item.second.last > kForgetAfter;
    });
}

Accounts::Accounts(Database &db, SigninThrottle &throttle)
    : m_db(db)
    , m_throttle(throttle)
{
    unsigned char random[16];
    randombytes_buf(random, sizeof random);
    m_dummyHash = hashPassword(QString::fromLatin1(QByteArray(reinterpret_cast<char *>(random), sizeof random).toHex())).value_or(QString());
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
    return password.size() >= 6 && password.size() <= 20;
}

std::optional<QString> Accounts::hashPassword(const QString &password)
{
    const QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    HashSlot slot;
    if (crypto_pwhash_str(out, utf8.constData(), quint64(utf8.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return std::nullopt;
    return QString::fromLatin1(out);
}

bool Accounts::verifyPassword(const QString &hash, const QString &password)
{
    const QByteArray h = hash.toLatin1();
    const QByteArray utf8 = password.toUtf8();
    HashSlot slot;
    return crypto_pwhash_str_verify(h.constData(), utf8.constData(), quint64(utf8.size())) == 0;
}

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
    if (!hash || !m_db.addToken(userId, *hash))
        return std::nullopt;
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

AccountReply Accounts::registerUser(const QString &email, const QString &password)
{
    if (!validEmail(email))
        return {ReplyCode::BadCredentialsFormat, QStringLiteral("请输入正确的邮箱地址"), {}};
    if (!validPassword(password))
        return {ReplyCode::BadCredentialsFormat, QStringLiteral("密码长度6-20位"), {}};
    if (m_db.findUser(email))
        return {ReplyCode::AccountExists, QStringLiteral("该邮箱已注册"), {}};
    const auto hash = hashPassword(password);
    if (!hash)
        return {ReplyCode::Internal, QStringLiteral("服务器异常，请稍后重试"), {}};
    std::int64_t id = 0;
    switch (m_db.createUser(email, *hash, &id)) {
    case Database::Insert::Exists:   // registered meanwhile by a parallel request
        return {ReplyCode::AccountExists, QStringLiteral("该邮箱已注册"), {}};
    case Database::Insert::Failed:
        return {ReplyCode::Internal, QStringLiteral("服务器异常，请稍后重试"), {}};
    case Database::Insert::Ok:
        break;
    }
    const auto token = issueToken(id);
    if (!token)
        return {ReplyCode::Internal, QStringLiteral("服务器异常，请稍后重试"), {}};
    return {ReplyCode::Ok, {}, *token};
}

AccountReply Accounts::login(const QString &email, const QString &password, const std::string &address)
{
    const auto wait = m_throttle.waitFor(address);
    if (wait.count() > 0) {
        const auto seconds = (wait.count() + 999) / 1000;
        return {ReplyCode::TooManyAttempts, QStringLiteral("登录失败次数过多，请%1秒后再试").arg(seconds), {}};
    }
    if (!validEmail(email))
        return {ReplyCode::BadCredentialsFormat, QStringLiteral("请输入正确的邮箱地址"), {}};
    if (!validPassword(password))
        return {ReplyCode::BadCredentialsFormat, QStringLiteral("密码长度6-20位"), {}};

    const auto user = m_db.findUser(email);
    const bool ok = user ? verifyPassword(user->passwordHash, password) : (verifyPassword(m_dummyHash, password) && false);
    if (!ok) {
        m_throttle.failed(address);
        return {ReplyCode::WrongCredentials, QStringLiteral("邮箱或密码错误"), {}};
    }
    m_throttle.succeeded(address);
    const auto token = issueToken(user->id);
    if (!token)
        return {ReplyCode::Internal, QStringLiteral("服务器异常，请稍后重试"), {}};
    return {ReplyCode::Ok, {}, *token};
}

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

bool Accounts::logout(const std::string &header)
{
    const auto hash = tokenHash(header);
    return hash && m_db.revokeToken(*hash);
}
