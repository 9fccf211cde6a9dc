#include "sites/bilibili/bilibilicookie.h"

#include "app/secretstore.h"
#include "app/settingsstore.h"

#include <QDebug>

BilibiliCookie::BilibiliCookie(SettingsStore &settings, SecretStore &secrets)
    : m_settings(&settings)
    , m_secrets(&secrets)
{
}

QCoro::Task<QString> BilibiliCookie::load() const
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
        qDebug() << "biliCookie moved from the settings into the secret store ===" << headerNames(clear);
        if (clear.isEmpty()) {
            co_await secrets->remove(key);
            co_return QString();
        }
        co_await secrets->write(key, clear);
        co_return clear;
    }
    co_return co_await secrets->read(key);
}

QCoro::Task<bool> BilibiliCookie::save(QString cookie) const
{
    return m_secrets->write(SecretStore::BilibiliCookie, std::move(cookie));
}

QCoro::Task<> BilibiliCookie::forget() const
{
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
    for (const QString &pair : cookieHeader.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        out << pair.section(QLatin1Char('='), 0, 0).trimmed();
    return out;
}
