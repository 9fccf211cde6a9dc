#pragma once

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <memory>

// Secrets by name (the service token, a site's sign-in cookie), kept in the platform's
// secret store (Windows credential store, the Secret Service on Linux). Never written in
// clear anywhere; when no secret store answers, a secret lives for this run only.
// A secret store may take long or never answer: nothing but the update check waits for
// it. Its jobs run one after another, in the order started.
class SecretStore
{
public:
    // The names in use.
    static inline const QString Token = QStringLiteral("token");
    static inline const QString BilibiliCookie = QStringLiteral("biliCookie");

    explicit SecretStore(QString service = QStringLiteral("velk_downloader"));

    // The stored secret, or empty; a value written or removed while the read was waiting
    // wins over what the store answers.
    QCoro::Task<QString> read(QString name);
    // True when the secret store kept it; false means it lasts for this run only.
    QCoro::Task<bool> write(QString name, QString value);
    QCoro::Task<> remove(QString name);

private:
    // This run's view of one secret; outlives the store while a job still waits.
    struct Entry
    {
        QString value;
        bool known = false;   // value is what the secret holds now
        quint64 changes = 0;
    };
    struct State
    {
        QHash<QString, Entry> entries;
    };
    QString m_service;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
