#include "download/directdownload.h"

#include "app/baselog.h"
#include "download/downeritem.h"
#include "download/enginelog.h"
#include "download/partfile.h"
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

// "bytes 100-199/1000": first and last byte and whole length (-1 for "*"); false when
// unreadable or not a range of bytes in order.
bool parseContentRange(const QByteArray &value, qint64 *first, qint64 *last, qint64 *whole)
{
    const QByteArray v = value.trimmed();
    if (!v.startsWith("bytes "))
        return false;
    const qsizetype dash = v.indexOf('-');
    const qsizetype slash = v.indexOf('/');
    if (dash < 0 || slash < dash)
        return false;
    bool ok1 = false;
    bool ok2 = false;
    bool ok3 = true;
    *first = v.mid(6, dash - 6).trimmed().toLongLong(&ok1);
    *last = v.mid(dash + 1, slash - dash - 1).trimmed().toLongLong(&ok2);
    const QByteArray total = v.mid(slash + 1).trimmed();
    *whole = total == "*" ? -1 : total.toLongLong(&ok3);
    return ok1 && ok2 && ok3 && *first >= 0 && *last >= *first && (*whole < 0 || *last < *whole);
}

bool isIdentity(const QByteArray &coding)
{
    const QByteArray c = coding.trimmed().toLower();
    return c.isEmpty() || c == "identity";
}

