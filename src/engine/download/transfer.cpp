/*
 * Turns a URL into a request with the engine's settings, hands requests to a session with a sink
 * for each body, and maps what comes back to this namespace's Result. The sink decides where the
 * bytes end up: a new file, or memory with a bound. A failed exchange arrives as a value in the
 * Result, so callers must look at `ok`.
 */
#include "download/transfer.h"

#include "net/canceltoken.h"

#include <algorithm>

namespace Transfer {

namespace {
// Only cancellation and stalling get flags taken from the error kind; a deadline, say, shows as
// `ok` false with its text, and its kind is read through `net`.
Result resultOf(const Net::Result &r)
{
    Result res;
    res.ok = r.ok();
    res.cancelled = r.error == Net::Error::Cancelled;
    res.diskFull = r.diskFull;
    res.stalled = r.error == Net::Error::Stalled;
    res.httpStatus = r.status;
    res.received = r.received;
    res.error = r.errorText;
    res.net = r;
    return res;
}
} // namespace

Net::Request makeRequest(const QUrl &url, int idleTimeoutMs)
{
    Net::Request request(url);
    request.redirects = Net::Redirects::Follow;
    // A negative setting counts as 0, which switches the watch off.
    request.stallWindowMs = std::max(0, idleTimeoutMs);
    request.stallMinBytes = kMinBytesPerIdlePeriod;
    // Asked for the identity coding, a server's body stays checkable; one that
    // compresses anyway is stored as sent (like curl or wget without options).
    request.identityCoding = true;
    return request;
}

// `token` is passed on as a copy because it is needed again after the wait. A cancelled transfer
// does not count as a failure here, so it does not cancel the token.
QCoro::Task<Result> downloadToFile(Net::Session *session, Net::Request request, QString path,
                                   std::shared_ptr<CancelToken> token, Progress progress, bool failCancels)
{
    auto sink = std::make_shared<Net::FileSink>(path);
    auto fetch = session->fetch(std::move(request), sink, token, std::move(progress));
    const Net::Result r = co_await fetch;
    Result res = resultOf(r);
    // Heard as soon as this transfer ends, whoever awaits it later.
    if (!res.ok && failCancels && !res.cancelled && token)
        token->cancel();
    co_return res;
}

QCoro::Task<QList<Result>> downloadFilesInOrder(Net::Session *session, QList<Net::Request> requests, QStringList paths,
                                                std::shared_ptr<CancelToken> token, Progress progress)
{
    QList<std::shared_ptr<Net::Sink>> sinks;
    for (const QString &path : std::as_const(paths))
        sinks.append(std::make_shared<Net::FileSink>(path));
    // Not a coroutine itself: the sinks are made during the call, and the other overload's task is
    // returned.
    return downloadFilesInOrder(session, std::move(requests), std::move(sinks), std::move(token), std::move(progress));
}

QCoro::Task<QList<Result>> downloadFilesInOrder(Net::Session *session, QList<Net::Request> requests,
                                                QList<std::shared_ptr<Net::Sink>> sinks,
                                                std::shared_ptr<CancelToken> token, Progress progress)
{
    auto fetch = session->fetchInOrder(std::move(requests), std::move(sinks), std::move(token), std::move(progress));
    const QList<Net::Result> results = co_await fetch;
    QList<Result> out;
    for (const Net::Result &r : results)
        out.append(resultOf(r));
    co_return out;
}

QCoro::Task<BytesResult> fetchBytes(Net::Session *session, Net::Request request, std::shared_ptr<CancelToken> token,
                                    qint64 maxBytes)
{
    // Held here as well as by the fetch, so the body can be taken out afterwards; the returned
    // body stays empty unless the transfer succeeded.
    auto sink = std::make_shared<Net::MemorySink>(maxBytes);
    auto fetch = session->fetch(std::move(request), sink, std::move(token));
    const Net::Result r = co_await fetch;
    BytesResult out;
    out.result = resultOf(r);
    if (out.result.ok)
        out.body = sink->takeBody();
    co_return out;
}

} // namespace Transfer
