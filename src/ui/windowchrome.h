#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QWindow;

// Window operations QML cannot do in one step.
class WindowChrome : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // Position and size at once: setting x, y, width and height one by one shows the
    // window at every half-applied step (it visibly jumps across the screen).
    Q_INVOKABLE static void setGeometry(QWindow *window, int x, int y, int width, int height);
    // The window's geometry, then its minimum size: a minimum set first would grow the
    // old, small window in place before it moves.
    Q_INVOKABLE static void place(QWindow *window, int x, int y, int width, int height, int minWidth,
                                  int minHeight);
};
