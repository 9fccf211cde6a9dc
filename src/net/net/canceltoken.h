#pragma once

#include <QObject>
#include <atomic>

// Shared by every transfer and child process of one task: cancelling it aborts them all.
// Lives on the thread that made it; transfers on worker threads read the flag and hear
// the signal through queued connections.
class CancelToken : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    bool isCancelled() const { return m_cancelled.load(); }
    void cancel()
    {
        if (m_cancelled.exchange(true))
            return;
        emit cancelled();
    }

signals:
    void cancelled();

private:
    std::atomic<bool> m_cancelled{false};
};

// Fires once. Coroutines wait on it through a queued connection, so they resume from
// the event loop, never from inside the emission that fired it.
class Latch : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    bool isFired() const { return m_fired; }
    void fire()
    {
        if (m_fired)
            return;
        m_fired = true;
        emit fired();
    }

signals:
    void fired();

private:
    bool m_fired = false;
};
