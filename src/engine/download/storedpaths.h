#pragma once

#include <QString>

// What a task read back from the queue store may name on disk. The store is a file the
// user (or anyone with their account) can edit, so a stored path is used only when it is
// one this program makes: the task's folder is absolute with no "." or ".." in it; a part
// file is named the way the methods name them and sits directly in that folder; the HLS
// folder is one cleaned name under the folder's "tmp"; none of them (nor "tmp") is a
// link, so nothing leads out of the folder. `why`, when given, gets what failed (for
// the log).
namespace StoredPaths {

bool isTaskFolder(const QString &savePath, QString *why = nullptr);
bool isOwnPart(const QString &savePath, const QString &partPath, QString *why = nullptr);
bool isOwnHlsFolder(const QString &savePath, const QString &folder, QString *why = nullptr);

} // namespace StoredPaths
