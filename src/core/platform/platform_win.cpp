/*
 * Finds the program's own folder and the user's documents folder on Windows, and lets the shell
 * show a folder or select a file in Explorer. Qt paths use forward slashes, so both open calls
 * convert the path before passing it on.
 */
#include "platform/platform.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <windows.h>
#include <shellapi.h>

namespace Platform {

QString appDir()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath();
}

QString documentsDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QChar nativeSeparator()
{
    return QLatin1Char('\\');
}

void openFolder(const QString &path)
{
    // Kept in a named variable because c_str() must stay valid throughout the ShellExecuteW call.
    const std::wstring target = QDir::toNativeSeparators(path).toStdWString();
    ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void openFolderAndSelectFile(const QString &path)
{
    qDebug() << "fiel_path === " << path;
    // Quoted so that commas and spaces stay part of the path.
    const std::wstring params =
        (QStringLiteral("/select,\"") + QDir::toNativeSeparators(path) + QLatin1Char('"')).toStdWString();
    ShellExecuteW(nullptr, L"open", L"explorer.exe", params.c_str(), nullptr, SW_SHOWNORMAL);
}

} // namespace Platform
