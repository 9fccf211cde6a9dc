#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

// Follows the application state and the main window and reports each change of the
// lifecycle state name to the controller.
class LifecycleObserver : public QObject
{
    Q_OBJECT

public:
    explicit LifecycleObserver(QObject *parent = nullptr);
    void setWindow(QWindow *window);

private:
    void update();
    QPointer<QWindow> m_window;
    QString m_last;
};
