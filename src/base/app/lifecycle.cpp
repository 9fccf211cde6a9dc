/*
 * Derives one state name through ordered checks in which the first match wins.
 */
#include "app/lifecycle.h"

QString lifecycleStateName(Qt::ApplicationState state, bool hasWindow, bool windowVisible)
{
    if (!hasWindow)
        return QStringLiteral("detached");
    // Tested before activity: an active application whose window is hidden still counts as paused.
    if (!windowVisible || state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended)
        return QStringLiteral("paused");
    if (state == Qt::ApplicationActive)
        return QStringLiteral("resumed");
    return QStringLiteral("inactive");
}
