#pragma once

#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QtQml/qqmlregistration.h>
#include <optional>

class QJSEngine;
class QQmlEngine;
class QWindow;
class SettingsStore;

// The main window's size, position and maximised state across runs, kept in the settings
// ("windowGeometry" as "x,y,width,height", "windowMaximized").
class WindowMemory : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // No default constructor: QML would make one without the engine's context.
    explicit WindowMemory(SettingsStore &store, QObject *parent = nullptr);
    // Keeps the geometry in the settings of the engine's context.
    static WindowMemory *create(QQmlEngine *engine, QJSEngine *);

    // Where a window remembered at `saved` goes among the screens' available areas: on the
    // screen it overlaps most, shrunk to fit it (not below `minimum`), moved inside it;
    // nothing when it overlaps no screen at all.
    static std::optional<QRect> clamp(const QRect &saved, const QList<QRect> &screens, const QSize &minimum);
    // The geometry stored, when it reads as one.
    static std::optional<QRect> stored(const SettingsStore &store);

    // Lays the window out as it was at the last exit (clamped to the screens present),
    // else `width` × `height` centred on its screen; then its minimum size. Follows its
    // normal geometry from then on.
    Q_INVOKABLE void restore(QWindow *window, int width, int height, int minWidth, int minHeight) const;
    // Writes the window's normal geometry and whether it is maximised.
    Q_INVOKABLE void save(QWindow *window) const;
    static void restore(QWindow *window, SettingsStore *store, int width, int height, int minWidth, int minHeight);
    static void save(QWindow *window, SettingsStore *store);

private:
    SettingsStore &m_store;
};
