/*
 * Holds the email, password and busy flag shared by the sign-in and register dialogs, and runs
 * each dialog's request against the account session. The base class keeps the fields within their
 * limits, and each dialog adds its own coroutine. The session must be set, by constructor or
 * classBegin(), before a request can start. Busy stays on while a request runs and blocks a second
 * one, and closeRequested follows only a successful request, or a switch from sign-in to
 * registration.
 */
#include "screens/logindialogstate.h"

#include "context/appcontext.h"

#include "api/credentials.h"
#include "app/notifier.h"
#include "controller/commoncontroller.h"
#include "services/accountsession.h"
#include "screens/accountdialogs.h"

AccountFormState::AccountFormState(AccountSession &account, QObject *parent)
    : QObject(parent)
{
    setUp(account);
}

// The notifier is taken from the session, so messages from the form and from the session go to the
// same place.
void AccountFormState::setUp(AccountSession &account)
{
    m_account = &account;
    m_notifier = &account.notifier();
}

void AccountFormState::setEmail(const QString &v)
{
    // The input stops at the limit too; this keeps any other caller to it.
    const QString value = v.left(Credentials::kMaxEmailLength);
    if (m_email == value)
        return;
    m_email = value;
    emit emailChanged();
}

void AccountFormState::setPassword(const QString &v)
{
    const QString value = v.left(Credentials::kMaxPasswordLength);
    if (m_password == value)
        return;
    m_password = value;
    emit passwordChanged();
}

int AccountFormState::maxEmailLength() const
{
    return Credentials::kMaxEmailLength;
}

int AccountFormState::maxPasswordLength() const
{
    return Credentials::kMaxPasswordLength;
}

void AccountFormState::setBusy(bool v)
{
    if (m_busy == v)
        return;
    m_busy = v;
    emit busyChanged();
}

LoginDialogState::LoginDialogState(QObject *parent)
    : AccountFormState(parent)
{
}

LoginDialogState::LoginDialogState(AccountSession &account, AccountDialogs *dialogs, QObject *parent)
    : AccountFormState(parent)
{
    setUp(account, dialogs);
}

void LoginDialogState::classBegin()
{
    AppContext &context = AppContext::require(this, "LoginDialogState");
    setUp(context.controller().account(), &context.dialogs());
}

// Hides the base version of the same name, hence the qualified call. A null dialogs pointer is
// allowed: openRegister() then only closes this dialog.
void LoginDialogState::setUp(AccountSession &account, AccountDialogs *dialogs)
{
    AccountFormState::setUp(account);
    m_dialogs = dialogs;
}

void LoginDialogState::submit()
{
    signIn();   // runs on by itself; the dialog follows busy and closeRequested
}

QCoro::Task<bool> LoginDialogState::signIn()
{
    // One sign-in at a time.
    if (busy() || !m_account)
        co_return false;
    const QString address = email().trimmed();
    // Registration trims the password too. The two must agree, or a password typed with a space at
    // its end could be registered in one form and refused in the other.
    const QString secret = password().trimmed();
    if (const std::optional<QString> problem = Credentials::problem(address, secret)) {
        m_notifier->showToast(*problem);
        co_return false;
    }
    QPointer<LoginDialogState> self(this);
    setBusy(true);
    auto call = m_account->login(address, secret);
    const bool ok = co_await call;
    // The dialog may have been closed (and this state destroyed) meanwhile.
    if (!self)
        co_return ok;
    // Cleared before closeRequested, so whoever handles that signal sees the form idle. After a
    // failure the dialog stays open with its fields kept.
    setBusy(false);
    if (ok)
        emit closeRequested();
    co_return ok;
}

void LoginDialogState::openRegister()
{
    // Switching dialogs is refused while a sign-in is running.
    if (busy())
        return;
    emit closeRequested();
    if (m_dialogs)
        m_dialogs->showRegisterDialog();
}

RegisterDialogState::RegisterDialogState(QObject *parent)
    : AccountFormState(parent)
{
}

RegisterDialogState::RegisterDialogState(AccountSession &account, QObject *parent)
    : AccountFormState(account, parent)
{
}

void RegisterDialogState::classBegin()
{
    setUp(AppContext::require(this, "RegisterDialogState").controller().account());
}

void RegisterDialogState::submit()
{
    registerAccount();   // runs on by itself
}

// Unlike signIn(), does no check of the fields here and hands the trimmed values straight to the
// session.
QCoro::Task<bool> RegisterDialogState::registerAccount()
{
    if (busy() || !m_account)
        co_return false;
    QPointer<RegisterDialogState> self(this);
    setBusy(true);
    auto call = m_account->registerUser(email().trimmed(), password().trimmed());
    const bool ok = co_await call;
    // The dialog may be gone by now, so only the local result is used on this path.
    if (!self)
        co_return ok;
    setBusy(false);
    if (ok)
        emit closeRequested();
    co_return ok;
}
