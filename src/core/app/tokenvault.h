#pragma once

#include <QCoroTask>
#include <QString>

// The service token, kept in the platform's secret store (Windows credential store /
// DPAPI, the Secret Service on Linux). Never written in clear anywhere; when no secret
// store answers, the sign-in lives for this run only.
class TokenVault
{
public:
    explicit TokenVault(QString service = QStringLiteral("velk_downloader"));

    QCoro::Task<QString> read();
    // True when the secret store kept it; false means it lasts for this run only.
    QCoro::Task<bool> write(const QString &token);
    QCoro::Task<> remove();

private:
    QString m_service;
    QString m_sessionToken;
    bool m_hasSessionToken = false;
};
