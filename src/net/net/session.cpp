#include "net/session.h"

#include "net/canceltoken.h"
#include "net/netlog.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QElapsedTimer>
#include <QHostInfo>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <vector>

namespace Net {

namespace {
// One read from the reply. The reply's own buffer is bounded too: when the sink is
// slower than the network, Qt stops reading the socket instead of growing memory.
constexpr qint64 kChunk = 256 << 10;
constexpr qint64 kReplyBuffer = 1 << 20;
// Progress reaches the requesting thread this often at most.
constexpr int kReportMs = 250;

// The worker threads every worker session runs on, made on first use and stopped when
// the application object goes.
class Workers
{
public:
    static Workers &get()
    {
        static Workers *w = new Workers;
        return *w;
    }

    QThread *pick()
    {
        QMutexLocker lock(&m_mutex);
        if (m_threads.empty()) {
            const int n = std::clamp(QThread::idealThreadCount(), 2, 4);
            for (int i = 0; i < n; ++i) {
                auto *t = new QThread;
                t->setObjectName(QStringLiteral("velk-net-%1").arg(i));
                t->start();
                m_threads.push_back(t);
            }
            qAddPostRoutine(&Workers::stop);
        }
        return m_threads.at(m_next++ % m_threads.size());
    }

    int count()
    {
        QMutexLocker lock(&m_mutex);
        return int(m_threads.size());
    }

private:
    static void stop()
    {
        Workers &w = get();
        QMutexLocker lock(&w.m_mutex);
        for (QThread *t : w.m_threads) {
            t->quit();
            t->wait(3000);
        }
        // A thread that did not end in time is left to the process's end.
        for (QThread *t : w.m_threads)
            if (t->isFinished())
                delete t;
        w.m_threads.clear();
    }

    QMutex m_mutex;
    std::vector<QThread *> m_threads;
    size_t m_next = 0;
};

bool carriesCredentials(const Request &r)
{
    if (!r.cookies.isEmpty())
        return true;
    return std::any_of(r.headers.cbegin(), r.headers.cend(), [](const auto &h) { return isCredentialHeader(h.first); });
}

QString timeoutText(Error kind, const Request &r)
{
    switch (kind) {
    case Error::ConnectTimeout:
        return QStringLiteral("no connection within %1 ms").arg(r.connectTimeoutMs);
    case Error::ReceiveTimeout:
        return QStringLiteral("nothing received for %1 ms").arg(r.receiveTimeoutMs);
    case Error::Stalled:
        return QStringLiteral("stalled: less than %1 bytes in %2 ms").arg(r.stallMinBytes).arg(r.stallWindowMs);
    case Error::Deadline:
        return QStringLiteral("not done within %1 ms").arg(r.deadlineMs);
    default:
        break;
    }
    return {};
}

// One request and its reply, on the session's thread: reads the body into the sink as
// it arrives, watches the clocks and the token, and hands back one Result.
class Exchange : public QObject
{
public:
    using Report = std::function<void(qint64, qint64)>;
    using Done = std::function<void(Result)>;

    Exchange(Request request, std::shared_ptr<Sink> sink, std::shared_ptr<CancelToken> token, Report report, Done done,
             QObject *parent)
        : QObject(parent)
        , m_request(std::move(request))
        , m_sink(std::move(sink))
        , m_token(std::move(token))
        , m_report(std::move(report))
        , m_done(std::move(done))
    {
    }

    ~Exchange() override
    {
        // The session went first: the caller still hears an end.
        if (m_done) {
            m_cancelled = true;
            if (m_reply)
                m_reply->abort();
            complete();
        }
    }

