#pragma once

#include "build_settings.h"

#include <QString>
#include <QStringList>

// Values of the build and of the installation. Defaults come from CMake; an optional
// "velk.ini" beside the executable overrides them. Tests build one pointing at loopback.
struct AppConfig
{
    QString version;   // the build's, set by defaults()
    // One field per line of cmake/settings.cmake, with its build default: serviceBaseUrl,
    // probeUrl, probeIntervalMs, ffmpegProgram, ffmpegArchiveUrl, ffmpegArchiveRoot,
    // the site strings, bilibiliOrigin, bilibiliPassportHost, telegramApiId, telegramApiHash, ...
#define VELK_DECLARE_SETTING(name, type, value, kind) type name = value;
    VELK_SETTINGS(VELK_DECLARE_SETTING)
#undef VELK_DECLARE_SETTING

    // Folder that holds the program's own files (ffmpeg, update files, Telegram database).
    // Empty means the executable's folder.
    QString appDir;
    // Folder of the task database. Empty means the user's Documents folder.
    QString documentsDir;

    static AppConfig defaults();
    // Defaults, then the keys of the installation file if it exists.
    static AppConfig load(const QString &installFile);
    void applyFile(const QString &path);

    // The archive entries taken when FFmpeg has to be fetched (platform executable names).
    QStringList ffmpegArchiveEntries() const;
};
