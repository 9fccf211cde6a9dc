#include "navigator.h"

#include <QDebug>
#include <QPointer>

namespace {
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
