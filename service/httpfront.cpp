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
#include <poll.h>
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

// One client connection as httplib's stream: reads are buffered and share the deadline of
// the request they belong to, and stop at a byte budget per request; writes fail when the
// client takes nothing for too long.
class Connection final : public httplib::Stream
{
public:
    Connection(int fd, std::chrono::milliseconds writeTime)
        : m_fd(fd)
        , m_writeTime(writeTime)
    {
        endpoint(fd, true, m_remoteIp, m_remotePort);
        endpoint(fd, false, m_localIp, m_localPort);
    }

    void startRequest(Clock::time_point deadline, std::size_t byteBudget)
    {
        m_deadline = deadline;
        m_budget = byteBudget;
        m_read = 0;
        m_timedOut = false;
        m_overBudget = false;
    }
    bool hasBuffered() const { return m_begin < m_end; }
    bool timedOut() const { return m_timedOut; }
    bool overBudget() const { return m_overBudget; }

    bool is_readable() const override { return hasBuffered() || netio::waitReady(m_fd, POLLIN, m_deadline); }
    bool is_writable() const override { return netio::waitReady(m_fd, POLLOUT, Clock::now() + m_writeTime); }

    ssize_t read(char *ptr, size_t size) override
    {
        if (!hasBuffered()) {
            const ssize_t got = fill();
            if (got <= 0)
                return got;
        }
        const std::size_t n = std::min(size, m_end - m_begin);
        std::memcpy(ptr, m_buffer + m_begin, n);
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
        ip = m_remoteIp;
        port = m_remotePort;
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        ip = m_localIp;
        port = m_localPort;
    }
    socket_t socket() const override { return m_fd; }

private:
    ssize_t fill()
    {
        if (m_read >= m_budget) {
            m_overBudget = true;
            return -1;
        }
        for (;;) {
            if (!netio::waitReady(m_fd, POLLIN, m_deadline)) {
                m_timedOut = Clock::now() >= m_deadline;
                return -1;
            }
            const ssize_t got = ::recv(m_fd, m_buffer, std::min(sizeof m_buffer, m_budget - m_read), MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;
            if (got <= 0)
                return got;
            m_read += std::size_t(got);
            m_begin = 0;
            m_end = std::size_t(got);
            return got;
        }
    }

    const int m_fd;
    const std::chrono::milliseconds m_writeTime;
    std::string m_remoteIp;
    std::string m_localIp;
    int m_remotePort = -1;
    int m_localPort = -1;
    Clock::time_point m_deadline;
    std::size_t m_budget = 0;
    std::size_t m_read = 0;
    bool m_timedOut = false;
    bool m_overBudget = false;
    char m_buffer[16 * 1024];
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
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
    m_listen = netio::listenOn(host, port, 128, &bound);
    if (m_listen < 0 || ::pipe2(m_wake, O_CLOEXEC) != 0)
        return -1;
    return bound;
}

namespace {
class NoQueue final : public httplib::TaskQueue
{
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};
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
    acceptLoop();
    for (auto &worker : m_workers)
        worker.join();
    m_workers.clear();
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
        for (int fd : m_open)
            ::shutdown(fd, SHUT_RDWR);
    }
    m_jobReady.notify_all();
    if (m_wake[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(m_wake[1], &byte, 1);
    }
}

void HttpFront::refuse(int fd)
{
    // One try, no waiting: the point is not to spend time on a connection we cannot serve.
    [[maybe_unused]] const auto sent = ::send(fd, m_busyAnswer.data(), m_busyAnswer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

void HttpFront::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents)
            break;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors: let the workers close some before trying again.
            if (errno == EMFILE || errno == ENFILE)
                ::poll(nullptr, 0, 100);
            continue;
        }
        std::string ip;
        int port = 0;
        endpoint(fd, true, ip, port);
        const std::string client = clientKey(ip);
        std::unique_lock lock(m_mutex);
        int &open = m_perClient[client];
        if (m_halting || int(m_jobs.size()) >= m_limits.queue || open >= m_limits.perClient) {
            if (open == 0)
                m_perClient.erase(client);
            lock.unlock();
            refuse(fd);
            continue;
        }
        ++open;
        m_jobs.push_back({fd, client});
        lock.unlock();
        m_jobReady.notify_one();
    }
    std::lock_guard lock(m_mutex);
    m_halting = true;
    m_jobReady.notify_all();
}

namespace {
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

void HttpFront::workerLoop()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_jobReady.wait(lock, [this] { return m_halting || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            job = m_jobs.front();
            m_jobs.pop_front();
            if (m_halting) {
                ::close(job.fd);
                if (--m_perClient[job.client] <= 0)
                    m_perClient.erase(job.client);
                continue;
            }
            m_open.insert(job.fd);
        }
        handle(job.fd);
        lingeringClose(job.fd);
        std::lock_guard lock(m_mutex);
        // Closed under the lock: halt() shuts down only descriptors that are still ours.
        m_open.erase(job.fd);
        ::close(job.fd);
        if (--m_perClient[job.client] <= 0)
            m_perClient.erase(job.client);
    }
}

void HttpFront::handle(int fd)
{
    Connection connection(fd, m_limits.writeTime);
    // Head and body; chunk framing may take up to as much again as the body.
    const std::size_t budget = 2 * m_limits.maxBody + 64 * 1024;
    for (int served = 0; served < m_limits.requestsPerConnection; ++served) {
        if (!connection.hasBuffered() && !netio::waitReady(fd, POLLIN, Clock::now() + m_limits.idleTime))
            return;
        connection.startRequest(Clock::now() + m_limits.requestTime, budget);
        Current current{&connection, false};
        t_current = &current;
        bool closed = false;
        const bool last = served + 1 == m_limits.requestsPerConnection;
        const bool answered = process_request(connection, last, closed, [](httplib::Request &) {});
        t_current = nullptr;
        if (!answered || closed || current.close || connection.timedOut() || connection.overBudget())
            return;
    }
}
