#include "app/programfolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace ProgramFolders {

QString packageMarkerName()
{
    return QStringLiteral("installed-by-package-manager");
}

bool isManaged(const QString &programFolder)
{
#ifdef Q_OS_WIN
    // Windows keeps every file beside the executable, as it always has.
    Q_UNUSED(programFolder);
    return false;
#else
    // Root can write anywhere, so writability alone does not tell a package apart.
    if (QFileInfo::exists(QDir(programFolder).filePath(packageMarkerName())))
        return true;
    return !QFileInfo(programFolder).isWritable();
#endif
}

QString writableFolder(const QString &programFolder)
{
    if (!isManaged(programFolder))
        return programFolder;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(data);   // callers write into it at once
    return data;
}

} // namespace ProgramFolders
