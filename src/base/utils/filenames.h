#pragma once

#include <QString>
#include <QStringList>

// Every rule for turning outside text (titles, file names, playlist lines) into a name on
// disk, in one place: the two cleaners the program's lists and parsers name, and the
// path-component guards built on them, which keep a name one component that stays inside
// the folder it is joined to (no separators, no "." or "..", no drive letters, no reserved
// device names, never empty, of a length file systems take).
namespace FileNames {

// Windows' reserved device names (CON, PRN, COM1, ...), upper case.
const QStringList &reservedNames();

// A task's base name before it is made unique: < > : " | ? * and the control characters
// U+0000..U+001F are removed; slashes stay (the guards below remove them).
QString sanitizeFileName(const QString &name);
// A title as a file name: \ / : * ? " < > | # and white space become "_"; a reserved device
// name or a trailing dot gets "_" appended.
QString sanitizeWindowsFilename(const QString &name);

// A download's file name: the characters Windows refuses are removed, trailing dots and
// spaces dropped, a reserved device name gets "_" appended to its base.
QString safeFileName(const QString &name, const QString &fallback = QStringLiteral("download"));
// A folder or temporary-file name: refused characters and white space become "_".
QString safeComponent(const QString &name, const QString &fallback);

// The extensions a downloaded file may end with, lower case: video and audio containers and
// pictures, nothing a desktop runs or interprets (exe, scr, bat, desktop, html, svg, ...).
const QStringList &mediaExtensions();
// The video containers FFmpeg writes a merge into (a subset of the above).
const QStringList &videoExtensions();
// The name's own extension (after the last dot), when it is one of `allowed` (any case).
bool hasExtensionIn(const QString &name, const QStringList &allowed);
// `name` when its extension is one of `allowed` or `fallback`; otherwise `name` + "." + `fallback`, so that
// what a server claims never picks the program that opens the file ("x.exe" -> "x.exe.bin").
QString withExtensionIn(const QString &name, const QStringList &allowed, const QString &fallback);
// A path whose file may be handed to the system's "open" (its extension is a media type).
inline bool isMediaFile(const QString &path) { return hasExtensionIn(path, mediaExtensions()); }

} // namespace FileNames
