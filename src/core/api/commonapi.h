#pragma once

#include "api/serviceclient.h"
#include "velk.pb.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <optional>

class Notifier;

// One function per endpoint of the product's service, over one client. This is where a
// failed call becomes the toasts the user sees; the client itself shows nothing.
class CommonApi
{
public:
    CommonApi(ServiceClient &client, Notifier &notifier) : m_client(client), m_notifier(notifier) {}

    ServiceClient &client() const { return m_client; }
    Notifier &notifier() const { return m_notifier; }

    // A path starting with "/" is a page of the service's web site.
    QString resolveServiceUrl(const QString &url) const;
    QCoro::Task<ServiceResult> checkUpdate(QString version);
    QCoro::Task<ServiceResult> login(QString username, QString password);
    // "register" is a C++ keyword.
    QCoro::Task<ServiceResult> registerUser(QString username, QString password);
    QCoro::Task<ServiceResult> logout();
    // The signed-in account's name (its address in "data"); asked in the background, so a
    // failure shows nothing.
    QCoro::Task<ServiceResult> accountName();
    QCoro::Task<ServiceResult> feedback(QString title, QString content, QString email);
    // Answers with the raw bytes of an encoded ResultMsg.
    QCoro::Task<ServiceResult> searchContent(QString content, bool network, std::shared_ptr<CancelToken> cancel = {});

    // The toasts of a failed call: a transport failure's text (unless the caller keeps
    // those to itself), and for an HTTP status always both the status and its meaning.
    void showFailure(const ServiceResult &result, bool showTransportError = true) const;

    // What a failed search tells the user, in the program's words: the service unreachable
    // or failing, or the service's answer (`message`, when it could be read): the link
    // refused, its host not found, its server refusing or silent, its HTTP status, the link
    // not supported, the service busy; each with what to do next.
    static QString searchFailureText(const ServiceResult &reply, const std::optional<proto::ResultMsg> &message);

    // nullopt when the bytes are not a valid encoding of the message.
    static std::optional<proto::ResultMsg> decodeResultMsg(const QByteArray &bytes);
    static std::optional<proto::VelkSearchList> decodeSearchList(const std::string &bytes);
    // A local failure in the shape of a service answer (only `code` set).
    static proto::ResultMsg resultWithCode(int code);

private:
    QCoro::Task<ServiceResult> call(QString path, std::optional<QVariantMap> body,
                                    ServiceClient::ResponseType type = ServiceClient::ResponseType::Json,
                                    bool showTransportError = true, std::shared_ptr<CancelToken> cancel = {});

    ServiceClient &m_client;
    Notifier &m_notifier;
};
