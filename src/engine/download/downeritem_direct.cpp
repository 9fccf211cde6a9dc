// Entry of every download, the direct method, and the helpers all methods share.
#include "net/canceltoken.h"
#include "download/downeritem.h"
#include "download/directdownload.h"
#include "download/enginelog.h"
#include "download/partfile.h"
#include "download/sourcecheck.h"
#include "download/thumbnail.h"
#include "utils/filenames.h"
#include "download/targetnames.h"
#include "download/transfer.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <atomic>
#include <chrono>

using namespace std::chrono_literals;

namespace {
double roundTo4(double v)
{
    return QString::number(v, 'f', 4).toDouble();
}
} // namespace

QString DownerItem::sanitizeFileName(const QString &name)
{
    return FileNames::sanitizeFileName(name);
}

QString DownerItem::checkFileExistAndRename(int count) const
{
    const int dot = int(m_fileName.lastIndexOf(QLatin1Char('.')));
    const QString base = sanitizeFileName(dot < 0 ? m_fileName : m_fileName.left(dot));
    const QString ext = dot < 0 ? QString() : m_fileName.mid(dot);
    const QDir folder(m_savePath);
    for (;; ++count) {
        const QString candidate =
            count == 0 ? QString(base + ext) : QString(base + QLatin1Char('(') + QString::number(count) + QLatin1Char(')') + ext);
        const QString full = folder.filePath(candidate);
        qCDebug(lcEngine).noquote() << QStringLiteral("第%1次 ").arg(count) + full;
        if (QFileInfo(full).isFile())
            qCDebug(lcEngine).noquote() << "存在";
        else if (m_services->targetNames().isReserved(full))
            qCDebug(lcEngine).noquote() << "写入中";   // another task is about to create it
        else
            return candidate;
    }
}

TargetNames::Reservation DownerItem::reserveTarget()
{
    setFileName(checkFileExistAndRename());
    return m_services->targetNames().reserve(m_savePath + QLatin1Char('/') + m_fileName);
}

void DownerItem::startTask()
{
    if (m_status != TaskStatus::Waiting || isCancelled())
        return;
    // Nothing is opened for a link that is not the web's, or that points at this machine.
    const SourceCheck::Verdict verdict =
        SourceCheck::judge(SourceCheck::urlsOfSource(sourceUrl()), m_engine);
    if (verdict != SourceCheck::Verdict::Ok) {
        qCWarning(lcEngine) << "download source refused === " << int(verdict);
        if (m_engine.notifier)
            m_engine.notifier->showError(SourceCheck::text(verdict), 4000);
        fail(TaskStatus::Error, verdict == SourceCheck::Verdict::LocalHost ? QStringLiteral("地址指向本机或局域网")
                                                                           : QStringLiteral("不是网络地址"));
        return;
    }
    // The name is joined to savePath: it must stay one component inside it. Its extension is
    // a media type whatever the source claimed (打开文件 hands the file to the system).
    const bool merged = m_request.method != DownloadRequest::Method::Direct;
    setFileName(FileNames::withExtensionIn(FileNames::safeFileName(m_fileName),
                                           merged ? FileNames::videoExtensions() : FileNames::mediaExtensions(),
                                           merged ? QStringLiteral("mp4") : QStringLiteral("bin")));
    if (!m_thumbKept && (!m_thumbBase64 || m_thumbBase64->isEmpty()))
        downThumbBase();   // runs on by itself; the task does not wait for the picture
    setStatus(TaskStatus::Downing);
    if (!isSettled()) {
        // The run stopped by a pause is still letting go of its files: this one follows it.
        auto once = std::make_shared<QMetaObject::Connection>();
        // Queued: settled() is emitted while the old run's coroutine ends.
        *once = connect(
            this, &DownerItem::settled, this,
            [this, once]() {
                disconnect(*once);
                if (m_status == TaskStatus::Downing && isSettled())
                    runMethod();
            },
            Qt::QueuedConnection);
        return;
    }
    runMethod();
}

