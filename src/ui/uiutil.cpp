#include "uiutil.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QUrl UiUtil::pickerStartFolder(const QString &path)
{
    if (!path.isEmpty() && QFileInfo(path).isDir())
        return QUrl::fromLocalFile(QDir::cleanPath(path));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (QFileInfo(documents).isDir())
        return QUrl::fromLocalFile(documents);
    return QUrl::fromLocalFile(QDir::homePath());
}
