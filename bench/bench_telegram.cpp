// The Telegram screen's state under a burst: 1,000 chats announced, then 10,000 updates
// (new messages, last-message moves, file progress), all through the scripted TDLib
// stand-in. Measures the handling time and the longest stall of the event loop (a 1 ms
// timer's largest gap). The updates are pushed from another thread, so that the bench's
// own work is not counted as a stall.
// Prints "chats_seconds=<s> chats_max_stall_ms=<ms> updates_seconds=<s> max_stall_ms=<ms>
// max_busy_ms=<ms> updates_per_second=<n> idle_max_stall_ms=<ms>": max_busy_ms is the most CPU
// time the event loop's thread spent between two ticks during the updates (its own work, without
// the time it waited for a core); idle_max_stall_ms the same timer's largest gap with nothing to do.
#include "app/appconfig.h"
#include "context/appcontext.h"
#include "app/settingsstore.h"
#include "app/secretstore.h"
#include "controller/commoncontroller.h"
#include "telegram/telegrammainscreenstate.h"

#include "tdjsonstub.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <thread>
#include <time.h>

namespace {

constexpr int kChats = 1000;
constexpr int kUpdates = 10000;
constexpr int kFiles = 100;

// Runs the event loop until `done` holds; false on time-out. Polls from the loop itself
// (QTest::qWaitFor sleeps between polls, which would show up as stalls).
bool runUntil(const std::function<bool()> &done, int timeoutMs = 60000)
{
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, [&] { loop.exit(1); });
    poll.start();
    return done() || loop.exec() == 0;
}

QJsonObject file(qint64 id, qint64 size, qint64 downloaded, bool completed)
{
    return {{"@type", "file"},
            {"id", id},
            {"size", size},
            {"local", QJsonObject{{"path", QStringLiteral("/tmp/f%1").arg(id)},
                                  {"is_downloading_completed", completed},
                                  {"is_downloading_active", !completed},
                                  {"downloaded_size", downloaded}}}};
}

QJsonObject message(qint64 id, qint64 chatId)
{
    return {{"@type", "message"},
            {"id", id},
            {"chat_id", chatId},
            {"content", QJsonObject{{"@type", "messageText"}, {"text", QJsonObject{{"text", "x"}}}}}};
}

// CPU time of the calling thread: a gap between two ticks that the event loop spent
// preempted (other processes on the cores) is not work of ours.
qint64 threadCpuUs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    SettingsStore store(dir.filePath("s.ini"));
    SecretStore vault(QStringLiteral("velk_downloader_bench"));
    AppConfig config = AppConfig::defaults();
    config.documentsDir = dir.path();
    config.appDir = dir.path();
    config.telegramApiId = "12345";
    config.telegramApiHash = "0123456789abcdef0123456789abcdef";
    AppContext context(config, store, vault);
    CommonController &controller = context.controller();

    TdJsonStub stub;
    stub.onType("setLogVerbosityLevel", {{"@type", "ok"}});
    stub.onType("getMe", {{"@type", "user"}, {"id", 1}, {"first_name", "B"}, {"last_name", ""}});
    stub.onGetChats({});
    stub.onType("getChat", {{"@type", "chat"}, {"id", "$chat_id"}, {"title", "chat"}});
    stub.onType("getChatHistory", {{"@type", "messages"}, {"total_count", 0}, {"messages", QJsonArray()}});

    TelegramMainScreenState::Options options;
    options.libraryPath = TdJsonStub::path();
    TelegramMainScreenState state(controller.config(), [&controller] { return controller.downloadFolder(); }, controller.notifier(), options);
    state.initState();
    stub.push(TdJsonStub::authState("authorizationStateReady"));
    if (!runUntil([&] { return !stub.requests("getChats").isEmpty(); })) {
        std::fprintf(stderr, "no sign-in\n");
        return 1;
    }

    // The stall monitor.
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.elapsed();
    qint64 maxStall = 0;
    qint64 lastCpu = threadCpuUs();
    qint64 maxBusyUs = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        maxStall = std::max(maxStall, now - last);
        last = now;
        const qint64 cpu = threadCpuUs();
        maxBusyUs = std::max(maxBusyUs, cpu - lastCpu);
        lastCpu = cpu;
    });
    tick.start();

    // The same timer with nothing to do: what the machine itself adds (other processes on
    // the cores).
    runUntil([&] { return clock.elapsed() > 1000; });
    const qint64 idleStall = maxStall;

    // 1,000 chats announced; each is fetched with getChat and appended.
    QJsonArray announced;
    for (int i = 1; i <= kChats; ++i)
        announced << QJsonObject{{"@type", "updateNewChat"}, {"chat", QJsonObject{{"@type", "chat"}, {"id", i}}}};
    maxStall = 0;
    last = clock.elapsed();
    QElapsedTimer chatsTime;
    chatsTime.start();
    std::thread(
        [&stub, announced] { stub.push(announced); })
        .join();
    if (!runUntil([&] { return state.chatList()->count() == kChats; })) {
        std::fprintf(stderr, "chats incomplete: %d\n", state.chatList()->count());
        return 1;
    }
    const double chatsSeconds = chatsTime.nsecsElapsed() / 1e9;
    const qint64 chatsStall = maxStall;

    // A selected chat, and records for the files whose progress is pushed.
    state.clickChat(state.chatList()->at(0).value("id").toInteger());
    for (int f = 1; f <= kFiles + 1; ++f)
        state.createOrGetDownloadMap(file(f, 1 << 20, 0, false), "v.mp4", "video", 10);

    QJsonArray updates;
    for (int i = 0; i < kUpdates - 1; ++i) {
        const qint64 chatId = 1 + (i * 7919) % kChats;
        switch (i % 3) {
        case 0:
            updates << QJsonObject{{"@type", "updateNewMessage"}, {"message", message(100000 + i, i % 2 ? 1 : chatId)}};
            break;
        case 1:
            updates << QJsonObject{{"@type", "updateChatLastMessage"},
                                   {"chat_id", chatId},
                                   {"last_message", message(100000 + i, chatId)}};
            break;
        default:
            updates << QJsonObject{{"@type", "updateFile"}, {"file", file(1 + i % kFiles, 1 << 20, i * 100 % (1 << 20), false)}};
        }
    }
    // The last one marks the end.
    updates << QJsonObject{{"@type", "updateFile"}, {"file", file(kFiles + 1, 1 << 20, 1 << 20, true)}};

    maxStall = 0;
    maxBusyUs = 0;
    last = clock.elapsed();
    lastCpu = threadCpuUs();
    QElapsedTimer updatesTime;
    updatesTime.start();
    std::thread pusher([&stub, updates] { stub.push(updates); });
    const bool finished = runUntil([&] {
        return state.downloadMaps()->get(kFiles + 1).value("isDownloadingCompleted").toBool();
    });
    const double updatesSeconds = updatesTime.nsecsElapsed() / 1e9;
    pusher.join();
    if (!finished) {
        std::fprintf(stderr, "updates incomplete\n");
        return 1;
    }
    const qint64 updatesStall = maxStall;
    const double updatesBusyMs = maxBusyUs / 1000.0;

    std::printf("chats_seconds=%.4f chats_max_stall_ms=%lld updates_seconds=%.4f max_stall_ms=%lld "
                "max_busy_ms=%.1f updates_per_second=%.0f idle_max_stall_ms=%lld\n",
                chatsSeconds, static_cast<long long>(chatsStall), updatesSeconds, static_cast<long long>(updatesStall),
                updatesBusyMs, kUpdates / updatesSeconds, static_cast<long long>(idleStall));
    return 0;
}