    void start(QNetworkAccessManager *nam)
    {
        if (m_token && m_token->isCancelled()) {
            m_cancelled = true;
            complete();
            return;
        }
        // Qt would open a file: URL itself (a FIFO blocks this thread) or answer a data:
        // one: only the web is asked, and nothing, not even the sink, is opened otherwise.
        if (!isWebUrl(m_request.url)) {
            m_refused = Error::NotWeb;
            complete();
            return;
        }
        if (m_request.localHostsRefused && !isTrustedOrigin(m_request.url, m_request.trustedOrigin)
            && hasLocalHostLiteral(m_request.url)) {
            m_refused = Error::LocalHost;
            complete();
            return;
        }
        if (!m_sink->open().isEmpty()) {
            m_sinkFailed = true;
            complete();
            return;
        }
        m_nam = nam;
        m_rangeAsked = m_request.hasHeader("Range");
        // Qt carries every header of the first request along a redirect. With credentials
        // on board each hop is looked at first (onRedirected): another origin is asked
        // afresh without them, as browsers and curl do.
        m_guardCredentials = m_request.redirects == Redirects::Follow && carriesCredentials(m_request);
        if (m_token) {
            // Queued from the token's thread when it is another one.
            connect(m_token.get(), &CancelToken::cancelled, this, [this]() {
                m_cancelled = true;
                if (m_reply && !m_reply->isFinished())
                    m_reply->abort();
                else if (!m_reply)
                    complete();   // still looking the name up
            });
        }
        vet(m_request.url, [this]() { send(); });
    }

private:
    // Goes on with `next` once `url`'s host is known not to be local (when the request
    // asks for that); a name is resolved first, without blocking this thread.
    void vet(const QUrl &url, std::function<void()> next)
    {
        if (!m_request.localHostsRefused || isTrustedOrigin(url, m_request.trustedOrigin)) {
            next();
            return;
        }
        if (hasLocalHostLiteral(url)) {
            refuse(Error::LocalHost);
            return;
        }
        QHostAddress literal;
        if (literal.setAddress(url.host())) {
            next();
            return;
        }
        QHostInfo::lookupHost(url.host(), this, [this, next = std::move(next)](const QHostInfo &info) {
            if (!m_done || m_cancelled)
                return;
            const QList<QHostAddress> addresses = info.addresses();
            if (std::any_of(addresses.cbegin(), addresses.cend(), [](const QHostAddress &a) { return isLocalAddress(a); })) {
                refuse(Error::LocalHost);
                return;
            }
            next();   // not found: the request itself fails and says so
        });
    }

    void refuse(Error kind)
    {
        m_refused = kind;
        if (m_reply && !m_reply->isFinished())
            m_reply->abort();
        else
            complete();
    }

    void send()
    {
        if (m_token && m_token->isCancelled()) {
            m_cancelled = true;
            complete();
            return;
        }
        QNetworkRequest request = makeRequest(m_request.url, true);
        attach(m_request.method == Method::Post ? m_nam->post(request, m_request.body) : m_nam->get(request));
        QNetworkReply *r = m_reply;
        if (m_request.connectTimeoutMs > 0)
            m_connectClock = startClock(m_request.connectTimeoutMs, Error::ConnectTimeout);
        if (m_request.deadlineMs > 0)
            startClock(m_request.deadlineMs, Error::Deadline);
        if (m_request.stallWindowMs > 0) {
            auto *watch = new QTimer(this);
            connect(watch, &QTimer::timeout, this, [this]() {
                // Progress reports are thinned out by Qt; what was read counts as well.
                const qint64 now = std::max(m_bodyBytes, m_received);
                if (now - m_stallMark < m_request.stallMinBytes)
                    expire(Error::Stalled);
                m_stallMark = now;
            });
            watch->start(m_request.stallWindowMs);
        }
        if (m_report) {
            m_reportClock = new QTimer(this);
            connect(m_reportClock, &QTimer::timeout, this, &Exchange::report);
        }
        // A token cancelled while this was being wired.
        if (m_token && m_token->isCancelled()) {
            m_cancelled = true;
            r->abort();
        }
    }

