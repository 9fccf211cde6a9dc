/*
 * Sends desktop notifications and launcher progress over the D-Bus session bus, or over a named
 * connection. notify() learns once per connection whether the service reads the body as markup,
 * and send() then subscribes to the service's signals and calls Notify. The id in the reply keys
 * the click callback in m_actions, until a click or the closing of the notification takes it out.
 * Method calls are asynchronous, so their results arrive in lambdas run by the event loop.
 * Progress goes out as a signal that expects no reply.
 */
#include "platform/desktopshell.h"

#include "app/baselog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QGuiApplication>
#include <QPointer>
#include <QVariantMap>
#include <QWindow>

#include <optional>

namespace {
const QString notificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString launcherInterface = QStringLiteral("com.canonical.Unity.LauncherEntry");

// The desktop entry the docks know the program by (the package installs it under this name).
QString appUri()
{
    QString name = QGuiApplication::desktopFileName();
    if (name.isEmpty())
        name = QStringLiteral("velk-downloader");
    return QStringLiteral("application://") + name + QStringLiteral(".desktop");
}
} // namespace

struct DesktopShell::Native
{
    // Whether the notification service reads the body as markup ("body-markup" among its
    // capabilities); unknown until it answered.
    std::optional<bool> bodyMarkup;
};

DesktopShell::DesktopShell(QObject *parent)
    : QObject(parent)
    , m_native(new Native)
{
}

DesktopShell::~DesktopShell()
{
    delete m_native;
}

void DesktopShell::setBusName(const QString &connectionName)
{
    // Subscriptions and the markup answer belong to one connection. Both are forgotten here, so
    // the next notify() asks the new service and send() subscribes again.
    m_busName = connectionName;
    m_subscribed = false;
    m_native->bodyMarkup.reset();
}

void DesktopShell::setWindow(QWindow *window)
{
    m_window = window;
}

static QDBusConnection busFor(const QString &name)
{
    // QDBusConnection(name) only looks up a connection registered earlier under that name. An
    // unknown name gives an unconnected object, which the callers catch with isConnected().
    return name.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(name);
}

void DesktopShell::notify(const QString &title, const QString &body, const QString &actionLabel,
                          std::function<void()> activated)
{
    QDBusConnection bus = busFor(m_busName);
    if (!bus.isConnected()) {
        qCDebug(lcPlatform) << "no session bus: notification not shown";
        return;
    }
    if (m_native->bodyMarkup) {
        send(title, *m_native->bodyMarkup ? escapeBodyMarkup(body) : body, actionLabel, std::move(activated));
        return;
    }
    // A service that reads markup would make a title's <a href> a link and garble & and <:
    // ask first how it reads the body.
    QDBusMessage ask = QDBusMessage::createMethodCall(notificationsService, notificationsPath, notificationsService,
                                                      QStringLiteral("GetCapabilities"));
    // As a child of this object the watcher dies with it, so the lambda below cannot run on a
    // destroyed shell. After 5000 ms without an answer the call ends as an error.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask, 5000), this);
    // The lambda is mutable so that the captured callback can be moved on to send().
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, title, body, actionLabel, activated = std::move(activated)]() mutable {
                QDBusPendingReply<QStringList> reply = *watcher;
                watcher->deleteLater();
                // No answer: escaped, so that nothing in the body can become markup.
                const bool markup = reply.isError() || reply.value().contains(QStringLiteral("body-markup"));
                // Only a real answer is remembered. After an error bodyMarkup stays unset, and the
                // next notification asks again.
                if (!reply.isError())
                    m_native->bodyMarkup = markup;
                send(title, markup ? escapeBodyMarkup(body) : body, actionLabel, std::move(activated));
            });
}

void DesktopShell::send(const QString &title, const QString &body, const QString &actionLabel,
                        std::function<void()> activated)
{
    // The connection is looked up afresh, because it may have dropped or been renamed while the
    // capabilities were awaited.
    QDBusConnection bus = busFor(m_busName);
    if (!bus.isConnected())
        return;
    // Subscribing comes before the Notify call, so a quick click is not missed. The flag keeps one
    // subscription per connection; a second one would deliver each signal twice.
    if (!m_subscribed) {
        bus.connect(notificationsService, notificationsPath, notificationsService, QStringLiteral("ActionInvoked"), this,
                    SLOT(onActionInvoked(uint, QString)));
        bus.connect(notificationsService, notificationsPath, notificationsService,
                    QStringLiteral("NotificationClosed"), this, SLOT(onNotificationClosed(uint, uint)));
        m_subscribed = true;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(notificationsService, notificationsPath, notificationsService,
                                                       QStringLiteral("Notify"));
    // "default" is the click on the notification itself; the named action is its button.
    const QStringList actions{QStringLiteral("default"), actionLabel, QStringLiteral("open"), actionLabel};
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName()},
                            {QStringLiteral("category"), QStringLiteral("transfer.complete")}};
    // The order and D-Bus types must match Notify: program name, id to replace (0 means a new
    // notification), icon, title, body, actions, hints, timeout (-1 leaves it to the service). The
    // uint and int casts fix the types of the two numbers.
    call << QGuiApplication::applicationDisplayName() << uint(0) << QStringLiteral("velk-downloader") << title << body
         << actions << hints << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    QPointer<DesktopShell> self(this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [self, watcher, activated = std::move(activated)]() {
        QDBusPendingReply<uint> reply = *watcher;
        watcher->deleteLater();
        if (reply.isError()) {
            qCWarning(lcPlatform) << "notification not shown:" << reply.error().name();
            return;
        }
        // The service picks the id, so the callback can be stored only now. Without a callback
        // nothing is stored, and a click finds no entry.
        if (self && activated)
            self->m_actions.insert(reply.value(), activated);
    });
}

void DesktopShell::onActionInvoked(uint id, const QString &key)
{
    // Both keys offered by send(), "default" and "open", lead to the same callback.
    Q_UNUSED(key);
    // take() removes the entry before the callback runs, so it runs at most once. The signal also
    // arrives for notifications of other programs; their unknown ids yield an empty function.
    const auto action = m_actions.take(id);
    if (action)
        action();
}

void DesktopShell::onNotificationClosed(uint id, uint reason)
{
    Q_UNUSED(reason);
    // After a click the entry is already gone and this does nothing. For a notification closed
    // without a click it frees the callback.
    m_actions.remove(id);
}

namespace {
void sendLauncherUpdate(const QDBusConnection &bus, const QVariantMap &properties)
{
    if (!bus.isConnected())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/velk/downloader"), launcherInterface,
                                                     QStringLiteral("Update"));
    // Listeners match the update to a dock icon by this URI, so it has to name the installed
    // desktop entry.
    signal << appUri() << properties;
    bus.send(signal);
}
} // namespace

void DesktopShell::setProgress(double fraction)
{
    // Values outside the range are clamped: 1.3 is sent as 1.0 and -0.2 as 0.0.
    sendLauncherUpdate(busFor(m_busName), {{QStringLiteral("progress"), qBound(0.0, fraction, 1.0)},
                                           {QStringLiteral("progress-visible"), true}});
}

void DesktopShell::clearProgress()
{
    sendLauncherUpdate(busFor(m_busName),
                       {{QStringLiteral("progress"), 0.0}, {QStringLiteral("progress-visible"), false}});
}
