/*
 * Runs an HTTP proxy on the loopback interface that connects to a target only after a LinkGuard
 * has passed its address. start() opens the listener and a thread for acceptLoop(), which gives
 * each admitted connection a detached thread: serve() reads the request head, checks the target,
 * connects and relays, then finished() cleans up. m_mutex guards the open sockets, the running
 * count and the stopping flag, through which the destructor ends the threads and waits for them.
 * pin() belongs before start(), since serve() reads the pinned addresses without the lock.
 */
#include "filterproxy.h"

#include "netio.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// yt-dlp opens a handful of connections per page; a page that makes it open hundreds is
// not one the service should finish.
constexpr int kMaxOpen = 16;
// Counted over the proxy's whole life, whereas kMaxOpen limits the connections open at one time.
constexpr int kMaxConnections = 200;
// Checked before each read of up to 4096 bytes, so a head can reach 32768 + 4096 = 36864 bytes
// before it is given up.
constexpr std::size_t kMaxHead = 32 * 1024;
constexpr auto kHeadTime = std::chrono::seconds(15);
constexpr auto kConnectTime = std::chrono::seconds(10);
constexpr std::size_t kRelayBlock = 16 * 1024;

// What one request line asks for. A tunnel (CONNECT) leaves originForm empty, since its bytes are
// passed on unread.
struct Target
{
    bool tunnel = false;
    std::string host;        // without brackets
    std::string authority;   // as the client wrote it, for a missing Host header
    int port = 0;
    std::string method;
    std::string originForm;  // path and query, for plain http
    std::string version;
};

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// host, [v6] or host:port, [v6]:port; no user information.
bool parseAuthority(const std::string &authority, int defaultPort, Target &target)
{
    // With user information refused, the host cannot be mistaken: in a@b the host would be b, not
    // a.
    if (authority.empty() || authority.find('@') != std::string::npos)
        return false;
    std::string host;
    std::string port;
    // [::1]:8080 gives host ::1 and port 8080. An IPv6 address without brackets does not get
    // through as ::1: the split at its first colon leaves an empty host, which is refused below.
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos)
            return false;
        host = authority.substr(1, close - 1);
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            port = rest.substr(1);
        }
    } else {
        const auto colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos)
            port = authority.substr(colon + 1);
    }
    if (host.empty() || host.size() > 253)
        return false;
    // No space, slash or line break can get into the host, which is later looked up and logged.
    // The colon and percent sign admit IPv6 forms such as fe80::1%eth0.
    for (unsigned char c : host) {
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':' || c == '%'))
            return false;
    }
    // An empty port, as in "host:", counts as a missing one and takes the default.
    int number = defaultPort;
    if (!port.empty()) {
        // Five digits at most keep std::stoi from overflowing; 99999 still parses and then fails
        // the range check.
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
            return false;
        number = std::stoi(port);
    }
    if (number < 1 || number > 65535)
        return false;
    target.host = lower(host);
    target.authority = authority;
    target.port = number;
    return true;
}

bool parseRequestLine(const std::string &line, Target &target)
{
    const auto first = line.find(' ');
    // When there is no first space, the search starts at npos and finds nothing, so both cases end
    // in the test below.
    const auto second = line.find(' ', first == std::string::npos ? first : first + 1);
    if (first == std::string::npos || second == std::string::npos)
        return false;
    target.method = line.substr(0, first);
    const std::string uri = line.substr(first + 1, second - first - 1);
    target.version = line.substr(second + 1);
    if (target.version.rfind("HTTP/1.", 0) != 0)
        return false;
    if (target.method == "CONNECT") {
        target.tunnel = true;
        // CONNECT has no default port: -1 fails the range check unless the client names one.
        return parseAuthority(uri, -1, target);
    }
    // Plain requests must carry an absolute http URL, as clients send to a proxy; https comes
    // through CONNECT.
    if (lower(uri.substr(0, 7)) != "http://")
        return false;
    const auto pathStart = uri.find_first_of("/?#", 7);
    if (!parseAuthority(uri.substr(7, pathStart == std::string::npos ? std::string::npos : pathStart - 7), 80, target))
        return false;
    target.originForm = pathStart == std::string::npos ? "/" : uri.substr(pathStart);
    if (target.originForm.front() != '/')
        target.originForm.insert(0, 1, '/');
    if (const auto hash = target.originForm.find('#'); hash != std::string::npos)
        target.originForm.erase(hash);
    return true;
}