    QNetworkRequest makeRequest(const QUrl &url, bool withCredentials) const
    {
        QNetworkRequest request(url);
        // Every hop a policy follows is judged here (onRedirected) and asked as a request of
        // its own: Qt's own following can join the redirect's head to the next answer's.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             m_request.redirects == Redirects::Manual ? QNetworkRequest::ManualRedirectPolicy
                                                                      : QNetworkRequest::UserVerifiedRedirectPolicy);
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        // Qt's own transfer time-out restarts with every byte; the clocks here do not all.
        request.setTransferTimeout(0);
        if (m_request.identityCoding)
            request.setRawHeader("Accept-Encoding", "identity");
        for (const auto &[name, value] : std::as_const(m_request.headers))
            if (withCredentials || !isCredentialHeader(name))
                request.setRawHeader(name, value);
        if (withCredentials && !m_request.cookies.isEmpty()) {
            QByteArray cookie = request.rawHeader("Cookie");
            for (const QNetworkCookie &c : std::as_const(m_request.cookies)) {
                if (!cookie.isEmpty())
                    cookie += "; ";
                cookie += c.toRawForm(QNetworkCookie::NameAndValueOnly);
            }
            request.setRawHeader("Cookie", cookie);
        }
        return request;
    }

    void attach(QNetworkReply *r)
    {
        m_reply = r;
        r->setReadBufferSize(kReplyBuffer);
        connect(r, &QNetworkReply::finished, this, &Exchange::onFinished);
        connect(r, &QNetworkReply::readyRead, this, &Exchange::onReadyRead);
        connect(r, &QNetworkReply::metaDataChanged, this, &Exchange::onMetaData);
        connect(r, &QNetworkReply::downloadProgress, this,
                [this](qint64 received, qint64) { m_bodyBytes = std::max(m_bodyBytes, received); });
        if (m_request.redirects != Redirects::Manual)
            connect(r, &QNetworkReply::redirected, this, &Exchange::onRedirected);
        if (m_request.connectTimeoutMs > 0 || m_request.receiveTimeoutMs > 0) {
            // Once the request has been written the connection is up; any data restarts
            // the receive clock.
            connect(r, &QNetworkReply::requestSent, this, &Exchange::onActivity);
            connect(r, &QNetworkReply::encrypted, this, &Exchange::onActivity);
            connect(r, &QNetworkReply::metaDataChanged, this, &Exchange::onActivity);
            connect(r, &QNetworkReply::readyRead, this, &Exchange::onActivity);
        }
    }

    // A redirect of a request that carries credentials or refuses local hosts: Qt waits
    // here for the hop to be allowed, so the rules of Qt's own policies are kept here too.
    void onRedirected(const QUrl &target)
    {
        if (!m_done || !m_reply)
            return;
        if (!isWebUrl(target)) {
            refuse(Error::NotWeb);
            return;
        }
        QPointer<QNetworkReply> hop = m_reply;
        vet(target, [this, hop, target]() {
            if (hop && hop == m_reply && !hop->isFinished())
                redirectVetted(target);
        });
    }

    void redirectVetted(const QUrl &target)
    {
        if (++m_hops > kMaxRedirects) {
            m_tooManyRedirects = true;
            m_reply->abort();
            return;
        }
        // Never from https down to http (Follow); never out of the origin (SameOrigin).
        const bool downgrade = m_reply->url().scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https");
        if (downgrade || (m_request.redirects == Redirects::SameOrigin && !sameOrigin(target, m_request.url))) {
            m_insecureRedirect = true;
            qCDebug(lcNet) << "redirect refused (to http, or out of the origin) ===" << target.host();
            m_reply->abort();
            return;
        }
        // Each hop is asked as a request of its own rather than through redirectAllowed():
        // Qt (6.4) can apply the redirect's head after the hop has begun and then joins the
        // two answers' headers ("Content-Length: 0, 13").
        if (m_guardCredentials && !m_credentialsLeft && !sameOrigin(target, m_request.url))
            m_credentialsLeft = true;   // another origin is asked without the credentials
        qCDebug(lcNet) << "redirect" << m_hops << "===" << target.host() << (m_credentialsLeft ? "without credentials" : "");
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        QNetworkReply *old = m_reply;
        disconnect(old, nullptr, this, nullptr);
        old->abort();
        old->deleteLater();
        m_statusChecked = false;
        const QNetworkRequest next = makeRequest(target, !m_credentialsLeft);
        // 307 and 308 repeat the method and body; the others turn a POST into a GET.
        const bool repost = m_request.method == Method::Post && (status == 307 || status == 308);
        attach(repost ? m_nam->post(next, m_request.body) : m_nam->get(next));
    }

