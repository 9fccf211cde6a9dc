/*
 * Helps QML with choosing folders and with keyboard focus. The folder functions turn paths into
 * file URLs and test them on disk; an unusable one gives an empty URL or, in makeFolder(), a
 * message. The last picked folder is one process-wide value that rememberPicked() sets and
 * pickerStart() prefers. The focus functions move the focus inside a scope and decide on the focus
 * frame, while one application-wide event filter turns Return or Enter on a button into a Space
 * click.
 */
#include "uiutil.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {
// Lasts as long as the process; empty until a local folder is picked and again after
// forgetPicked().
QUrl g_lastPicked;

// Return and Enter on a focused button: a click, as Space gives one.
class EnterClicks : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        // The keypad's Enter carries KeypadModifier, so that one is let through; with Shift, Ctrl
        // or Alt the key stays with whoever else handles it.
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || key->modifiers() & ~Qt::KeypadModifier)
            return false;
        // An application filter sees the key at each receiver in turn. Acting only at the window,
        // before it passes the key to the focus item, gives one click per key press.
        auto *window = qobject_cast<QQuickWindow *>(watched);
        QQuickItem *item = window ? window->activeFocusItem() : nullptr;
        if (!item || !item->isEnabled() || !item->isVisible())
            return false;
        // Matched by class name, which covers derived buttons without a private header of Qt Quick
        // Controls.
        if (!item->inherits("QQuickAbstractButton"))
            return false;
        // The button's own key click (Space), so it is pressed, released and clicked as usual.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        // Both events pass through this filter again, but Space fails the key test above, so
        // nothing loops.
        QCoreApplication::sendEvent(item, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(item, &release);
        return true;
    }
};
} // namespace

QUrl UiUtil::pickerStartFolder(const QString &path)
{
    if (!path.isEmpty() && QFileInfo(path).isDir())
        return QUrl::fromLocalFile(QDir::cleanPath(path));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (QFileInfo(documents).isDir())
        return QUrl::fromLocalFile(documents);
    return QUrl::fromLocalFile(QDir::homePath());
}

QUrl UiUtil::pickerStart(const QString &path)
{
    // Tested on every call, since the folder may have been removed after it was picked; `path`
    // then decides.
    if (g_lastPicked.isLocalFile() && QFileInfo(g_lastPicked.toLocalFile()).isDir())
        return g_lastPicked;
    return pickerStartFolder(path);
}

void UiUtil::rememberPicked(const QUrl &folder)
{
    if (folder.isLocalFile())
        g_lastPicked = folder;
}

void UiUtil::forgetPicked()
{
    g_lastPicked = QUrl();
}

QString UiUtil::displayPath(const QUrl &folder)
{
    return QDir::toNativeSeparators(folder.toLocalFile());
}

QUrl UiUtil::parentFolder(const QUrl &folder)
{
    QDir dir(folder.toLocalFile());
    // An empty path would make QDir stand for the working directory and yield its parent. cdUp()
    // fails at the root, so the root has no parent folder here.
    if (folder.toLocalFile().isEmpty() || !dir.cdUp())
        return QUrl();
    return QUrl::fromLocalFile(dir.absolutePath());
}

QUrl UiUtil::folderFromText(const QString &text)
{
    QString path = text.trimmed();
    // mid(1) drops only the tilde and keeps the slash. Another user's "~name" is not expanded and
    // fails the absolute path test below.
    if (path.startsWith(QLatin1String("~/")) || path == QLatin1String("~"))
        path = QDir::homePath() + path.mid(1);
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || !QFileInfo(path).isDir())
        return QUrl();
    return QUrl::fromLocalFile(QDir::cleanPath(QDir::fromNativeSeparators(path)));
}

// Returns the message to show, or an empty string once the folder is made. mkdir() has the last
// word, because the disk can change after the tests before it.
QString UiUtil::makeFolder(const QUrl &parent, const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("请输入文件夹名称");
    // Names that both Windows and Linux accept, and nothing that leaves the folder.
    static const QRegularExpression forbidden(QStringLiteral(R"([<>:"/\\|?*\x00-\x1F])"));
    // Windows drops a dot at the end, so "v1." is refused while "v1.2" passes.
    if (trimmed.contains(forbidden) || trimmed == QLatin1String(".") || trimmed == QLatin1String("..")
        || trimmed.endsWith(QLatin1Char('.')))
        return QStringLiteral("文件夹名称不能包含 \\ / : * ? \" < > | ，也不能以 . 结尾");
    const QDir dir(parent.toLocalFile());
    if (parent.toLocalFile().isEmpty() || !dir.exists())
        return QStringLiteral("当前文件夹已不存在");
    if (QFileInfo::exists(dir.filePath(trimmed)))
        return QStringLiteral("已有同名的文件或文件夹");
    if (!dir.mkdir(trimmed))
        return QStringLiteral("无法在此处新建文件夹（没有写入权限？）");
    return QString();
}

bool UiUtil::moveFocusWithin(QQuickItem *scope, bool forward)
{
    if (!scope || !scope->window())
        return false;
    QQuickItem *start = scope->window()->activeFocusItem();
    // With the focus outside the scope, the walk begins at the scope itself and so finds its first
    // item, or the last one going backwards.
    if (!start || !(scope == start || scope->isAncestorOf(start)))
        start = scope;
    QQuickItem *item = start;
    // The chain is the whole window's; it wraps round, so a bounded walk finds the next
    // item inside the scope (or comes back to the start).
    for (int i = 0; i < 1000; ++i) {
        item = item->nextItemInFocusChain(forward);
        if (!item || item == start)
            break;
        if (item != scope && scope->isAncestorOf(item) && item->isVisible() && item->isEnabled()) {
            item->forceActiveFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return false;
}

bool UiUtil::showsFocusFrame(QQuickItem *item)
{
    if (!item || !item->isVisible())
        return false;
    // An item that says whether it wants the frame decides (a text field without a border of
    // its own that shows the focus wants it when reached with Tab).
    const QVariant own = item->property("focusFrame");
    if (own.isValid())
        return own.toBool();
    if (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"))
        return false;
    // Qt Quick Controls set visualFocus when the focus came by keyboard; an item without the
    // property gives an invalid value and gets no frame.
    const QVariant visual = item->property("visualFocus");
    return visual.isValid() && visual.toBool();
}

void UiUtil::installEnterClicksButtons()
{
    static EnterClicks *filter = nullptr;
    // Without an application object nothing is stored, so a later call can still install the
    // filter.
    if (filter || !QGuiApplication::instance())
        return;
    filter = new EnterClicks(QGuiApplication::instance());
    QGuiApplication::instance()->installEventFilter(filter);
}

QUrl UiUtil::childFolder(const QUrl &parent, const QString &name)
{
    // Trims like makeFolder(), so the same input gives the URL of the folder made there. Nothing
    // is tested on disk.
    return QUrl::fromLocalFile(QDir(parent.toLocalFile()).filePath(name.trimmed()));
}