void DownerItem::runMethod()
{
    switch (m_request.method) {
    case DownloadRequest::Method::TwoStream:
        downTwoStream();
        break;
    case DownloadRequest::Method::Hls:
        downM3u8(m_request.mediaUrl);
        break;
    case DownloadRequest::Method::Direct:
        downDirect();
        break;
    }
}

QCoro::Task<> DownerItem::downDirect()
{
    QPointer<DownerItem> self(this);
    const Busy busy(this);
    startSpeedTimer();
    std::shared_ptr<CancelToken> token = newCancelToken();
    if (m_streams[0].partPath.isEmpty())
        m_streams[0].partPath = newPartPath(QString());
    if (!m_startTaskTimestamp)
        setStartTaskTimestamp(nowMicros());
    // Header values may carry cookies: only their names reach the log.
    qCDebug(lcEngine) << "httpHeaders === " << m_request.headers.keys();

    DirectDownload::Job job;
    job.requests = mediaRequests();
    job.urls = QStringList{m_request.mediaUrl} + m_request.mediaBackupUrls;
    job.state = m_streams[0];
    job.allowLocalHosts = m_engine.allowLocalMediaHosts;
    job.newPartPath = [self]() { return self ? self->newPartPath(QString()) : QString(); };
    job.trustedOrigin = m_engine.trustedOrigin;
    DirectDownload::Progress progress = [self](qint64 done, qint64 total) {
        if (self)
            self->onDirectProgress(done, total);
    };
    DirectDownload::StateSink onState = [self](const StreamResume &state) {
        if (self)
            self->m_streams[0] = state;
    };
    auto run = DirectDownload::run(job, progress, onState, token);
    Outcome outcome = co_await run;
    if (!self)
        co_return;
    stopSpeedTimer();
    if (!outcome.ok()) {
        // A file with no byte yet is nothing worth keeping.
        if (m_streams[0].partSize == 0 && PartFile::removeRecorded(m_streams[0]))
            m_streams[0] = StreamResume{};
        settleFailure(outcome);
        co_return;
    }
    // Only the very file that was written, whole, takes the target's name.
    if (!PartFile::isRecorded(m_streams[0]) || m_streams[0].partSize != outcome.bytes) {
        settleFailure(Outcome::failure(Outcome::Kind::DiskNotWritable, QStringLiteral("临时文件被改动，请点继续重新下载"),
                                       QStringLiteral("%1 is not the file written (%2 bytes expected)")
                                           .arg(m_streams[0].partPath)
                                           .arg(outcome.bytes)));
        co_return;
    }
    // Whole: the temporary file takes the target's name, a free one at this moment.
    const TargetNames::Reservation reserved = reserveTarget();
    const QString target = m_savePath + QLatin1Char('/') + m_fileName;
    if (!QFile::rename(m_streams[0].partPath, target)) {
        settleFailure(Outcome::failure(Outcome::Kind::DiskNotWritable, QStringLiteral("无法保存文件"),
                                       QStringLiteral("cannot rename %1 to %2").arg(m_streams[0].partPath, target)));
        co_return;
    }
    m_ownsTarget = true;
    m_streams[0] = StreamResume{};
    setDownSize(outcome.bytes);
    if (m_dataSize <= 0 || m_dataSize != outcome.bytes)
        setDataSize(outcome.bytes);   // no length announced (or a restart changed it): what arrived
    if (!m_endTaskTimestamp)
        setEndTaskTimestamp(nowMicros());
    setProgress(1.0);
    setStatus(TaskStatus::Downed);
    finishDowned();
}

