#pragma once

#include <QObject>
#include <QString>
#include <optional>

// The one client of the product's web service. The process-wide base URL is set by the
// welcome screen before the first request; the token follows sign-in and sign-out.
class Request : public QObject
{
    Q_OBJECT

public:
    static QString serviceBaseUrl();
    static void setServiceBaseUrl(const QString &url);

    static Request *instance();

    std::optional<QString> userToken() const { return m_userToken; }
    void setUserToken(std::optional<QString> token) { m_userToken = std::move(token); }

private:
    explicit Request(QObject *parent = nullptr);
    std::optional<QString> m_userToken;
};
