#include "platform/platform.h"

#include "app/baselog.h"
#include "update/updatescript.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <windows.h>
#include <shellapi.h>

namespace Platform {

QChar nativeSeparator()
{
    return QLatin1Char('\\');
}

// ShellExecuteW answers a value above 32 when it started something.
void openFolder(const QString &path, Opened done)
{
    const std::wstring target = QDir::toNativeSeparators(path).toStdWString();
    const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (done)
        done(result > 32);
}

void openFolderAndSelectFile(const QString &path, Opened done)
{
    qCDebug(lcPlatform) << "show in folder ===" << path;
    // Quoted so that commas and spaces stay part of the path.
    const QString select = QStringLiteral("/select,\"") + QDir::toNativeSeparators(path) + QLatin1Char('"');
    const std::wstring params = select.toStdWString();
    const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", L"explorer.exe", params.c_str(), nullptr, SW_SHOWNORMAL));
    if (done)
        done(result > 32);
}

QString updateScriptName()
{
    return QStringLiteral("update.vbs");
}

QByteArray updateScriptContent()
{
    return UpdateScript::windows();
}

Command updateScriptCommand(const QString &appFolder)
{
    // cmd /c "cscript.exe "<folder>\update.vbs"": cmd strips the outer quotes and keeps
    // the inner ones, so a folder with spaces works. Passed natively: Qt's own quoting of
    // an argument that holds quotes is not what cmd understands.
    const QString script = QDir::toNativeSeparators(appFolder) + QStringLiteral("\\update.vbs");
    Command c;
    c.program = QStringLiteral("cmd");
    c.arguments = {QStringLiteral("/c"), QStringLiteral("cscript.exe \"") + script + QLatin1Char('"')};
    c.nativeArguments = QStringLiteral("/c \"cscript.exe \"") + script + QStringLiteral("\"\"");
    return c;
}

bool startDetached(const Command &command)
{
    QProcess process;
    process.setProgram(command.program);
    if (command.nativeArguments.isEmpty())
        process.setArguments(command.arguments);
    else
        process.setNativeArguments(command.nativeArguments);
    return process.startDetached();
}

} // namespace Platform