void DownerItem::settleFailure(const Outcome &outcome)
{
    stopSpeedTimer();
    if (outcome.kind == Outcome::Kind::Cancelled || outcome.kind == Outcome::Kind::Paused) {
        if (m_pausing) {
            setStatus(TaskStatus::Paused);
            return;
        }
        // Cancelled: the task is being removed, its partial data with it.
        discardPartials();
        fail(TaskStatus::Error, outcome.reason);
        return;
    }
    // The row shows the short reason; the log has the whole of it.
    qCWarning(lcEngine).noquote() << "download failed ===" << m_request.title << "-" << outcome.reason << "-"
                                  << EngineLog::linksForLog(outcome.detail);
    fail(outcome.status == TaskStatus::MergeError ? TaskStatus::MergeError : TaskStatus::Error, outcome.reason);
}

QString DownerItem::newPartPath(const QString &tag) const
{
    static std::atomic<int> counter{0};
    const QString stem = FileNames::safeFileName(m_fileName);
    return m_savePath + QLatin1Char('/') + stem + QLatin1Char('.') + QString::number(m_createTaskTimestamp, 36)
         + QString::number(++counter, 36) + tag + QStringLiteral(".part");
}

MediaRequests DownerItem::mediaRequests() const
{
    MediaRequests rules;
    rules.headers = m_request.headers;
    rules.credentialOrigin = QUrl(m_request.mediaUrl);
    rules.idleTimeoutMs = m_engine.transferIdleTimeoutMs;
    return rules;
}

void DownerItem::onDirectProgress(qint64 received, qint64 total)
{
    if (m_dataSize == 0)
        setDataSize(total);
    setDownSize(received);
    if (total <= 0)
        return;
    if (received == total) {
        setEndTaskTimestamp(nowMicros());
        setProgress(1.0);
        return;
    }
    const double p = roundTo4(double(received) / double(total));
    if (p > m_progress)
        setProgress(p);
}

void DownerItem::finishDowned()
{
    if (m_downedCalled)
        return;
    m_downedCalled = true;
    if (m_onDowned)
        m_onDowned(this);
}

QCoro::Task<> DownerItem::cancelTask()
{
    QPointer<DownerItem> self(this);
    if (!m_cancelToken)
        m_cancelToken = std::make_shared<CancelToken>();   // a waiting task never starts now
    m_cancelToken->cancel();
    const QString target = m_savePath + QLatin1Char('/') + m_fileName;

    auto pause = QCoro::sleepFor(1s);
    co_await pause;
    if (!self)
        co_return;
    // Only a file this task made and still owns; never an older file of the same name.
    if (m_ownsTarget && m_status != TaskStatus::Downed && QFileInfo(target).isFile()) {
        QFile::remove(target);
        m_ownsTarget = false;
    }
    // A cancelled task is being removed: its partial data goes with it.
    if (m_status != TaskStatus::Downed)
        discardPartials();
}

QCoro::Task<> DownerItem::downThumbBase()
{
    if (m_request.thumbUrl.isEmpty())
        co_return;
    QPointer<DownerItem> self(this);
    Net::Session client;
    client.setLocalHostsRefused(!m_engine.allowLocalMediaHosts, m_engine.trustedOrigin);
    auto fetch = Transfer::fetchBytes(&client, Transfer::makeRequest(QUrl(m_request.thumbUrl), m_engine.transferIdleTimeoutMs), nullptr, 16 << 20);
    const Transfer::BytesResult reply = co_await fetch;
    if (!self)
        co_return;
    if (!reply.result.ok || reply.result.httpStatus != 200) {
        qCDebug(lcEngine).noquote() << "thumbnail not loaded ===" << EngineLog::linksForLog(reply.result.error);
        co_return;
    }
    QByteArray picture = reply.body;
    if (picture.size() > Thumbnail::kMaxBytes) {
        // A poster of many MiB is scaled down once, off the UI thread.
        auto scale = QtConcurrent::run([big = std::move(picture)]() { return Thumbnail::capped(big); });
        picture = co_await scale;
        if (!self)
            co_return;
    }
    if (!picture.isEmpty())
        setThumbBase64(QString::fromLatin1(picture.toBase64()));
}
