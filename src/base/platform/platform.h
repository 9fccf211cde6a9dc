#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

// The thin layer over what differs between Windows and Linux. One implementation file per
// platform; everything above it is shared.
namespace Platform {

// Folder of the running executable (resolved full path without its last component).
QString appDir();
// The user's Documents folder.
QString documentsDir();
// Native separator as the Windows paths of the program's FFmpeg command lines use it.
QChar nativeSeparator();
// Called once, on the UI thread, with whether a file manager took the request.
using Opened = std::function<void(bool)>;
// Opens a folder in the system's file manager.
void openFolder(const QString &path, Opened done = {});
// Shows a file selected in its folder (Explorer /select on Windows; the freedesktop
// FileManager1 ShowItems call on Linux, falling back to opening the folder).
void openFolderAndSelectFile(const QString &path, Opened done = {});

// A program with its arguments, started without a shell.
struct Command
{
    QString program;
    QStringList arguments;
    // Windows only: a command line passed on as it stands (cmd's own quoting rules).
    QString nativeArguments;
};

// Starts the command detached from this process; its life does not depend on ours.
bool startDetached(const Command &command);

// The update installer written beside the executable, and how it is started.
QString updateScriptName();
QByteArray updateScriptContent();
Command updateScriptCommand(const QString &appFolder);

} // namespace Platform
