#include "platform/desktopshell.h"

#include "app/baselog.h"
#include "platform/platform.h"
#include "utils/filenames.h"

#include <QDebug>
#include <QFileInfo>

// xdg-open (Linux) and ShellExecuteW "open" (Windows) start a file's own program the same
// way they open a folder in the file manager. They would run a program or a desktop entry
// too: only a media file is handed to them.
void DesktopShell::openFile(const QString &path, std::function<void(bool)> done)
{
    if (!FileNames::isMediaFile(path)) {
        qCWarning(lcPlatform) << "not a media file, not opened:" << QFileInfo(path).suffix();
        if (done)
            done(false);
        return;
    }
    Platform::openFolder(path, std::move(done));
}

QString DesktopShell::escapeBodyMarkup(const QString &text)
{
    // The three the Notifications specification names; the body is otherwise taken as it is.
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            out += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            out += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            out += QLatin1String("&gt;");
        else
            out += c;
    }
    return out;
}
