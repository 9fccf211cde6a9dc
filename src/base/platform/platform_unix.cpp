/*
 * Opens folders through the desktop's file manager service or xdg-open, and starts detached
 * programs such as the update script. openFolderAndSelectFile() asks the service over D-Bus and
 * falls back to openFolder() when the bus is missing or the call fails. Outcomes reach the
 * caller's callback through signals and a timer, so both need a running event loop.
 */
#include "platform/platform.h"

#include "app/baselog.h"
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
#include <QTimer>
#include <QUrl>

#include <memory>

namespace Platform {

QChar nativeSeparator()
{
    return QLatin1Char('/');
}

void openFolder(const QString &path, Opened done)
{
    // xdg-open picks the user's file manager; an argument list, never a shell line. It ends
    // with a non-zero code when no program could open the folder. A file manager it starts
    // in the foreground keeps it running: after a while that counts as opened.
    auto *process = new QProcess(QCoreApplication::instance());
    // The lambdas below each hold a copy of report, so the flag is shared between them. The first
    // outcome wins: once the timer has reported success, an exit with code 1 a minute later
    // changes nothing.
    auto reported = std::make_shared<bool>(false);
    const auto report = [done, reported, process, path](bool ok) {
        if (*reported)
            return;
        *reported = true;
        if (!ok)
            qCWarning(lcPlatform) << "xdg-open could not open" << path;
        if (done)
            done(ok);
    };
    // A program that failed to start never emits finished, so it is reported and deleted here.
    // After a crash finished still follows and does both.
    QObject::connect(process, &QProcess::errorOccurred, process, [process, report](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            report(false);
            process->deleteLater();
        }
    });
    QObject::connect(process, &QProcess::finished, process, [process, report](int code, QProcess::ExitStatus status) {
        report(status == QProcess::NormalExit && code == 0);
        process->deleteLater();
    });
    // With the process as context, the timer is dropped if the process object is deleted first. It
    // does not end the process.
    QTimer::singleShot(8000, process, [report]() { report(true); });
    // With null devices there is no output to collect or read while the file manager runs.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // Started last, when the signals are connected, so that an early failure is not missed.
    process->start(QStringLiteral("xdg-open"), {path});
}

void openFolderAndSelectFile(const QString &path, Opened done)
{
    qCDebug(lcPlatform) << "show in folder ===" << path;
    const QString uri = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    QDBusMessage msg = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                      QStringLiteral("/org/freedesktop/FileManager1"),
                                                      QStringLiteral("org.freedesktop.FileManager1"),
                                                      QStringLiteral("ShowItems"));
    msg << QStringList{uri} << QString();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDBusConnection::sessionBus().isConnected()) {
        openFolder(folder, std::move(done));
        return;
    }
    // The watcher has no parent and deletes itself in the handler, which runs after 3000 ms at the
    // latest because a timeout counts as an error.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(msg, 3000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder, done]() {
        if (watcher->isError())
            openFolder(folder, done);
        else if (done)
            done(true);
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
    // Naming the shell as the program means the script file needs no execute permission. No wait
    // argument is passed, so the script's own default applies.
    return {QStringLiteral("/bin/sh"), {appFolder + QStringLiteral("/update.sh")}, QString()};
}

bool startDetached(const Command &command)
{
    return QProcess::startDetached(command.program, command.arguments);
}

} // namespace Platform