    QTimer *startClock(int ms, Error kind)
    {
        auto *t = new QTimer(this);
        t->setSingleShot(true);
        connect(t, &QTimer::timeout, this, [this, kind]() { expire(kind); });
        t->start(ms);
        return t;
    }

    void onActivity()
    {
        if (m_connectClock)
            m_connectClock->stop();
        if (m_request.receiveTimeoutMs > 0) {
            if (!m_receiveClock)
                m_receiveClock = startClock(m_request.receiveTimeoutMs, Error::ReceiveTimeout);
            else
                m_receiveClock->start(m_request.receiveTimeoutMs);
        }
    }

    void expire(Error kind)
    {
        if (!m_done || m_expired != Error::None || !m_reply || m_reply->isFinished())
            return;
        m_expired = kind;
        m_reply->abort();
    }

    void checkStatus()
    {
        if (m_statusChecked)
            return;
        const QVariant code = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!code.isValid())
            return;   // no response head yet
        // The head of a redirect being followed is not the answer (its attribute stays
        // until the next head arrives).
        const int status = code.toInt();
        if (status >= 300 && status < 400 && m_request.redirects != Redirects::Manual && !m_reply->isFinished())
            return;
        m_statusChecked = true;
        m_status = code.toInt();
        // A 206 is only an answer to a request that asked for a range.
        m_statusOk = m_status >= 200 && m_status < 300 && (m_status != 206 || m_rangeAsked);
        if (m_statusOk) {
            HeaderList head;
            const auto pairs = m_reply->rawHeaderPairs();
            for (const auto &[name, value] : pairs)
                head.append({name, value});
            if (!m_sink->head(m_status, head)) {
                m_sinkFailed = true;
                m_reply->abort();
                return;
            }
            const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
            m_total = length.isValid() ? length.toLongLong() : -1;
            if (length.isValid() && !m_sink->accepts(m_total)) {
                m_sinkFailed = true;
                m_reply->abort();
            }
        }
    }

    void onMetaData() { checkStatus(); }

    void onReadyRead() { drain(); }

    void drain()
    {
        checkStatus();
        if (!m_statusChecked || m_sinkFailed || m_cancelled || m_expired != Error::None)
            return;
        if (!m_statusOk) {
            // An error page is never handed to the sink; read and dropped.
            m_reply->skip(m_reply->bytesAvailable());
            return;
        }
        const qint64 before = m_received;
        if (m_buffer.isEmpty())
            m_buffer.resize(kChunk);
        while (m_reply->bytesAvailable() > 0) {
            const qint64 n = m_reply->read(m_buffer.data(), m_buffer.size());
            if (n <= 0)
                break;
            if (!m_sink->write(m_buffer.constData(), n)) {
                m_sinkFailed = true;
                m_reply->abort();
                return;
            }
            m_received += n;
        }
        if (m_reportClock && before == 0 && m_received > 0) {
            // The first bytes are shown at once, later ones a few times a second.
            report();
            m_reportClock->start(kReportMs);
        }
    }

    void report()
    {
        if (m_received == m_reported || !m_report || !m_done)
            return;
        m_reported = m_received;
        m_report(m_received, m_total);
    }

    void onFinished()
    {
        if (!m_cancelled && !m_sinkFailed && m_expired == Error::None && m_reply->error() == QNetworkReply::NoError)
            drain();
        checkStatus();
        complete();
    }

