#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <vector>

// One resolved address, ready to connect to (the port is set by whoever connects).
struct HostAddress
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    std::string text;   // numeric form
};

// Name lookups a caller stops waiting for at its deadline. The system resolver cannot be
// interrupted, so each lookup runs on a thread of its own that is left to finish, its answer
// dropped, once nobody waits for it. Those threads are bounded in all and per client, so
// names that never answer cannot pile them up or take every lookup from other clients; a
// lookup with no thread free waits for one until its deadline.
class HostLookups
{
public:
    using Clock = std::chrono::steady_clock;
    using Resolve = std::function<std::vector<HostAddress>(const std::string &host)>;

    HostLookups(Resolve resolve, int threads = 32, int threadsPerClient = 4);
    HostLookups(const HostLookups &) = delete;
    HostLookups &operator=(const HostLookups &) = delete;

    struct Answer
    {
        bool timedOut = false;
        std::vector<HostAddress> addresses;   // empty: the name does not resolve
    };
    Answer lookup(const std::string &host, const std::string &client, Clock::time_point deadline) const;

    // Lookup threads still running, abandoned ones included.
    int threads() const;

private:
    struct State;
    std::shared_ptr<State> m_state;   // shared with the threads, which may outlive this object
};
