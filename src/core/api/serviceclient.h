#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <optional>

#include <memory>

class CancelToken;
namespace Net {
class Session;
}

// What a service call hands back. Failures are values, never exceptions, so QML-facing
// callers and tests can simply look at `ok`; what went wrong is told, not shown: the caller
// decides which toasts a failure gets (`CommonApi::showFailure`).
struct ServiceResult
{
    // Abandoned: the client was destroyed while waiting; nobody is left to tell.
    enum class Failure { None, BadUrl, Transport, Http, Parse, Abandoned };

    bool ok = false;
    QVariantMap map;     // the decoded JSON envelope (json replies)
    QByteArray bytes;    // the raw body (bytes replies)
    QString error;       // the user-readable failure text when !ok
    Failure failure = Failure::None;
    int httpStatus = 0;  // the status of an HTTP failure

    int code() const { return map.value(QStringLiteral("code")).toInt(); }
    QString msg() const { return map.value(QStringLiteral("msg")).toString(); }
    bool hasMsg() const { return !msg().isEmpty(); }
};

// A client of the product's web service on one base URL; the program's one is made with
// the application context. The token follows sign-in and sign-out. It never shows
// anything: failures come back as values.
class ServiceClient : public QObject
{
    Q_OBJECT

public:
    enum class ResponseType { Json, Bytes };
    // TooLarge and DeadlineExceeded read like a receive time-out to the user.
    enum class TransportFailure { None, ConnectTimeout, SendTimeout, ReceiveTimeout, Cancelled, TooLarge, DeadlineExceeded, Other };

    explicit ServiceClient(const QString &baseUrl, QObject *parent = nullptr);
    ~ServiceClient() override;

    QString baseUrl() const { return m_baseUrl; }
    std::optional<QString> userToken() const { return m_userToken; }
    void setUserToken(std::optional<QString> token);

    // The program keeps 60 s for both; tests shorten them.
    void setTimeouts(int connectMs, int receiveMs);
    int connectTimeoutMs() const { return m_connectTimeoutMs; }
    int receiveTimeoutMs() const { return m_receiveTimeoutMs; }
    // The receive time-out restarts with every byte, so a reply can still grow and last
    // without end: each request also has a whole-request deadline and a size cap.
    static constexpr int kDefaultDeadlineMs = 120000;
    static constexpr qint64 kDefaultMaxReplyBytes = 8 << 20;
    void setLimits(int deadlineMs, qint64 maxReplyBytes);
    int deadlineMs() const { return m_deadlineMs; }
    qint64 maxReplyBytes() const { return m_maxReplyBytes; }

    // Always a POST of `data` as JSON (no body when absent). Every failure comes back as
    // ok == false with its text and its kind.
    // `cancel` lets the caller call off this one request (it then fails as cancelled).
    QCoro::Task<ServiceResult> post(QString path, std::optional<QVariantMap> data = std::nullopt,
                                    ResponseType responseType = ResponseType::Json,
                                    std::shared_ptr<CancelToken> cancel = {});

    // Aborts every request in flight; each fails as cancelled.
    void cancelAll();

    static QString transportErrorText(TransportFailure kind);
    static QString httpErrorText(int status);
    // The body as it may appear in a log line: every "password" value masked.
    static QString maskedForLog(const std::optional<QVariantMap> &data);

private:
    QUrl urlFor(const QString &path) const;

    QString m_baseUrl;
    // Replies are read on a worker thread; only the result comes back here.
    std::unique_ptr<Net::Session> m_session;
    std::shared_ptr<CancelToken> m_cancel;
    std::optional<QString> m_userToken;
    int m_connectTimeoutMs = 60000;
    int m_receiveTimeoutMs = 60000;
    int m_deadlineMs = kDefaultDeadlineMs;
    qint64 m_maxReplyBytes = kDefaultMaxReplyBytes;
};
