/*
 * Moves the sign-in cookie between memory and the secret store, and turns Set-Cookie values into
 * one Cookie header. load() and save() start the store's work as a detached task and wait on a
 * timer, which the finished task fires early; the result passes through a shared optional that
 * outlives whichever side ends first. forget() clears both places load() looks in.
 */
#include "sites/bilibili/bilibilicookie.h"

#include "app/secretstore.h"
#include "app/settingsstore.h"
#include "context/corelog.h"

#include <QCoroTimer>
#include <QDebug>
#include <QTimer>
#include <memory>
#include <optional>

BilibiliCookie::BilibiliCookie(SettingsStore &settings, SecretStore &secrets)
    : m_settings(&settings)
    , m_secrets(&secrets)
{
}

QCoro::Task<QString> BilibiliCookie::load(int waitMs) const
{
    SettingsStore *settings = m_settings;
    SecretStore *secrets = m_secrets;
    const QString key = SecretStore::BilibiliCookie;
    if (settings->contains(key)) {
        const QString clear = settings->value(key);
        // Removed from the settings whatever the secret store says: a clear credential
        // must not stay on disk, and this run keeps it in memory either way.
        settings->remove(key);
        settings->sync();
        qCInfo(lcBilibili) << "biliCookie moved from the settings into the secret store ===" << headerNames(clear);
        // A value in the settings wins over the stored one: even an empty one clears the secret
        // store.
        if (clear.isEmpty())
            secrets->remove(key);   // runs on by itself
        else
            secrets->write(key, clear);   // runs on by itself
        co_return clear;
    }
    // The read goes on by itself; the timer ends the wait, at once when the answer is in.
    auto answer = std::make_shared<std::optional<QString>>();
    auto timer = std::make_shared<QTimer>();
    timer->setSingleShot(true);
    timer->start(waitMs);
    // The closure dies with this statement, so all it needs comes in as parameters, which live in
    // the coroutine's frame. The timer is held weakly: once load() is done, a late answer wakes
    // nobody.
    [](QCoro::Task<QString> read, std::shared_ptr<std::optional<QString>> into, std::weak_ptr<QTimer> wake) -> QCoro::Task<> {
        *into = co_await read;
        if (const std::shared_ptr<QTimer> t = wake.lock())
            t->start(0);
    }(secrets->read(key), answer, timer);
    co_await timer.get();
    // Unset means no answer; an answer that is an empty cookie is set and falls through.
    if (!*answer) {
        qCWarning(lcBilibili) << "biliCookie: the secret store did not answer in time, signed out this once";
        co_return QString();
    }
    co_return **answer;
}

QCoro::Task<bool> BilibiliCookie::save(QString cookie, int waitMs) const
{
    // As in load(): the write goes on by itself, the timer ends the wait.
    auto answer = std::make_shared<std::optional<bool>>();
    auto timer = std::make_shared<QTimer>();
    timer->setSingleShot(true);
    timer->start(waitMs);
    [](QCoro::Task<bool> write, std::shared_ptr<std::optional<bool>> into, std::weak_ptr<QTimer> wake) -> QCoro::Task<> {
        *into = co_await write;
        if (const std::shared_ptr<QTimer> t = wake.lock())
            t->start(0);
    }(m_secrets->write(SecretStore::BilibiliCookie, std::move(cookie)), answer, timer);
    co_await timer.get();
    if (!*answer)
        qCWarning(lcBilibili) << "biliCookie: the secret store did not answer the write in time";
    // A timeout gives false although the write may still succeed afterwards.
    co_return answer->value_or(false);
}

QCoro::Task<> BilibiliCookie::forget() const
{
    // A clear copy left here would be moved back into the secret store by the next load().
    if (m_settings->contains(SecretStore::BilibiliCookie)) {
        m_settings->remove(SecretStore::BilibiliCookie);
        m_settings->sync();
    }
    return m_secrets->remove(SecretStore::BilibiliCookie);
}

QString BilibiliCookie::parseSetCookieToCookieHeader(const QStringList &setCookies)
{
    QStringList pairs;
    for (const QString &value : setCookies) {
        const qsizetype cut = value.indexOf(QLatin1Char(';'));
        // "a=1; Path=/" and "b=2" give "a=1; b=2". Nothing is trimmed or merged, so a repeated
        // name stays twice.
        pairs << (cut < 0 ? value : value.left(cut));
    }
    return pairs.join(QStringLiteral("; "));
}

QStringList BilibiliCookie::setCookieNames(const QStringList &setCookies)
{
    QStringList out;
    for (const QString &value : setCookies)
        out << value.section(QLatin1Char(';'), 0, 0).section(QLatin1Char('='), 0, 0).trimmed();
    return out;
}

QStringList BilibiliCookie::headerNames(const QString &cookieHeader)
{
    QStringList out;
    // The split leaves a space before each later pair, which trimmed() takes off.
    for (const QString &pair : cookieHeader.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        out << pair.section(QLatin1Char('='), 0, 0).trimmed();
    return out;
}
