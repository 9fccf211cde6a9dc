#pragma once

#include "app/notifier.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

struct AppConfig;

// What a task needs from the installation settings, copied in when the task is made, so a
// task never reaches back into the controller.
struct EngineSettings
{
    QString ffmpegProgram = QStringLiteral("ffmpeg");
    QString ffmpegArchiveUrl;
    QStringList ffmpegArchiveEntries;
    // A transfer whose body moves less than 1 KiB within this time has stalled (0: no watch).
    int transferIdleTimeoutMs = 60000;
    // Media on this machine or the local network may be fetched (off: refused).
    bool allowLocalMediaHosts = false;
    // The configured service's origin (serviceBaseUrl's scheme, host and port): what it
    // hands out from itself is fetched wherever it runs; the rule above keeps every other link.
    QUrl trustedOrigin;
    // Folder of the program's own files; empty means the executable's folder.
    QString appDir;
    // Where the engine's own toasts go (FFmpeg being fetched); none: not shown.
    QPointer<Notifier> notifier;

    static EngineSettings fromConfig(const AppConfig &config);
    // The build defaults (tasks read back from the database get these).
    static const EngineSettings &defaults();

    // Where FFmpeg is kept: the program folder, or the user's data folder when the program
    // folder belongs to the package manager.
    QString resolvedAppDir() const;
    QString ffmpegFolder() const;
    QString ffmpegExecutable() const;
};
