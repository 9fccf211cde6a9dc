// Two-stream glue of the task: the streams' temporary files, combined progress and status
// around the two-stream unit, then the mux by FFmpeg.
#include "download/downeritem.h"
#include "download/enginelog.h"
#include "download/ffmpeg.h"
#include "download/partfile.h"
#include "download/twostreamdownload.h"
#include "net/canceltoken.h"
#include "platform/platform.h"

#include <QCoroTimer>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <optional>

using namespace std::chrono_literals;

QCoro::Task<> DownerItem::downTwoStream()
{
    QPointer<DownerItem> self(this);
    const Busy busy(this);
    if (m_request.audioUrl.isEmpty()) {
        stopSpeedTimer();
        settleFailure(Outcome::failure(Outcome::Kind::BadSource, QStringLiteral("缺少音频地址"),
                                       QStringLiteral("two-stream source has no audio part")));
        co_return;
    }
    std::shared_ptr<CancelToken> token = newCancelToken();
    const auto streamPath = [savePath = m_savePath](int i) -> QString {
        return savePath + QLatin1Char('/') + (i == 0 ? QStringLiteral("video_") : QStringLiteral("audio_"))
             + QString::number(nowMicros());
    };
    for (int i = 0; i < 2; ++i) {
        if (m_streams[i].partPath.isEmpty())
            m_streams[i].partPath = streamPath(i);
    }
    m_videoTempName = QFileInfo(m_streams[0].partPath).fileName();
    m_audioTempName = QFileInfo(m_streams[1].partPath).fileName();
    m_videoNSize = m_audioNsize = 0;
    m_videoTotal = m_audioTotal = 0;
    if (!m_startTaskTimestamp)
        setStartTaskTimestamp(nowMicros());
    startSpeedTimer();

    TwoStreamDownload::Job job;
    for (int i = 0; i < 2; ++i) {
        DirectDownload::Job &s = i == 0 ? job.video : job.audio;
        s.requests = mediaRequests();
        s.urls = i == 0 ? QStringList{m_request.mediaUrl} + m_request.mediaBackupUrls
                        : QStringList{m_request.audioUrl} + m_request.audioBackupUrls;
        s.state = m_streams[i];
        s.allowLocalHosts = m_engine.allowLocalMediaHosts;
        s.newPartPath = [streamPath, i]() { return streamPath(i); };
        s.trustedOrigin = m_engine.trustedOrigin;
    }
    TwoStreamDownload::Progress progress = [self](qint64 vd, qint64 vt, qint64 ad, qint64 at) {
        if (!self)
            return;
        StreamReport report;
        report.videoNSize = vd;
        report.audioNsize = ad;
        if (vt >= 0)
            report.videoTotal = vt;
        if (at >= 0)
            report.audioTotal = at;
        self->checkBilibiliProgress(report);
    };
    // A stream may move to a new file (its name was taken by another): the mux reads that one.
    DirectDownload::StateSink onVideo = [self](const StreamResume &s) {
        if (!self)
            return;
        if (s.partPath != self->m_streams[0].partPath)
            self->m_videoTempName = QFileInfo(s.partPath).fileName();
        self->m_streams[0] = s;
    };
    DirectDownload::StateSink onAudio = [self](const StreamResume &s) {
        if (!self)
            return;
        if (s.partPath != self->m_streams[1].partPath)
            self->m_audioTempName = QFileInfo(s.partPath).fileName();
        self->m_streams[1] = s;
    };
    auto run = TwoStreamDownload::run(job, progress, onVideo, onAudio, token);
    const TwoStreamDownload::Result result = co_await run;
    if (!self)
        co_return;
    stopSpeedTimer();
    if (!result.outcome.ok()) {
        // A stream with no byte yet is nothing worth keeping.
        for (StreamResume &s : m_streams) {
            if (!s.partPath.isEmpty() && s.partSize == 0 && PartFile::removeRecorded(s))
                s = StreamResume{};
        }
        settleFailure(result.outcome);
        co_return;
    }
    // Both complete: whatever the reports said, all bytes are here.
    const qint64 total = result.video.bytes + result.audio.bytes;
    if (m_dataSize < total)
        setDataSize(total);
    setDownSize(total);
    if (!m_endTaskTimestamp)
        setEndTaskTimestamp(nowMicros());
    setProgress(1.0);
    if (m_pausing) {
        // Paused as the last bytes arrived: the mux runs on continue.
        setStatus(TaskStatus::Paused);
        co_return;
    }
    auto merge = checkMergeBilibili();
    co_await merge;
}

void DownerItem::checkBilibiliProgress(const StreamReport &report)
{
    if (report.videoNSize)
        m_videoNSize = *report.videoNSize;
    if (report.videoTotal)
        m_videoTotal = *report.videoTotal;
    if (report.audioNsize)
        m_audioNsize = *report.audioNsize;
    if (report.audioTotal)
        m_audioTotal = *report.audioTotal;

    const qint64 total = m_audioTotal + m_videoTotal;
    if (m_dataSize < total)
        setDataSize(total);
    const qint64 received = m_audioNsize + m_videoNSize;
    setDownSize(received);
    // Until both streams have announced their lengths the sum means nothing: one stream
    // alone could look complete.
    if (m_audioTotal <= 0 || m_videoTotal <= 0)
        return;
    if (received == total) {
        setEndTaskTimestamp(nowMicros());
        setProgress(1.0);
        stopSpeedTimer();
        return;
    }
    const double p = QString::number(double(received) / double(total), 'f', 4).toDouble();
    if (p > m_progress)
        setProgress(p);
}

QCoro::Task<bool> DownerItem::checkMergeBilibili()
{
    QPointer<DownerItem> self(this);
    std::optional<Busy> busy;
    busy.emplace(this);
    // FFmpeg reads the streams by name: only the very files that were written.
    for (const StreamResume &s : m_streams) {
        if (!PartFile::isRecorded(s)) {
            qCWarning(lcEngine).noquote() << "stream file is not the one written, not merged:" << s.partPath;
            fail(TaskStatus::Error, QStringLiteral("临时文件被改动，请点继续重新下载"));
            co_return false;
        }
    }
    const QString sep = Platform::nativeSeparator();
    const QString videoArg = m_savePath + sep + m_videoTempName.value_or(QString());
    const QString audioArg = m_savePath + sep + m_audioTempName.value_or(QString());
    setStatus(TaskStatus::Merge);
    bool ok = false;

    // The search-path check (a run of FFmpeg) goes on during the pause.
    m_services->ffmpeg().lookAhead(m_engine);
    auto pause = QCoro::sleepFor(500ms);
    co_await pause;
    if (self && isCancelled())
        fail(TaskStatus::Error, QStringLiteral("已取消"));
    else if (self) {
        auto locate = getFfmpegPath();
        const std::optional<QString> program = co_await locate;
        if (self && isCancelled()) {
            fail(TaskStatus::Error, QStringLiteral("已取消"));
        } else if (self && !program) {
            fail(TaskStatus::MergeError, QStringLiteral("找不到 FFmpeg"));
        } else if (self) {
            const TargetNames::Reservation reserved = reserveTarget();
            const QString output = mergeTempPath();
            auto run = finishWithFfmpeg(*program, Ffmpeg::muxArguments(videoArg, audioArg, output), output);
            ok = co_await run;
        }
    }
    if (self && ok) {
        // The temporary streams go a moment after FFmpeg let go of them.
        auto settle = QCoro::sleepFor(500ms);
        co_await settle;
        if (self)
            discardPartials();
    }
    // A failed mux keeps both streams: continuing runs the mux again.
    busy.reset();
    co_return ok;
}
