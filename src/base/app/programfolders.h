#pragma once

#include <QString>

// Where the program keeps files of its own (the FFmpeg copy, the Telegram database, update
// files). A program folder the program may change (an unpacked ZIP, Windows) keeps them
// beside the executable. The folder of an installed package belongs to the package manager:
// the files go to the user's data folder and updates come through the package manager.
namespace ProgramFolders {

// File the Debian package puts into the program folder to say who owns it.
QString packageMarkerName();

// True when the program must not change its own folder: the package manager owns it, or
// this user cannot write it. Always false on Windows.
bool isManaged(const QString &programFolder);

// Folder for the program's own writable files: programFolder itself, or, when it is
// managed, the user's data folder (~/.local/share/Velk/velk_downloader).
QString writableFolder(const QString &programFolder);

} // namespace ProgramFolders
