#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>

// The service token, kept in the platform's secret store (Windows credential store /
// DPAPI, the Secret Service on Linux). Never written in clear anywhere; when no secret
// store answers, the sign-in lives for this run only.
// A secret store may take long or never answer: nothing but the update check waits for
// it. Its jobs run one after another, in the order started.
class TokenVault
{
public:
    explicit TokenVault(QString service = QStringLiteral("velk_downloader"));

    // The stored token; a token written or removed while the read was waiting wins over
    // what the store answers.
    QCoro::Task<QString> read();
    // True when the secret store kept it; false means it lasts for this run only.
    QCoro::Task<bool> write(const QString &token);
    QCoro::Task<> remove();

private:
    // Outlives the vault while a job is still waiting for the store.
    struct State
    {
        QString sessionToken;
        bool hasSessionToken = false;
        quint64 changes = 0;
    };
    QString m_service;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
