/*
 * Keeps one token in the system keychain and mirrors this run's changes in memory. Writing and
 * removing update the shared state before they start a keychain job, so a read made meanwhile
 * answers from memory. A counter raised by both lets a waiting coroutine notice that a newer
 * change overtook it.
 */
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
    // The local copy keeps the state alive across the wait; after it no member is touched, as the
    // vault may be gone.
    const std::shared_ptr<State> state = m_state;
    if (state->hasSessionToken)
        co_return state->sessionToken;
    const quint64 changes = state->changes;
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setAutoDelete(true);
    job->setKey(kKey);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    // Signed in or out meanwhile: the store's older answer must not undo it.
    if (state->changes != changes)
        co_return state->sessionToken;
    if (job->error() == QKeychain::NoError)
        co_return job->textData();
    if (job->error() != QKeychain::EntryNotFound)
        qDebug() << "token read failed === " << job->errorString();
    co_return QString();
}

// The token is a reference that may dangle after the wait, so state and job take it before
// co_await.
QCoro::Task<bool> TokenVault::write(const QString &token)
{
    const std::shared_ptr<State> state = m_state;
    state->sessionToken = token;
    state->hasSessionToken = true;
    ++state->changes;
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
    const std::shared_ptr<State> state = m_state;
    state->sessionToken.clear();
    state->hasSessionToken = true;   // signed out: an old stored copy must not come back this run
    // If this makes 5 and a write during the wait makes 6, the flag stays set and the newer token
    // is kept.
    const quint64 changes = ++state->changes;
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setAutoDelete(true);
    job->setKey(kKey);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        qDebug() << "token remove failed === " << job->errorString();
    if (state->changes == changes)
        state->hasSessionToken = false;   // the store itself is empty now
}
