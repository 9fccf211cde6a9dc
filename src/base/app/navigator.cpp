/*
 * Turns navigation calls into signals and keeps no page stack of its own; push and replaceAll
 * share routeRequested and differ in its last argument.
 */
#include "navigator.h"

#include "app/baselog.h"

#include <QDebug>

Navigator::Navigator(QObject *parent) : QObject(parent) {}

void Navigator::push(const QString &route, const QVariantMap &properties)
{
    qCDebug(lcBase) << "route push" << route;
    emit routeRequested(route, properties, false);
}

void Navigator::replaceAll(const QString &route, const QVariantMap &properties)
{
    qCDebug(lcBase) << "route replace" << route;
    emit routeRequested(route, properties, true);
}

void Navigator::back()
{
    emit backRequested();
}
