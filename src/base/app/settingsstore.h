#pragma once

#include <QSettings>
#include <QString>
#include <memory>

// The user's key-value store of texts. Opened once; reads are synchronous.
class SettingsStore
{
public:
    // The platform's per-user store (registry on Windows, ~/.config on Linux).
    SettingsStore();
    // An INI file at `path`; tests use this.
    explicit SettingsStore(const QString &path);

    QString value(const QString &key) const;
    bool contains(const QString &key) const;
    void setValue(const QString &key, const QString &value);
    void remove(const QString &key);
    void sync();
    QString fileName() const;

private:
    std::unique_ptr<QSettings> m_settings;
};
