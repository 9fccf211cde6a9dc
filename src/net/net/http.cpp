#include "net/http.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace Net {

namespace {
// Largest single write(). The kernel sizes page-cache folios by the write's length; on
// this VM, writes above 32 KiB (high-order folios) made 1 GiB take 0.2-1.7 s instead of a
// steady 0.25 s (dd, docs/benchmarks.md).
constexpr qint64 kWriteSlice = 32 << 10;

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}
} // namespace

bool isCredentialHeader(QByteArrayView name)
{
    return name.compare("Cookie", Qt::CaseInsensitive) == 0 || name.compare("Authorization", Qt::CaseInsensitive) == 0
           || name.compare("Proxy-Authorization", Qt::CaseInsensitive) == 0;
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
           && a.port(a.scheme() == QLatin1String("https") ? 443 : 80) == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

bool Request::setHeader(const QByteArray &name, const QByteArray &value)
{
    if (name.isEmpty() || name.contains('\r') || name.contains('\n') || name.contains(':') || value.contains('\r')
        || value.contains('\n'))
        return false;
    for (auto &h : headers) {
        if (sameName(h.first, name)) {
            h.second = value;
            return true;
        }
    }
    headers.append({name, value});
    return true;
}

bool Request::hasHeader(QByteArrayView name) const
{
    return std::any_of(headers.cbegin(), headers.cend(), [name](const auto &h) { return sameName(h.first, name); });
}

QByteArray Request::header(QByteArrayView name) const
{
    for (const auto &h : headers)
        if (sameName(h.first, name))
            return h.second;
    return {};
}

QByteArray Result::header(QByteArrayView name) const
{
    for (const auto &h : headers)
        if (sameName(h.first, name))
            return h.second;
    return {};
}

struct FileSink::File
{
    QFile file;
};

FileSink::FileSink(QString path)
    : m_path(std::move(path))
{
}

FileSink::~FileSink() = default;

QString FileSink::open()
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    m_file = std::make_unique<File>();
    m_file->file.setFileName(m_path);
    if (!m_file->file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        const QString why = QStringLiteral("cannot create %1: %2").arg(m_path, m_file->file.errorString());
        m_file.reset();
        fail(Error::Sink, why);
        return why;
    }
    return {};
}

bool FileSink::write(const char *data, qint64 size)
{
    // A short write is not an error yet: Qt returns the part that fit without setting
    // one, and only the next write says why (a full disk, for instance).
    for (qint64 at = 0; at < size;) {
        const qint64 n = m_file->file.write(data + at, std::min(kWriteSlice, size - at));
        if (n <= 0) {
            // Qt reports ENOSPC (and quota) as a resource error.
            const bool full = m_file->file.error() == QFileDevice::ResourceError;
            fail(Error::Sink,
                 QStringLiteral("cannot write %1: %2%3")
                     .arg(m_path, m_file->file.errorString(), full ? QStringLiteral(" (disk full)") : QString()),
                 full);
            return false;
        }
        at += n;
        m_written += n;
    }
    return true;
}

QString FileSink::finish(bool ok)
{
    if (!m_file)
        return failure();
    if (ok && !m_file->file.flush()) {
        const bool full = m_file->file.error() == QFileDevice::ResourceError;
        fail(Error::Sink,
             QStringLiteral("cannot write %1: %2%3")
                 .arg(m_path, m_file->file.errorString(), full ? QStringLiteral(" (disk full)") : QString()),
             full);
        ok = false;
    }
    m_file->file.close();
    m_file.reset();
    // Written through an open handle, the file can still have gone with its folder.
    if (ok && (!QFileInfo::exists(m_path) || QFileInfo(m_path).size() != m_written)) {
        fail(Error::Sink, QStringLiteral("%1 is gone or changed under the transfer").arg(m_path));
        ok = false;
    }
    if (!ok)
        QFile::remove(m_path);
    return failure();
}

bool MemorySink::accepts(qint64 announced)
{
    if (announced <= m_max)
        return true;
    fail(Error::TooLarge, QStringLiteral("reply larger than %1 bytes (%2 announced)").arg(m_max).arg(announced));
    return false;
}

bool MemorySink::write(const char *data, qint64 size)
{
    if (m_body.size() + size > m_max) {
        fail(Error::TooLarge, QStringLiteral("reply larger than %1 bytes").arg(m_max));
        return false;
    }
    m_body.append(data, size);
    return true;
}

QString MemorySink::finish(bool ok)
{
    if (!ok)
        m_body.clear();
    return failure();
}

bool isLocalAddress(const QHostAddress &address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped || address.protocol() == QAbstractSocket::IPv4Protocol) {
        const QHostAddress a(v4);
        static const std::pair<QHostAddress, int> ranges[] = {
            QHostAddress::parseSubnet(QStringLiteral("127.0.0.0/8")),
            QHostAddress::parseSubnet(QStringLiteral("10.0.0.0/8")),
            QHostAddress::parseSubnet(QStringLiteral("172.16.0.0/12")),
            QHostAddress::parseSubnet(QStringLiteral("192.168.0.0/16")),
            QHostAddress::parseSubnet(QStringLiteral("169.254.0.0/16")),
            QHostAddress::parseSubnet(QStringLiteral("0.0.0.0/8")),
        };
        for (const auto &range : ranges)
            if (a.isInSubnet(range))
                return true;
        return false;
    }
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return true;   // neither: nothing to judge by, so not let through
    static const std::pair<QHostAddress, int> ranges6[] = {
        QHostAddress::parseSubnet(QStringLiteral("::1/128")),
        QHostAddress::parseSubnet(QStringLiteral("::/128")),
        QHostAddress::parseSubnet(QStringLiteral("fc00::/7")),
        QHostAddress::parseSubnet(QStringLiteral("fe80::/10")),
    };
    for (const auto &range : ranges6)
        if (address.isInSubnet(range))
            return true;
    return false;
}

bool isWebUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

bool hasLocalHostLiteral(const QUrl &url)
{
    QString host = url.host();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    while (host.endsWith(QLatin1Char('.')))   // the root's dot: the same host
        host.chop(1);
    // "localhost" and its subdomains are this machine by definition, whatever a resolver says.
    const QString lower = host.toLower();
    if (lower == QLatin1String("localhost") || lower.endsWith(QLatin1String(".localhost")))
        return true;
    QHostAddress address;
    if (!address.setAddress(host))
        return false;   // a name
    return isLocalAddress(address);
}

} // namespace Net
