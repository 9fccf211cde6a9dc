#include "httpfront.h"

#include "netio.h"
#include "ratelimit.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

void endpoint(int fd, bool peer, std::string &ip, int &port)
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &size)
                        : ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    if (rc != 0)
        return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

} // namespace

// What a connection holds while the reader or a worker has it.
struct HttpFront::Client
{
    int fd = -1;
    std::string key;   // the client's share key (clientKey of its address)
    std::string remoteIp;
    std::string localIp;
    int remotePort = -1;
    int localPort = -1;
    std::string buffer;   // read and not yet handed to httplib
    int served = 0;
    bool started = false;            // a byte of the current request has come
    Clock::time_point deadline;      // not started: of the first byte; started: of the whole request
    Clock::time_point since;         // opened, or whole and waiting for a worker

    // Where reading the current request has got to.
    std::size_t headEnd = 0;   // 0: the head is not whole yet
    std::size_t headScanned = 0;
    enum class Body { Unknown, Length, Chunked } body = Body::Unknown;
    std::size_t wholeAt = 0;   // Length: size of the whole request
    std::size_t chunkAt = 0;   // Chunked: start of the next size line
    bool trailers = false;

    void nextRequest(Clock::time_point now, std::chrono::milliseconds idle, std::chrono::milliseconds request)
    {
        headEnd = headScanned = wholeAt = chunkAt = 0;
        body = Body::Unknown;
        trailers = false;
        started = !buffer.empty();
        deadline = now + (started ? request : idle);
    }
};

namespace {

constexpr std::size_t kMaxHead = 32 * 1024;

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Chunk framing only, to know where the body ends; httplib reads and checks it again.
bool chunksWhole(HttpFront::Client &c)
{
    for (;;) {
        const std::size_t lineStart = c.chunkAt;
        const auto lineEnd = c.buffer.find('\n', lineStart);
        if (lineEnd == std::string::npos)
            return c.buffer.size() - lineStart > 4096;   // no size line is that long: let httplib refuse it
        const std::string line = trimmed(c.buffer.substr(lineStart, lineEnd - lineStart));
        if (c.trailers) {
            c.chunkAt = lineEnd + 1;
            if (line.empty())
                return true;
            continue;
        }
        std::size_t size = 0;
        std::size_t digits = 0;
        for (const char ch : line) {
            const int v = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0'
                          : (ch >= 'a' && ch <= 'f')                    ? ch - 'a' + 10
                          : (ch >= 'A' && ch <= 'F')                    ? ch - 'A' + 10
                                                                        : -1;
            if (v < 0)
                break;
            if (++digits > 15)
                return true;
            size = size * 16 + std::size_t(v);
        }
        if (digits == 0)
            return true;   // malformed: httplib answers it
        if (size == 0) {
            c.trailers = true;
            c.chunkAt = lineEnd + 1;
            continue;
        }
        const std::size_t next = lineEnd + 1 + size + 2;   // the data and its line end
        if (c.buffer.size() < next)
            return false;   // this size line is read again when more has come
        c.chunkAt = next;
    }
}

// Whether a worker should take the request at the start of the buffer: it is whole, or
// reading more would not make it acceptable (httplib then answers what is wrong with it),
// or it waits for "100 Continue" before sending its body.
bool readyForWorker(HttpFront::Client &c, std::size_t maxBody, std::size_t budget)
{
    if (c.buffer.size() >= budget)
        return true;
    if (c.headEnd == 0) {
        const std::size_t from = c.headScanned > 3 ? c.headScanned - 3 : 0;
        std::size_t end = c.buffer.find("\r\n\r\n", from);
        std::size_t endLength = 4;
        if (const auto bare = c.buffer.find("\n\n", from); bare != std::string::npos && (end == std::string::npos || bare < end)) {
            end = bare;
            endLength = 2;
        }
        c.headScanned = c.buffer.size();
        if (end == std::string::npos)
            return c.buffer.size() > kMaxHead;
        c.headEnd = end + endLength;

        bool chunked = false;
        bool expect = false;
        std::optional<std::string> length;
        std::size_t at = c.buffer.find('\n');   // past the request line
        while (at != std::string::npos && at < end) {
            const std::size_t lineEnd = std::min(c.buffer.find('\n', at + 1), end);
            const std::string line = c.buffer.substr(at + 1, lineEnd - at - 1);
            at = lineEnd < end ? lineEnd : std::string::npos;
            const auto colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            const std::string name = lowered(trimmed(line.substr(0, colon)));
            const std::string value = lowered(trimmed(line.substr(colon + 1)));
            if (name == "transfer-encoding" && value.find("chunked") != std::string::npos)
                chunked = true;
            else if (name == "expect" && value.find("100-continue") != std::string::npos)
                expect = true;
            else if (name == "content-length" && !length)
                length = value;
        }
        if (expect)
            return true;
        if (chunked) {
            c.body = HttpFront::Client::Body::Chunked;
            c.chunkAt = c.headEnd;
        } else if (length) {
            if (length->empty() || length->size() > 19 || !std::all_of(length->begin(), length->end(), [](unsigned char ch) { return std::isdigit(ch); })
                || std::stoull(*length) > maxBody)
                return true;   // refused before its body is read
            c.body = HttpFront::Client::Body::Length;
            c.wholeAt = c.headEnd + std::size_t(std::stoull(*length));
        } else {
            return true;   // no body
        }
    }
    if (c.body == HttpFront::Client::Body::Length)
        return c.buffer.size() >= c.wholeAt;
    return chunksWhole(c);
}

// One client connection as httplib's stream: the bytes the reader buffered come first, then
// reads share the deadline of the request they belong to and stop at a byte budget per
// request; writes fail when the client takes nothing for too long.
class Connection final : public httplib::Stream
{
public:
    Connection(HttpFront::Client &client, std::chrono::milliseconds writeTime)
        : m_client(client)
        , m_fd(client.fd)
        , m_writeTime(writeTime)
        , m_buffer(std::move(client.buffer))
    {
        client.buffer.clear();
    }

