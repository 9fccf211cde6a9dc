#include "download/transfer.h"

#include "download/canceltoken.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <algorithm>

namespace Transfer {

namespace {
// Size of one read from the reply and of the reply's own buffer. The buffer bound keeps
// memory flat when the disk is slower than the network (Qt then stops reading the socket).
constexpr qint64 kChunk = 1 << 20;
constexpr qint64 kReplyBuffer = 8 << 20;
// Largest single write(). The kernel sizes page-cache folios by the write's length; on
// this VM, writes above 32 KiB (high-order folios) made 1 GiB take 0.2-1.7 s instead of a
// steady 0.25 s (dd, docs/benchmarks.md).
constexpr qint64 kWriteSlice = 32 << 10;

// Carries the idle period from makeRequest to the transfer.
constexpr auto kIdleAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 71);
int g_idleTimeoutMs = 60000;

// A short write is not an error yet: Qt returns the part that fit without setting one,
// and only the next write says why (a full disk, for instance).
bool writeAll(QFile &file, const char *data, qint64 size)
{
    for (qint64 at = 0; at < size;) {
        const qint64 n = file.write(data + at, std::min(kWriteSlice, size - at));
        if (n <= 0)
            return false;
        at += n;
    }
    return true;
}

bool isSuccess(int status)
{
    return status >= 200 && status < 300;
}

// What the reply's signal handlers share with the awaiting coroutine.
struct ReplyState
{
    bool statusChecked = false;
    bool statusOk = false;
    int status = 0;
    // A 206 is only an answer to a request that asked for a range.
    bool rangeAsked = false;
    bool cancelled = false;
    bool stalled = false;
    bool sinkFailed = false;
    bool diskFull = false;
    QString sinkError;
    qint64 written = 0;
    qint64 bodyBytes = 0;   // body bytes received, error pages included
};

void checkStatus(QNetworkReply *reply, ReplyState &st)
{
    if (st.statusChecked)
        return;
    const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!code.isValid())
        return;   // no response head yet
    st.statusChecked = true;
    st.status = code.toInt();
    st.statusOk = isSuccess(st.status) && (st.status != 206 || st.rangeAsked);
}

void sinkFailure(ReplyState &st, const QFileDevice &file, const QString &what)
{
    st.sinkFailed = true;
    // Qt reports ENOSPC (and quota) as a resource error.
    st.diskFull = file.error() == QFileDevice::ResourceError;
    st.sinkError = QStringLiteral("cannot write %1: %2%3")
                       .arg(what, file.errorString(), st.diskFull ? QStringLiteral(" (disk full)") : QString());
}

QString failureText(QNetworkReply *reply, const ReplyState &st, int idleMs)
{
    if (st.sinkFailed)
        return st.sinkError;
    if (st.stalled)
        return QStringLiteral("stalled: less than %1 bytes in %2 ms").arg(kMinBytesPerIdlePeriod).arg(idleMs);
    if (st.statusChecked && !st.statusOk)
        return QStringLiteral("HTTP status %1").arg(st.status);
    if (reply->error() != QNetworkReply::NoError)
        return reply->errorString();
    return {};
}

// Waits for `latch` without putting a temporary into the co_await expression.
QCoro::Task<> waitFor(Latch *latch)
{
    if (latch->isFired())
        co_return;
    auto signal = qCoro(latch, &Latch::fired);
    co_await signal;
}

