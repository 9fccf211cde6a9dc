#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

class CommonController;

// Follows the application state and the main window and reports each change of the
// lifecycle state name to the controller.
class LifecycleObserver : public QObject
{
    Q_OBJECT

public:
    explicit LifecycleObserver(CommonController *controller, QObject *parent = nullptr);
    void setWindow(QWindow *window);

private:
    void update();
    QPointer<CommonController> m_controller;
    QPointer<QWindow> m_window;
    QString m_last;
};
