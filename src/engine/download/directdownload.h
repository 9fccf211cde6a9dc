#pragma once

#include "download/mediarequests.h"
#include "download/outcome.h"
#include "download/resumestate.h"

#include <QCoroTask>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>

class CancelToken;

// One stream into its own temporary file, continued from the bytes already there: a
// direct download, and each stream of a two-stream download. The file stays under its
// temporary name; whoever called moves or merges it.
namespace DirectDownload {

struct Job
{
    MediaRequests requests;   // how each exchange is made (the request's headers)
    QStringList urls;      // the main address, then the backups in turn
    StreamResume state;    // partPath set; validators and total of an earlier run
    bool allowLocalHosts = false;
    QUrl trustedOrigin;   // exempt from the rule above (the configured service's)
};

// Bytes of the stream on disk so far and its whole length (-1 unknown).
using Progress = std::function<void(qint64 done, qint64 total)>;
// The resume state as soon as the first answer is known, and at the end.
using StateSink = std::function<void(const StreamResume &)>;

// Asks `Range: bytes=N-` with If-Range when N bytes are on disk: a 206 of that range
// appends; a 200 (ranges ignored, or the file changed) starts the file again from zero;
// a 206 of another range is never written and the stream is asked again from zero. A
// connection error, 403, 404 or a stall moves on to the next address, continuing from
// the bytes on disk. Nothing else is retried. A failure keeps the bytes on disk.
QCoro::Task<Outcome> run(Job job, Progress progress, StateSink onState, std::shared_ptr<CancelToken> token);

// The offset continuing would start at, and whether the whole stream is already there.
qint64 bytesOnDisk(const StreamResume &state);

} // namespace DirectDownload
