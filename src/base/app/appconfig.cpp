#include "app/appconfig.h"

#include "build_version.h"

#include <QFile>
#include <QSettings>

AppConfig AppConfig::defaults()
{
    AppConfig c;   // every other field starts at its build default
    c.version = QStringLiteral(VELK_VERSION);
    return c;
}

AppConfig AppConfig::load(const QString &installFile)
{
    AppConfig c = defaults();
    if (!installFile.isEmpty() && QFile::exists(installFile))
        c.applyFile(installFile);
    return c;
}

namespace {
void readSetting(const QSettings &ini, const char *key, QString &field)
{
    const QString k = QString::fromLatin1(key);
    if (ini.contains(k))
        field = ini.value(k).toString();
}

// Whole positive numbers only; anything else keeps the build's value.
void readSetting(const QSettings &ini, const char *key, int &field)
{
    const QString k = QString::fromLatin1(key);
    if (!ini.contains(k))
        return;
    bool ok = false;
    const int v = ini.value(k).toInt(&ok);
    if (ok && v > 0)
        field = v;
}
} // namespace

void AppConfig::applyFile(const QString &path)
{
    const QSettings ini(path, QSettings::IniFormat);
#define VELK_READ_SETTING(name, type, value, kind) readSetting(ini, #name, name);
    VELK_SETTINGS(VELK_READ_SETTING)
#undef VELK_READ_SETTING
}

QStringList AppConfig::ffmpegArchiveEntries() const
{
#ifdef Q_OS_WIN
    const QString ext = QStringLiteral(".exe");
#else
    const QString ext;
#endif
    return {ffmpegArchiveRoot + QStringLiteral("ffmpeg") + ext,
            ffmpegArchiveRoot + QStringLiteral("ffprobe") + ext,
            ffmpegArchiveRoot + QStringLiteral("ffplay") + ext};
}
