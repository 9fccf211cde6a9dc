#pragma once

#include "linkguard.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// An HTTP(S) proxy on loopback through which every outbound fetch of one link resolution
// goes (the service's own probe and yt-dlp). Each connection's host is resolved once,
// every address is checked by the guard, and the proxy connects to exactly the address it
// checked, so redirects, embedded sources and names that change their answer reach
// nothing the guard refuses. CONNECT carries https, absolute-URI requests carry http.
// Everything ends at the deadline, name lookups included. Lookups take the share of the
// client the resolution is for.
class FilterProxy
{
public:
    FilterProxy(const LinkGuard &guard, std::chrono::steady_clock::time_point deadline, std::string client = {});
    ~FilterProxy();
    FilterProxy(const FilterProxy &) = delete;
    FilterProxy &operator=(const FilterProxy &) = delete;

    // Connections to this host go to this address, checked before, without a new lookup.
    void pin(const std::string &host, const LinkGuard::Address &address);

    bool start();
    int port() const { return m_port; }
    QString url() const;

    // Hosts refused so far (for the log and the answer).
    int refusals() const { return m_refusals.load(); }
    // Why the last connection to an origin could not be made (errno; ETIMEDOUT when its
    // time ran out), 0 when none failed since the last call. The caller tells "nothing
    // listens there" from "no answer" by it.
    int takeConnectError() { return m_connectError.exchange(0); }

private:
    void acceptLoop();
    void serve(int client);
    void finished(int client);

    const LinkGuard &m_guard;
    const std::chrono::steady_clock::time_point m_deadline;
    const std::string m_client;
    std::map<std::string, LinkGuard::Address> m_pinned;   // set before start()
    int m_listen = -1;
    int m_port = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_acceptor;
    std::atomic<int> m_refusals{0};
    std::atomic<int> m_connectError{0};

    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::set<int> m_open;   // client and upstream sockets, shut down on stop
    int m_running = 0;
    bool m_stopping = false;
};
