#include "screens/accountdialogs.h"

#include "context/appcontext.h"
#include "context/corelog.h"

#include <QCoroSignal>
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

QCoro::Task<> AccountDialogs::openLoginDialog()
{
    auto run = open(Login);
    co_await run;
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

QCoro::Task<> AccountDialogs::open(Kind kind)
{
    const QMetaMethod request = kind == Login ? QMetaMethod::fromSignal(&AccountDialogs::loginDialogRequested)
                                              : QMetaMethod::fromSignal(&AccountDialogs::registerDialogRequested);
    if (!isSignalConnected(request)) {
        qCWarning(lcCore) << "没有窗口可以显示登录对话框";
        co_return;
    }
    // A second request while the dialog is up waits for that same dialog.
    if (!m_open[kind]) {
        m_open[kind] = true;
        if (kind == Login)
            emit loginDialogRequested();
        else
            emit registerDialogRequested();
    }
    QPointer<AccountDialogs> self(this);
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
    m_open[kind] = false;
    emit closed(kind);
}
