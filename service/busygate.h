#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

// Lets `slots` callers run at once and at most `waiting` more wait, each for at most
// `maxWait`; anyone beyond that hears "busy" at once, so a burst of expensive calls (password
// hashes, link resolutions) never ties up the threads that answer everything else.
class BusyGate
{
public:
    BusyGate(int slots, int waiting, std::chrono::milliseconds maxWait)
        : m_slots(slots)
        , m_waitingLimit(waiting)
        , m_maxWait(maxWait)
    {
    }

    class Ticket
    {
    public:
        Ticket() = default;
        explicit Ticket(BusyGate *gate)
            : m_gate(gate)
        {
        }
        Ticket(Ticket &&other) noexcept
            : m_gate(other.m_gate)
        {
            other.m_gate = nullptr;
        }
        Ticket &operator=(Ticket &&) = delete;
        ~Ticket()
        {
            if (m_gate)
                m_gate->leave();
        }
        explicit operator bool() const { return m_gate != nullptr; }

    private:
        BusyGate *m_gate = nullptr;
    };

    // An empty ticket means busy. A waiter also gives up at `until`.
    Ticket enter(std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max())
    {
        std::unique_lock lock(m_mutex);
        if (m_running < m_slots) {
            ++m_running;
            return Ticket(this);
        }
        if (m_waiting >= m_waitingLimit)
            return Ticket();
        ++m_waiting;
        const auto waitEnd = std::min(until, std::chrono::steady_clock::now() + m_maxWait);
        const bool got = m_free.wait_until(lock, waitEnd, [this] { return m_running < m_slots; });
        --m_waiting;
        if (!got)
            return Ticket();
        ++m_running;
        return Ticket(this);
    }

private:
    void leave()
    {
        {
            std::lock_guard lock(m_mutex);
            --m_running;
        }
        m_free.notify_one();
    }

    const int m_slots;
    const int m_waitingLimit;
    const std::chrono::milliseconds m_maxWait;
    std::mutex m_mutex;
    std::condition_variable m_free;
    int m_running = 0;
    int m_waiting = 0;
};

// The same per key (a client's address): `slots` at once for each key and `waiting` more of
// that key waiting, each for at most `maxWait`, so that no one client takes every turn.
class ShareGate
{
public:
    ShareGate(int slots, int waiting, std::chrono::milliseconds maxWait)
        : m_slots(slots)
        , m_waitingLimit(waiting)
        , m_maxWait(maxWait)
    {
    }

    class Ticket
    {
    public:
        Ticket() = default;
        Ticket(ShareGate *gate, std::string key)
            : m_gate(gate)
            , m_key(std::move(key))
        {
        }
        Ticket(Ticket &&other) noexcept
            : m_gate(other.m_gate)
            , m_key(std::move(other.m_key))
        {
            other.m_gate = nullptr;
        }
        Ticket &operator=(Ticket &&) = delete;
        ~Ticket()
        {
            if (m_gate)
                m_gate->leave(m_key);
        }
        explicit operator bool() const { return m_gate != nullptr; }

    private:
        ShareGate *m_gate = nullptr;
        std::string m_key;
    };

    // An empty ticket means busy.
    Ticket enter(const std::string &key)
    {
        std::unique_lock lock(m_mutex);
        Count &count = m_counts[key];
        if (count.running < m_slots) {
            ++count.running;
            return Ticket(this, key);
        }
        if (count.waiting >= m_waitingLimit)
            return Ticket();
        ++count.waiting;
        // The entry stays while someone waits on it, so the reference holds.
        const bool got = m_free.wait_for(lock, m_maxWait, [&count, this] { return count.running < m_slots; });
        --count.waiting;
        if (!got) {
            forgetIfIdle(key);
            return Ticket();
        }
        ++count.running;
        return Ticket(this, key);
    }

private:
    struct Count
    {
        int running = 0;
        int waiting = 0;
    };
    void leave(const std::string &key)
    {
        {
            std::lock_guard lock(m_mutex);
            --m_counts[key].running;
            forgetIfIdle(key);
        }
        m_free.notify_all();
    }
    void forgetIfIdle(const std::string &key)
    {
        const auto it = m_counts.find(key);
        if (it != m_counts.end() && it->second.running == 0 && it->second.waiting == 0)
            m_counts.erase(it);
    }

    const int m_slots;
    const int m_waitingLimit;
    const std::chrono::milliseconds m_maxWait;
    std::mutex m_mutex;
    std::condition_variable m_free;
    std::map<std::string, Count> m_counts;
};
