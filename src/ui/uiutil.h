#pragma once

#include <QObject>
#include <QQuickItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// Small conversions the screens need from the platform.
class UiUtil : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // Where a folder picker opens: the given folder when it exists, else the user's
    // Documents folder (a file URL; paths with "#" or spaces stay whole).
    Q_INVOKABLE static QUrl pickerStartFolder(const QString &path);
    // The folder chosen last in this run when it still exists, else pickerStartFolder(path).
    Q_INVOKABLE static QUrl pickerStart(const QString &path);
    Q_INVOKABLE static void rememberPicked(const QUrl &folder);
    static void forgetPicked();

    // The folder picker's small operations.
    Q_INVOKABLE static QString displayPath(const QUrl &folder);
    // The folder above, or an empty URL at the top.
    Q_INVOKABLE static QUrl parentFolder(const QUrl &folder);
    // A typed path when it names an existing folder, else an empty URL.
    Q_INVOKABLE static QUrl folderFromText(const QString &text);
    // Makes `name` inside `parent`; empty when done, else what went wrong, in Chinese.
    Q_INVOKABLE static QString makeFolder(const QUrl &parent, const QString &name);
    Q_INVOKABLE static QUrl childFolder(const QUrl &parent, const QString &name);

    // Tab and Shift+Tab inside a modal card: the next (previous) item of the window's
    // focus chain that lies inside `scope`. False when `scope` holds none.
    Q_INVOKABLE static bool moveFocusWithin(QQuickItem *scope, bool forward);
    // Whether the focus frame is drawn around `item`: what its "focusFrame" property says,
    // else a control focused from the keyboard (text fields draw their own).
    Q_INVOKABLE static bool showsFocusFrame(QQuickItem *item);
    // Enter and Return click the focused button, as Space does (once per process).
    static void installEnterClicksButtons();
};
