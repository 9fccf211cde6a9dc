// Entry of every download, the direct method, and the helpers all methods share.
#include "net/canceltoken.h"
#include "download/downeritem.h"
#include "download/sourcecheck.h"
#include "utils/filenames.h"
#include "download/targetnames.h"
#include "download/transfer.h"

#include <QCoroTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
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
        qDebug().noquote() << QStringLiteral("第%1次 ").arg(count) + full;
        if (QFileInfo(full).isFile())
            qDebug().noquote() << "存在";
        else if (TargetNames::isReserved(full))
            qDebug().noquote() << "写入中";   // another task is about to create it
        else
            return candidate;
    }
}

TargetNames::Reservation DownerItem::reserveTarget()
{
    setFileName(checkFileExistAndRename());
    return TargetNames::Reservation(m_savePath + QLatin1Char('/') + m_fileName);
}

void DownerItem::startTask()
{
    if (m_status != TaskStatus::Waiting || isCancelled())
        return;
    // Nothing is opened for a link that is not the web's, or that points at this machine.
    const SourceCheck::Verdict verdict =
        SourceCheck::judge(SourceCheck::urlsOfSource(sourceUrl()), m_engine.allowLocalMediaHosts);
    if (verdict != SourceCheck::Verdict::Ok) {
        qWarning() << "download source refused === " << int(verdict);
        if (m_engine.notifier)
            m_engine.notifier->showError(SourceCheck::text(verdict), 4000);
        setStatus(QStringLiteral("error"));
        return;
    }
    // The name is joined to savePath: it must stay one component inside it.
    setFileName(FileNames::safeFileName(m_fileName));
    if (!m_thumbBase64 || m_thumbBase64->isEmpty())
        downThumbBase();   // runs on by itself; the task does not wait for the picture
    setStatus(QStringLiteral("downing"));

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
    Net::Session client;
    client.setLocalHostsRefused(!m_engine.allowLocalMediaHosts);
    startSpeedTimer();
    std::shared_ptr<CancelToken> token = newCancelToken();
    const TargetNames::Reservation reserved = reserveTarget();
    const QString target = m_savePath + QLatin1Char('/') + m_fileName;
    setStartTaskTimestamp(nowMicros());
    // Header values may carry cookies: only their names reach the log.
    qDebug() << "httpHeaders === " << m_request.headers.keys();

    const Net::Request request = requestFor(QUrl(m_request.mediaUrl));
    Transfer::Progress progress = [self](qint64 received, qint64 total) {
        if (self)
            self->onDirectProgress(received, total);
    };
    // The transfer creates the file before its first pause, so no other task can pick
    // the same free name in between.
    m_ownsTarget = true;
    auto transfer = Transfer::downloadToFile(&client, request, target, token, progress);
    const Transfer::Result result = co_await transfer;
    if (!self)
        co_return;
    if (!result.ok) {
        // The transfer has removed its partial file; the name may now be someone else's.
        m_ownsTarget = false;
        qDebug() << "direct download failed === " << m_request.mediaUrl << result.error;
        stopSpeedTimer();
        setStatus(QStringLiteral("error"));
        co_return;
    }
    setDownSize(result.received);
    if (m_dataSize <= 0)
        setDataSize(result.received);   // no length announced: show what arrived
    if (!m_endTaskTimestamp)
        setEndTaskTimestamp(nowMicros());
    setProgress(1.0);
    stopSpeedTimer();
    setStatus(QStringLiteral("downed"));
    finishDowned();
}

Net::Request DownerItem::requestFor(const QVariantMap &headers, const QUrl &url)
{
    Net::Request request = Transfer::makeRequest(url);
    Transfer::applyHeaders(request, headers);
    return request;
}

Net::Request DownerItem::requestFor(const QUrl &url) const
{
    return requestFor(m_request.headers, url);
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
}

QCoro::Task<> DownerItem::downThumbBase()
{
    if (m_request.thumbUrl.isEmpty())
        co_return;
    QPointer<DownerItem> self(this);
    Net::Session client;
    client.setLocalHostsRefused(!m_engine.allowLocalMediaHosts);
    auto fetch = Transfer::fetchBytes(&client, Transfer::makeRequest(QUrl(m_request.thumbUrl)), nullptr, 16 << 20);
    const Transfer::BytesResult reply = co_await fetch;
    if (!self)
        co_return;
    if (reply.result.ok && reply.result.httpStatus == 200)
        setThumbBase64(QString::fromLatin1(reply.body.toBase64()));
    else
        qDebug() << "Failed to load image from network." << reply.result.error;
}
