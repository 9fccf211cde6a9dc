/*
 * Wraps one QSettings object so that callers deal in texts only. Each change is followed by
 * sync(), which writes it out at once.
 */
#include "app/settingsstore.h"

SettingsStore::SettingsStore()
    : m_settings(std::make_unique<QSettings>())
{
}

SettingsStore::SettingsStore(const QString &path)
    : m_settings(std::make_unique<QSettings>(path, QSettings::IniFormat))
{
}

QString SettingsStore::value(const QString &key) const
{
    // A missing key and a stored empty text both come back empty; contains() tells them apart.
    return m_settings->value(key).toString();
}

bool SettingsStore::contains(const QString &key) const
{
    return m_settings->contains(key);
}

void SettingsStore::setValue(const QString &key, const QString &value)
{
    m_settings->setValue(key, value);
    m_settings->sync();
}

void SettingsStore::remove(const QString &key)
{
    m_settings->remove(key);
    m_settings->sync();
}

void SettingsStore::sync()
{
    m_settings->sync();
}

QString SettingsStore::fileName() const
{
    return m_settings->fileName();
}
