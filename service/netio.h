#pragma once

// Small socket helpers with deadlines, for the service's own front door and its outbound proxy.
#include <chrono>
#include <cstddef>
#include <string>
#include <sys/socket.h>

namespace netio {

using Clock = std::chrono::steady_clock;

// Waits until fd is ready for `events` (POLLIN/POLLOUT) or the deadline passes; false on
// time-out or error. Never waits past the deadline.
bool waitReady(int fd, short events, Clock::time_point deadline);
// Sends everything or fails (time-out, peer gone).
bool sendAll(int fd, const char *data, std::size_t size, Clock::time_point deadline);
inline bool sendAll(int fd, const std::string &data, Clock::time_point deadline)
{
    return sendAll(fd, data.data(), data.size(), deadline);
}
// A non-blocking connect to exactly this address; the socket (blocking off) or -1, with
// the reason in *error when given (ETIMEDOUT when the deadline passed).
int connectTo(const sockaddr_storage &address, socklen_t length, int port, Clock::time_point deadline, int *error = nullptr);
// Listens on a host (v4 or v6) and port (0: any); the socket or -1, port set.
int listenOn(const std::string &host, int port, int backlog, int *boundPort);
void setNonBlocking(int fd);
void closeFd(int fd);

} // namespace netio
