#pragma once

#include <QLoggingCategory>
#include <QString>

// The foundation's log. Debug lines are off unless a rule turns them on (velk.ini's
// logRules or QT_LOGGING_RULES); warnings and information are on.
Q_DECLARE_LOGGING_CATEGORY(lcBase)       // velk.base: stores, secrets, archives, navigation
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)   // velk.base.platform: file manager, desktop notifications

namespace Logging {
// Rules as velk.ini's logRules writes them ("velk.engine.debug=true,velk.net.debug=true";
// semicolons as in QT_LOGGING_RULES too) in QLoggingCategory::setFilterRules' form, one a line.
QString filterRules(const QString &logRules);
// Applies them; QT_LOGGING_RULES in the environment still has the last word.
void applyRules(const QString &logRules);

// A link as the log may show it: no user name, password, query or fragment (signed links
// carry their credentials there).
QString linkForLog(const QString &link);
// Only the host of a link (or nothing): for links the user pasted or copied.
QString hostForLog(const QString &link);
} // namespace Logging
