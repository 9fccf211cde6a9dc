#pragma once

#include <QHash>
#include <QLocale>
#include <QString>

class SettingsStore;

// The translation table and its lookup: the locale's own map, then a map of the same
// language, then the fallback "en_US", then the key itself.
class Translations
{
public:
    using Table = QHash<QString, QHash<QString, QString>>;

    static const Table &keys();
    static QString lookup(const QString &key, const QString &localeName, const Table &table = keys());

    // Locale used for lookups; set once at start, follows the system locale while running.
    static QString currentLocale();
    static void setCurrentLocale(const QString &name);
    static QString tr(const QString &key) { return lookup(key, currentLocale()); }
};

// The stored "language" wins; on the first start the system locale decides and is stored.
QLocale chooseLocale(SettingsStore &store, const QLocale &system);
