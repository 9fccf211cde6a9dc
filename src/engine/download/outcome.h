#pragma once

#include "download/taskstatus.h"
#include "net/http.h"

#include <QString>

// How one run of a download method ended: the task's next status, what went wrong, a
// short reason in Chinese for the row and the full detail for the log.
struct Outcome
{
    enum class Kind {
        None,
        Network,          // refused, reset, timed out, stalled, no answer
        HttpStatus,       // an answer outside 2xx
        DiskFull,
        DiskNotWritable,  // the file could not be created or written
        Ffmpeg,           // not found, or it failed to join
        LengthMismatch,   // the server sent another length than it announced
        BadSource,        // a playlist that cannot be fetched as it stands, a refused address
        Cancelled,
        Paused,
    };

    TaskStatus::Value status = TaskStatus::Downed;
    Kind kind = Kind::None;
    int httpStatus = 0;
    QString reason;
    QString detail;
    qint64 bytes = 0;   // the stream's bytes on disk when it ended

    bool ok() const { return kind == Kind::None; }
    // Worth trying a backup address: the connection failed, the link was refused or gone,
    // or it stalled.
    bool backupHelps() const
    {
        return kind == Kind::Network || (kind == Kind::HttpStatus && (httpStatus == 403 || httpStatus == 404));
    }

    static Outcome success(qint64 bytes);
    static Outcome failure(Kind kind, QString reason, QString detail, TaskStatus::Value status = TaskStatus::Error);
    // The outcome of a finished exchange (cancelled: Kind::Cancelled; the caller turns it
    // into Paused when the user paused).
    static Outcome fromNet(const Net::Result &result);
};
