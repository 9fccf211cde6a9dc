#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AccountDialogs;
class AccountSession;
class Notifier;

// The two inputs and the busy flag of an account dialog; the QML dialog lays them out
// and closes itself on closeRequested().
class AccountFormState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(int maxEmailLength READ maxEmailLength CONSTANT)
    Q_PROPERTY(int maxPasswordLength READ maxPasswordLength CONSTANT)

public:
    QString email() const { return m_email; }
    void setEmail(const QString &v);
    QString password() const { return m_password; }
    void setPassword(const QString &v);
    bool busy() const { return m_busy; }
    int maxEmailLength() const;
    int maxPasswordLength() const;

signals:
    void emailChanged();
    void passwordChanged();
    void busyChanged();
    void closeRequested();

protected:
    AccountFormState(AccountSession *account, QObject *parent);
    void setBusy(bool v);

    QPointer<AccountSession> m_account;
    // The service's toast host; a private one nobody draws when made without a service.
    Notifier *m_notifier = nullptr;

private:
    QString m_email;
    QString m_password;
    bool m_busy = false;
};

class LoginDialogState : public AccountFormState
{
    Q_OBJECT
    QML_ELEMENT

public:
    explicit LoginDialogState(QObject *parent = nullptr);
    // `dialogs` opens the registration dialog for "注册"; none: nothing opens.
    LoginDialogState(AccountSession *account, QObject *parent = nullptr, AccountDialogs *dialogs = nullptr);

    // "登录": checks the inputs, signs in, closes the dialog on success.
    Q_INVOKABLE void submit();
    QCoro::Task<bool> signIn();
    // "注册": this dialog closes first, then the registration dialog opens.
    Q_INVOKABLE void openRegister();

private:
    QPointer<AccountDialogs> m_dialogs;
};

class RegisterDialogState : public AccountFormState
{
    Q_OBJECT
    QML_ELEMENT

public:
    explicit RegisterDialogState(QObject *parent = nullptr);
    RegisterDialogState(AccountSession *account, QObject *parent = nullptr);

    // "注册": the controller checks the inputs; closes the dialog on success.
    Q_INVOKABLE void submit();
    QCoro::Task<bool> registerAccount();
};
