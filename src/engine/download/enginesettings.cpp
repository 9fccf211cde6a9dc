/*
 * Turns the application configuration into the settings a task copies, and derives FFmpeg's
 * location from them. ffmpegExecutable builds on ffmpegFolder, which builds on resolvedAppDir, so
 * the choice of folder is made in one place.
 */
#include "download/enginesettings.h"

#include "app/appconfig.h"
#include "app/programfolders.h"
#include "utils/utils.h"

#include "net/http.h"

#include <QDir>
#include <algorithm>

EngineSettings EngineSettings::fromConfig(const AppConfig &config)
{
    // The notifier is not part of the configuration and stays null here.
    EngineSettings s;
    // An empty setting keeps the member's default, "ffmpeg".
    if (!config.ffmpegProgram.isEmpty())
        s.ffmpegProgram = config.ffmpegProgram;
    s.ffmpegArchiveUrl = config.ffmpegArchiveUrl;
    s.ffmpegArchiveEntries = config.ffmpegArchiveEntries();
    // A negative timeout becomes 0, which means no stall watch.
    s.transferIdleTimeoutMs = std::max(0, config.transferIdleTimeoutMs);
    s.allowLocalMediaHosts = config.allowLocalMediaHosts;
    const QUrl service(config.serviceBaseUrl, QUrl::StrictMode);
    // Anything but a web address leaves trustedOrigin empty.
    if (Net::isWebUrl(service))
        s.trustedOrigin = service.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    s.appDir = config.appDir;
    return s;
}

const EngineSettings &EngineSettings::defaults()
{
    // Built on the first call; later calls return the same object.
    static const EngineSettings s = fromConfig(AppConfig::defaults());
    return s;
}

QString EngineSettings::resolvedAppDir() const
{
    // An installed package's folder is not ours to write: FFmpeg then lives in the user's data folder.
    return ProgramFolders::writableFolder(appDir.isEmpty() ? Utils::getAppPath() : appDir);
}

QString EngineSettings::ffmpegFolder() const
{
    return QDir(resolvedAppDir()).filePath(QStringLiteral("ffmpeg"));
}

QString EngineSettings::ffmpegExecutable() const
{
#ifdef Q_OS_WIN
    return QDir(ffmpegFolder()).filePath(QStringLiteral("ffmpeg.exe"));
#else
    return QDir(ffmpegFolder()).filePath(QStringLiteral("ffmpeg"));
#endif
}
