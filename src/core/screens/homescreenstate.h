#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class CommonController;

// The home screen's fields and operations.
class HomeScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT

public:
    explicit HomeScreenState(QObject *parent = nullptr);

    // Runs when the home page is ready: the window grows and the probe starts.
    Q_INVOKABLE void init();

signals:
    // Asks the window to take this size, minimum size and centre itself.
    void windowLayoutRequested(int width, int height, int minWidth, int minHeight);

private:
    QPointer<CommonController> m_controller;
};
