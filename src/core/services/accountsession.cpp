#include "services/accountsession.h"

#include "api/commonapi.h"
#include "api/credentials.h"
#include "api/serviceclient.h"
#include "app/notifier.h"
#include "app/secretstore.h"
#include "app/settingsstore.h"

#include <QPointer>

AccountSession::AccountSession(SettingsStore &store, SecretStore &secrets, CommonApi &api, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_secrets(secrets)
    , m_api(api)
{
}

Notifier &AccountSession::notifier() const
{
    return m_api.notifier();
}

void AccountSession::setUsername(const QString &v)
{
    if (m_username == v)
        return;
    m_username = v;
    emit usernameChanged();
}

void AccountSession::setToken(const QString &v)
{
    if (m_token == v)
        return;
    m_token = v;
    m_api.client().setUserToken(v.isEmpty() ? std::nullopt : std::optional<QString>(v));
    emit tokenChanged();
}

QCoro::Task<> AccountSession::restore()
{
    const QString username = m_store.value(QStringLiteral("username"));
    if (!username.isEmpty())
        setUsername(username);
    QPointer<AccountSession> self(this);
    auto read = m_secrets.read(SecretStore::Token);
    const QString token = co_await read;
    if (!self)
        co_return;
    // A sign-in or sign-out meanwhile has already set the state (the vault answers with it).
    if (!token.isEmpty() && m_token.isEmpty()) {
        setToken(token);
        // Signed in, but the settings lost the name: ask the service (on its own; nothing waits).
        if (m_username.isEmpty())
            askName(token);
    }
}

QCoro::Task<> AccountSession::askName(QString token)
{
    QPointer<AccountSession> self(this);
    auto ask = m_api.accountName();
    const ServiceResult reply = co_await ask;
    if (!self || m_token != token || !m_username.isEmpty() || !reply.ok || reply.code() != 0)
        co_return;
    const QString name = reply.map.value(QStringLiteral("data")).toString().trimmed();
    if (name.isEmpty() || name.size() > 254)
        co_return;
    setUsername(name);
    m_store.setValue(QStringLiteral("username"), name);
}

QCoro::Task<bool> AccountSession::login(QString email, QString password)
{
    auto run = signIn(false, email, password);
    co_return co_await run;
}

QCoro::Task<bool> AccountSession::registerUser(QString email, QString password)
{
    auto run = signIn(true, email, password);
    co_return co_await run;
}

QCoro::Task<bool> AccountSession::signIn(bool registering, QString email, QString password)
{
    if (const std::optional<QString> problem = Credentials::problem(email, password)) {
        m_api.notifier().showToast(*problem);
        co_return false;
    }
    QPointer<AccountSession> self(this);
    auto call = registering ? m_api.registerUser(email, password) : m_api.login(email, password);
    const ServiceResult reply = co_await call;
    // A transport or HTTP failure has already been shown by the endpoint.
    if (!self || !reply.ok)
        co_return false;
    const QString token = reply.map.value(QStringLiteral("data")).toString();
    if (reply.code() != 0 || token.isEmpty()) {
        m_api.notifier().showToast(reply.code() != 0 && reply.hasMsg() ? reply.msg() : QStringLiteral("登录出错"));
        co_return false;
    }
    setUsername(email);
    setToken(token);
    m_store.setValue(QStringLiteral("username"), email);
    // The secret store keeps the token in the background: a store that is slow or never
    // answers must not hold the dialog. If none answers, the sign-in lasts for this run.
    m_secrets.write(SecretStore::Token, token);
    co_return true;
}

QCoro::Task<bool> AccountSession::logout()
{
    QPointer<AccountSession> self(this);
    // Sent while the token is still set, so the service knows whose session ends.
    auto call = m_api.logout();
    const ServiceResult reply = co_await call;
    if (!self || !reply.ok)
        co_return false;
    setToken(QString());
    setUsername(QString());
    m_store.remove(QStringLiteral("username"));
    m_store.remove(QStringLiteral("token"));   // never written by us; an old copy must not survive
    m_secrets.remove(SecretStore::Token);   // in the background, like the write at sign-in
    co_return true;
}
