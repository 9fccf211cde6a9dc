/*
 * Puts a window back where it was last time and records its place again. restore() reads the
 * stored text, fits it to the present screens with clamp() and notes the result in a property on
 * the window, which signal handlers then keep current. save() writes that noted geometry for a
 * maximised window and the live one otherwise. restore() has to come first, since save() writes
 * nothing while the property is missing.
 */
#include "windowmemory.h"

#include "app/settingsstore.h"
#include "context/appcontext.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QScreen>
#include <QWindow>

namespace {
const QString geometryKey = QStringLiteral("windowGeometry");
const QString maximizedKey = QStringLiteral("windowMaximized");
// The window's last geometry while it was neither maximised nor minimised.
const char normalProperty[] = "velkNormalGeometry";
// Set once the window's geometry is followed.
const char followedProperty[] = "velkGeometryFollowed";

QRect normalGeometry(const QWindow *window)
{
    const QVariant v = window->property(normalProperty);
    return v.isValid() ? v.toRect() : window->geometry();
}
} // namespace

WindowMemory::WindowMemory(SettingsStore &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{
}

WindowMemory *WindowMemory::create(QQmlEngine *engine, QJSEngine *)
{
    // The engine becomes the parent, so the object goes with it. The store is held by reference
    // and must live longer.
    return new WindowMemory(AppContext::require(engine, "WindowMemory").settings(), engine);
}

std::optional<QRect> WindowMemory::clamp(const QRect &saved, const QList<QRect> &screens, const QSize &minimum)
{
    if (!saved.isValid())
        return std::nullopt;
    const QRect *best = nullptr;
    // Starting at 0 with a strict comparison rules out screens without overlap and gives a tie to
    // the earlier screen.
    qint64 bestArea = 0;
    for (const QRect &screen : screens) {
        const QRect overlap = saved.intersected(screen);
        // Widened before multiplying, so large rectangles do not overflow int.
        const qint64 area = overlap.isValid() ? qint64(overlap.width()) * overlap.height() : 0;
        if (area > bestArea) {
            bestArea = area;
            best = &screen;
        }
    }
    if (!best)
        return std::nullopt;
    const QRect &s = *best;
    // The minimum is applied last and wins over the screen: a minimum of 980 on a screen 800 wide
    // gives 980.
    const int w = std::max(std::min(saved.width(), s.width()), minimum.width());
    const int h = std::max(std::min(saved.height(), s.height()), minimum.height());
    // The left edge wins when the window is too wide: 0 + 800 - 980 is -180, so x becomes 0. With
    // room to spare, a window 800 wide saved at x 1800 that mostly overlaps a screen spanning 1920
    // to 3840 moves to 1920.
    const int x = std::max(s.left(), std::min(saved.x(), s.left() + s.width() - w));
    const int y = std::max(s.top(), std::min(saved.y(), s.top() + s.height() - h));
    return QRect(x, y, w, h);
}

std::optional<QRect> WindowMemory::stored(const SettingsStore &store)
{
    const QStringList parts = store.value(geometryKey).split(QLatin1Char(','));
    if (parts.size() != 4)
        return std::nullopt;
    int v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts.at(i).trimmed().toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    const QRect r(v[0], v[1], v[2], v[3]);
    // A width or height of zero or less is rejected here, though all four numbers parsed.
    return r.isValid() ? std::optional<QRect>(r) : std::nullopt;
}

void WindowMemory::restore(QWindow *window, int width, int height, int minWidth, int minHeight) const
{
    restore(window, &m_store, width, height, minWidth, minHeight);
}

void WindowMemory::save(QWindow *window) const
{
    save(window, &m_store);
}

void WindowMemory::restore(QWindow *window, SettingsStore *store, int width, int height, int minWidth, int minHeight)
{
    if (!window)
        return;
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    QRect target;
    if (screen) {
        const QRect area = screen->availableGeometry();
        // Centred in the available area: 980 wide in an area of 1920 starts 470 from its left
        // edge.
        target = QRect(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2, width, height);
    } else {
        target = QRect(0, 0, width, height);
    }
    bool maximized = false;
    if (store) {
        if (const auto saved = stored(*store)) {
            QList<QRect> screens;
            for (QScreen *s : QGuiApplication::screens())
                screens << s->availableGeometry();
            if (const auto placed = clamp(*saved, screens, QSize(minWidth, minHeight)))
                target = *placed;
        }
        // Read on its own, so the window can be maximised even when no usable geometry was stored.
        maximized = store->value(maximizedKey) == QLatin1String("true");
    }
    // Geometry first, then the minimum: a minimum set first would grow the old window in place.
    window->setGeometry(target);
    window->setMinimumSize(QSize(minWidth, minHeight));
    window->setProperty(normalProperty, target);
    // Connected once per window; a second restore() would otherwise add another set of handlers.
    if (!window->property(followedProperty).toBool()) {
        window->setProperty(followedProperty, true);
        const auto follow = [window]() {
            const Qt::WindowStates away = Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen;
            if (!(window->windowStates() & away))
                window->setProperty(normalProperty, window->geometry());
        };
        // The window is also the context object, so the handlers end with it and the captured
        // pointer cannot dangle.
        QObject::connect(window, &QWindow::xChanged, window, follow);
        QObject::connect(window, &QWindow::yChanged, window, follow);
        QObject::connect(window, &QWindow::widthChanged, window, follow);
        QObject::connect(window, &QWindow::heightChanged, window, follow);
    }
    // Last, after the normal geometry is noted, so save() still has it for a maximised window.
    if (maximized)
        window->showMaximized();
}

void WindowMemory::save(QWindow *window, SettingsStore *store)
{
    // Before the home screen laid the window out it is the start-up square: nothing to keep.
    if (!window || !store || !window->property(normalProperty).isValid())
        return;
    const bool maximized = window->windowStates().testFlag(Qt::WindowMaximized);
    const QRect r = maximized ? normalGeometry(window) : window->geometry();
    // The order must stay the one stored() reads: x, y, width, height.
    store->setValue(geometryKey, QStringLiteral("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()));
    store->setValue(maximizedKey, maximized ? QStringLiteral("true") : QStringLiteral("false"));
    store->sync();
}
