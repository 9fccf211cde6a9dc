#pragma once

#include "net/http.h"

#include <QCoroTask>
#include <memory>

class CancelToken;

namespace Net {

class SessionCore;

// A connection pool (one QNetworkAccessManager) and the thread its exchanges run on.
// On a worker thread (the default) reading replies and writing sinks never touch the
// requesting thread: it hears progress a few times a second and the result once.
// Connections are reused between the fetches of one session (HLS segments).
class Session
{
public:
    enum class Where { Worker, CallerThread };

    explicit Session(Where where = Where::Worker);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // One exchange: the body goes into `sink` (opened on the transfer's thread before
    // the request goes out). Cancelling `token` aborts it at once. The result arrives on
    // the calling thread, from its event loop.
    QCoro::Task<Result> fetch(Request request, std::shared_ptr<Sink> sink, std::shared_ptr<CancelToken> token = {},
                              Progress progress = {});

    // Several exchanges one after another on the session's thread, without a round trip
    // to the calling thread between them (HLS segments). Stops at the first failure: the
    // results are those of the exchanges made, the last one the failure. Progress counts
    // the bytes of all of them (total -1).
    QCoro::Task<QList<Result>> fetchInOrder(QList<Request> requests, QList<std::shared_ptr<Sink>> sinks,
                                            std::shared_ptr<CancelToken> token = {}, Progress progress = {});

    // How many worker threads carry the sessions of this process.
    static int workerCount();

    // Every request of this session then refuses hosts of this machine and the local
    // network (Request::localHostsRefused), but for `trustedOrigin` (Request::trustedOrigin).
    void setLocalHostsRefused(bool refused, QUrl trustedOrigin = {})
    {
        m_localHostsRefused = refused;
        m_trustedOrigin = std::move(trustedOrigin);
    }

private:
    SessionCore *m_core = nullptr;
    bool m_localHostsRefused = false;
    QUrl m_trustedOrigin;
};

} // namespace Net