// The stream's temporary file (opened by PartFile, never through a link); the answer's head
// decides where the body goes: appended after `offset` (a 206 of exactly the range asked,
// as stored, whose body is that range) or from zero (200). Bytes already there are never
// overwritten by a body of another range.
class PartFileSink : public Net::Sink
{
public:
    PartFileSink(int fd, QString path, qint64 offset, StreamResume before)
        : m_path(std::move(path))
        , m_offset(offset)
        , m_before(std::move(before))
    {
        if (!m_file.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
            PartFile::closeDescriptor(fd);
    }

    QString open() override
    {
        if (!m_file.isOpen()) {
            const QString why = QStringLiteral("cannot open %1: %2").arg(m_path, m_file.errorString());
            fail(Net::Error::Sink, why);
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
            qint64 last = -1;
            qint64 whole = -1;
            const QByteArray range = headerOf(headers, "Content-Range");
            const QByteArray coding = headerOf(headers, "Content-Encoding");
            const bool readable = parseContentRange(range, &first, &last, &whole);
            const bool sameFile = (m_before.total < 0 || whole < 0 || whole == m_before.total)
                                  && (m_before.etag.isEmpty() || now.etag.isEmpty() || now.etag == m_before.etag);
            const qint64 total = whole >= 0 ? whole : m_before.total;
            bool lengthOk = true;
            if (!length.isEmpty())
                length.trimmed().toLongLong(&lengthOk);
            // Appended only as stored, from where the file ends, with a body of exactly
            // the range, of a file whose end is known.
            const bool fits = readable && first == m_offset && sameFile && total >= 0 && isIdentity(coding) && lengthOk
                              && (length.isEmpty() || length.trimmed().toLongLong() == last - first + 1);
            if (!fits) {
                m_rangeMismatch = true;
                fail(Net::Error::Sink,
                     QStringLiteral("asked for bytes from %1, answered 206 with \"%2\", %3 bytes, coding \"%4\" (ETag %5, was %6)")
                         .arg(m_offset)
                         .arg(QString::fromLatin1(range), length.isEmpty() ? QStringLiteral("no length") : QString::fromLatin1(length),
                              QString::fromLatin1(coding), now.etag, m_before.etag));
                return false;
            }
            if (now.etag.isEmpty())
                now.etag = m_before.etag;
            if (now.lastModified.isEmpty())
                now.lastModified = m_before.lastModified;
            now.total = total;
            m_start = m_offset;
            m_expected = last - first + 1;
        } else {
            // The whole file (the server ignores ranges, or it changed): from zero.
            now.total = length.isEmpty() ? -1 : length.toLongLong();
            m_start = 0;
            m_restarted = m_offset > 0;
        }
        now.partSize = m_start;
        now.partMtimeMs = -1;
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
        if (m_expected >= 0 && m_written + size > m_expected) {
            // More body than the range it claims to be: none of this answer is kept.
            m_rangeMismatch = true;
            fail(Net::Error::Sink, QStringLiteral("206 body longer than its range of %1 bytes").arg(m_expected));
            return false;
        }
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
            if (m_rangeMismatch && m_headSeen && m_file.size() != m_start)
                m_file.resize(m_start);   // the part of a body that overran its range
            else if (ok && m_expected >= 0 && m_written != m_expected) {
                // The body ended inside its range: what came is kept, the file is not whole.
                fail(Net::Error::ShortBody, QStringLiteral("206 body ended after %1 of %2 bytes").arg(m_written).arg(m_expected));
                ok = false;
            }
            m_file.close();
        }
        // Stamped once closed (some file systems set the time then). Written through an open
        // handle, the file can still have gone with its folder, or been put aside for another.
        StreamResume stamp = m_before;
        stamp.partPath = m_path;
        const bool stamped = PartFile::stampClosed(&stamp);
        {
            QMutexLocker lock(&m_mutex);
            m_stamp = stamp;
            m_stamped = stamped;
        }
        if (ok && m_headSeen && (!stamped || stamp.partSize != m_start + m_written))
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
    // The file as the transfer left it (once the exchange has ended).
    void stampInto(StreamResume *state) const
    {
        QMutexLocker lock(&m_mutex);
        if (!m_stamped)
            return;
        state->fileId = m_stamp.fileId;
        state->partSize = m_stamp.partSize;
        state->partMtimeMs = m_stamp.partMtimeMs;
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
    StreamResume m_stamp;
    bool m_stamped = false;
    bool m_headSeen = false;
    std::atomic<qint64> m_start{0};
    qint64 m_expected = -1;   // the body's length of a 206
    qint64 m_written = 0;
    bool m_restarted = false;
    bool m_rangeMismatch = false;
};

// The bytes on disk a request may continue from: none without a way to tell the same file
// from another, nor when there are more than the whole.
qint64 continuable(const StreamResume &state, qint64 size)
{
    if (state.validator().isEmpty() && state.total < 0)
        return 0;
    if (state.total >= 0 && size > state.total)
        return 0;
    return size;
}

// Short answers in a row before the stream gives up (a server that sends a slice of the
// rest each time).
constexpr int kMaxRangeRounds = 256;
} // namespace

namespace DirectDownload {

QCoro::Task<Outcome> run(Job job, Progress progress, StateSink onState, std::shared_ptr<CancelToken> token)
{
    Net::Session session;
    session.setLocalHostsRefused(!job.allowLocalHosts, job.trustedOrigin);
    StreamResume state = job.state;
    bool askedAfresh = false;
    int rounds = 0;
    Outcome last = Outcome::failure(Outcome::Kind::BadSource, QStringLiteral("没有下载地址"), QStringLiteral("no address"));
    for (qsizetype u = 0; u < job.urls.size();) {
        PartFile::Opened part = PartFile::open(&state, job.newPartPath);
        if (onState)
            onState(state);
        if (!part.ok())
            co_return Outcome::failure(Outcome::Kind::DiskNotWritable, QStringLiteral("无法写入文件"), part.error);
        const qint64 offset = continuable(state, part.size);
        if (offset > 0 && state.total >= 0 && offset == state.total) {
            // Every byte is there already (an earlier run ended before its merge).
            PartFile::stamp(part.fd, &state);
            PartFile::closeDescriptor(part.fd);
            if (onState)
                onState(state);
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
        StreamResume before = state;
        if (offset == 0) {
            // Nothing to continue: the validators of an earlier answer say nothing now.
            before.etag.clear();
            before.lastModified.clear();
            before.total = -1;
        }
        auto sink = std::make_shared<PartFileSink>(part.fd, state.partPath, offset, before);
        Net::Progress report = [sink, progress, onState](qint64 received, qint64 total) {
            const qint64 start = sink->start();
            qint64 whole = total >= 0 ? start + total : -1;
            if (sink->headSeen()) {
                StreamResume now = sink->state();
                if (now.total >= 0)
                    whole = now.total;
                // Recorded while written: a later run trusts this many bytes at most.
                now.partSize = start + received;
                if (onState)
                    onState(now);
            }
            if (progress)
                progress(start + received, whole);
        };
        auto fetch = session.fetch(request, sink, token, report);
        const Net::Result result = co_await fetch;
        if (sink->headSeen())
            state = sink->state();
        sink->stampInto(&state);
        if (onState)
            onState(state);
        if (sink->restarted())
            qCInfo(lcEngine).noquote() << "server answered the whole file to a range request (ranges ignored or file changed):"
                               << state.partPath << "starts again from zero";
        if (result.ok()) {
            const qint64 bytes = sink->start() + result.received;
            if (state.total >= 0 && bytes < state.total) {
                // A range that ends before the file does: the next one, from where it ended.
                if (++rounds >= kMaxRangeRounds)
                    co_return Outcome::failure(Outcome::Kind::LengthMismatch, QStringLiteral("服务器每次只发送文件的一小段"),
                                               QStringLiteral("%1 short range answers in a row, %2 of %3 bytes")
                                                   .arg(rounds)
                                                   .arg(bytes)
                                                   .arg(state.total));
                qCDebug(lcEngine).noquote() << "range answer ended at byte" << bytes << "of" << state.total << "- asking for the rest";
                continue;
            }
            if (state.total >= 0 && bytes != state.total) {
                Outcome o = Outcome::failure(Outcome::Kind::LengthMismatch, QStringLiteral("文件长度与服务器声明的不符"),
                                             QStringLiteral("%1 bytes on disk, the file has %2").arg(bytes).arg(state.total));
                o.bytes = bytes;
                co_return o;
            }
            if (progress)
                progress(bytes, bytes);
            co_return Outcome::success(bytes);
        }
        if ((sink->rangeMismatch() || (offset > 0 && result.status == 416)) && !askedAfresh) {
            // Another range than asked, or not as stored: its bytes are not used; the file is
            // asked again whole (the next answer's head cuts it to zero).
            qCInfo(lcEngine).noquote() << "range answer does not fit:" << EngineLog::linksForLog(result.errorText) << "- asking for the whole file again";
            askedAfresh = true;
            state.etag.clear();
            state.lastModified.clear();
            state.total = -1;
            if (onState)
                onState(state);
            continue;
        }
        last = sink->rangeMismatch()
                   ? Outcome::failure(Outcome::Kind::LengthMismatch, QStringLiteral("服务器返回的内容与请求的范围不符"),
                                      result.errorText)
                   : Outcome::fromNet(result);
        last.bytes = continuable(state, std::max<qint64>(0, state.partSize));
        qCDebug(lcEngine).noquote() << "stream failed:" << Logging::linkForLog(job.urls.at(u)) << "-"
                                    << EngineLog::linksForLog(last.detail);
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
