#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

class CommonApi;
class Notifier;
class SecretStore;
class SettingsStore;

// The sign-in to the product's service. Signed in means the token is not empty; the
// token itself lives in the secret store (SecretStore::Token), the user name in the
// settings store. The service client carries the token of the moment.
class AccountSession : public QObject
{
    Q_OBJECT

public:
    AccountSession(SettingsStore &store, SecretStore &secrets, CommonApi &api, QObject *parent = nullptr);

    QString username() const { return m_username; }
    void setUsername(const QString &v);
    QString token() const { return m_token; }
    bool signedIn() const { return !m_token.isEmpty(); }
    void setToken(const QString &v);
    SecretStore &secrets() const { return m_secrets; }
    // Where its messages (and its dialogs') go.
    Notifier &notifier() const;

    // The sign-in of the last run: the user name at once, the token when the secret store
    // answers (it may be slow or never answer). A sign-in or sign-out meanwhile wins. A token
    // without a name in the settings: the service is asked for the name in the background.
    QCoro::Task<> restore();

    QCoro::Task<bool> login(QString email, QString password);
    QCoro::Task<bool> registerUser(QString email, QString password);
    // False when the service could not be told; the local sign-in then stays.
    QCoro::Task<bool> logout();

signals:
    void usernameChanged();
    void tokenChanged();

private:
    QCoro::Task<> askName(QString token);
    QCoro::Task<bool> signIn(bool registering, QString email, QString password);

    SettingsStore &m_store;
    SecretStore &m_secrets;
    CommonApi &m_api;
    QString m_username;
    QString m_token;
};
