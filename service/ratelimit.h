#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

// The key a client is limited by: its IPv4 address, or the /64 network of an IPv6 address
// (one machine usually holds a whole /64).
std::string clientKey(const std::string &address);

// A bucket per key: `burst` requests at once, refilled at `burst` per `period`. A burst of 0
// means no limit.
class RateLimit
{
public:
    RateLimit(int burst, std::chrono::seconds period);

    // Takes one request from the key's bucket; false when it is empty.
    bool take(const std::string &key);

private:
    struct Bucket
    {
        double tokens = 0;
        std::chrono::steady_clock::time_point updated;
    };
    const int m_burst;
    const std::chrono::seconds m_period;
    std::mutex m_mutex;
    std::unordered_map<std::string, Bucket> m_buckets;
};
