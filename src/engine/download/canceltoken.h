#pragma once

#include <QObject>

// Shared by every transfer and child process of one task: cancelling it aborts them all.
class CancelToken : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    bool isCancelled() const { return m_cancelled; }
    void cancel()
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        emit cancelled();
    }

signals:
    void cancelled();

private:
    bool m_cancelled = false;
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
