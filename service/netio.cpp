/*
 * Puts socket calls under a deadline: they are made without blocking, and any waiting happens in
 * waitReady, which counts down to one absolute time point. connectTo and sendAll both wait this
 * way, so one deadline handed to a connect and to the sends after it bounds them together.
 * listenOn takes no deadline and returns a blocking listening socket. The calls share no state;
 * the caller owns a returned descriptor, while a failed connectTo or listenOn closes its own.
 */
#include "netio.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

namespace netio {

bool waitReady(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        // Rounded up, so 0.4 ms left polls for 1 ms instead of counting as 0 and timing out early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, events, 0};
        // One poll lasts at most 60 s, which also keeps the value within int; a longer wait goes
        // round the loop and works out the time left again, as it does after a signal.
        const int n = ::poll(&p, 1, int(std::min<long long>(left, 60 * 1000)));
        // A hangup or error counts as ready too: the caller's next call on the socket reports the
        // cause.
        if (n > 0)
            return (p.revents & (events | POLLHUP | POLLERR)) != 0;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

bool sendAll(int fd, const char *data, std::size_t size, Clock::time_point deadline)
{
    while (size > 0) {
        // MSG_DONTWAIT stops even a blocking socket from waiting here past the deadline;
        // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE, which by default
        // ends the process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitReady(fd, POLLOUT, deadline))
                return false;
            continue;
        }
        return false;
    }
    return true;
}

void setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void closeFd(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

int connectTo(const sockaddr_storage &address, socklen_t length, int port, Clock::time_point deadline, int *error)
{
    // The reason is passed by value, so errno is read before close can overwrite it.
    auto fail = [error](int fd, int reason) {
        if (error)
            *error = reason;
        if (fd >= 0)
            ::close(fd);
        return -1;
    };
    sockaddr_storage target = address;
    if (target.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in *>(&target)->sin_port = htons(std::uint16_t(port));
    else if (target.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6 *>(&target)->sin6_port = htons(std::uint16_t(port));
    else
        return fail(-1, EAFNOSUPPORT);
    const int fd = ::socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return fail(-1, errno);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&target), length) != 0) {
        if (errno != EINPROGRESS)
            return fail(fd, errno);
        if (!waitReady(fd, POLLOUT, deadline))
            return fail(fd, ETIMEDOUT);
        // Writable only means the attempt has ended; SO_ERROR says whether it succeeded (0) or why
        // not, such as ECONNREFUSED.
        int soError = 0;
        socklen_t size = sizeof soError;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &size) != 0)
            return fail(fd, errno);
        if (soError != 0)
            return fail(fd, soError);
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

int listenOn(const std::string &host, int port, int backlog, int *boundPort)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return -1;
    int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (found->ai_family == AF_INET6) {
            // Lets a socket on the IPv6 wildcard take IPv4 clients too; they appear as mapped
            // addresses, which clientKey turns back into plain IPv4.
            const int v6only = 0;
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
        }
        if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, backlog) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0)
        return -1;
    // For port 0 the kernel chose the port, so the real one is read back.
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &size);
    *boundPort = bound.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in *>(&bound)->sin_port)
                                            : ntohs(reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port);
    return fd;
}

} // namespace netio
