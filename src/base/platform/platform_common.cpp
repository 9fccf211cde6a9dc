// What Qt already does the same way on every platform.
#include "platform/platform.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

namespace Platform {

QString appDir()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath();
}

QString documentsDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

} // namespace Platform