    void complete()
    {
        if (!m_done)
            return;
        Result res;
        res.status = m_status;
        res.received = m_received;
        QNetworkReply *r = m_reply;
        if (r) {
            res.networkError = int(r->error());
            res.finalUrl = r->url();
            const auto pairs = r->rawHeaderPairs();
            for (const auto &[name, value] : pairs) {
                res.headers.append({name, value});
                // Qt joins repeated Set-Cookie lines with line breaks.
                if (name.compare("Set-Cookie", Qt::CaseInsensitive) == 0)
                    for (const QByteArray &one : value.split('\n'))
                        if (!one.isEmpty())
                            res.setCookies.append(one);
            }
        }
        const bool cancelled = m_cancelled || (m_token && m_token->isCancelled());
        if (cancelled) {
            res.error = Error::Cancelled;
            res.errorText = QStringLiteral("cancelled");
        } else if (m_refused != Error::None) {
            res.error = m_refused;
            res.errorText = m_refused == Error::NotWeb ? QStringLiteral("only http and https addresses are requested")
                                                       : QStringLiteral("a host of this machine or the local network");
        } else if (m_sinkFailed) {
            res.error = m_sink->failureKind() == Error::None ? Error::Sink : m_sink->failureKind();
            res.errorText = m_sink->failure();
        } else if (m_expired != Error::None) {
            res.error = m_expired;
            res.errorText = timeoutText(m_expired, m_request);
        } else if (m_insecureRedirect || m_tooManyRedirects) {
            res.error = Error::Network;
            res.errorText = m_insecureRedirect ? QStringLiteral("redirect refused (to http, or out of the origin)")
                                               : QStringLiteral("too many redirects");
        } else if (r) {
            const QNetworkReply::NetworkError err = r->error();
            // Errors below 100 are the connection's own (refused, closed, TLS...): even
            // with a status line they leave no complete answer.
            if ((err > QNetworkReply::NoError && err < 100) || (!m_statusChecked && err != QNetworkReply::NoError)) {
                res.error = Error::Network;
                res.errorText = r->errorString();
            } else if (!m_statusChecked) {
                res.error = Error::NoResponse;
                res.errorText = QStringLiteral("no HTTP response");
            } else if (!m_statusOk) {
                res.error = Error::Status;
                res.errorText = QStringLiteral("HTTP status %1").arg(m_status);
            } else if (err != QNetworkReply::NoError) {
                res.error = Error::Network;
                res.errorText = r->errorString();
            } else if (m_request.identityCoding && m_total >= 0 && m_total != m_received) {
                // The body is stored as sent (identity coding asked), so the announced
                // length is the sink's length whatever the Content-Encoding says.
                res.error = Error::ShortBody;
                res.errorText = QStringLiteral("body ended after %1 of %2 bytes").arg(m_received).arg(m_total);
            }
        } else {
            res.error = Error::Cancelled;
            res.errorText = QStringLiteral("cancelled");
        }
        const QString sinkEnd = m_sink->finish(res.ok());
        if (res.ok() && !sinkEnd.isEmpty()) {
            res.error = m_sink->failureKind() == Error::None ? Error::Sink : m_sink->failureKind();
            res.errorText = sinkEnd;
        }
        res.diskFull = m_sink->diskFull();
        if (m_reportClock && res.ok())
            report();
        // The result is the last word: the clocks stop here, not when the deferred delete
        // comes (a report clock due in the same pass would still fire and reach a caller
        // whose state is gone once it has the result).
        for (QTimer *t : findChildren<QTimer *>(Qt::FindDirectChildrenOnly))
            t->stop();
        m_report = {};
        if (m_token)
            disconnect(m_token.get(), nullptr, this, nullptr);
        Done done = std::exchange(m_done, {});
        done(std::move(res));
        if (m_reply) {
            disconnect(m_reply, nullptr, this, nullptr);
            m_reply->deleteLater();
        }
        deleteLater();
    }

