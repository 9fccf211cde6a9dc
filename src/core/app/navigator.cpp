/*
 * Passes page changes on as signals and keeps the navigator that C++ and QML share. setInstance()
 * has to run before the QML engine first asks for the singleton, because create() hands out what
 * is registered at that moment.
 */
#include "navigator.h"

#include <QDebug>
#include <QPointer>
#include <QQmlEngine>

namespace {
// Turns null when the navigator is destroyed, so instance() then returns null instead of a
// dangling pointer.
QPointer<Navigator> g_navigator;
}

Navigator::Navigator(QObject *parent) : QObject(parent) {}

Navigator *Navigator::instance()
{
    return g_navigator.data();
}

void Navigator::setInstance(Navigator *navigator)
{
    g_navigator = navigator;
}

Navigator *Navigator::create(QQmlEngine *, QJSEngine *)
{
    // C++ owns it; a test's engine without one gets a private navigator nobody listens to.
    Navigator *navigator = g_navigator ? g_navigator.data() : new Navigator(nullptr);
    QQmlEngine::setObjectOwnership(navigator, QQmlEngine::CppOwnership);
    return navigator;
}

void Navigator::push(const QString &route, const QVariantMap &properties)
{
    qDebug() << "route push" << route;
    emit routeRequested(route, properties, false);
}

void Navigator::replaceAll(const QString &route, const QVariantMap &properties)
{
    qDebug() << "route replace" << route;
    emit routeRequested(route, properties, true);
}

void Navigator::back()
{
    emit backRequested();
}
