#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

// One way to change pages: a state asks for a route by name with the page's properties,
// the window's route table turns it into a page. States never know QML components.
class Navigator : public QObject
{
    Q_OBJECT

public:
    // Route names; Main.qml's table has one entry for each.
    static inline const QString Welcome = QStringLiteral("/welcome");
    static inline const QString Home = QStringLiteral("/home");
    static inline const QString Feedback = QStringLiteral("/feedback");
    static inline const QString Downloads = QStringLiteral("/downloads");
    static inline const QString Parse = QStringLiteral("/parse");       // url, platform
    static inline const QString Telegram = QStringLiteral("/telegram");

    // One per application context; QML reaches its engine's context's through the factory
    // in core/qml/foreigntypes.h, never a second.
    explicit Navigator(QObject *parent);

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
