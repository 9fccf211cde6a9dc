// HLS glue of the task: the temporary folder, progress and status around the HLS unit,
// then the join by FFmpeg.
#include "download/downeritem.h"
#include "download/enginelog.h"
#include "download/ffmpeg.h"
#include "download/hlsdownload.h"
#include "download/targetnames.h"
#include "net/canceltoken.h"
#include "utils/filenames.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <chrono>

using namespace std::chrono_literals;

QString DownerItem::hlsBaseUrl(const QString &playlistUrl)
{
    return HlsDownload::baseUrl(playlistUrl);
}

QString DownerItem::hlsSegmentUrl(const QString &playlistUrl, const QString &line)
{
    return HlsDownload::segmentUrl(playlistUrl, line);
}

QStringList DownerItem::hlsSegmentFileNames(const QStringList &lines)
{
    return HlsDownload::segmentFileNames(lines);
}

QString DownerItem::hlsTempFolder() const
{
    const QDir tmp(QDir(m_savePath).filePath(QStringLiteral("tmp")));
    const QString name = FileNames::safeComponent(m_request.title, QStringLiteral("hls"));
    QString candidate = name;
    for (int n = 1; tmp.exists(candidate); ++n)
        candidate = name + QLatin1Char('(') + QString::number(n) + QLatin1Char(')');
    return tmp.filePath(candidate);
}

QCoro::Task<> DownerItem::downM3u8(QString url)
{
    QPointer<DownerItem> self(this);
    const Busy busy(this);
    std::shared_ptr<CancelToken> token = newCancelToken();
    if (m_hls.folder.isEmpty() || !QFileInfo(m_hls.folder).isDir()) {
        // Made now, so a second task of the same title picks another folder.
        m_hls = HlsResume{};
        m_hls.folder = hlsTempFolder();
        QDir().mkpath(m_hls.folder);
    }
    if (!m_startTaskTimestamp)
        setStartTaskTimestamp(nowMicros());
    startSpeedTimer();

    HlsDownload::Job job;
    job.requests = mediaRequests();
    job.playlistUrls = QStringList{url} + m_request.mediaBackupUrls;
    job.state = m_hls;
    job.allowLocalHosts = m_engine.allowLocalMediaHosts;
    job.trustedOrigin = m_engine.trustedOrigin;
    HlsDownload::Progress progress = [self](qint64 done, qint64) {
        if (self)
            self->setDownSize(done);
    };
    HlsDownload::StateSink onState = [self](const HlsResume &state) {
        if (self)
            self->m_hls = state;
    };
    auto run = HlsDownload::run(job, progress, onState, token);
    const HlsDownload::Result result = co_await run;
    if (!self)
        co_return;
    stopSpeedTimer();
    if (!result.outcome.ok()) {
        if (result.outcome.kind != Outcome::Kind::Cancelled)
            qCDebug(lcEngine).noquote() << "m3u8 download failed === " << EngineLog::linksForLog(result.outcome.detail);
        if (m_hls.done == 0)
            discardPartials();   // nothing worth keeping
        settleFailure(result.outcome);
        co_return;
    }
    if (m_pausing) {
        // Paused as the last segment arrived: the join runs on continue.
        setStatus(TaskStatus::Paused);
        co_return;
    }
    auto merge = checkMergeM3u8(result.paths);
    const bool merged = co_await merge;
    if (self && merged)
        discardPartials();
}

QCoro::Task<bool> DownerItem::checkMergeM3u8(QStringList paths)
{
    QPointer<DownerItem> self(this);
    const Busy busy(this);
    setStatus(TaskStatus::Merge);
    // The search-path check (a run of FFmpeg) goes on during the pause.
    m_services->ffmpeg().lookAhead(m_engine);
    auto pause = QCoro::sleepFor(500ms);
    co_await pause;
    if (!self)
        co_return false;
    if (isCancelled()) {
        fail(TaskStatus::Error, QStringLiteral("已取消"));
        co_return false;
    }
    auto locate = getFfmpegPath();
    const std::optional<QString> program = co_await locate;
    if (!self)
        co_return false;
    if (isCancelled()) {
        fail(TaskStatus::Error, QStringLiteral("已取消"));
        co_return false;
    }
    if (!program) {
        fail(TaskStatus::MergeError, QStringLiteral("找不到 FFmpeg"));
        co_return false;
    }
    TargetNames::Reservation reserved = reserveTarget();
    const QString output = mergeTempPath();
    QStringList arguments = Ffmpeg::concatArguments(paths, output);
    if (Ffmpeg::commandLineLength(*program, arguments) > Ffmpeg::kMaxCommandLine && !paths.isEmpty()) {
        // Too long for one command line (Windows stops at 32,767 characters): the same
        // byte-wise join, done here into one file.
        const QString joined = QFileInfo(paths.first()).absolutePath() + QStringLiteral("/joined.ts");
        QFile::remove(joined);   // a join of an earlier, failed merge
        qCDebug(lcEngine) << "joining" << paths.size() << "segments into" << joined;
        QFuture<QString> work = QtConcurrent::run(HlsDownload::joinSegments, paths, joined);
        const QString joinError = co_await work;
        if (!self)
            co_return false;
        if (isCancelled() || !joinError.isEmpty()) {
            qCDebug(lcEngine) << "m3u8 join failed === " << joinError;
            if (isCancelled()) {
                fail(TaskStatus::Error, QStringLiteral("已取消"));
            } else {
                // The segments were consumed by the join: continuing fetches them again.
                m_hls.done = 0;
                fail(TaskStatus::MergeError, QStringLiteral("无法拼接分段"));
            }
            co_return false;
        }
        // The segments are in the joined file now.
        m_hls.done = 0;
        arguments = Ffmpeg::copyArguments(joined, output);
    }
    auto run = finishWithFfmpeg(*program, arguments, output);
    const bool ok = co_await run;
    co_return ok;
}