    void startRequest(Clock::time_point deadline, std::size_t byteBudget)
    {
        m_deadline = deadline;
        m_budget = byteBudget;
        m_read = m_buffer.size() - m_begin;
        m_timedOut = false;
        m_overBudget = false;
    }
    bool hasBuffered() const { return m_begin < m_buffer.size(); }
    bool timedOut() const { return m_timedOut; }
    bool overBudget() const { return m_overBudget; }
    // What was read past this request (the next one, pipelined).
    std::string leftover() { return m_buffer.substr(m_begin); }

    bool is_readable() const override { return hasBuffered() || netio::waitReady(m_fd, POLLIN, m_deadline); }
    bool is_writable() const override { return netio::waitReady(m_fd, POLLOUT, Clock::now() + m_writeTime); }

    ssize_t read(char *ptr, size_t size) override
    {
        if (!hasBuffered()) {
            const ssize_t got = fill();
            if (got <= 0)
                return got;
        }
        const std::size_t n = std::min(size, m_buffer.size() - m_begin);
        std::memcpy(ptr, m_buffer.data() + m_begin, n);
        m_begin += n;
        return ssize_t(n);
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        if (!netio::waitReady(m_fd, POLLOUT, Clock::now() + m_writeTime))
            return -1;
        const ssize_t sent = ::send(m_fd, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
        return sent;
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        ip = m_client.remoteIp;
        port = m_client.remotePort;
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        ip = m_client.localIp;
        port = m_client.localPort;
    }
    socket_t socket() const override { return m_fd; }

private:
    ssize_t fill()
    {
        if (m_read >= m_budget) {
            m_overBudget = true;
            return -1;
        }
        char chunk[16 * 1024];
        for (;;) {
            if (!netio::waitReady(m_fd, POLLIN, m_deadline)) {
                m_timedOut = Clock::now() >= m_deadline;
                return -1;
            }
            const ssize_t got = ::recv(m_fd, chunk, std::min(sizeof chunk, m_budget - m_read), MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;
            if (got <= 0)
                return got;
            m_read += std::size_t(got);
            m_buffer.assign(chunk, std::size_t(got));
            m_begin = 0;
            return got;
        }
    }

    const HttpFront::Client &m_client;
    const int m_fd;
    const std::chrono::milliseconds m_writeTime;
    std::string m_buffer;
    std::size_t m_begin = 0;
    Clock::time_point m_deadline;
    std::size_t m_budget = 0;
    std::size_t m_read = 0;
    bool m_timedOut = false;
    bool m_overBudget = false;
};


// The request this thread is serving, for the handlers that end it early.
struct Current
{
    Connection *connection = nullptr;
    bool close = false;
};
thread_local Current *t_current = nullptr;

void failRequest(httplib::Response &res, int status)
{
    res.status = status;
    res.set_header("Connection", "close");
    if (t_current)
        t_current->close = true;
}

bool isChunked(const httplib::Request &req)
{
    std::string value = req.get_header_value("Transfer-Encoding");
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return value.find("chunked") != std::string::npos;
}

} // namespace

HttpFront::HttpFront(Limits limits)
    : m_limits(limits)
{
    set_payload_max_length(m_limits.maxBody);
    set_keep_alive_max_count(std::size_t(m_limits.requestsPerConnection));
    set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(m_limits.idleTime).count());
    set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        const bool hasLength = req.has_header("Content-Length");
        if (!hasLength && !isChunked(req)) {
            // Neither length nor chunks: there is no body (a sign-out), not a body that runs
            // to the end of the connection. The request object is the server's own, not const.
            const_cast<httplib::Request &>(req).set_header("Content-Length", "0");
            return HandlerResponse::Unhandled;
        }
        if (hasLength) {
            const std::string text = req.get_header_value("Content-Length");
            if (text.empty() || text.size() > 19 || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
                failRequest(res, 400);
                return HandlerResponse::Handled;
            }
            if (std::stoull(text) > m_limits.maxBody) {
                failRequest(res, 413);
                return HandlerResponse::Handled;
            }
        }
        return HandlerResponse::Unhandled;
    });
}

