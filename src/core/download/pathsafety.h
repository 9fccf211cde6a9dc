#pragma once

#include <QString>

// Names that come from outside (titles, file names, segment lines) become one path
// component that stays inside the folder it is joined to: no separators, no "." or "..",
// no drive letters, no reserved device names, never empty, of a length file systems take.
namespace PathSafety {

// A download's file name: the characters Windows refuses are removed, trailing dots and
// spaces dropped, a reserved device name gets "_" appended to its base.
QString fileName(const QString &name, const QString &fallback = QStringLiteral("download"));
// A folder or temporary-file name: refused characters and white space become "_".
QString component(const QString &name, const QString &fallback);

} // namespace PathSafety