// Wires a reply to the latch, the token and the idle watch; returns the connection
// context, whose death cuts every connection made here and stops the watch.
std::unique_ptr<QObject> wire(QNetworkReply *reply, Latch *latch, ReplyState &st, CancelToken *token, int idleMs)
{
    auto ctx = std::make_unique<QObject>();
    QObject::connect(reply, &QNetworkReply::finished, ctx.get(), [latch]() { latch->fire(); });
    if (token) {
        QObject::connect(token, &CancelToken::cancelled, ctx.get(), [reply, &st]() {
            st.cancelled = true;
            reply->abort();
        });
    }
    QObject::connect(reply, &QNetworkReply::downloadProgress, ctx.get(),
                     [&st](qint64 received, qint64) { st.bodyBytes = std::max(st.bodyBytes, received); });
    if (idleMs > 0) {
        // Counted per period, not per byte: a server dripping a byte now and then, or a
        // response head without end, must not hold the task for ever.
        auto *watch = new QTimer(ctx.get());
        auto mark = std::make_shared<qint64>(0);
        QObject::connect(watch, &QTimer::timeout, ctx.get(), [reply, &st, mark]() {
            if (reply->isFinished())
                return;
            // Progress reports are thinned out by Qt; what was read counts as well.
            const qint64 now = std::max(st.bodyBytes, st.written);
            if (now - *mark < kMinBytesPerIdlePeriod) {
                st.stalled = true;
                reply->abort();
                return;
            }
            *mark = now;
        });
        watch->start(idleMs);
    }
    return ctx;
}

int idleOf(const QNetworkRequest &request)
{
    const QVariant v = request.attribute(kIdleAttribute);
    return v.isValid() ? v.toInt() : 0;
}

} // namespace

void DeleteLater::operator()(QObject *o) const
{
    if (o)
        o->deleteLater();
}

void setIdleTimeoutMs(int ms)
{
    g_idleTimeoutMs = std::max(0, ms);
}

int idleTimeoutMs()
{
    return g_idleTimeoutMs;
}

QNetworkRequest makeRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Qt's own transfer time-out restarts with every byte; the idle watch does not.
    request.setTransferTimeout(0);
    request.setAttribute(kIdleAttribute, g_idleTimeoutMs);
    // Qt would decode gzip itself and drop Content-Length, so a compressed body cut short
    // looked whole. Asked for the identity coding, a server's body stays checkable; one
    // that compresses anyway is stored as sent (like curl or wget without options).
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

void applyHeaders(QNetworkRequest &request, const QVariantMap &headers)
{
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        const QByteArray name = it.key().toUtf8();
        const QByteArray value = it.value().toString().toUtf8();
        // A line break would start a new header line: refuse such pairs.
        if (name.isEmpty() || name.contains('\r') || name.contains('\n') || name.contains(':')
            || value.contains('\r') || value.contains('\n'))
            continue;
        request.setRawHeader(name, value);
    }
}

QCoro::Task<Result> downloadToFile(QNetworkAccessManager *nam, QNetworkRequest request, QString path,
                                   std::shared_ptr<CancelToken> token, Progress progress, bool failCancels)
{
    Result res;
    if (token && token->isCancelled()) {
        res.cancelled = true;
        res.error = QStringLiteral("cancelled");
        co_return res;
    }

    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        res.error = QStringLiteral("cannot create %1: %2").arg(path, file.errorString());
        if (failCancels && token)
            token->cancel();
        co_return res;
    }

    std::unique_ptr<QNetworkReply, DeleteLater> reply(nam->get(request));
    reply->setReadBufferSize(kReplyBuffer);
    Latch latch;
    ReplyState st;
    st.rangeAsked = request.hasRawHeader("Range");
    const int idleMs = idleOf(request);
    QByteArray chunk(kChunk, Qt::Uninitialized);
    QNetworkReply *r = reply.get();

    const auto drain = [r, &st, &file, &chunk]() {
        checkStatus(r, st);
        if (!st.statusChecked || st.sinkFailed)
            return;
        if (!st.statusOk) {
            // An error page is never written under the target name; read and dropped.
            r->skip(r->bytesAvailable());
            return;
        }
        while (r->bytesAvailable() > 0) {
            const qint64 n = r->read(chunk.data(), chunk.size());
            if (n <= 0)
                break;
            if (!writeAll(file, chunk.constData(), n)) {
                sinkFailure(st, file, file.fileName());
                r->abort();
                return;
            }
            st.written += n;
        }
    };

    auto ctx = wire(r, &latch, st, token.get(), idleMs);
    QObject::connect(r, &QNetworkReply::readyRead, ctx.get(), drain);
    QObject::connect(r, &QNetworkReply::downloadProgress, ctx.get(),
                     [r, &st, &progress](qint64 received, qint64 total) {
                         checkStatus(r, st);
                         if (st.statusOk && progress)
                             progress(received, total);
                     });

    auto finished = waitFor(&latch);
    co_await finished;

    if (!st.cancelled && !st.sinkFailed && r->error() == QNetworkReply::NoError)
        drain();
    checkStatus(r, st);
    ctx.reset();

    res.httpStatus = st.status;
    res.received = st.written;
    res.cancelled = st.cancelled || (token && token->isCancelled());
    if (res.cancelled) {
        res.error = QStringLiteral("cancelled");
    } else {
        res.error = failureText(r, st, idleMs);
        if (res.error.isEmpty() && !st.statusChecked)
            res.error = QStringLiteral("no HTTP response");
        // The body is stored as sent (identity coding asked), so the announced length is
        // the file's length whatever the Content-Encoding says.
        if (res.error.isEmpty()) {
            const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() != st.written)
                res.error = QStringLiteral("body ended after %1 of %2 bytes").arg(st.written).arg(length.toLongLong());
        }
    }
    res.ok = res.error.isEmpty();
    if (res.ok && !file.flush()) {
        sinkFailure(st, file, path);
        res.ok = false;
        res.error = st.sinkError;
    }
    file.close();
    // Written through an open handle, the file can still have gone with its folder.
    if (res.ok && (!QFileInfo::exists(path) || QFileInfo(path).size() != st.written)) {
        res.ok = false;
        res.error = QStringLiteral("%1 is gone or changed under the transfer").arg(path);
    }
    res.diskFull = st.diskFull;
    res.stalled = st.stalled;
    if (!res.ok) {
        QFile::remove(path);
        if (failCancels && !res.cancelled && token)
            token->cancel();
    }
    co_return res;
}

