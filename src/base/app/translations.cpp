/*
 * Holds the text table, finds texts in it and picks the locale for the start. chooseLocale returns
 * a locale and stores its choice, but does not touch the current locale; tr() sees a new one only
 * after setCurrentLocale(). The current locale is one plain global shared by all callers, without
 * locking.
 */
#include "app/translations.h"

#include "app/settingsstore.h"

#include <QDebug>

namespace {
// In force until setCurrentLocale() is called, so earlier lookups give Chinese texts.
QString g_currentLocale = QStringLiteral("zh_CN");

// "zh_CN" gives "zh", and a name without an underscore comes back whole.
QString languagePart(const QString &name)
{
    const qsizetype sep = name.indexOf(QLatin1Char('_'));
    return sep < 0 ? name : name.left(sep);
}
} // namespace

const Translations::Table &Translations::keys()
{
    // Built on the first call and unchanged afterwards, so the returned reference stays good for
    // later lookups.
    static const Table table = {
        {QStringLiteral("zh_CN"),
         {
             {QStringLiteral("requestType.connectTimeout"), QStringLiteral("网络连接超时,请检查网络设置")},
             {QStringLiteral("common.cancel"), QStringLiteral("取消")},
             {QStringLiteral("common.confirm"), QStringLiteral("确定")},
             {QStringLiteral("common.ok"), QStringLiteral("好的")},
             {QStringLiteral("home.tab.feed"), QStringLiteral("推荐")},
             {QStringLiteral("home.tab.about"), QStringLiteral("关于")},
             {QStringLiteral("chat.input.hint"), QStringLiteral("输入消息")},
             {QStringLiteral("account.select"), QStringLiteral("选择账号")},
             {QStringLiteral("search.user"), QStringLiteral("搜索用户")},
             {QStringLiteral("contacts.title"), QStringLiteral("联系人")},
         }},
        {QStringLiteral("en_US"),
         {
             {QStringLiteral("requestType.connectTimeout"),
              QStringLiteral("Network connection timeout, please check network settings")},
             {QStringLiteral("common.cancel"), QStringLiteral("Cancel")},
             {QStringLiteral("common.confirm"), QStringLiteral("Confirm")},
             {QStringLiteral("common.ok"), QStringLiteral("OK")},
             {QStringLiteral("home.tab.feed"), QStringLiteral("Feed")},
             {QStringLiteral("home.tab.about"), QStringLiteral("About")},
             {QStringLiteral("chat.input.hint"), QStringLiteral("Type a message")},
             {QStringLiteral("account.select"), QStringLiteral("Choose account")},
             {QStringLiteral("search.user"), QStringLiteral("Search users")},
             {QStringLiteral("contacts.title"), QStringLiteral("Contacts")},
         }},
    };
    return table;
}

QString Translations::lookup(const QString &key, const QString &localeName, const Table &table)
{
    auto it = table.constFind(localeName);
    if (it == table.constEnd()) {
        const QString lang = languagePart(localeName);
        // "zh_TW" has no map of its own, but its language part "zh" matches "zh_CN", so
        // "common.ok" gives 好的. QHash has no fixed order: with two maps of one language, either
        // could be taken.
        for (auto j = table.constBegin(); j != table.constEnd(); ++j) {
            if (languagePart(j.key()) == lang) {
                it = j;
                break;
            }
        }
    }
    if (it != table.constEnd()) {
        const auto found = it->constFind(key);
        if (found != it->constEnd())
            return *found;
    }
    // Reached both when no map fits the locale and when the map found lacks the key.
    const auto fallback = table.constFind(QStringLiteral("en_US"));
    if (fallback != table.constEnd()) {
        const auto found = fallback->constFind(key);
        if (found != fallback->constEnd())
            return *found;
    }
    // An unknown key shows up as itself rather than as an empty text.
    return key;
}

QString Translations::currentLocale()
{
    return g_currentLocale;
}

void Translations::setCurrentLocale(const QString &name)
{
    g_currentLocale = name;
}

QLocale chooseLocale(SettingsStore &store, const QLocale &system)
{
    const QString stored = store.value(QStringLiteral("language"));
    // A stored name is used as it stands, without looking at the system locale.
    if (!stored.isEmpty())
        return QLocale(stored);
    // languageToCode gives the canonical code, so outdated codes are already replaced.
    const QString code = QLocale::languageToCode(system.language());
    // Any Chinese system locale, zh_TW included, is stored as zh_CN.
    if (code.startsWith(QLatin1String("zh"))) {
        store.setValue(QStringLiteral("language"), QStringLiteral("zh_CN"));
        return QLocale(QLocale::Chinese, QLocale::China);
    }
    // Every other language ends here: a French system stores en_US, and the next start returns
    // from the stored branch above.
    store.setValue(QStringLiteral("language"), QStringLiteral("en_US"));
    return QLocale(QLocale::English, QLocale::UnitedStates);
}
