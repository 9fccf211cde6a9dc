#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QWindow;

// What the desktop around the window shows of the program: notifications and the progress
// on the taskbar (or dock) button. Linux: the freedesktop Notifications service and the
// launcher-entry signal docks read, both over D-Bus; Windows: the notification area's
// balloon and ITaskbarList3. One implementation file per platform.
class DesktopShell : public QObject
{
    Q_OBJECT

public:
    explicit DesktopShell(QObject *parent = nullptr);
    ~DesktopShell() override;

    // Linux: the D-Bus connection (by its Qt connection name) to talk on instead of the
    // session bus; tests give a private bus. Ignored on Windows.
    void setBusName(const QString &connectionName);
    // The window whose taskbar button shows the progress, and (Windows) which owns the
    // notification icon.
    void setWindow(QWindow *window);

    // Shows a notification; `activated` runs once when the user clicks it or its action.
    // The program's name is the sender. The body is plain text: escaped where the service
    // reads markup (Linux: it lists "body-markup"), as it is elsewhere (a balloon).
    void notify(const QString &title, const QString &body, const QString &actionLabel,
                std::function<void()> activated);
    // Opens a file in the program the system has for its kind (a video in the default
    // player); `done` hears once whether a program took it. Only a file whose extension is a
    // media type (FileNames::isMediaFile) is opened; any other is refused (`done(false)`).
    static void openFile(const QString &path, std::function<void(bool)> done = {});
    // The body as markup of the Notifications specification: & < > as entities.
    static QString escapeBodyMarkup(const QString &text);
    // The overall progress (0..1) on the taskbar button; clearProgress() takes it away.
    void setProgress(double fraction);
    void clearProgress();

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &key);
    void onNotificationClosed(uint id, uint reason);

private:
    // Linux: the Notify call itself, the body already in the form the service reads.
    void send(const QString &title, const QString &body, const QString &actionLabel, std::function<void()> activated);

    QString m_busName;
    QPointer<QWindow> m_window;
    // Notifications still on screen with what their click does.
    QHash<uint, std::function<void()>> m_actions;
    bool m_subscribed = false;
    struct Native;
    Native *m_native = nullptr;
};
