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

namespace {
// IPv4 ranges that never name a public host: this machine, the local network, the
// carrier's shared space (also used by mesh VPNs), multicast and the reserved block.
bool isLocalV4(quint32 a)
{
    static constexpr std::pair<quint32, int> ranges[] = {
        {0x00000000u, 8},    // 0.0.0.0/8
        {0x0A000000u, 8},    // 10.0.0.0/8
        {0x64400000u, 10},   // 100.64.0.0/10
        {0x7F000000u, 8},    // 127.0.0.0/8
        {0xA9FE0000u, 16},   // 169.254.0.0/16
        {0xAC100000u, 12},   // 172.16.0.0/12
        {0xC0A80000u, 16},   // 192.168.0.0/16
        {0xE0000000u, 4},    // 224.0.0.0/4, multicast
        {0xF0000000u, 4},    // 240.0.0.0/4 with 255.255.255.255
    };
    for (const auto &[net, bits] : ranges)
        if ((a >> (32 - bits)) == (net >> (32 - bits)))
            return true;
    return false;
}

quint32 lowV4(const Q_IPV6ADDR &b)
{
    return (quint32(b[12]) << 24) | (quint32(b[13]) << 16) | (quint32(b[14]) << 8) | quint32(b[15]);
}
} // namespace

bool isLocalAddress(const QHostAddress &address)
{
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return isLocalV4(address.toIPv4Address());
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return true;   // neither: nothing to judge by, so not let through
    const Q_IPV6ADDR b = address.toIPv6Address();
    const auto zeros = [&b](int from, int to) { return std::all_of(b.c + from, b.c + to, [](quint8 x) { return x == 0; }); };
    // ::ffff:a.b.c.d (mapped) and 64:ff9b::a.b.c.d (NAT64) reach the IPv4 address they carry.
    if (zeros(0, 10) && b[10] == 0xff && b[11] == 0xff)
        return isLocalV4(lowV4(b));
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && zeros(4, 12))
        return isLocalV4(lowV4(b));
    // ::/96: unspecified, loopback and the deprecated IPv4-compatible form; none is a web host.
    if (zeros(0, 12))
        return true;
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && b[4] == 0x00 && b[5] == 0x01)
        return true;   // 64:ff9b:1::/48, NAT64 for one network only
    if ((b[0] & 0xfe) == 0xfc)
        return true;   // fc00::/7, unique local
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80)
        return true;   // fe80::/10, link-local
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0)
        return true;   // fec0::/10, site-local
    if (b[0] == 0xff)
        return true;   // multicast
    return false;
}

bool isWebUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

bool isTrustedOrigin(const QUrl &url, const QUrl &origin)
{
    return isWebUrl(origin) && isWebUrl(url) && sameOrigin(url, origin);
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
