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

public:
    enum Kind { Login, Register };
    Q_ENUM(Kind)

    // No default constructor: QML would make its own instead of calling create().
    explicit AccountDialogs(QObject *parent);
    static AccountDialogs *create(QQmlEngine *, QJSEngine *);

    // Complete when the dialog has closed (at once when no window shows dialogs).
    QCoro::Task<> openLoginDialog();
    QCoro::Task<> openRegisterDialog();
    // The same, without waiting.
    Q_INVOKABLE void showLoginDialog();
    Q_INVOKABLE void showRegisterDialog();

    Q_INVOKABLE void dialogClosed(AccountDialogs::Kind kind);
    bool isOpen(Kind kind) const { return m_open[kind]; }

signals:
    void loginDialogRequested();
    void registerDialogRequested();
    void closed(AccountDialogs::Kind kind);

private:
    QCoro::Task<> open(Kind kind);

    bool m_open[2] = {false, false};
};
