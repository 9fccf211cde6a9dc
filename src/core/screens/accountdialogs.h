#pragma once

#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// Opens the sign-in and registration dialogs from C++ or QML. The window (Main.qml)
// listens to the requests, makes the dialog and reports here when it has closed. One per
// application context; QML finds its engine's context's.
class AccountDialogs : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // Why the sign-in dialog was opened, shown in it; empty when the user opened it.
    Q_PROPERTY(QString loginReason READ loginReason NOTIFY loginReasonChanged)

public:
    enum Kind { Login, Register };
    Q_ENUM(Kind)

    // No default constructor: QML would make its own instead of calling create().
    explicit AccountDialogs(QObject *parent);
    static AccountDialogs *create(QQmlEngine *, QJSEngine *);

    // Complete when the dialog has closed (at once when no window shows dialogs). `reason`
    // is shown in the dialog while it is up.
    QCoro::Task<> openLoginDialog(QString reason = {});
    // Complete when the sign-in has ended: the sign-in dialog closed, and the registration
    // dialog it may have led to closed too.
    QCoro::Task<> signInFlow(QString reason);
    QCoro::Task<> openRegisterDialog();
    // The same, without waiting.
    Q_INVOKABLE void showLoginDialog();
    Q_INVOKABLE void showRegisterDialog();

    Q_INVOKABLE void dialogClosed(AccountDialogs::Kind kind);
    bool isOpen(Kind kind) const { return m_open[kind]; }
    QString loginReason() const { return m_loginReason; }

signals:
    void loginReasonChanged();
    void loginDialogRequested();
    void registerDialogRequested();
    void closed(AccountDialogs::Kind kind);

private:
    QCoro::Task<> open(Kind kind, QString reason = {});

    void setLoginReason(const QString &reason);

    bool m_open[2] = {false, false};
    QString m_loginReason;
};
