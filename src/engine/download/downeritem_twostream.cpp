// Two-stream: a video and an audio stream fetched at the same time, then muxed by FFmpeg.
#include "net/canceltoken.h"
#include "download/downeritem.h"
#include "download/ffmpeg.h"
#include "download/transfer.h"
#include "platform/platform.h"

#include <QCoroTimer>
#include <QDebug>
#include <QFile>
#include <QTimer>
#include <optional>
#include <QUrl>
#include <chrono>

using namespace std::chrono_literals;

QCoro::Task<> DownerItem::downTwoStream()
{
    QPointer<DownerItem> self(this);
    const Busy busy(this);
    const QStringList parts = sourceUrl().split(QStringLiteral("|||"));
    if (parts.size() < 2) {
        qDebug() << "=========== downBilibili error  " << "source has no audio part";
        stopSpeedTimer();
        setStatus(QStringLiteral("error"));
        co_return;
    }
    std::shared_ptr<CancelToken> token = newCancelToken();
    // Shared by the two transfers only: when one fails the other stops at once.
    auto pair = std::make_shared<CancelToken>();
    QObject::connect(token.get(), &CancelToken::cancelled, pair.get(), &CancelToken::cancel);
    if (token->isCancelled())
        pair->cancel();
    Net::Session client;
    client.setLocalHostsRefused(!m_engine.allowLocalMediaHosts);

    m_videoTempName = QStringLiteral("video_") + QString::number(nowMicros());
    m_audioTempName = QStringLiteral("audio_") + QString::number(nowMicros());
    const QString videoPath = m_savePath + QLatin1Char('/') + *m_videoTempName;
    const QString audioPath = m_savePath + QLatin1Char('/') + *m_audioTempName;
    m_videoNSize = m_videTotal = m_audioNsize = m_audioTotal = 0;
    startSpeedTimer();

    const Net::Request videoRequest = requestFor(QUrl(parts.at(0)));
    const Net::Request audioRequest = requestFor(QUrl(parts.at(1)));
    Transfer::Progress videoProgress = [self](qint64 received, qint64 total) {
        if (self)
            self->checkBilibiliProgress({.videTotal = total, .videoNSize = received});
    };
    Transfer::Progress audioProgress = [self](qint64 received, qint64 total) {
        if (self)
            self->checkBilibiliProgress({.audioNsize = received, .audioTotal = total});
    };
    auto videoTransfer = Transfer::downloadToFile(&client, videoRequest, videoPath, pair, videoProgress, true);
    auto audioTransfer = Transfer::downloadToFile(&client, audioRequest, audioPath, pair, audioProgress, true);
    const Transfer::Result video = co_await videoTransfer;
    const Transfer::Result audio = co_await audioTransfer;

    if (!self || !video.ok || !audio.ok) {
        // A failed transfer removed its own file; the one that completed goes too.
        QFile::remove(videoPath);
        QFile::remove(audioPath);
        if (self) {
            const QString why = !video.ok && !(video.cancelled && !audio.ok) ? video.error : audio.error;
            qDebug() << "=========== downBilibili error  " << why;
            stopSpeedTimer();
            setStatus(QStringLiteral("error"));
        }
        co_return;
    }
    // Both complete: whatever the reports said, all bytes are here.
    const qint64 total = video.received + audio.received;
    if (m_dataSize < total)
        setDataSize(total);
    setDownSize(total);
    if (!m_endTaskTimestamp)
        setEndTaskTimestamp(nowMicros());
    setProgress(1.0);
    stopSpeedTimer();
    checkMergeBilibili();   // runs on by itself
}

void DownerItem::checkBilibiliProgress(const StreamReport &report)
{
    if (report.videoNSize)
        m_videoNSize = *report.videoNSize;
    if (report.videTotal)
        m_videTotal = *report.videTotal;
    if (report.audioNsize)
        m_audioNsize = *report.audioNsize;
    if (report.audioTotal)
        m_audioTotal = *report.audioTotal;

    const qint64 total = m_audioTotal + m_videTotal;
    if (m_dataSize < total)
        setDataSize(total);
    const qint64 received = m_audioNsize + m_videoNSize;
    setDownSize(received);
    // Until both streams have announced their lengths the sum means nothing: one stream
    // alone could look complete.
    if (m_audioTotal <= 0 || m_videTotal <= 0)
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
    const QString sep = Platform::nativeSeparator();
    const QString videoArg = m_savePath + sep + m_videoTempName.value_or(QString());
    const QString audioArg = m_savePath + sep + m_audioTempName.value_or(QString());
    const QStringList temps = {m_savePath + QLatin1Char('/') + m_videoTempName.value_or(QString()),
                               m_savePath + QLatin1Char('/') + m_audioTempName.value_or(QString())};
    setStatus(QStringLiteral("merge"));
    bool ok = false;

    // The search-path check (a run of FFmpeg) goes on during the pause.
    Ffmpeg::lookAhead(m_engine);
    auto pause = QCoro::sleepFor(500ms);
    co_await pause;
    if (self && isCancelled())
        setStatus(QStringLiteral("error"));
    else if (self) {
        auto locate = getFfmpegPath();
        const std::optional<QString> program = co_await locate;
        if (self && isCancelled()) {
            setStatus(QStringLiteral("error"));
        } else if (self && !program) {
            setStatus(QStringLiteral("merge_error"));
        } else if (self) {
            const TargetNames::Reservation reserved = reserveTarget();
            const QString output = m_savePath + QLatin1Char('/') + m_fileName;
            // Each stream is read from its file only and only as media.
            const QStringList only = Ffmpeg::inputRestrictions(QStringLiteral("file"));
            const QStringList arguments = only + QStringList{QStringLiteral("-i"), videoArg} + only
                                        + QStringList{QStringLiteral("-i"),   audioArg,
                                                      QStringLiteral("-c:v"), QStringLiteral("copy"),
                                                      QStringLiteral("-c:a"), QStringLiteral("copy"),
                                                      output};
            auto run = finishWithFfmpeg(*program, arguments, output);
            ok = co_await run;
        }
    }
    // The temporary streams go a moment after FFmpeg let go of them.
    auto settle = QCoro::sleepFor(500ms);
    co_await settle;
    for (const QString &p : temps)
        QFile::remove(p);
    busy.reset();
    co_return ok;
}