HttpFront::~HttpFront()
{
    halt();
    for (auto &worker : m_workers) {
        if (worker.joinable())
            worker.join();
    }
    netio::closeFd(m_listen);
    netio::closeFd(m_wake[0]);
    netio::closeFd(m_wake[1]);
}

void HttpFront::setBusyAnswer(const std::string &body, const std::string &contentType)
{
    m_busyAnswer = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: " + contentType + "\r\nContent-Length: " + std::to_string(body.size())
                   + "\r\nRetry-After: 5\r\nConnection: close\r\n\r\n" + body;
}

void HttpFront::postWithBody(const std::string &pattern, BodyHandler handler)
{
    Post(pattern, [this, handler = std::move(handler)](const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader) {
        std::string body;
        bool tooLarge = false;
        // The reader hands over decoded bytes, so chunks and compression count alike.
        const bool read = reader([&](const char *data, size_t size) {
            if (body.size() + size > m_limits.maxBody) {
                tooLarge = true;
                return false;
            }
            body.append(data, size);
            return true;
        });
        const Connection *connection = t_current ? t_current->connection : nullptr;
        if (tooLarge || (connection && connection->overBudget()))
            return failRequest(res, 413);
        if (!read)
            return failRequest(res, connection && connection->timedOut() ? 408 : 400);
        handler(req, res, body);
    });
}

int HttpFront::bindTo(const std::string &host, int port)
{
    int bound = -1;
    m_listen = netio::listenOn(host, port, 512, &bound);
    if (m_listen < 0 || ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    netio::setNonBlocking(m_listen);
    return bound;
}

namespace {
class NoQueue final : public httplib::TaskQueue
{
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

// A close with unread input makes the kernel reset the connection, and a reset can drop
// an answer the client has not read yet (a 413 sent while the body still arrives). Send
// our end, then read and discard briefly, as web servers do.
void lingeringClose(int fd)
{
    ::shutdown(fd, SHUT_WR);
    char sink[16 * 1024];
    std::size_t drained = 0;
    int waitMs = 0;   // nothing unread: close at once
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (drained < 4 * 1024 * 1024 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0)
            return;
        const auto n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n <= 0)
            return;
        drained += std::size_t(n);
        waitMs = 100;
    }
}
} // namespace

