#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// One way to change pages: a state asks for a route by name with the page's properties,
// the window's route table turns it into a page. States never know QML components.
class Navigator : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // Route names; Main.qml's table has one entry for each.
    static inline const QString Welcome = QStringLiteral("/welcome");
    static inline const QString Home = QStringLiteral("/home");
    static inline const QString Feedback = QStringLiteral("/feedback");
    static inline const QString Downloads = QStringLiteral("/downloads");
    static inline const QString Parse = QStringLiteral("/parse");       // url, platform
    static inline const QString Telegram = QStringLiteral("/telegram");

    // No default argument: Qt 6.4 makes a QML singleton with its default constructor when it
    // has one, and that second navigator would hear none of the states' requests.
    explicit Navigator(QObject *parent);

    static Navigator *instance();
    static void setInstance(Navigator *navigator);
    static Navigator *create(QQmlEngine *, QJSEngine *);

    // On top of the current page.
    Q_INVOKABLE void push(const QString &route, const QVariantMap &properties = {});
    // Instead of every page there is.
    Q_INVOKABLE void replaceAll(const QString &route, const QVariantMap &properties = {});
    // One page back; the first page stays.
    Q_INVOKABLE void back();

signals:
    void routeRequested(const QString &route, const QVariantMap &properties, bool replace);
    void backRequested();
};
