#include "platform/platform.h"

#include "update/updatescript.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDebug>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace Platform {

QChar nativeSeparator()
{
    return QLatin1Char('/');
}

void openFolder(const QString &path)
{
    // xdg-open picks the user's file manager; an argument list, never a shell line.
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {path}))
        qDebug() << "xdg-open could not be started for" << path;
}

void openFolderAndSelectFile(const QString &path)
{
    qDebug() << "fiel_path === " << path;
    const QString uri = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    QDBusMessage msg = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                      QStringLiteral("/org/freedesktop/FileManager1"),
                                                      QStringLiteral("org.freedesktop.FileManager1"),
                                                      QStringLiteral("ShowItems"));
    msg << QStringList{uri} << QString();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDBusConnection::sessionBus().isConnected()) {
        openFolder(folder);
        return;
    }
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(msg, 3000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder]() {
        if (watcher->isError())
            openFolder(folder);
        watcher->deleteLater();
    });
}

QString updateScriptName()
{
    return QStringLiteral("update.sh");
}

QByteArray updateScriptContent()
{
    return UpdateScript::posix();
}

Command updateScriptCommand(const QString &appFolder)
{
    return {QStringLiteral("/bin/sh"), {appFolder + QStringLiteral("/update.sh")}, QString()};
}

bool startDetached(const Command &command)
{
    return QProcess::startDetached(command.program, command.arguments);
}

} // namespace Platform
