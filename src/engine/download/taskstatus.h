#pragma once

#include <QObject>
#include <QString>

// The states of a download task: the word the history stores and the text the lists show.
namespace TaskStatus {
Q_NAMESPACE

enum Value {
    Waiting,      // "waiting": queued, holds a slot once it starts
    Downing,      // "downing": transferring
    Merge,        // "merge": the streams or segments are being joined
    Downed,       // "downed": finished
    Error,        // "error": the transfer failed
    MergeError,   // "merge_error": the join failed
    Paused,       // "paused": stopped by the user, its partial data kept; holds no slot
};
Q_ENUM_NS(Value)

inline Value fromWord(const QString &word)
{
    if (word == QLatin1String("downing"))
        return Downing;
    if (word == QLatin1String("merge"))
        return Merge;
    if (word == QLatin1String("downed"))
        return Downed;
    if (word == QLatin1String("error"))
        return Error;
    if (word == QLatin1String("merge_error"))
        return MergeError;
    if (word == QLatin1String("paused"))
        return Paused;
    return Waiting;
}

inline QString word(Value v)
{
    switch (v) {
    case Waiting: return QStringLiteral("waiting");
    case Downing: return QStringLiteral("downing");
    case Merge: return QStringLiteral("merge");
    case Downed: return QStringLiteral("downed");
    case Error: return QStringLiteral("error");
    case MergeError: return QStringLiteral("merge_error");
    case Paused: return QStringLiteral("paused");
    }
    return QStringLiteral("waiting");
}

// What the unfinished list shows under a task's title; empty while it transfers (the
// progress shows instead) and once it is done.
inline QString displayText(Value v)
{
    switch (v) {
    case Waiting: return QStringLiteral("等待下载");
    case Error: return QStringLiteral("下载失败");
    case Merge: return QStringLiteral("等待合并");
    case MergeError: return QStringLiteral("合并失败");
    case Paused: return QStringLiteral("已暂停");
    case Downing:
    case Downed: return QString();
    }
    return QString();
}
} // namespace TaskStatus
