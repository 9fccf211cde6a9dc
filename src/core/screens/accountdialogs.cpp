/*
 * Runs the two dialogs as coroutines over one open flag per kind. open() sets the flag, emits a
 * request and waits on closed(); dialogClosed() clears the flag and emits closed(), which wakes
 * the waiters. signInFlow() chains both dialogs.
 */
#include "screens/accountdialogs.h"

#include "context/appcontext.h"
#include "context/corelog.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QTimer>
#include <QDebug>
#include <QMetaMethod>
#include <QPointer>
#include <QQmlEngine>

AccountDialogs::AccountDialogs(QObject *parent)
    : QObject(parent)
{
}

AccountDialogs *AccountDialogs::create(QQmlEngine *engine, QJSEngine *)
{
    AccountDialogs *d = &AppContext::require(engine, "AccountDialogs").dialogs();
    QQmlEngine::setObjectOwnership(d, QQmlEngine::CppOwnership);
    return d;
}

QCoro::Task<> AccountDialogs::openLoginDialog(QString reason)
{
    auto run = open(Login, std::move(reason));
    co_await run;
}

QCoro::Task<> AccountDialogs::signInFlow(QString reason)
{
    QPointer<AccountDialogs> self(this);
    auto login = openLoginDialog(std::move(reason));
    co_await login;
    // 注册 closes the sign-in dialog first and opens the registration dialog after it.
    QTimer turn;
    // One turn of the event loop lets that registration request set its flag before isOpen() is
    // read.
    turn.setSingleShot(true);
    turn.start(0);
    co_await turn;
    if (self && self->isOpen(Register)) {
        // The flag is already set, so this emits no second request and only waits.
        auto registering = self->open(Register);
        co_await registering;
    }
}

void AccountDialogs::setLoginReason(const QString &reason)
{
    if (m_loginReason == reason)
        return;
    m_loginReason = reason;
    emit loginReasonChanged();
}

QCoro::Task<> AccountDialogs::openRegisterDialog()
{
    auto run = open(Register);
    co_await run;
}

void AccountDialogs::showLoginDialog()
{
    open(Login);   // runs on until the dialog closes
}

void AccountDialogs::showRegisterDialog()
{
    open(Register);
}

QCoro::Task<> AccountDialogs::open(Kind kind, QString reason)
{
    const QMetaMethod request = kind == Login ? QMetaMethod::fromSignal(&AccountDialogs::loginDialogRequested)
                                              : QMetaMethod::fromSignal(&AccountDialogs::registerDialogRequested);
    // With no listener nobody would report a close, and the wait below would not end.
    if (!isSignalConnected(request)) {
        qCWarning(lcCore) << "没有窗口可以显示登录对话框";
        co_return;
    }
    if (kind == Login && !reason.isEmpty())
        setLoginReason(reason);
    // A second request while the dialog is up waits for that same dialog.
    if (!m_open[kind]) {
        // Set before the signal, since a slot may call dialogClosed() at once, and that returns
        // early on a false flag.
        m_open[kind] = true;
        if (kind == Login)
            emit loginDialogRequested();
        else
            emit registerDialogRequested();
    }
    QPointer<AccountDialogs> self(this);
    // closed() is shared by both kinds, so the other dialog's close only goes round again.
    while (self && m_open[kind]) {
        auto closing = qCoro(this, &AccountDialogs::closed);
        const Kind which = co_await closing;
        if (which == kind)
            break;
    }
}

void AccountDialogs::dialogClosed(Kind kind)
{
    if (!m_open[kind])
        return;
    // Cleared before closed() goes out, so a woken caller that opens the dialog again makes a new
    // request.
    m_open[kind] = false;
    if (kind == Login)
        setLoginReason(QString());
    emit closed(kind);
}
