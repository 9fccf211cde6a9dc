#include "download/directdownload.h"

#include "app/baselog.h"
#include "download/downeritem.h"
#include "download/enginelog.h"
#include "net/canceltoken.h"
#include "net/session.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QUrl>
#include <atomic>

namespace {
// Writes above 32 KiB were much slower on the test machine's page cache (see FileSink).
constexpr qint64 kWriteSlice = 32 << 10;

QByteArray headerOf(const Net::HeaderList &headers, QByteArrayView name)
{
    for (const auto &[n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

// "bytes 100-199/1000": first byte and whole length (-1 for "*"); false when unreadable.
bool parseContentRange(const QByteArray &value, qint64 *first, qint64 *whole)
{
    const QByteArray v = value.trimmed();
    if (!v.startsWith("bytes "))
        return false;
    const qsizetype dash = v.indexOf('-');
    const qsizetype slash = v.indexOf('/');
    if (dash < 0 || slash < dash)
        return false;
    bool ok1 = false;
    bool ok2 = true;
    *first = v.mid(6, dash - 6).trimmed().toLongLong(&ok1);
    const QByteArray total = v.mid(slash + 1).trimmed();
    *whole = total == "*" ? -1 : total.toLongLong(&ok2);
    return ok1 && ok2;
}

// The stream's temporary file, opened without losing its bytes; the answer's head decides
// where the body goes: appended after `offset` (206 of that range) or from zero (200).
// Bytes already there are never overwritten by a body of another range.
class PartFileSink : public Net::Sink
{
public:
    PartFileSink(QString path, qint64 offset, StreamResume before)
        : m_path(std::move(path))
        , m_offset(offset)
        , m_before(std::move(before))
    {
    }

    QString open() override
    {
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        m_file.setFileName(m_path);
        if (!m_file.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
            const QString why = QStringLiteral("cannot open %1: %2").arg(m_path, m_file.errorString());
            fail(Net::Error::Sink, why, m_file.error() == QFileDevice::ResourceError);
            return why;
        }
        return {};
    }

    bool head(int status, const Net::HeaderList &headers) override
    {
        StreamResume now = m_before;
        now.etag = QString::fromLatin1(headerOf(headers, "ETag"));
        now.lastModified = QString::fromLatin1(headerOf(headers, "Last-Modified"));
        const QByteArray length = headerOf(headers, "Content-Length");
        if (status == 206) {
            qint64 first = -1;
            qint64 whole = -1;
            const QByteArray range = headerOf(headers, "Content-Range");
            const bool readable = parseContentRange(range, &first, &whole);
            const bool sameFile = (m_before.total < 0 || whole < 0 || whole == m_before.total)
                                  && (m_before.etag.isEmpty() || now.etag.isEmpty() || now.etag == m_before.etag);
            if (!readable || first != m_offset || !sameFile) {
                m_rangeMismatch = true;
                fail(Net::Error::Sink, QStringLiteral("asked for bytes from %1, answered 206 with \"%2\" (ETag %3, was %4)")
                                           .arg(m_offset)
                                           .arg(QString::fromLatin1(range), now.etag, m_before.etag));
                return false;
            }
            if (now.etag.isEmpty())
                now.etag = m_before.etag;
            if (now.lastModified.isEmpty())
                now.lastModified = m_before.lastModified;
            now.total = whole >= 0 ? whole : m_before.total;
            m_start = m_offset;
        } else {
            // The whole file (the server ignores ranges, or it changed): from zero.
            now.total = length.isEmpty() ? -1 : length.toLongLong();
            m_start = 0;
            m_restarted = m_offset > 0;
        }
        // Only cut when there is something to cut: on ext4 any truncate (even of an empty
        // file to zero) makes close() start write-back of the whole file, about 0.3 s per GiB.
        if ((m_file.size() != m_start && !m_file.resize(m_start)) || !m_file.seek(m_start)) {
            fail(Net::Error::Sink, QStringLiteral("cannot set %1 to %2 bytes: %3").arg(m_path).arg(m_start).arg(m_file.errorString()),
                 m_file.error() == QFileDevice::ResourceError);
            return false;
        }
        QMutexLocker lock(&m_mutex);
        m_state = now;
        m_headSeen = true;
        return true;
    }

    bool write(const char *data, qint64 size) override
    {
        for (qint64 at = 0; at < size;) {
            const qint64 n = m_file.write(data + at, std::min(kWriteSlice, size - at));
            if (n <= 0) {
                const bool full = m_file.error() == QFileDevice::ResourceError;
                fail(Net::Error::Sink,
                     QStringLiteral("cannot write %1: %2%3")
                         .arg(m_path, m_file.errorString(), full ? QStringLiteral(" (disk full)") : QString()),
                     full);
                return false;
            }
            at += n;
            m_written += n;
        }
        return true;
    }

    QString finish(bool ok) override
    {
        if (m_file.isOpen()) {
            if (!m_file.flush() && ok) {
                const bool full = m_file.error() == QFileDevice::ResourceError;
                fail(Net::Error::Sink, QStringLiteral("cannot write %1: %2").arg(m_path, m_file.errorString()), full);
                ok = false;
            }
            m_file.close();
        }
        // Written through an open handle, the file can still have gone with its folder.
        if (ok && m_headSeen && QFileInfo(m_path).size() != m_start + m_written)
            fail(Net::Error::Sink, QStringLiteral("%1 is gone or changed under the transfer").arg(m_path));
        return failure();
    }

    // Read on the requesting thread once the head has been seen.
    bool headSeen() const
    {
        QMutexLocker lock(&m_mutex);
        return m_headSeen;
    }
    StreamResume state() const
    {
        QMutexLocker lock(&m_mutex);
        return m_state;
    }
    qint64 start() const { return m_start; }
    bool restarted() const { return m_restarted; }
    bool rangeMismatch() const { return m_rangeMismatch; }

private:
    QString m_path;
    qint64 m_offset;
    StreamResume m_before;
    QFile m_file;
    mutable QMutex m_mutex;
    StreamResume m_state;
    bool m_headSeen = false;
    std::atomic<qint64> m_start{0};
    qint64 m_written = 0;
    bool m_restarted = false;
    bool m_rangeMismatch = false;
};
} // namespace

namespace DirectDownload {

qint64 bytesOnDisk(const StreamResume &state)
{
    if (state.partPath.isEmpty())
        return 0;
    const QFileInfo info(state.partPath);
    if (!info.isFile())
        return 0;
    const qint64 size = info.size();
    // Without a way to tell the same file from another, its bytes cannot be continued.
    if (state.validator().isEmpty() && state.total < 0)
        return 0;
    if (state.total >= 0 && size > state.total)
        return 0;
    return size;
}

QCoro::Task<Outcome> run(Job job, Progress progress, StateSink onState, std::shared_ptr<CancelToken> token)
{
    Net::Session session;
    session.setLocalHostsRefused(!job.allowLocalHosts, job.trustedOrigin);
    StreamResume state = job.state;
    bool askedAfresh = false;
    Outcome last = Outcome::failure(Outcome::Kind::BadSource, QStringLiteral("没有下载地址"), QStringLiteral("no address"));
    for (qsizetype u = 0; u < job.urls.size();) {
        const qint64 offset = bytesOnDisk(state);
        if (offset > 0 && state.total >= 0 && offset == state.total) {
            // Every byte is there already (an earlier run ended before its merge).
            if (progress)
                progress(offset, state.total);
            co_return Outcome::success(offset);
        }
        Net::Request request = job.requests.make(QUrl(job.urls.at(u)));
        if (offset > 0) {
            request.setHeader("Range", "bytes=" + QByteArray::number(offset) + '-');
            const QString validator = state.validator();
            if (!validator.isEmpty())
                request.setHeader("If-Range", validator.toLatin1());
            qCDebug(lcEngine).noquote() << "continuing" << state.partPath << "from byte" << offset << "of" << state.total;
        }
        auto sink = std::make_shared<PartFileSink>(state.partPath, offset, offset > 0 ? state : StreamResume{state.partPath});
        bool told = false;
        Net::Progress report = [sink, progress, onState, &told](qint64 received, qint64 total) {
            if (!told && sink->headSeen()) {
                told = true;
                if (onState)
                    onState(sink->state());
            }
            const qint64 start = sink->start();
            if (progress)
                progress(start + received, total >= 0 ? start + total : -1);
        };
        auto fetch = session.fetch(request, sink, token, report);
        const Net::Result result = co_await fetch;
        if (sink->headSeen())
            state = sink->state();
        if (onState)
            onState(state);
        if (sink->restarted())
            qCInfo(lcEngine).noquote() << "server answered the whole file to a range request (ranges ignored or file changed):"
                               << state.partPath << "starts again from zero";
        if (result.ok()) {
            const qint64 bytes = sink->start() + result.received;
            if (progress)
                progress(bytes, bytes);
            co_return Outcome::success(bytes);
        }
        if ((sink->rangeMismatch() || (offset > 0 && result.status == 416)) && !askedAfresh) {
            // Another range than asked: its bytes are not used; the file is asked again whole.
            qCInfo(lcEngine).noquote() << "range answer does not fit:" << result.errorText << "- asking for the whole file again";
            askedAfresh = true;
            QFile::resize(state.partPath, 0);
            state = StreamResume{state.partPath};
            if (onState)
                onState(state);
            continue;
        }
        last = Outcome::fromNet(result);
        last.bytes = bytesOnDisk(state) > 0 ? QFileInfo(state.partPath).size() : 0;
        qCDebug(lcEngine).noquote() << "stream failed:" << Logging::linkForLog(job.urls.at(u)) << "-" << last.detail;
        if (last.backupHelps() && u + 1 < job.urls.size()) {
            ++u;
            qCInfo(lcEngine).noquote() << "trying backup address" << u << "of" << job.urls.size() - 1;
            continue;
        }
        co_return last;
    }
    co_return last;
}

} // namespace DirectDownload
