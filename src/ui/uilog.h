#pragma once

#include <QLoggingCategory>

// The window's log (velk.ui). Debug lines are off unless a rule turns them on (velk.ini's
// logRules or QT_LOGGING_RULES); warnings and information are on.
Q_DECLARE_LOGGING_CATEGORY(lcUi)
