#pragma once

#include "telegram/tdjson.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <atomic>
#include <coroutine>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

// A request that TDLib answered with `error`, with a reply of another type than asked
// for, or that could not be answered because the client went away.
class TdError : public std::runtime_error
{
public:
    TdError(int code, const QString &message)
        : std::runtime_error(message.toStdString())
        , code(code)
    {
    }
    int code;   // TDLib's error code; negative for our own reasons (below)
    static constexpr int kClosed = -1;
    static constexpr int kUnexpectedType = -2;
};

// One TDLib client over the JSON interface. TDLib is polled on a thread of its own; every
// object it delivers comes to the event loop in the order TDLib produced it. Replies carry
// our "@extra" tag and complete the request that sent it; the rest are updates.
class TdClient : public QObject
{
    Q_OBJECT

public:
    static constexpr double kReceiveTimeoutSeconds = 1.0;

    explicit TdClient(std::shared_ptr<const TdJson> lib, QObject *parent = nullptr);
    ~TdClient() override;

    // Creates the native client and starts the receive loop. A client starts once.
    QCoro::Task<> initialize();
    bool isRunning() const { return m_native != nullptr; }

    // Sends `request` (a TD API object with its "@type") with the next "@extra" tag and
    // completes with the reply of that tag. Throws TdError for an `error` reply, a reply
    // of another type than `expectedType` (when given), or a client destroyed meanwhile.
    QCoro::Task<QJsonObject> send(QJsonObject request, QString expectedType = QString());

    // Stops the receive loop, waits for its thread, then releases the native client
    // (TDLib crashes when a client is destroyed while a receive on it runs). Requests
    // still waiting fail with TdError::kClosed, from the event loop.
    void destroy();

    // The tag the next request gets (tests).
    qint64 nextExtra() const { return m_lastExtra + 1; }

signals:
    // An object without "@extra", in arrival order.
    void updateReceived(const QJsonObject &update);

private:
    struct Pending
    {
        std::optional<QJsonObject> reply;
        bool closed = false;
        std::coroutine_handle<> waiter;
        void finish()
        {
            if (auto h = std::exchange(waiter, {}))
                h.resume();
        }
    };
    struct ReplyAwaiter
    {
        std::shared_ptr<Pending> pending;
        bool await_ready() const noexcept { return pending->reply || pending->closed; }
        void await_suspend(std::coroutine_handle<> h) noexcept { pending->waiter = h; }
        void await_resume() const noexcept {}
    };

    void receiveLoop();
    void drain();
    void dispatch(const QJsonObject &object);

    std::shared_ptr<const TdJson> m_lib;
    void *m_native = nullptr;
    bool m_started = false;
    qint64 m_lastExtra = 0;
    QHash<qint64, std::shared_ptr<Pending>> m_pending;

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_inboxMutex;
    std::deque<QJsonObject> m_inbox;
    bool m_drainPosted = false;
};
