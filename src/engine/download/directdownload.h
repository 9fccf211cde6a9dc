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
    // A new name for the part file when its name is taken by a file that is not the
    // recorded part (PartFile).
    std::function<QString()> newPartPath;
    QUrl trustedOrigin;   // exempt from the rule above (the configured service's)
};

// Bytes of the stream on disk so far and its whole length (-1 unknown).
using Progress = std::function<void(qint64 done, qint64 total)>;
// The resume state as soon as the first answer is known, and at the end.
using StateSink = std::function<void(const StreamResume &)>;

// Asks `Range: bytes=N-` with If-Range when N bytes are on disk: a 206 whose range
// starts at N, whose coding is identity and whose body is exactly that range appends; one
// that ends before the whole is followed by a request for the rest (a bounded number of
// times); a 200 (ranges ignored, or the file changed) starts the file again from zero;
// any other 206 is never written and the stream is asked again from zero. The stream is
// whole only at exactly the announced length. A connection error, 403, 404 or a stall
// moves on to the next address, continuing from the bytes on disk. Nothing else is
// retried. A failure keeps the bytes on disk.
QCoro::Task<Outcome> run(Job job, Progress progress, StateSink onState, std::shared_ptr<CancelToken> token);

} // namespace DirectDownload
