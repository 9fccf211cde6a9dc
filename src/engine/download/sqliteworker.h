#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QSqlDatabase>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

// One SQLite file served by one worker thread that owns its named connection: statements
// run there one after another and come back as awaitable results; whatever a statement
// throws is thrown again, as it was, to the awaiting caller. The history and the queue
// store each have one.
class SqliteWorker
{
public:
    // Runs on the worker right after the file is opened, before the first statement:
    // checks the file's version and upgrades it (throwing closes the file again; the next
    // statement opens it anew).
    using Prepare = std::function<void(QSqlDatabase &db)>;

    SqliteWorker(QString path, const QString &connectionPrefix, Prepare prepare);
    // Statements already queued run first; then the connection closes on its own thread,
    // so a restart (or the process exit) sees a closed file.
    ~SqliteWorker();
    SqliteWorker(const SqliteWorker &) = delete;
    SqliteWorker &operator=(const SqliteWorker &) = delete;

    const QString &path() const { return m_path; }

    // `fn(QSqlDatabase &)` on the worker, with the file open and prepared.
    template<typename Fn>
    QCoro::Task<std::invoke_result_t<Fn, QSqlDatabase &>> run(Fn fn)
    {
        using T = std::invoke_result_t<Fn, QSqlDatabase &>;
        struct Outcome
        {
            std::conditional_t<std::is_void_v<T>, bool, T> value{};
            std::exception_ptr error;
        };
        auto future = QtConcurrent::run(m_pool.get(), [this, fn = std::move(fn)]() {
            Outcome out;
            try {
                QSqlDatabase db = database();
                if constexpr (std::is_void_v<T>)
                    fn(db);
                else
                    out.value = fn(db);
            } catch (...) {
                out.error = std::current_exception();
            }
            return out;
        });
        // Awaited as a named local: GCC 12 destroys temporaries of a co_await expression twice.
        const Outcome out = co_await future;
        if (out.error)
            std::rethrow_exception(out.error);
        if constexpr (!std::is_void_v<T>)
            co_return out.value;
    }

private:
    // The open connection of the worker thread (opened and prepared on first use).
    QSqlDatabase database();

    QString m_path;
    QString m_connectionName;
    Prepare m_prepare;
    std::unique_ptr<QThreadPool> m_pool;   // one thread; owns the connection
};
