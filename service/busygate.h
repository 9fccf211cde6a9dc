#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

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

    // An empty ticket means busy.
    Ticket enter()
    {
        std::unique_lock lock(m_mutex);
        if (m_running < m_slots) {
            ++m_running;
            return Ticket(this);
        }
        if (m_waiting >= m_waitingLimit)
            return Ticket();
        ++m_waiting;
        const bool got = m_free.wait_for(lock, m_maxWait, [this] { return m_running < m_slots; });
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
