/*
 * Hands each lookup to a detached thread and waits for the answer until the caller's deadline. The
 * two sides share a State, which holds the limits and thread counts, and a Job for the one answer;
 * both are reference-counted, so either side may end first. State's mutex guards the counts and
 * the Job alike, and its condition variable reports freed slots as well as answers.
 */
#include "hostlookup.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

struct HostLookups::State
{
    Resolve resolve;
    int maxThreads = 0;
    int maxPerClient = 0;
    std::mutex mutex;
    std::condition_variable changed;   // a thread ended or a lookup was answered
    int threads = 0;
    std::map<std::string, int> perClient;
};

namespace {
struct Job
{
    bool done = false;
    std::vector<HostAddress> addresses;
};
} // namespace

HostLookups::HostLookups(Resolve resolve, int threads, int threadsPerClient)
    : m_state(std::make_shared<State>())
{
    m_state->resolve = std::move(resolve);
    m_state->maxThreads = threads;
    m_state->maxPerClient = threadsPerClient;
}

int HostLookups::threads() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->threads;
}

HostLookups::Answer HostLookups::lookup(const std::string &host, const std::string &client, Clock::time_point deadline) const
{
    const std::shared_ptr<State> state = m_state;
    const auto job = std::make_shared<Job>();
    std::unique_lock lock(state->mutex);
    const bool room = state->changed.wait_until(lock, deadline, [&] {
        const auto it = state->perClient.find(client);
        return state->threads < state->maxThreads && (it == state->perClient.end() || it->second < state->maxPerClient);
    });
    if (!room)
        return {true, {}};
    // Counted before the lock is given up, not in the new thread; otherwise two callers could both
    // take the last slot.
    ++state->threads;
    ++state->perClient[client];
    auto release = [](State &s, const std::string &key) {
        --s.threads;
        if (--s.perClient[key] <= 0)
            s.perClient.erase(key);
        // Waiters want different things, a slot or their own answer, so waking just one could wake
        // the wrong one.
        s.changed.notify_all();
    };
    try {
        std::thread([state, job, host, client, release] {
            std::vector<HostAddress> found;
            try {
                found = state->resolve(host);
            } catch (...) {
                found.clear();
            }
            std::lock_guard lock(state->mutex);
            job->addresses = std::move(found);
            job->done = true;
            release(*state, client);
        }).detach();
    } catch (const std::system_error &) {
        // No thread to be had: as if the lookup timed out.
        release(*state, client);
        return {true, {}};
    }
    // On a timeout the slot stays taken until the thread ends and calls release itself.
    if (!state->changed.wait_until(lock, deadline, [&] { return job->done; }))
        return {true, {}};
    return {false, std::move(job->addresses)};
}
