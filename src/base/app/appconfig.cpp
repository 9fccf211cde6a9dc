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
    if (!ini.contains(k))
        return;
    // Unquoted commas make the ini reader split the value into a list: the value is whole.
    const QVariant v = ini.value(k);
    field = v.userType() == QMetaType::QStringList ? v.toStringList().join(QLatin1Char(',')) : v.toString();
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
// true/false, 1/0, on/off, yes/no; anything else keeps the build's value.
void readSetting(const QSettings &ini, const char *key, bool &field)
{
    const QString k = QString::fromLatin1(key);
    if (!ini.contains(k))
        return;
    const QString v = ini.value(k).toString().trimmed().toLower();
    if (v == QLatin1String("true") || v == QLatin1String("1") || v == QLatin1String("on") || v == QLatin1String("yes"))
        field = true;
    else if (v == QLatin1String("false") || v == QLatin1String("0") || v == QLatin1String("off") || v == QLatin1String("no"))
        field = false;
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