    static constexpr int kMaxRedirects = 20;

    Request m_request;
    QNetworkAccessManager *m_nam = nullptr;
    bool m_guardCredentials = false;
    bool m_credentialsLeft = false;   // asked again without them after another origin
    bool m_insecureRedirect = false;
    Error m_refused = Error::None;
    bool m_tooManyRedirects = false;
    int m_hops = 0;
    std::shared_ptr<Sink> m_sink;
    std::shared_ptr<CancelToken> m_token;
    Report m_report;
    Done m_done;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_buffer;
    QTimer *m_connectClock = nullptr;
    QTimer *m_receiveClock = nullptr;
    QTimer *m_reportClock = nullptr;
    Error m_expired = Error::None;
    bool m_rangeAsked = false;
    bool m_statusChecked = false;
    bool m_statusOk = false;
    bool m_sinkFailed = false;
    bool m_cancelled = false;
    int m_status = 0;
    qint64 m_total = -1;
    qint64 m_received = 0;
    qint64 m_reported = 0;
    qint64 m_bodyBytes = 0;
    qint64 m_stallMark = 0;
};

// The way from the session's thread back to the requesting one. The requesting side can
// go while an exchange still ends (its coroutine returned, or was destroyed), so posting
// and closing take one lock: nothing is ever posted to a receiver that is being deleted,
// and what was posted before is dropped with the receiver.
class Mailbox
{
public:
    explicit Mailbox(QObject *receiver)
        : m_receiver(receiver)
    {
    }

    template<typename F>
    void post(F &&f)
    {
        QMutexLocker lock(&m_mutex);
        if (m_receiver)
            QMetaObject::invokeMethod(m_receiver, std::forward<F>(f), Qt::QueuedConnection);
    }

    void close()
    {
        QMutexLocker lock(&m_mutex);
        m_receiver = nullptr;
    }

private:
    QMutex m_mutex;
    QObject *m_receiver;
};

// What the requesting coroutine waits on: lives on the requesting thread. Queued calls
// may name it only because they are posted to its latch through the mailbox.
struct Pending
{
    Latch latch;
    Result result;
    QList<Result> results;
    Progress progress;
    std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>(&latch);

    Pending() = default;
    Pending(const Pending &) = delete;
    Pending &operator=(const Pending &) = delete;
    ~Pending() { mailbox->close(); }
};
} // namespace

// Lives on the session's thread; its manager is made there on first use.
class SessionCore : public QObject
{
public:
    ~SessionCore() override
    {
        // Exchanges first: they still read their replies while they end.
        const auto exchanges = findChildren<Exchange *>(Qt::FindDirectChildrenOnly);
        for (Exchange *e : exchanges)
            delete e;
        delete m_nam;
    }

    void start(Request request, std::shared_ptr<Sink> sink, std::shared_ptr<CancelToken> token, Exchange::Report report,
               Exchange::Done done)
    {
        if (!m_nam)
            m_nam = new QNetworkAccessManager;
        auto *e = new Exchange(std::move(request), std::move(sink), std::move(token), std::move(report), std::move(done),
                               this);
        e->start(m_nam);
    }

    // Runs the exchanges of a sequence one after another on this thread.
    struct Sequence
    {
        QList<Request> requests;
        QList<std::shared_ptr<Sink>> sinks;
        std::shared_ptr<CancelToken> token;
        Exchange::Report report;   // cumulative bytes, already bounded in rate
        std::function<void(QList<Result>)> done;
        QList<Result> results;
        qint64 before = 0;
        QElapsedTimer sinceReport;
    };