bool HttpFront::serve()
{
    if (m_listen < 0)
        return false;
    // httplib streams a content provider (the update package) only while is_running(): its
    // own accept loop idles on a socket that never becomes readable, so that it is.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_idlePair) != 0)
        return false;
    svr_sock_ = m_idlePair[0];
    new_task_queue = [] { return new NoQueue; };
    set_idle_interval(1);
    m_idleLoop = std::thread([this] { listen_after_bind(); });
    for (int i = 0; i < 5000 && !is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!is_running()) {
        m_idleLoop.join();
        return false;
    }

    for (int i = 0; i < m_limits.workers; ++i)
        m_workers.emplace_back([this] { workerLoop(); });
    readLoop();
    {
        std::lock_guard lock(m_mutex);
        m_halting = true;
    }
    m_jobReady.notify_all();
    for (auto &worker : m_workers)
        worker.join();
    m_workers.clear();
    {
        std::lock_guard lock(m_mutex);
        while (!m_ready.empty()) {
            closeLocked(std::move(m_ready.front()));
            m_ready.pop_front();
        }
        for (auto &client : m_returned)
            closeLocked(std::move(client));
        m_returned.clear();
    }
    stop();   // closes m_idlePair[0]
    m_idleLoop.join();
    netio::closeFd(m_idlePair[1]);
    m_idlePair[1] = -1;
    return true;
}

void HttpFront::halt()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_halting)
            return;
        m_halting = true;
        for (int fd : m_inWorker)
            ::shutdown(fd, SHUT_RDWR);
    }
    m_jobReady.notify_all();
    if (m_wake[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(m_wake[1], &byte, 1);
    }
}

void HttpFront::setLateAnswer(const std::string &body, const std::string &contentType)
{
    m_lateAnswer = "HTTP/1.1 408 Request Timeout\r\nContent-Type: " + contentType + "\r\nContent-Length: " + std::to_string(body.size())
                   + "\r\nConnection: close\r\n\r\n" + body;
}

