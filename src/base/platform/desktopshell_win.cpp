/*
 * Shows balloons from a notification area icon and progress on the taskbar button, both tied to
 * the window given to setWindow(). Without a window, notify() and the progress methods do nothing.
 * The icon reports its events to that window as trayMessage; Native, installed as a filter for the
 * application's native messages, picks them out and runs the callback of the latest notify(). The
 * destructor removes the icon, releases the taskbar object and takes the filter out before it
 * deletes Native.
 */
#include "platform/desktopshell.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#include <windows.h>
#include <shellapi.h>
#include <shobjidl.h>

namespace {
// The message the notification icon sends to the window that owns it.
constexpr UINT trayMessage = WM_APP + 27;
// Window and id together identify the icon, so adding, changing and deleting it must use the same
// pair.
constexpr UINT trayIconId = 1;

// Fills a fixed array and cuts what does not fit. One place is kept for the closing zero: a
// capacity of 64 holds at most 63 characters.
void copyText(wchar_t *target, size_t capacity, const QString &text)
{
    const std::wstring w = text.left(int(capacity) - 1).toStdWString();
    wcsncpy_s(target, capacity, w.c_str(), _TRUNCATE);
}
} // namespace

// The notification icon (added with the first balloon, removed with the shell), the click
// on its balloon seen in the window's messages, and the taskbar button's progress.
struct DesktopShell::Native : public QAbstractNativeEventFilter
{
    // The window the icon was added for. It has to stay unchanged while iconAdded is true, since
    // removeIcon() needs it to find the icon.
    HWND owner = nullptr;
    bool iconAdded = false;
    ITaskbarList3 *taskbar = nullptr;
    // Holds the callback of the latest balloon only; each notify() replaces it.
    std::function<void()> balloonClicked;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override
    {
        Q_UNUSED(result);
        // The message pointer is cast to MSG only after this check.
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        if (msg->message != trayMessage || msg->hwnd != owner)
            return false;
        if (LOWORD(msg->lParam) == NIN_BALLOONUSERCLICK && balloonClicked) {
            // The callback is moved out and the member cleared before the call. A callback that
            // itself calls notify() can thus store a new one without losing it afterwards.
            const auto action = std::move(balloonClicked);
            balloonClicked = {};
            action();
        } else if (LOWORD(msg->lParam) == NIN_BALLOONTIMEOUT) {
            // A balloon that timed out can no longer be clicked, so its callback is dropped.
            balloonClicked = {};
        }
        // False lets the message continue on its normal way, even when it was handled here.
        return false;
    }

    void removeIcon()
    {
        if (!iconAdded)
            return;
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof(data);
        data.hWnd = owner;
        data.uID = trayIconId;
        Shell_NotifyIconW(NIM_DELETE, &data);
        iconAdded = false;
    }
};

DesktopShell::DesktopShell(QObject *parent)
    : QObject(parent)
    , m_native(new Native)
{
    // Needs an existing application object, so the shell must be created after it.
    QCoreApplication::instance()->installNativeEventFilter(m_native);
}

DesktopShell::~DesktopShell()
{
    m_native->removeIcon();
    if (m_native->taskbar)
        m_native->taskbar->Release();
    // The application object may already be gone when the shell is destroyed late.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(m_native);
    delete m_native;
}

void DesktopShell::setBusName(const QString &connectionName)
{
    m_busName = connectionName;
}

void DesktopShell::setWindow(QWindow *window)
{
    m_window = window;
}

void DesktopShell::notify(const QString &title, const QString &body, const QString &actionLabel,
                          std::function<void()> activated)
{
    Q_UNUSED(actionLabel);   // a balloon has no buttons: a click on it is the action
    if (!m_window)
        return;
    // winId() creates the native window if it does not exist yet.
    const HWND hwnd = reinterpret_cast<HWND>(m_window->winId());
    // The icon cannot move to another window: it is deleted under the old owner first, then added
    // again below.
    if (m_native->iconAdded && m_native->owner != hwnd)
        m_native->removeIcon();
    m_native->owner = hwnd;
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = hwnd;
    data.uID = trayIconId;
    // The flags tell the system which fields are filled in; NIF_INFO is the one that brings up the
    // balloon.
    data.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP | NIF_INFO;
    data.uCallbackMessage = trayMessage;
    // The window class may have no small icon; then the system's stock application icon is used.
    data.hIcon = reinterpret_cast<HICON>(GetClassLongPtrW(hwnd, GCLP_HICONSM));
    if (!data.hIcon)
        data.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    copyText(data.szTip, sizeof(data.szTip) / sizeof(wchar_t), QGuiApplication::applicationDisplayName());
    copyText(data.szInfoTitle, sizeof(data.szInfoTitle) / sizeof(wchar_t), title);
    copyText(data.szInfo, sizeof(data.szInfo) / sizeof(wchar_t), body);
    data.dwInfoFlags = NIIF_INFO;
    // A failed add leaves iconAdded false, so the next notification tries to add the icon again
    // instead of modifying one that is not there.
    if (!m_native->iconAdded)
        m_native->iconAdded = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    else
        Shell_NotifyIconW(NIM_MODIFY, &data);
    m_native->balloonClicked = std::move(activated);
}

void DesktopShell::onActionInvoked(uint id, const QString &key)
{
    Q_UNUSED(id);
    Q_UNUSED(key);
}

void DesktopShell::onNotificationClosed(uint id, uint reason)
{
    Q_UNUSED(id);
    Q_UNUSED(reason);
}

namespace {
// Creates the taskbar object on first use and stores it through the reference. The cache owns the
// one COM reference, released by the destructor. A failure is not cached, so the next call tries
// again. COM must be initialized on the calling thread.
ITaskbarList3 *taskbarOf(ITaskbarList3 *&cached)
{
    if (cached)
        return cached;
    ITaskbarList3 *list = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&list))))
        return nullptr;
    // HrInit() has to succeed before any other method of the object is used.
    if (FAILED(list->HrInit())) {
        list->Release();
        return nullptr;
    }
    cached = list;
    return cached;
}
} // namespace

void DesktopShell::setProgress(double fraction)
{
    if (!m_window)
        return;
    ITaskbarList3 *list = taskbarOf(m_native->taskbar);
    if (!list)
        return;
    const HWND hwnd = reinterpret_cast<HWND>(m_window->winId());
    // Clamped to 0..1, then given in thousandths: 0.4567 becomes 456 of 1000, as the cast drops
    // the fraction.
    const double f = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
    list->SetProgressState(hwnd, TBPF_NORMAL);
    list->SetProgressValue(hwnd, ULONGLONG(f * 1000), 1000);
}

void DesktopShell::clearProgress()
{
    if (!m_window)
        return;
    ITaskbarList3 *list = taskbarOf(m_native->taskbar);
    if (list)
        list->SetProgressState(reinterpret_cast<HWND>(m_window->winId()), TBPF_NOPROGRESS);
}
