/*
 * Builds the program's settings in two layers: the values fixed at build time, then the keys found
 * in the installation's file. load() applies them in that order, and a key the file lacks keeps
 * its earlier value, so a file may hold a single line. The version and the two folder fields are
 * not read from the file.
 */
#include "app/appconfig.h"

#include "build_settings.h"

#include <QFile>
#include <QSettings>

// The text macros must be string literals, since QStringLiteral takes nothing else. appDir and
// documentsDir stay empty, which selects their default folders.
AppConfig AppConfig::defaults()
{
    AppConfig c;
    c.version = QStringLiteral(VELK_VERSION);
    c.serviceBaseUrl = QStringLiteral(VELK_SERVICE_BASE_URL);
    c.probeUrl = QStringLiteral(VELK_PROBE_URL);
    c.probeIntervalMs = VELK_PROBE_INTERVAL_MS;
    c.ffmpegProgram = QStringLiteral(VELK_FFMPEG_PROGRAM);
    c.ffmpegArchiveUrl = QStringLiteral(VELK_FFMPEG_ARCHIVE_URL);
    c.ffmpegArchiveRoot = QStringLiteral(VELK_FFMPEG_ARCHIVE_ROOT);
    c.telegramPrefix = QStringLiteral(VELK_TELEGRAM_PREFIX);
    c.douyinDomain = QStringLiteral(VELK_DOUYIN_DOMAIN);
    c.youtubeDomain = QStringLiteral(VELK_YOUTUBE_DOMAIN);
    c.bilibiliPrefix = QStringLiteral(VELK_BILIBILI_PREFIX);
    c.bilibiliShortPrefix = QStringLiteral(VELK_BILIBILI_SHORT_PREFIX);
    c.pornhubDomain = QStringLiteral(VELK_PORNHUB_DOMAIN);
    c.bilibiliOrigin = QStringLiteral(VELK_BILIBILI_ORIGIN);
    c.bilibiliPassportHost = QStringLiteral(VELK_BILIBILI_PASSPORT_HOST);
    c.telegramApiId = QStringLiteral(VELK_TELEGRAM_API_ID);
    c.telegramApiHash = QStringLiteral(VELK_TELEGRAM_API_HASH);
    return c;
}

AppConfig AppConfig::load(const QString &installFile)
{
    AppConfig c = defaults();
    if (!installFile.isEmpty() && QFile::exists(installFile))
        c.applyFile(installFile);
    return c;
}

void AppConfig::applyFile(const QString &path)
{
    QSettings ini(path, QSettings::IniFormat);
    // Presence decides, not content: a key with an empty value still replaces the field with empty
    // text.
    const auto str = [&ini](const char *key, QString &field) {
        const QString k = QString::fromLatin1(key);
        if (ini.contains(k))
            field = ini.value(k).toString();
    };
    str("serviceBaseUrl", serviceBaseUrl);
    str("probeUrl", probeUrl);
    if (ini.contains(QStringLiteral("probeIntervalMs"))) {
        bool ok = false;
        const int v = ini.value(QStringLiteral("probeIntervalMs")).toInt(&ok);
        // The interval must be a positive whole number; "0", "-5" or "abc" leaves the earlier
        // value in place.
        if (ok && v > 0)
            probeIntervalMs = v;
    }
    str("ffmpegProgram", ffmpegProgram);
    str("ffmpegArchiveUrl", ffmpegArchiveUrl);
    str("ffmpegArchiveRoot", ffmpegArchiveRoot);
    str("telegramPrefix", telegramPrefix);
    str("douyinDomain", douyinDomain);
    str("youtubeDomain", youtubeDomain);
    str("bilibiliPrefix", bilibiliPrefix);
    str("bilibiliShortPrefix", bilibiliShortPrefix);
    str("pornhubDomain", pornhubDomain);
    str("bilibiliOrigin", bilibiliOrigin);
    str("bilibiliPassportHost", bilibiliPassportHost);
    str("telegramApiId", telegramApiId);
    str("telegramApiHash", telegramApiHash);
}

QStringList AppConfig::ffmpegArchiveEntries() const
{
#ifdef Q_OS_WIN
    const QString ext = QStringLiteral(".exe");
#else
    const QString ext;
#endif
    // The root is put in front as it stands: "bin/" gives "bin/ffmpeg.exe" on Windows and
    // "bin/ffmpeg" elsewhere. Without its final slash the names would run together.
    return {ffmpegArchiveRoot + QStringLiteral("ffmpeg") + ext,
            ffmpegArchiveRoot + QStringLiteral("ffprobe") + ext,
            ffmpegArchiveRoot + QStringLiteral("ffplay") + ext};
}