// The head for the origin server: origin-form request line, no hop-by-hop headers, and
// one request per connection so that every request's target is checked.
std::string originHead(const Target &target, const std::string &headerLines)
{
    std::string head = target.method + ' ' + target.originForm + ' ' + target.version + "\r\n";
    bool hasHost = false;
    std::size_t at = 0;
    while (at < headerLines.size()) {
        auto end = headerLines.find("\r\n", at);
        if (end == std::string::npos)
            end = headerLines.size();
        const std::string line = headerLines.substr(at, end - at);
        at = end + 2;
        if (line.empty())
            continue;
        const std::string name = lower(line.substr(0, line.find(':')));
        // These headers concern the hop between client and proxy; the Connection line is replaced
        // at the end. Transfer-Encoding stays, because the body is passed on unchanged.
        if (name == "proxy-connection" || name == "proxy-authorization" || name == "connection" || name == "keep-alive")
            continue;
        hasHost = hasHost || name == "host";
        head += line + "\r\n";
    }
    if (!hasHost)
        head += "Host: " + target.authority + "\r\n";
    head += "Connection: close\r\n\r\n";
    return head;
}

// The empty body and "Connection: close" tell the client that nothing follows; finished() closes
// the socket once serve() returns.
void answer(int fd, const char *status, Clock::time_point deadline)
{
    const std::string text = std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    netio::sendAll(fd, text, deadline);
}

// Copies both ways until the origin closes, either side fails or the deadline passes.
void relay(int client, int upstream, Clock::time_point deadline)
{
    char buffer[kRelayBlock];
    bool clientOpen = true;
    for (;;) {
        // Rounded up, so a last fraction of a millisecond still counts as 1 and does not end the
        // relay early. The wait is capped at a minute to fit poll()'s int, and the loop then works
        // out the rest anew.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return;
        // Once the client has ended its stream it would always poll as readable, so POLLIN is no
        // longer asked for.
        pollfd fds[2] = {{upstream, POLLIN, 0}, {client, short(clientOpen ? POLLIN : 0), 0}};
        const int n = ::poll(fds, 2, int(std::min<long long>(left, 60 * 1000)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return;
        // A hang-up can arrive with data still unread, so it leads to a read as well; the relay
        // ends when recv() returns 0 or a real error. EAGAIN and EINTR just mean another round.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = ::recv(upstream, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                return;
            if (got > 0 && !netio::sendAll(client, buffer, std::size_t(got), deadline))
                return;
        }
        if (clientOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got == 0) {
                // The client has finished sending but may still be reading. Passing on the
                // half-close tells the origin so, while its answer keeps flowing.
                clientOpen = false;
                ::shutdown(upstream, SHUT_WR);
            } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            } else if (got > 0 && !netio::sendAll(upstream, buffer, std::size_t(got), deadline)) {
                return;
            }
        }
    }
}

} // namespace

FilterProxy::FilterProxy(const LinkGuard &guard, std::chrono::steady_clock::time_point deadline, std::string client)
    : m_guard(guard)
    , m_deadline(deadline)
    , m_client(std::move(client))
{
}

void FilterProxy::pin(const std::string &host, const LinkGuard::Address &address)
{
    // Lower case, because parseAuthority() lowers the host that serve() looks up here.
    m_pinned[lower(host)] = address;
}

FilterProxy::~FilterProxy()
{
    {
        // Shutting the sockets down makes blocked reads and sends in the serving threads return.
        // Closing them is left to those threads, so a descriptor number cannot be reused under
        // them.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (int fd : m_open)
            ::shutdown(fd, SHUT_RDWR);
    }
    // acceptLoop() polls without a timeout, so this byte is what wakes it when no client connects.
    if (m_wake[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(m_wake[1], &byte, 1);
    }
    if (m_acceptor.joinable())
        m_acceptor.join();
    // The serving threads are detached and cannot be joined; the running count stands in for that.
    // The listener and pipe close after both waits, since the accept loop polls them.
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_running == 0; });
    lock.unlock();
    netio::closeFd(m_listen);
    netio::closeFd(m_wake[0]);
    netio::closeFd(m_wake[1]);
}

bool FilterProxy::start()
{
    // Port 0 lets the system choose a free one, which url() then reports, so url() is of use only
    // after start() has succeeded.
    m_listen = netio::listenOn("127.0.0.1", 0, 16, &m_port);
    if (m_listen < 0 || ::pipe2(m_wake, O_CLOEXEC) != 0)
        return false;
    m_acceptor = std::thread([this] { acceptLoop(); });
    return true;
}

