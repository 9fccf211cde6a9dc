#include "platform/desktopshell.h"

#include "platform/platform.h"

// xdg-open (Linux) and ShellExecuteW "open" (Windows) start a file's own program the same
// way they open a folder in the file manager.
void DesktopShell::openFile(const QString &path, std::function<void(bool)> done)
{
    Platform::openFolder(path, std::move(done));
}
