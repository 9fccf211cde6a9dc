#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

class SettingsStore;
class SecretStore;

// The Bilibili sign-in cookie: a session credential, so it lives in the secret store
// under SecretStore::BilibiliCookie, never in clear in the settings, and only its names
// reach the log. Copies refer to the same stores, which outlive every page.
class BilibiliCookie
{
public:
    BilibiliCookie(SettingsStore &settings, SecretStore &secrets);

    // The stored cookie, or empty. A clear one left in the settings by an older version
    // is moved into the secret store. A secret store that has not answered within
    // `waitMs` counts as empty: a parse must not hang on it.
    static constexpr int kDefaultWaitMs = 3000;
    QCoro::Task<QString> load(int waitMs = kDefaultWaitMs) const;
    // True once the secret store kept it; false when it refused, or gave no answer within
    // `waitMs` (a locked keyring may first ask the user for its password).
    static constexpr int kDefaultSaveWaitMs = 30000;
    QCoro::Task<bool> save(QString cookie, int waitMs = kDefaultSaveWaitMs) const;
    QCoro::Task<> forget() const;

    // Set-Cookie values in, one Cookie header value out: each value up to its first ";",
    // joined by "; " in the given order.
    static QString parseSetCookieToCookieHeader(const QStringList &setCookies);
    // Cookie names for the log: of Set-Cookie values, and of one Cookie header value.
    static QStringList setCookieNames(const QStringList &setCookies);
    static QStringList headerNames(const QString &cookieHeader);

private:
    SettingsStore *m_settings;
    SecretStore *m_secrets;
};