QCoro::Task<BytesResult> fetchBytes(QNetworkAccessManager *nam, QNetworkRequest request,
                                    std::shared_ptr<CancelToken> token, qint64 maxBytes)
{
    BytesResult out;
    if (token && token->isCancelled()) {
        out.result.cancelled = true;
        out.result.error = QStringLiteral("cancelled");
        co_return out;
    }
    std::unique_ptr<QNetworkReply, DeleteLater> reply(nam->get(request));
    QNetworkReply *r = reply.get();
    Latch latch;
    ReplyState st;
    st.rangeAsked = request.hasRawHeader("Range");
    const int idleMs = idleOf(request);
    QByteArray &body = out.body;

    const auto drain = [r, &st, &body, maxBytes]() {
        checkStatus(r, st);
        if (!st.statusChecked || st.sinkFailed)
            return;
        if (!st.statusOk) {
            r->skip(r->bytesAvailable());
            return;
        }
        const QByteArray data = r->readAll();
        if (body.size() + data.size() > maxBytes) {
            st.sinkFailed = true;
            st.sinkError = QStringLiteral("reply larger than %1 bytes").arg(maxBytes);
            r->abort();
            return;
        }
        body += data;
        st.written = body.size();
    };
    auto ctx = wire(r, &latch, st, token.get(), idleMs);
    QObject::connect(r, &QNetworkReply::readyRead, ctx.get(), drain);

    auto finished = waitFor(&latch);
    co_await finished;

    if (!st.cancelled && !st.sinkFailed && r->error() == QNetworkReply::NoError)
        drain();
    checkStatus(r, st);
    ctx.reset();

    Result &res = out.result;
    res.httpStatus = st.status;
    res.received = body.size();
    res.cancelled = st.cancelled || (token && token->isCancelled());
    if (res.cancelled)
        res.error = QStringLiteral("cancelled");
    else {
        res.error = failureText(r, st, idleMs);
        if (res.error.isEmpty() && !st.statusChecked)
            res.error = QStringLiteral("no HTTP response");
        if (res.error.isEmpty()) {
            const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() != body.size())
                res.error = QStringLiteral("body ended after %1 of %2 bytes").arg(body.size()).arg(length.toLongLong());
        }
    }
    res.stalled = st.stalled;
    res.ok = res.error.isEmpty();
    if (!res.ok)
        body.clear();
    co_return out;
}

} // namespace Transfer
