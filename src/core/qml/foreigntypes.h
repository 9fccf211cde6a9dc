#pragma once

// The QML names of types from the libraries below this one, which know nothing of QML.

#include "app/navigator.h"
#include "app/notifier.h"
#include "context/appcontext.h"
#include "download/downeritem.h"
#include "download/downerlistmodel.h"
#include "download/taskstatus.h"

#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>

struct DownerItemForeign
{
    Q_GADGET
    QML_FOREIGN(DownerItem)
    QML_NAMED_ELEMENT(DownerItem)
    QML_UNCREATABLE("Tasks are made by the download queue")
};

struct DownerListModelForeign
{
    Q_GADGET
    QML_FOREIGN(DownerListModel)
    QML_NAMED_ELEMENT(DownerListModel)
    QML_UNCREATABLE("Owned by the download queue")
};

namespace TaskStatusForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(TaskStatus)
QML_NAMED_ELEMENT(TaskStatus)
} // namespace TaskStatusForeign

// The notifier of the engine's context.
struct NotifierForeign
{
    Q_GADGET
    QML_FOREIGN(Notifier)
    QML_NAMED_ELEMENT(Notifier)
    QML_SINGLETON

public:
    static Notifier *create(QQmlEngine *engine, QJSEngine *)
    {
        Notifier *n = &AppContext::require(engine, "Notifier").notifier();
        QQmlEngine::setObjectOwnership(n, QQmlEngine::CppOwnership);
        return n;
    }
};

// The navigator of the engine's context.
struct NavigatorForeign
{
    Q_GADGET
    QML_FOREIGN(Navigator)
    QML_NAMED_ELEMENT(Navigator)
    QML_SINGLETON

public:
    static Navigator *create(QQmlEngine *engine, QJSEngine *)
    {
        Navigator *navigator = &AppContext::require(engine, "Navigator").navigator();
        QQmlEngine::setObjectOwnership(navigator, QQmlEngine::CppOwnership);
        return navigator;
    }
};
