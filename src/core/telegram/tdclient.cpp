#include "telegram/tdclient.h"

#include "context/corelog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QPointer>

namespace {
// The longest the event loop spends on TDLib's objects in one go before it lets timers
// and painting run; a burst of thousands of updates is handled in slices.
constexpr qint64 kDrainSliceMs = 4;
// Tag of the request that wakes a waiting receive when the client stops.
constexpr char kWakeRequest[] = R"({"@type":"testCallEmpty","@extra":"velk-wake"})";
} // namespace

TdClient::TdClient(std::shared_ptr<const TdJson> lib, QObject *parent)
    : QObject(parent)
    , m_lib(std::move(lib))
{
}

TdClient::~TdClient()
{
    destroy();
}

QCoro::Task<> TdClient::initialize()
{
    if (m_started || !m_lib)
        co_return;
    m_started = true;
    m_native = m_lib->create();
    if (!m_native)
        throw TdError(TdError::kClosed, QStringLiteral("td_json_client_create failed"));
    m_stop = false;
    m_thread = std::thread(&TdClient::receiveLoop, this);
    co_return;
}

void TdClient::receiveLoop()
{
    while (!m_stop.load()) {
        const char *text = m_lib->receive(m_native, kReceiveTimeoutSeconds);
        if (!text)
            continue;
        // TDLib reuses the buffer at the next call: copy first, then parse off the UI thread.
        const QByteArray copy(text);
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(copy, &error);
        if (!doc.isObject()) {
            qCWarning(lcTelegram) << "TDLib 回复无法解析 === " << error.errorString();
            continue;
        }
        bool post = false;
        {
            std::lock_guard lock(m_inboxMutex);
            m_inbox.push_back(doc.object());
            post = !std::exchange(m_drainPosted, true);
        }
        if (post)
            QMetaObject::invokeMethod(this, &TdClient::drain, Qt::QueuedConnection);
    }
}

void TdClient::drain()
{
    QElapsedTimer slice;
    slice.start();
    QPointer<TdClient> self(this);
    for (;;) {
        QJsonObject object;
        {
            std::lock_guard lock(m_inboxMutex);
            if (m_inbox.empty()) {
                m_drainPosted = false;
                return;
            }
            if (slice.elapsed() >= kDrainSliceMs) {
                // The rest in the next turn of the event loop.
                QMetaObject::invokeMethod(this, &TdClient::drain, Qt::QueuedConnection);
                return;
            }
            object = std::move(m_inbox.front());
            m_inbox.pop_front();
        }
        dispatch(object);
        if (!self || !m_native)
            return;
    }
}

void TdClient::dispatch(const QJsonObject &object)
{
    const auto extra = object.constFind(QLatin1String("@extra"));
    if (extra == object.constEnd()) {
        emit updateReceived(object);
        return;
    }
    if (!extra->isDouble())
        return;   // our wake-up call
    const auto pending = m_pending.take(extra->toInteger());
    if (!pending)
        return;
    pending->reply = object;
    pending->finish();
}

QCoro::Task<QJsonObject> TdClient::send(QJsonObject request, QString expectedType)
{
    if (!m_native)
        throw TdError(TdError::kClosed, QStringLiteral("client not running"));
    const qint64 extra = ++m_lastExtra;
    request.insert(QLatin1String("@extra"), extra);
    auto pending = std::make_shared<Pending>();
    m_pending.insert(extra, pending);
    m_lib->send(m_native, QJsonDocument(request).toJson(QJsonDocument::Compact).constData());

    // A named awaiter: GCC 12 lost the state of a temporary one co_awaited through QCoro's
    // forwarding await_transform (the request then resumed without its reply).
    ReplyAwaiter awaiter{pending};
    co_await awaiter;
    // `this` may be gone by now: only the pending record is used below.
    if (!pending->reply)
        throw TdError(TdError::kClosed, QStringLiteral("client destroyed"));
    const QJsonObject &reply = *pending->reply;
    const QString type = reply.value(QLatin1String("@type")).toString();
    if (type == QLatin1String("error"))
        throw TdError(reply.value(QLatin1String("code")).toInt(), reply.value(QLatin1String("message")).toString());
    if (!expectedType.isEmpty() && type != expectedType)
        throw TdError(TdError::kUnexpectedType, QStringLiteral("expected %1, got %2").arg(expectedType, type));
    co_return reply;
}

void TdClient::destroy()
{
    if (!m_native)
        return;
    m_stop = true;
    if (m_thread.joinable()) {
        // An answered request ends the receive that waits, so the join does not sit out
        // the whole time-out.
        m_lib->send(m_native, kWakeRequest);
        m_thread.join();
    }
    m_lib->destroy(m_native);
    m_native = nullptr;
    {
        std::lock_guard lock(m_inboxMutex);
        m_inbox.clear();
    }
    // Waiting requests fail from the event loop, never inside our caller (which may be
    // the destructor of the object that waits).
    const auto pending = std::exchange(m_pending, {});
    if (!QCoreApplication::instance())
        return;   // the process is ending; nothing will run them any more
    for (const auto &p : pending) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [p] {
                p->closed = true;
                p->finish();
            },
            Qt::QueuedConnection);
    }
}
