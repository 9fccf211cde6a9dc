#pragma once

#include <QLoggingCategory>

// The application's log, one category per part a user may want to follow. Debug lines are
// off unless a rule turns them on (velk.ini's logRules or QT_LOGGING_RULES); warnings and
// information are on.
Q_DECLARE_LOGGING_CATEGORY(lcCore)       // velk.core: controller, start-up, screens
Q_DECLARE_LOGGING_CATEGORY(lcRequest)    // velk.core.api: the service client's requests
Q_DECLARE_LOGGING_CATEGORY(lcQueue)      // velk.core.queue: the task lists, history and queue store
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)     // velk.core.update: the self-update
Q_DECLARE_LOGGING_CATEGORY(lcIntake)     // velk.core.intake: links recognised in pasted or copied text
Q_DECLARE_LOGGING_CATEGORY(lcBilibili)   // velk.core.bilibili: page, API, QR sign-in
Q_DECLARE_LOGGING_CATEGORY(lcDouyin)     // velk.core.douyin: the page poll
Q_DECLARE_LOGGING_CATEGORY(lcTelegram)   // velk.core.telegram: TDLib
