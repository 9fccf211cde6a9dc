#pragma once

// The program's one HTTP toolkit: a typed request, a typed result, and the sinks a body
// goes into. Nothing here knows the engine, the service or a site.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QNetworkCookie>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <utility>

namespace Net {

enum class Method { Get, Post };

enum class Redirects {
    Follow,       // any redirect that is not from https to http
    SameOrigin,   // only within the same scheme, host and port
    Manual,       // none: a 3xx is the answer
};

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

// Headers that prove who the user is (Cookie, Authorization, Proxy-Authorization): never
// sent to an origin other than the one they were given for.
bool isCredentialHeader(QByteArrayView name);
// Same scheme, host and port (the scheme's default port when none is written).
bool sameOrigin(const QUrl &a, const QUrl &b);

struct Request
{
    QUrl url;
    Method method = Method::Get;
    HeaderList headers;
    QByteArray body;   // POST only
    QList<QNetworkCookie> cookies;
    Redirects redirects = Redirects::Follow;
    // No connection (request not on the wire) within this time; 0: no limit.
    int connectTimeoutMs = 0;
    // No byte for this long once the request is on the wire; restarts with every
    // arrival; 0: no limit.
    int receiveTimeoutMs = 0;
    // Less than stallMinBytes of body within one window ends the exchange. Counted per
    // window, not per byte: a server dripping a byte now and then, or a response head
    // without end, cannot hold a transfer for ever. 0: off.
    int stallWindowMs = 0;
    qint64 stallMinBytes = 1024;
    // The whole exchange, head to last byte; 0: no limit.
    int deadlineMs = 0;
    // Asks for the body as stored (Accept-Encoding: identity) and checks its length
    // against the announced one. Qt would otherwise decode gzip and drop the length.
    bool identityCoding = false;
    // Refuses hosts of this machine or the local network (isLocalAddress), for the URL
    // and every redirect target: an address literal as written, a name by what it
    // resolves to just before the request (the connection resolves it again: a name
    // that changes its answer in between is not caught). Only http and https are ever
    // requested, whatever this says.
    bool localHostsRefused = false;
    // With localHostsRefused, the one origin (scheme, host and port) let through all the
    // same: the configured service's, which serves its own files from wherever it runs.
    // Every other origin, a redirect target of this one too, is judged as usual.
    QUrl trustedOrigin;

    Request() = default;
    explicit Request(QUrl u, Method m = Method::Get)
        : url(std::move(u))
        , method(m)
    {
    }

    // Sets (replaces) a header. A name or value with a line break or an empty or
    // colon-carrying name would start a new header line: refused, returns false.
    bool setHeader(const QByteArray &name, const QByteArray &value);
    bool hasHeader(QByteArrayView name) const;
    QByteArray header(QByteArrayView name) const;
};

enum class Error {
    None,
    Cancelled,
    ConnectTimeout,
    ReceiveTimeout,
    Stalled,
    Deadline,
    TooLarge,     // the sink's bound (announced or received)
    Sink,         // the sink could not take the body (file not created, not written)
    Network,      // the connection's own failure (refused, reset, TLS, ...)
    NoResponse,   // ended without a response head
    Status,       // a status outside 200..299, or a 206 to a request without Range
    ShortBody,    // less body than announced
    NotWeb,       // not an http or https URL (file:, data:, ...): nothing was opened
    LocalHost,    // a host of this machine or the local network, refused by the request
};

// Loopback (127.0.0.0/8, ::1), unspecified (0.0.0.0, ::), private (10/8, 172.16/12,
// 192.168/16, fc00::/7), shared (100.64/10), link-local (169.254/16, fe80::/10),
// site-local (fec0::/10), multicast (224/4, ff00::/8), reserved (240/4, broadcast), the
// IPv4-compatible ::/96, and an IPv4 address mapped (::ffff:0:0/96) or translated
// (64:ff9b::/96) into IPv6 when that address is one of these; 64:ff9b:1::/48.
bool isLocalAddress(const QHostAddress &address);
// True for an http or https URL with a host.
bool isWebUrl(const QUrl &url);
// `url` has exactly the origin of `origin`, a web URL (an empty one: false).
bool isTrustedOrigin(const QUrl &url, const QUrl &origin);
// The host written as an address literal, and it is local (a name: false, not looked up).
bool hasLocalHostLiteral(const QUrl &url);

struct Result
{
    Error error = Error::None;
    QString errorText;
    int status = 0;          // 0: no response head
    HeaderList headers;      // the final response's, as sent
    QList<QByteArray> setCookies;   // every Set-Cookie value, in order
    QUrl finalUrl;           // after redirects
    qint64 received = 0;     // body bytes the sink took
    bool diskFull = false;
    int networkError = 0;    // QNetworkReply::NetworkError

    bool ok() const { return error == Error::None; }
    QByteArray header(QByteArrayView name) const;
};

// Called on the requesting thread, a few times a second at most, with the bytes of a
// successful status so far and the announced total (-1 unknown).
using Progress = std::function<void(qint64 received, qint64 total)>;

// Where a body goes. Used on the transfer's thread only, between open() and finish().
class Sink
{
public:
    virtual ~Sink() = default;
    // Empty on success, else why.
    virtual QString open() = 0;
    // The final answer's status (a success) and headers, before any byte of its body:
    // false refuses the body (then failure() says why).
    virtual bool head(int status, const HeaderList &headers)
    {
        Q_UNUSED(status);
        Q_UNUSED(headers);
        return true;
    }
    // The announced length before any byte: false refuses the body (TooLarge).
    virtual bool accepts(qint64 announced) { Q_UNUSED(announced); return true; }
    // False when the bytes cannot be taken; then failure() says why.
    virtual bool write(const char *data, qint64 size) = 0;
    // The exchange ended (`ok`: so far a success). Returns the sink's own failure, empty
    // when none; on failure the sink undoes what it made.
    virtual QString finish(bool ok) = 0;

    Error failureKind() const { return m_kind; }
    QString failure() const { return m_failure; }
    bool diskFull() const { return m_diskFull; }

protected:
    void fail(Error kind, QString text, bool diskFull = false)
    {
        m_kind = kind;
        m_failure = std::move(text);
        m_diskFull = diskFull;
    }

private:
    Error m_kind = Error::None;
    QString m_failure;
    bool m_diskFull = false;
};

// Streams the body into a new file (an existing file is never overwritten); removed
// again on any failure. At the end the file must still be there with every byte.
class FileSink : public Sink
{
public:
    explicit FileSink(QString path);
    ~FileSink() override;
    QString open() override;
    bool write(const char *data, qint64 size) override;
    QString finish(bool ok) override;
    QString path() const { return m_path; }
    qint64 written() const { return m_written; }

private:
    struct File;
    QString m_path;
    std::unique_ptr<File> m_file;
    qint64 m_written = 0;
};

// Keeps the body in memory up to `maxBytes`; past that the exchange fails as TooLarge.
class MemorySink : public Sink
{
public:
    explicit MemorySink(qint64 maxBytes)
        : m_max(maxBytes)
    {
    }
    QString open() override { return {}; }
    bool accepts(qint64 announced) override;
    bool write(const char *data, qint64 size) override;
    QString finish(bool ok) override;
    const QByteArray &body() const { return m_body; }
    QByteArray takeBody() { return std::exchange(m_body, {}); }

private:
    qint64 m_max;
    QByteArray m_body;
};

// Drops the body (the head is what counts).
class NullSink : public Sink
{
public:
    QString open() override { return {}; }
    bool write(const char *, qint64) override { return true; }
    QString finish(bool) override { return {}; }
};

} // namespace Net
