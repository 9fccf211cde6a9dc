/*
 * Condenses application and window signals into one lifecycle name and hands it to the controller
 * when it differs from the last. The signals all end in update(), which reads the current state
 * afresh, so their arguments and order do not matter.
 */
#include "lifecycleobserver.h"

#include "app/lifecycle.h"
#include "controller/commoncontroller.h"
#include "uilog.h"

#include <QDebug>
#include <QGuiApplication>

LifecycleObserver::LifecycleObserver(CommonController *controller, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
{
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &LifecycleObserver::update);
}

void LifecycleObserver::setWindow(QWindow *window)
{
    m_window = window;
    if (window) {
        connect(window, &QWindow::visibilityChanged, this, &LifecycleObserver::update);
        // Queued, so that update() runs after the window's destructor has ended; m_window is null
        // by then.
        connect(window, &QObject::destroyed, this, &LifecycleObserver::update, Qt::QueuedConnection);
    }
    update();
}

void LifecycleObserver::update()
{
    const bool hasWindow = !m_window.isNull();
    const bool visible = hasWindow && m_window->isVisible() && m_window->visibility() != QWindow::Minimized
                      && m_window->visibility() != QWindow::Hidden;
    // The window starts hidden on purpose; until it is first shown we are still starting.
    if (hasWindow && !visible && m_last.isEmpty())
        return;
    const QString name = lifecycleStateName(qGuiApp->applicationState(), hasWindow, visible);
    if (name == m_last)
        return;
    // Stored before the controller is told, so an update() reached from within setAppState()
    // compares with the new name.
    m_last = name;
    qCDebug(lcUi) << "lifecycle === " << name;
    if (m_controller)
        m_controller->setAppState(name);
}