void HttpFront::answerAndClose(int fd, const std::string &answer)
{
    // One try, no waiting: the point is not to spend time on a connection we cannot serve.
    [[maybe_unused]] const auto sent = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

void HttpFront::closeLocked(ClientPtr client, const std::string *answer)
{
    if (answer)
        answerAndClose(client->fd, *answer);
    else
        ::close(client->fd);
    --m_open;
    if (--m_perClient[client->key] <= 0)
        m_perClient.erase(client->key);
}

HttpFront::ClientPtr HttpFront::takeTurnLocked()
{
    // The oldest request whose client has not used up its share of the workers.
    for (auto it = m_ready.begin(); it != m_ready.end(); ++it) {
        const auto running = m_running.find((*it)->key);
        if (running == m_running.end() || running->second < m_limits.perClientWorkers) {
            ClientPtr client = std::move(*it);
            m_ready.erase(it);
            return client;
        }
    }
    return {};
}

void HttpFront::readLoop()
{
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    if (poller < 0)
        return;
    auto watch = [poller](int fd, int op) {
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.fd = fd;
        return ::epoll_ctl(poller, op, fd, &event) == 0;
    };
    watch(m_listen, EPOLL_CTL_ADD);
    watch(m_wake[0], EPOLL_CTL_ADD);
    bool listening = true;
    Clock::time_point listenAgain;

    const std::size_t budget = 2 * m_limits.maxBody + 64 * 1024;   // head and body; chunk framing may take as much again as the body
    std::map<int, ClientPtr> reading;

    // A connection to read from again; one whose request is already whole goes to a worker.
    auto toWorker = [&](ClientPtr client) {
        client->since = Clock::now();
        {
            std::lock_guard lock(m_mutex);
            m_ready.push_back(std::move(client));
        }
        m_jobReady.notify_one();
    };
    auto park = [&](ClientPtr client) {
        if (client->started && readyForWorker(*client, m_limits.maxBody, budget))
            return toWorker(std::move(client));
        const int fd = client->fd;
        if (!watch(fd, EPOLL_CTL_ADD)) {
            std::lock_guard lock(m_mutex);
            return closeLocked(std::move(client));
        }
        reading.emplace(fd, std::move(client));
    };
    auto unwatch = [&](std::map<int, ClientPtr>::iterator it) {
        ::epoll_ctl(poller, EPOLL_CTL_DEL, it->first, nullptr);
        ClientPtr client = std::move(it->second);
        reading.erase(it);
        return client;
    };

    auto accept = [&](Clock::time_point now) {
        for (int i = 0; i < 64; ++i) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                // Out of descriptors: stop accepting for a moment, until some are closed.
                if (errno == EMFILE || errno == ENFILE) {
                    ::epoll_ctl(poller, EPOLL_CTL_DEL, m_listen, nullptr);
                    listening = false;
                    listenAgain = now + std::chrono::milliseconds(100);
                }
                return;
            }
            auto client = std::make_unique<Client>();
            client->fd = fd;
            endpoint(fd, true, client->remoteIp, client->remotePort);
            endpoint(fd, false, client->localIp, client->localPort);
            client->key = clientKey(client->remoteIp);
            client->since = now;
            client->nextRequest(now, m_limits.idleTime, m_limits.requestTime);

            ClientPtr evicted;
            {
                std::lock_guard lock(m_mutex);
                const auto mine = m_perClient.find(client->key);
                const int held = mine == m_perClient.end() ? 0 : mine->second;
                bool room = !m_halting && held < m_limits.perClient;
                if (room && m_open >= m_limits.connections) {
                    // Every connection is taken: the address holding the most, if it holds
                    // clearly more than this one, gives up its oldest one still being read.
                    const auto most = std::max_element(m_perClient.begin(), m_perClient.end(),
                                                       [](const auto &a, const auto &b) { return a.second < b.second; });
                    room = false;
                    if (most != m_perClient.end() && most->second > held + 1) {
                        auto oldest = reading.end();
                        for (auto it = reading.begin(); it != reading.end(); ++it) {
                            if (it->second->key == most->first && (oldest == reading.end() || it->second->since < oldest->second->since))
                                oldest = it;
                        }
                        if (oldest != reading.end()) {
                            ::epoll_ctl(poller, EPOLL_CTL_DEL, oldest->first, nullptr);
                            evicted = std::move(oldest->second);
                            reading.erase(oldest);
                            closeLocked(std::move(evicted), &m_busyAnswer);
                            room = true;
                        }
                    }
                }
                if (!room) {
                    refuse(fd);
                    continue;
                }
                ++m_perClient[client->key];
                ++m_open;
            }
            park(std::move(client));
        }
    };

    // Reads what has come; false when the connection is to be closed.
    auto readFrom = [&](Client &client, Clock::time_point now) {
        char chunk[16 * 1024];
        for (int i = 0; i < 4 && client.buffer.size() < budget; ++i) {
            const ssize_t got = ::recv(client.fd, chunk, std::min(sizeof chunk, budget - client.buffer.size()), MSG_DONTWAIT);
            if (got > 0) {
                if (!client.started) {
                    client.started = true;
                    client.deadline = now + m_limits.requestTime;
                }
                client.buffer.append(chunk, std::size_t(got));
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            // The client is gone or has said all it will: a whole request is still answered.
            return client.started && readyForWorker(client, m_limits.maxBody, budget);
        }
        return true;
    };

    std::vector<epoll_event> events(128);
    for (;;) {
        auto now = Clock::now();
        Clock::time_point next = now + std::chrono::seconds(1);
        for (const auto &[fd, client] : reading)
            next = std::min(next, client->deadline);
        if (!listening)
            next = std::min(next, listenAgain);
        {
            std::lock_guard lock(m_mutex);
            if (!m_ready.empty())
                next = std::min(next, m_ready.front()->since + m_limits.requestTime);
        }
        const auto waitMs = std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
        const int n = ::epoll_wait(poller, events.data(), int(events.size()), int(std::min<long long>(waitMs, 1000)));
        if (n < 0 && errno != EINTR)
            break;
        now = Clock::now();
        bool halting = false;
        for (int i = 0; i < n; ++i) {
            const int fd = events[std::size_t(i)].data.fd;
            if (fd == m_wake[0]) {
                char drain[256];
                while (::read(m_wake[0], drain, sizeof drain) > 0) {
                }
                std::vector<ClientPtr> returned;
                {
                    std::lock_guard lock(m_mutex);
                    halting = m_halting;
                    returned.swap(m_returned);
                }
                for (auto &client : returned) {
                    client->nextRequest(now, m_limits.idleTime, m_limits.requestTime);
                    client->since = now;
                    park(std::move(client));
                }
            } else if (fd == m_listen) {
                accept(now);
            } else if (const auto it = reading.find(fd); it != reading.end()) {
                Client &client = *it->second;
                const bool open = readFrom(client, now);
                if (!open) {
                    ClientPtr gone = unwatch(it);
                    std::lock_guard lock(m_mutex);
                    closeLocked(std::move(gone));
                } else if (client.started && readyForWorker(client, m_limits.maxBody, budget)) {
                    toWorker(unwatch(it));
                }
            }
        }
        if (halting)
            break;
        if (!listening && now >= listenAgain)
            listening = watch(m_listen, EPOLL_CTL_ADD);

        // Deadlines: a connection that never started a request is closed, one whose request
        // is not whole in time is told so, without a worker. Requests that waited too long
        // for a worker are told "busy".
        for (auto it = reading.begin(); it != reading.end();) {
            if (it->second->deadline > now) {
                ++it;
                continue;
            }
            auto next = std::next(it);
            ClientPtr client = unwatch(it);
            it = next;
            const std::string *answer = client->started ? &m_lateAnswer : nullptr;
            std::lock_guard lock(m_mutex);
            closeLocked(std::move(client), answer);
        }
        std::lock_guard lock(m_mutex);
        while (!m_ready.empty() && m_ready.front()->since + m_limits.requestTime <= now) {
            closeLocked(std::move(m_ready.front()), &m_busyAnswer);
            m_ready.pop_front();
        }
    }

    std::lock_guard lock(m_mutex);
    m_halting = true;
    for (auto &[fd, client] : reading)
        closeLocked(std::move(client));
    reading.clear();
    ::close(poller);
}

