#pragma once

#include <QLoggingCategory>

// The download engine's log. Debug lines are off unless a rule turns them on (velk.ini's
// logRules or QT_LOGGING_RULES); warnings and information are on.
Q_DECLARE_LOGGING_CATEGORY(lcEngine)   // velk.engine: tasks, transfers, resuming, backups
Q_DECLARE_LOGGING_CATEGORY(lcFfmpeg)   // velk.engine.ffmpeg: finding, fetching and running FFmpeg
Q_DECLARE_LOGGING_CATEGORY(lcStore)    // velk.engine.store: the history and the unfinished tasks' files

#include <QString>

namespace EngineLog {
// `text` with every link in it as the log may show it (Logging::linkForLog: no user info,
// query or fragment): failure details carry addresses from servers and from Qt's messages.
QString linksForLog(const QString &text);
} // namespace EngineLog
