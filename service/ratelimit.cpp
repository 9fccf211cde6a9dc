/*
 * Limits how often a key may act, with token buckets in one table under one mutex. No timer runs:
 * take first refills the key's bucket for the time since its last use, then charges one token.
 * clientKey supplies keys that are the same however an address is written.
 */
#include "ratelimit.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

namespace {
constexpr std::size_t kMaxKeys = 100000;
}

std::string clientKey(const std::string &address)
{
    unsigned char raw[16];
    if (inet_pton(AF_INET6, address.c_str(), raw) != 1)
        return address;
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(raw, mapped, 12) == 0) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, raw + 12, text, sizeof text);
        return text;
    }
    char key[32];
    // Only the upper 8 of the 16 bytes enter the key; its 24 characters and the terminator fit the
    // 32-byte buffer.
    std::snprintf(key, sizeof key, "%02x%02x:%02x%02x:%02x%02x:%02x%02x::/64", raw[0], raw[1], raw[2], raw[3], raw[4], raw[5], raw[6], raw[7]);
    return key;
}

RateLimit::RateLimit(int burst, std::chrono::seconds period)
    : m_burst(burst)
    , m_period(period)
{
}

bool RateLimit::take(const std::string &key)
{
    if (m_burst <= 0)
        return true;
    const auto now = std::chrono::steady_clock::now();
    // A burst of 10 per 3600 s gives one token every 360 s.
    const double perSecond = double(m_burst) / double(std::max<long long>(1, m_period.count()));
    std::lock_guard lock(m_mutex);
    auto refilled = [&](const Bucket &b) {
        return std::min<double>(m_burst, b.tokens + std::chrono::duration<double>(now - b.updated).count() * perSecond);
    };
    if (m_buckets.size() >= kMaxKeys) {
        // Full buckets carry no information: forget them first.
        std::erase_if(m_buckets, [&](const auto &item) { return refilled(item.second) >= m_burst; });
        // Still full: so many clients that one more table of them would only eat memory.
        if (m_buckets.size() >= kMaxKeys)
            m_buckets.clear();
    }
    auto [it, added] = m_buckets.try_emplace(key, Bucket{double(m_burst), now});
    Bucket &bucket = it->second;
    bucket.tokens = refilled(bucket);
    bucket.updated = now;
    // A refusal costs nothing: a bucket at 0.4 keeps its 0.4 and goes on refilling.
    if (bucket.tokens < 1.0)
        return false;
    bucket.tokens -= 1.0;
    return true;
}
