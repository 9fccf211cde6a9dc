/*
 * Defines the two log categories, turns a one-line rule list into the line-based form Qt reads,
 * and shortens links before they are logged.
 */
#include "app/baselog.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

Q_LOGGING_CATEGORY(lcBase, "velk.base", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPlatform, "velk.base.platform", QtInfoMsg)

namespace Logging {

QString filterRules(const QString &logRules)
{
    // "a=true, b=false;" becomes two lines, "a=true" and "b=false"; blank parts are dropped.
    QStringList rules;
    for (const QString &part : logRules.split(QRegularExpression(QStringLiteral("[,;\\n]")), Qt::SkipEmptyParts)) {
        const QString rule = part.trimmed();
        if (!rule.isEmpty())
            rules << rule;
    }
    return rules.join(QLatin1Char('\n'));
}

void applyRules(const QString &logRules)
{
    const QString rules = filterRules(logRules);
    // setFilterRules replaces the rules set earlier, so an empty list is not passed on.
    if (!rules.isEmpty())
        QLoggingCategory::setFilterRules(rules);
}

QString linkForLog(const QString &link)
{
    return QUrl(link).toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

QString hostForLog(const QString &link)
{
    return QUrl(link).host();
}

} // namespace Logging
