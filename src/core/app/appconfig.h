#pragma once

#include <QString>
#include <QStringList>

// Values of the build and of the installation. Defaults come from CMake; an optional
// "velk.ini" beside the executable overrides them. Tests build one pointing at loopback.
struct AppConfig
{
    QString version;
    QString serviceBaseUrl;
    QString probeUrl;
    int probeIntervalMs = 5000;
    QString ffmpegProgram;
    QString ffmpegArchiveUrl;
    QString ffmpegArchiveRoot;   // folder of the executables inside the archive, ends with "/"
    QString telegramPrefix;
    QString douyinDomain;
    QString youtubeDomain;
    QString bilibiliPrefix;
    QString bilibiliShortPrefix;
    QString pornhubDomain;
    QString bilibiliOrigin;
    QString bilibiliPassportHost;
    QString telegramApiId;
    QString telegramApiHash;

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
