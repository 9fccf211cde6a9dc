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

// HLS: the playlist (a master's best variant followed once), then its segments strictly
// one after another over one connection pool into the task's temporary folder. A run
// continues at the first segment not yet complete; the join is the caller's (FFmpeg).
namespace HlsDownload {

struct Job
{
    MediaRequests requests;   // how the playlist and every segment are asked
    QStringList playlistUrls; // the main playlist, then its backups in turn
    HlsResume state;          // folder set (it exists); what an earlier run completed
    bool allowLocalHosts = false;
    QUrl trustedOrigin;   // exempt from the rule above (the configured service's)
};

struct Result
{
    Outcome outcome;
    QStringList paths;   // every segment's file, in order (complete when the outcome is ok)
};

// Bytes of the segments on disk so far (total unknown: -1).
using Progress = std::function<void(qint64 done, qint64 total)>;
using StateSink = std::function<void(const HlsResume &)>;

QCoro::Task<Result> run(Job job, Progress progress, StateSink onState, std::shared_ptr<CancelToken> token);

// Appends the segment files byte by byte into `out` (FFmpeg's concat protocol does the
// same), removing each once copied. Blocking: for a worker. Empty on success, else why.
QString joinSegments(const QStringList &paths, const QString &out);

// The playlist URL cut after its last "<any char>mp4" (and a following ".urlset").
QString baseUrl(const QString &playlistUrl);
// The address of a segment (or variant) line (see DownerItem::hlsSegmentUrl).
QString segmentUrl(const QString &playlistUrl, const QString &line);
// The temporary file names of a playlist's segment lines (see DownerItem::hlsSegmentFileNames).
QStringList segmentFileNames(const QStringList &lines);

} // namespace HlsDownload
