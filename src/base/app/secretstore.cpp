/*
 * Keeps this run's view of each secret in memory, in front of keychain jobs awaited as coroutines.
 * A write or remove updates the entry before its job starts, so a read made meanwhile is answered
 * from memory. The change counter tells a resuming coroutine whether the entry moved on while it
 * waited.
 */
#include "app/secretstore.h"

#include "app/baselog.h"

#include <QCoroSignal>
#include <QDebug>
#include <qt6keychain/keychain.h>

SecretStore::SecretStore(QString service)
    : m_service(std::move(service))
{
}

QCoro::Task<QString> SecretStore::read(QString name)
{
    // The coroutine holds its own share of the state, because the SecretStore may be gone when it
    // resumes.
    const std::shared_ptr<State> state = m_state;
    if (state->entries.value(name).known)
        co_return state->entries.value(name).value;
    // A read that starts at 0 and finds 1 after waiting was overtaken, and returns the entry's
    // value instead.
    const quint64 changes = state->entries.value(name).changes;
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setAutoDelete(true);
    job->setKey(name);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    // Written or removed meanwhile: the store's older answer must not undo it.
    if (state->entries.value(name).changes != changes)
        co_return state->entries.value(name).value;
    if (job->error() == QKeychain::NoError)
        co_return job->textData();
    if (job->error() != QKeychain::EntryNotFound)
        qCWarning(lcBase) << "secret read failed ===" << name << job->errorString();
    co_return QString();
}

QCoro::Task<bool> SecretStore::write(QString name, QString value)
{
    const std::shared_ptr<State> state = m_state;
    // Used only before co_await: another coroutine may insert into the hash meanwhile, which
    // invalidates references.
    Entry &entry = state->entries[name];
    entry.value = value;
    entry.known = true;
    ++entry.changes;
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setAutoDelete(true);
    job->setKey(name);
    job->setTextData(value);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    // The entry stays known after a failure, so read() still returns the value during this run.
    if (job->error() != QKeychain::NoError) {
        qCWarning(lcBase) << "登录状态无法保存到系统密钥库,仅本次运行有效 ===" << name << job->errorString();
        co_return false;
    }
    co_return true;
}

QCoro::Task<> SecretStore::remove(QString name)
{
    const std::shared_ptr<State> state = m_state;
    Entry &entry = state->entries[name];
    entry.value.clear();
    entry.known = true;   // removed: an old stored copy must not come back this run
    const quint64 changes = ++entry.changes;
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setAutoDelete(true);
    job->setKey(name);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        qCWarning(lcBase) << "secret remove failed ===" << name << job->errorString();
    // The store itself is empty now, unless written again meanwhile.
    if (state->entries.value(name).changes == changes)
        state->entries[name].known = false;
}