QString FilterProxy::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void FilterProxy::acceptLoop()
{
    int accepted = 0;
    for (;;) {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::lock_guard lock(m_mutex);
        // The order matters: a connection turned away because 16 are running does not add to
        // accepted. The 200th counted one is served and the 201st closed. Closing at once spares
        // the client a wait in the backlog.
        if (m_stopping || m_running >= kMaxOpen || ++accepted > kMaxConnections || Clock::now() >= m_deadline) {
            ::close(client);
            continue;
        }
        // Counted and registered before the thread exists, under the same lock as the stopping
        // check, so the destructor cannot miss a thread that has yet to run.
        ++m_running;
        m_open.insert(client);
        std::thread([this, client] {
            serve(client);
            finished(client);
        }).detach();
    }
}

void FilterProxy::finished(int client)
{
    // Removing the socket and closing it under one lock keeps the destructor from shutting down a
    // number that has since been reused. Notifying under the lock makes this the thread's last use
    // of the object.
    std::lock_guard lock(m_mutex);
    m_open.erase(client);
    ::close(client);
    --m_running;
    m_idle.notify_all();
}

void FilterProxy::serve(int client)
{
    const auto headDeadline = std::min(m_deadline, Clock::now() + kHeadTime);
    std::string head;
    std::size_t end = std::string::npos;
    char buffer[4096];
    // Reads until the blank line that ends the head. One deadline covers the whole loop, so a
    // client sending a byte at a time gains no extra time.
    while (end == std::string::npos) {
        if (head.size() > kMaxHead || !netio::waitReady(client, POLLIN, headDeadline))
            return;
        const ssize_t got = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            return;
        if (got > 0)
            head.append(buffer, std::size_t(got));
        end = head.find("\r\n\r\n");
    }
    // Bytes already read past the head: the start of a body or of the tunnel's data. They must be
    // forwarded, as relay() will not see them again.
    const std::string rest = head.substr(end + 4);
    head.resize(end + 2);
    const auto lineEnd = head.find("\r\n");

    Target target;
    if (!parseRequestLine(head.substr(0, lineEnd), target))
        return answer(client, "400 Bad Request", headDeadline);

    // A pinned address must still pass the guard; if it does not, or the host has no pin,
    // checkHost() decides.
    const auto pinned = m_pinned.find(target.host);
    const auto checked = pinned != m_pinned.end() && m_guard.allowed(pinned->second)
                             ? std::variant<LinkGuard::Address, LinkGuard::Refused>(pinned->second)
                             : m_guard.checkHost(target.host, m_deadline, m_client);
    const auto *address = std::get_if<LinkGuard::Address>(&checked);
    // The proxy's own port on this machine is never a target, even where local links are allowed.
    if (!address || (!LinkGuard::isPublic(reinterpret_cast<const sockaddr *>(&address->storage)) && target.port == m_port)) {
        ++m_refusals;
        std::fprintf(stderr, "velk_service: resolver refused a connection to %s:%d\n", target.host.c_str(), target.port);
        return answer(client, "403 Forbidden", headDeadline);
    }
    int connectError = 0;
    // Connects to the address just checked, not to the name, because a second look-up could give a
    // different one.
    const int upstream = netio::connectTo(address->storage, address->length, target.port,
                                          std::min(m_deadline, Clock::now() + kConnectTime), &connectError);
    if (upstream < 0) {
        // The fallback keeps a failed connection from being recorded as 0 when connectTo() gives
        // no error number.
        m_connectError = connectError ? connectError : ECONNABORTED;
        return answer(client, "502 Bad Gateway", headDeadline);
    }
    {
        // The destructor may have gone through m_open while this connection was being made. It
        // would then never be shut down, so it is closed here instead of relayed.
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            ::close(upstream);
            return;
        }
        m_open.insert(upstream);
    }
    // A tunnel's client hears 200 before data flows, and its early bytes follow to the origin. A
    // plain request goes out as the rewritten head plus whatever body has already arrived.
    bool ok = true;
    if (target.tunnel)
        ok = netio::sendAll(client, std::string("HTTP/1.1 200 Connection established\r\n\r\n"), m_deadline)
             && (rest.empty() || netio::sendAll(upstream, rest, m_deadline));
    else
        ok = netio::sendAll(upstream, originHead(target, head.substr(lineEnd + 2)) + rest, m_deadline);
    if (ok)
        relay(client, upstream, m_deadline);
    // Reached after a failed send too, so upstream is closed either way; the client's socket is
    // left to finished().
    std::lock_guard lock(m_mutex);
    m_open.erase(upstream);
    ::close(upstream);
}