void HttpFront::workerLoop()
{
    for (;;) {
        ClientPtr client;
        {
            std::unique_lock lock(m_mutex);
            for (;;) {
                if (m_halting)
                    return;
                client = takeTurnLocked();
                if (client)
                    break;
                m_jobReady.wait(lock);
            }
            ++m_running[client->key];
            m_inWorker.insert(client->fd);
        }
        const bool keep = runRequest(*client);
        std::unique_lock lock(m_mutex);
        // Out of the set under the lock: halt() shuts down only descriptors that are still ours.
        m_inWorker.erase(client->fd);
        if (--m_running[client->key] <= 0)
            m_running.erase(client->key);
        if (keep && !m_halting) {
            m_returned.push_back(std::move(client));
            lock.unlock();
            const char byte = 1;
            [[maybe_unused]] const auto written = ::write(m_wake[1], &byte, 1);
            continue;
        }
        lock.unlock();
        lingeringClose(client->fd);
        lock.lock();
        closeLocked(std::move(client));
    }
}

bool HttpFront::runRequest(Client &client)
{
    Connection connection(client, m_limits.writeTime);
    connection.startRequest(client.deadline, 2 * m_limits.maxBody + 64 * 1024);
    Current current{&connection, false};
    t_current = &current;
    bool closed = false;
    const bool last = client.served + 1 >= m_limits.requestsPerConnection;
    const bool answered = process_request(connection, last, closed, [](httplib::Request &) {});
    t_current = nullptr;
    ++client.served;
    client.buffer = connection.leftover();
    return answered && !closed && !last && !current.close && !connection.timedOut() && !connection.overBudget();
}