    void startNext(std::shared_ptr<Sequence> seq)
    {
        const qsizetype i = seq->results.size();
        Exchange::Report report;
        if (seq->report) {
            report = [seq](qint64 received, qint64) {
                if (seq->sinceReport.isValid() && seq->sinceReport.elapsed() < kReportMs)
                    return;
                seq->sinceReport.start();
                seq->report(seq->before + received, -1);
            };
        }
        QPointer<SessionCore> self(this);
        start(seq->requests.at(i), seq->sinks.at(i), seq->token, std::move(report), [self, seq](Result r) {
            seq->before += r.received;
            const bool failed = !r.ok();
            seq->results.append(std::move(r));
            if (failed || seq->results.size() == seq->requests.size() || !self) {
                if (seq->report && !failed)
                    seq->report(seq->before, -1);
                seq->done(std::exchange(seq->results, {}));
                return;
            }
            // From the event loop, not from inside the last reply's finished().
            QMetaObject::invokeMethod(self, [self, seq]() { self->startNext(seq); }, Qt::QueuedConnection);
        });
    }

private:
    QNetworkAccessManager *m_nam = nullptr;
};

Session::Session(Where where)
    : m_core(new SessionCore)
{
    if (where == Where::Worker)
        m_core->moveToThread(Workers::get().pick());
}

Session::~Session()
{
    m_core->deleteLater();
}

int Session::workerCount()
{
    return Workers::get().count();
}

QCoro::Task<QList<Result>> Session::fetchInOrder(QList<Request> requests, QList<std::shared_ptr<Sink>> sinks,
                                                 std::shared_ptr<CancelToken> token, Progress progress)
{
    if (requests.isEmpty() || requests.size() != sinks.size())
        co_return {};
    if (m_localHostsRefused)
        for (Request &r : requests) {
            r.localHostsRefused = true;
            r.trustedOrigin = m_trustedOrigin;
        }
    auto pending = std::make_unique<Pending>();
    pending->progress = std::move(progress);
    Pending *p = pending.get();
    auto seq = std::make_shared<SessionCore::Sequence>();
    seq->requests = std::move(requests);
    seq->sinks = std::move(sinks);
    seq->token = std::move(token);
    std::shared_ptr<Mailbox> mailbox = p->mailbox;
    if (p->progress) {
        seq->report = [p, mailbox](qint64 received, qint64 total) {
            mailbox->post([p, received, total]() { p->progress(received, total); });
        };
    }
    seq->done = [p, mailbox](QList<Result> results) {
        mailbox->post([p, results = std::move(results)]() mutable {
            p->results = std::move(results);
            p->latch.fire();
        });
    };
    SessionCore *core = m_core;
    QMetaObject::invokeMethod(core, [core, seq]() { core->startNext(seq); }, Qt::QueuedConnection);
    auto fired = qCoro(&p->latch, &Latch::fired);
    co_await fired;
    co_return std::move(p->results);
}

QCoro::Task<Result> Session::fetch(Request request, std::shared_ptr<Sink> sink, std::shared_ptr<CancelToken> token,
                                   Progress progress)
{
    if (m_localHostsRefused) {
        request.localHostsRefused = true;
        request.trustedOrigin = m_trustedOrigin;
    }
    auto pending = std::make_unique<Pending>();
    pending->progress = std::move(progress);
    Pending *p = pending.get();
    std::shared_ptr<Mailbox> mailbox = p->mailbox;
    Exchange::Report report;
    if (p->progress) {
        report = [p, mailbox](qint64 received, qint64 total) {
            mailbox->post([p, received, total]() { p->progress(received, total); });
        };
    }
    Exchange::Done done = [p, mailbox](Result r) {
        mailbox->post([p, r = std::move(r)]() mutable {
            p->result = std::move(r);
            p->latch.fire();
        });
    };
    SessionCore *core = m_core;
    QMetaObject::invokeMethod(
        core,
        [core, request = std::move(request), sink = std::move(sink), token = std::move(token), report = std::move(report),
         done = std::move(done)]() mutable {
            core->start(std::move(request), std::move(sink), std::move(token), std::move(report), std::move(done));
        },
        Qt::QueuedConnection);
    auto fired = qCoro(&p->latch, &Latch::fired);
    co_await fired;
    co_return std::move(p->result);
}

} // namespace Net
