#include "app/tokenvault.h"

#include <QCoroSignal>
#include <QDebug>
#include <qt6keychain/keychain.h>

namespace {
const QString kKey = QStringLiteral("token");
}

TokenVault::TokenVault(QString service)
    : m_service(std::move(service))
{
}

QCoro::Task<QString> TokenVault::read()
{
    if (m_hasSessionToken)
        co_return m_sessionToken;
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setAutoDelete(true);
    job->setKey(kKey);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    if (job->error() == QKeychain::NoError)
        co_return job->textData();
    if (job->error() != QKeychain::EntryNotFound)
        qDebug() << "token read failed === " << job->errorString();
    co_return QString();
}

QCoro::Task<bool> TokenVault::write(const QString &token)
{
    m_sessionToken = token;
    m_hasSessionToken = true;
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setAutoDelete(true);
    job->setKey(kKey);
    job->setTextData(token);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    if (job->error() != QKeychain::NoError) {
        qDebug() << "登录状态无法保存到系统密钥库,仅本次运行有效 === " << job->errorString();
        co_return false;
    }
    co_return true;
}

QCoro::Task<> TokenVault::remove()
{
    m_sessionToken.clear();
    m_hasSessionToken = true;   // signed out: an old stored copy must not come back this run
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setAutoDelete(true);
    job->setKey(kKey);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        qDebug() << "token remove failed === " << job->errorString();
    m_hasSessionToken = false;
}
