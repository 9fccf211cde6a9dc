#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AccountDialogs;
class AccountSession;
class Notifier;

// The two inputs and the busy flag of an account dialog; the QML dialog lays them out
// and closes itself on closeRequested().
class AccountFormState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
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

    void componentComplete() override {}

signals:
    void emailChanged();
    void passwordChanged();
    void busyChanged();
    void closeRequested();

protected:
    // QML's: bound in the subclass's classBegin().
    explicit AccountFormState(QObject *parent) : QObject(parent) {}
    AccountFormState(AccountSession &account, QObject *parent);
    void setUp(AccountSession &account);
    void setBusy(bool v);

    QPointer<AccountSession> m_account;
    // The service's toast host.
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
    // For QML: bound to its engine's context in classBegin().
    explicit LoginDialogState(QObject *parent = nullptr);
    // `dialogs` opens the registration dialog for "注册"; none: nothing opens.
    LoginDialogState(AccountSession &account, AccountDialogs *dialogs = nullptr, QObject *parent = nullptr);

    void classBegin() override;

    // "登录": checks the inputs, signs in, closes the dialog on success.
    Q_INVOKABLE void submit();
    QCoro::Task<bool> signIn();
    // "注册": this dialog closes first, then the registration dialog opens.
    Q_INVOKABLE void openRegister();

private:
    void setUp(AccountSession &account, AccountDialogs *dialogs);

    QPointer<AccountDialogs> m_dialogs;
};

class RegisterDialogState : public AccountFormState
{
    Q_OBJECT
    QML_ELEMENT

public:
    // For QML: bound to its engine's context in classBegin().
    explicit RegisterDialogState(QObject *parent = nullptr);
    RegisterDialogState(AccountSession &account, QObject *parent = nullptr);

    void classBegin() override;

    // "注册": the controller checks the inputs; closes the dialog on success.
    Q_INVOKABLE void submit();
    QCoro::Task<bool> registerAccount();
};
