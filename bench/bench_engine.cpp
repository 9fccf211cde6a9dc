// Drives a real DownerItem (no window) against a loopback server, or is that server.
//   bench_engine serve DIR            serves DIR as files plus /bytes/N, /rate/BPS/N and
//                                     /cut/N/AT (N bytes; a request without Range is dropped
//                                     after AT bytes); /served answers the body bytes of
//                                     /bytes and /cut sent so far, /ts-served the .ts files
//                                     served; prints the port, runs until stdin closes
//   bench_engine direct URL FOLDER    one direct download
//   bench_engine hls URL FOLDER       one HLS download and merge
//   bench_engine twostream URL FOLDER one two-stream download ("video|||audio")
//   bench_engine parallel N URL FOLDER
//                                     N direct downloads of URL at once, with a 1 ms precise
//                                     timer on this (the UI) thread; prints "seconds=<s>
//                                     bytes=<total> failed=<n> max_stall_ms=<ms> max_busy_ms=<ms>
//                                     ticks=<n> peak_rss_kib=<k> max_work_ms=<ms> max_pause_ms=<ms>
//                                     pauses=<n> pause_watch=rt|none max_stall_unpaused_ms=<ms>";
//                                     max_busy_ms is the most CPU
//                                     time the UI thread spent between two ticks, max_work_ms the
//                                     same less the machine's pauses (see MachinePauses)
//   bench_engine hls-lines N FOLDER   an HLS task of a playlist of N segment lines of one name
//                                     (served here; every segment answers 404, so the task
//                                     ends once the list is read and named); prints
//                                     "ui_cpu_ms=<ms> max_stall_ms=<ms> seconds=<s> status=<s>":
//                                     the UI thread's CPU time from startTask to the end, and (a
//                                     second run) its longest gap between ticks of a 1 ms timer
//   bench_engine direct-resume URL FOLDER
//                                     one direct download whose server drops the connection
//                                     (/cut/N/AT); the failed task is continued at once
//                                     (resume + startTask) and runs to the end; prints
//                                     "seconds=<s> bytes=<n> status=<s> kept=<n> continues=<n>"
//   bench_engine hls-pause URL FOLDER K
//                                     one HLS download paused once K segment files are on
//                                     disk, continued at once; prints the line of a run plus
//                                     "paused_at=<segments on disk when paused>"
//   bench_engine transfer URL FOLDER  the bare transfer of the engine's rules into a new file
//                                     (no task around it: the reference for the task's own
//                                     bookkeeping); prints "seconds=<s> bytes=<n>"
//   bench_engine history-fill N DIR   writes N finished tasks into DIR/dd
//   bench_engine history-load DIR     the controller loads DIR/dd as the welcome screen asks it;
//                                     prints "seconds=<s> count=<n> rss_before_kib=<k>
//                                     rss_after_kib=<k>"
//   bench_engine queue-fill N DIR     writes N paused tasks into DIR's queue store
//   bench_engine queue-restore DIR    the controller restores DIR's queue store (see queueRestore)
// A run prints "seconds=<s> bytes=<n> status=<s> peak_rss_kib=<k> merge_at=<s> ffmpeg_at=<s>";
// for hls the seconds are from startTask to "downed", for twostream to the last byte of both
// streams; merge_at is when status became "merge", ffmpeg_at when the merge's FFmpeg started.
#include "app/appconfig.h"
#include "context/appcontext.h"
#include "app/secretstore.h"
#include "app/settingsstore.h"
#include "controller/commoncontroller.h"
#include "download/databasehelper.h"
#include "download/downeritem.h"
#include "download/downerlistmodel.h"
#include "download/queuestore.h"
#include "download/transfer.h"
#include "net/session.h"
#include "historyfill.h"

#include <QCoroTask>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QFile>
#include <QTextStream>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <httplib.h>
#include <iostream>
#include <thread>
#include <vector>
#include <memory>
#include <cstdlib>
#include <ctime>
#include <atomic>
#include <mutex>
#include <pthread.h>
#include <sched.h>

namespace {

qint64 peakRssKib()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

qint64 rssKib()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

int historyFill(int n, const QString &dir)
{
    fillHistory(dir, n, [](int i) { return QStringLiteral("https://cdn.example.com/thumb/%1.jpg").arg(i); },
                QStringLiteral("?token=abcdef"));
    return 0;
}

int historyLoad(QCoreApplication &app, const QString &dir)
{
    SettingsStore store(dir + QStringLiteral("/settings.ini"));
    SecretStore vault(QStringLiteral("velk_bench"));
    AppConfig config = AppConfig::defaults();
    config.documentsDir = dir;
    config.appDir = dir + QStringLiteral("/app");
    AppContext context(config, store, vault);
    CommonController &controller = context.controller();
    const qint64 before = rssKib();
    QElapsedTimer clock;
    DownerListModel *list = controller.downedList();
    QObject::connect(list, &QAbstractItemModel::rowsInserted, &app, [&]() {
        const double seconds = clock.nsecsElapsed() / 1e9;
        std::printf("seconds=%.4f count=%d rss_before_kib=%lld rss_after_kib=%lld\n", seconds, list->count(), before,
                    rssKib());
        std::fflush(stdout);
        app.exit(0);
    });
    clock.start();
    controller.startInitDownloadConfig();
    return app.exec();
}

qint64 threadCpuUs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// N paused direct tasks in DIR's queue store, each with its part file's name and a small
// thumbnail (base64 in the row, as earlier builds wrote it; a later write moves it beside
// the row), written through the store's own replaceAll.
int queueFill(int n, const QString &dir)
{
    const QString folder = dir + QStringLiteral("/downloads");
    QDir().mkpath(folder);
    QByteArray thumb(6 * 1024, '\0');
    for (qsizetype i = 0; i < thumb.size(); ++i)
        thumb[i] = char((i * 37) & 0xff);
    QList<QueueStore::Entry> entries;
    entries.reserve(n);
    for (int i = 0; i < n; ++i) {
        DownerItemOptions options;
        options.thumbBase64 = QString::fromLatin1(thumb.toBase64());
        DownerItem item(QStringLiteral("任务 %1 的标题，长度与真实的差不多").arg(i), folder,
                        QStringLiteral("video_%1.mp4").arg(i),
                        QStringLiteral("https://cdn.example.com/media/%1/video.mp4?token=abcdef").arg(i),
                        QStringLiteral("douyin"), QStringLiteral("https://cdn.example.com/thumb/%1.jpg").arg(i), options);
        QJsonObject task = item.toQueueJson();
        task.insert(QStringLiteral("status"), QStringLiteral("paused"));
        QJsonObject request = task.value(QStringLiteral("request")).toObject();
        request.insert(QStringLiteral("thumbBase64"), QString::fromLatin1(thumb.toBase64()));
        task.insert(QStringLiteral("request"), request);
        QJsonObject resume = task.value(QStringLiteral("resume")).toObject();
        QJsonArray streams = resume.value(QStringLiteral("streams")).toArray();
        QJsonObject first = streams.at(0).toObject();
        first.insert(QStringLiteral("part"), QString(folder + QStringLiteral("/video_%1.mp4.k%2.part").arg(i).arg(i, 0, 36)));
        first.insert(QStringLiteral("total"), 50 << 20);
        streams.replace(0, first);
        resume.insert(QStringLiteral("streams"), streams);
        task.insert(QStringLiteral("resume"), resume);
        task.insert(QStringLiteral("downSize"), 20 << 20);
        task.insert(QStringLiteral("dataSize"), 50 << 20);
        QueueStore::Entry e;
        e.key = QStringLiteral("bench-%1").arg(i);
        e.task = task;
        entries.append(e);
    }
    QueueStore store(dir + QStringLiteral("/") + QueueStore::fileName());
    QCoro::waitFor(store.replaceAll(std::move(entries)));
    return 0;
}

// The controller's start as the program makes it, with DIR's queue store: how long until
// the unfinished list is filled, the UI thread's longest gap between ticks of a 1 ms timer
// and its most CPU between two ticks (from the start to 2 s after the list is filled: the
// first write and the credentials read count too), and the peak resident memory. Prints
// "seconds=<s> count=<n> max_stall_ms=<ms> max_busy_ms=<ms> rss_before_kib=<k>
// peak_rss_kib=<k> rss_after_kib=<k>".
int queueRestore(QCoreApplication &app, const QString &dir)
{
    SettingsStore store(dir + QStringLiteral("/settings.ini"));
    SecretStore vault(QStringLiteral("velk_bench"));
    AppConfig config = AppConfig::defaults();
    config.documentsDir = dir;
    config.appDir = dir + QStringLiteral("/app");
    AppContext context(config, store, vault);
    CommonController &controller = context.controller();
    const qint64 before = rssKib();
    QElapsedTimer clock;
    QElapsedTimer tick;
    qint64 maxGapNs = 0;
    qint64 maxBusyUs = 0;
    qint64 lastCpuUs = threadCpuUs();
    QTimer precise;
    precise.setTimerType(Qt::PreciseTimer);
    precise.setInterval(1);
    QObject::connect(&precise, &QTimer::timeout, &app, [&]() {
        maxGapNs = std::max(maxGapNs, tick.nsecsElapsed());
        tick.restart();
        const qint64 cpu = threadCpuUs();
        maxBusyUs = std::max(maxBusyUs, cpu - lastCpuUs);
        lastCpuUs = cpu;
    });
    // The list may fill in one insertion or in many: the last one counts.
    double seconds = -1;
    DownerListModel *list = controller.downingList();
    QTimer quiet;
    quiet.setSingleShot(true);
    quiet.setInterval(2000);
    QObject::connect(list, &QAbstractItemModel::rowsInserted, &app, [&]() {
        seconds = clock.nsecsElapsed() / 1e9;
        quiet.start();
    });
    QObject::connect(&quiet, &QTimer::timeout, &app, [&]() {
        precise.stop();
        std::printf("seconds=%.4f count=%d max_stall_ms=%.2f max_busy_ms=%.2f rss_before_kib=%lld "
                    "peak_rss_kib=%lld rss_after_kib=%lld\n",
                    seconds, list->count(), std::max<qint64>(0, maxGapNs - 1000000) / 1e6, maxBusyUs / 1000.0, before,
                    peakRssKib(), rssKib());
        std::fflush(stdout);
        app.exit(0);
    });
    clock.start();
    tick.start();
    precise.start();
    controller.startInitDownloadConfig();
    return app.exec();
}

std::atomic<long long> g_served{0};
std::atomic<long long> g_tsServed{0};

int serve(const std::string &dir)
{
    static const std::string block = []() {
        std::string b(1 << 20, '\0');
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = char((i * 131) & 0xff);
        return b;
    }();
    httplib::Server server;
    server.set_keep_alive_max_count(1000000);
    server.set_tcp_nodelay(true);   // no Nagle stall between a reply's head and body
    server.set_mount_point("/", dir);
    server.Get(R"(/bytes/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
        const size_t n = std::stoull(req.matches[1]);
        res.set_content_provider(n, "application/octet-stream", [](size_t offset, size_t length, httplib::DataSink &sink) {
            const size_t at = offset % block.size();
            const size_t len = std::min(length, block.size() - at);
            g_served += len;
            return sink.write(block.data() + at, len);
        });
    });
    // A connection limited to BPS bytes per second, like a CDN's per-stream cap.
    server.Get(R"(/rate/(\d+)/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
        const double bps = std::stod(req.matches[1]);
        const size_t n = std::stoull(req.matches[2]);
        const auto start = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
        res.set_content_provider(n, "application/octet-stream", [bps, start](size_t offset, size_t length, httplib::DataSink &sink) {
            const auto due = *start + std::chrono::duration<double>(double(offset) / bps);
            std::this_thread::sleep_until(due);
            const size_t at = offset % block.size();
            return sink.write(block.data() + at, std::min({length, block.size() - at, size_t(256 * 1024)}));
        });
    });
    // Dropped after AT bytes unless a range is asked (a CDN edge that went away mid-file);
    // ranges are answered 206 by the server library.
    server.Get(R"(/cut/(\d+)/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
        const size_t n = std::stoull(req.matches[1]);
        const size_t cutAt = req.ranges.empty() ? std::stoull(req.matches[2]) : n;
        res.set_header("ETag", "\"bench-1\"");
        res.set_content_provider(n, "application/octet-stream", [cutAt](size_t offset, size_t length, httplib::DataSink &sink) {
            if (offset >= cutAt)
                return false;
            const size_t at = offset % block.size();
            const size_t len = std::min({length, block.size() - at, cutAt - offset});
            g_served += len;
            return sink.write(block.data() + at, len);
        });
    });
    server.Get("/served", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(std::to_string(g_served.load()), "text/plain");
    });
    server.Get("/ts-served", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(std::to_string(g_tsServed.load()), "text/plain");
    });
    server.set_logger([](const httplib::Request &req, const httplib::Response &res) {
        if (req.path.size() > 3 && req.path.compare(req.path.size() - 3, 3, ".ts") == 0 && res.status == 200)
            ++g_tsServed;
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0)
        return 1;
    std::thread t([&server]() { server.listen_after_bind(); });
    std::cout << port << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    server.stop();
    t.join();
    return 0;
}

// Stretches in which the kernel ran nothing at all: on this VM, heavy buffered writes (two
// `dd`s are enough) stop both virtual CPUs for 20-35 ms about every 100 ms (`perf sched`:
// no event, not even the scheduler tick, on either CPU). Such a stretch is charged as CPU
// time to whatever thread was current, the UI thread included. A real-time thread that
// sleeps 1 ms at a time is always run at once when the kernel runs at all, so its late
// wake-ups are those stretches.
class MachinePauses
{
public:
    MachinePauses()
    {
        m_thread = std::thread([this]() {
            sched_param p{};
            p.sched_priority = 1;
            m_rt = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
            timespec last{};
            clock_gettime(CLOCK_MONOTONIC, &last);
            while (!m_stop.load()) {
                const timespec d{0, 1000000};
                clock_nanosleep(CLOCK_MONOTONIC, 0, &d, nullptr);
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                const qint64 gapNs = (now.tv_sec - last.tv_sec) * 1000000000LL + (now.tv_nsec - last.tv_nsec);
                // More than 2 ms late: the kernel was not running.
                if (gapNs > 3000000) {
                    std::lock_guard lock(m_mutex);
                    m_pauses.push_back({ns(last) + 1000000, ns(now)});
                }
                last = now;
            }
        });
    }
    ~MachinePauses()
    {
        m_stop = true;
        m_thread.join();
    }
    static qint64 ns(const timespec &t) { return qint64(t.tv_sec) * 1000000000LL + t.tv_nsec; }
    static qint64 nowNs()
    {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return ns(t);
    }
    bool realTime() const { return m_rt; }
    // The paused time inside [from, to] (CLOCK_MONOTONIC ns).
    qint64 pausedWithin(qint64 from, qint64 to)
    {
        std::lock_guard lock(m_mutex);
        qint64 sum = 0;
        for (auto it = m_pauses.rbegin(); it != m_pauses.rend() && it->second > from; ++it)
            sum += std::max<qint64>(0, std::min(to, it->second) - std::max(from, it->first));
        return sum;
    }
    qint64 longest()
    {
        std::lock_guard lock(m_mutex);
        qint64 m = 0;
        for (const auto &p : m_pauses)
            m = std::max(m, p.second - p.first);
        return m;
    }
    size_t count()
    {
        std::lock_guard lock(m_mutex);
        return m_pauses.size();
    }

private:
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_rt{false};
    std::mutex m_mutex;
    std::vector<std::pair<qint64, qint64>> m_pauses;
};

// The UI thread's longest gap between two ticks of a 1 ms precise timer while `n` real
// tasks download: what a window would feel as a frozen frame.
int parallel(QCoreApplication &app, int n, const QString &url, const QString &folder)
{
    std::vector<std::unique_ptr<DownerItem>> items;
    for (int i = 0; i < n; ++i) {
        DownerItemOptions options;
        options.engine.allowLocalMediaHosts = true;   // the servers are on loopback
        options.thumbBase64 = QStringLiteral("none");
        items.push_back(std::make_unique<DownerItem>(QStringLiteral("bench"), folder,
                                                     QStringLiteral("p%1.bin").arg(i), url, QStringLiteral("test"),
                                                     QString(), options));
    }
    QElapsedTimer clock;
    QElapsedTimer tick;
    qint64 maxGapNs = 0;
    qint64 ticks = 0;
    // The UI thread's own CPU time between two ticks: its work, without the time it
    // waited for a core on a busy machine.
    qint64 lastCpuUs = threadCpuUs();
    qint64 maxBusyUs = 0;
    double maxBusyAt = 0;
    MachinePauses pauses;
    qint64 lastTickNs = MachinePauses::nowNs();
    qint64 maxWorkUs = 0;
    qint64 maxUnpausedGapNs = 0;
    double maxGapAt = 0;
    QTimer precise;
    precise.setTimerType(Qt::PreciseTimer);
    precise.setInterval(1);
    QObject::connect(&precise, &QTimer::timeout, &app, [&]() {
        const qint64 gap = tick.nsecsElapsed();
        tick.restart();
        if (gap > maxGapNs) {
            maxGapNs = gap;
            maxGapAt = clock.nsecsElapsed() / 1e9;
        }
        const qint64 cpu = threadCpuUs();
        if (cpu - lastCpuUs > maxBusyUs) {
            maxBusyUs = cpu - lastCpuUs;
            maxBusyAt = clock.nsecsElapsed() / 1e9;
        }
        const qint64 tickNs = MachinePauses::nowNs();
        const qint64 paused = pauses.realTime() ? pauses.pausedWithin(lastTickNs, tickNs) : 0;
        maxWorkUs = std::max(maxWorkUs, cpu - lastCpuUs - paused / 1000);
        maxUnpausedGapNs = std::max(maxUnpausedGapNs, gap - paused);
        lastTickNs = tickNs;
        lastCpuUs = cpu;
        ++ticks;
    });
    int done = 0;
    int failed = 0;
    double seconds = -1;
    for (auto &item : items) {
        DownerItem *it = item.get();
        QObject::connect(it, &DownerItem::statusChanged, &app, [&, it]() {
            const QString s = it->status();
            if (s != QLatin1String("downed") && s != QLatin1String("error"))
                return;
            failed += s == QLatin1String("error");
            if (++done < n)
                return;
            seconds = clock.nsecsElapsed() / 1e9;
            precise.stop();
            qint64 bytes = 0;
            for (auto &i : items)
                bytes += i->downSize();
            std::printf("seconds=%.4f bytes=%lld failed=%d max_stall_ms=%.2f max_busy_ms=%.2f ticks=%lld "
                        "peak_rss_kib=%lld max_stall_at=%.3f max_busy_at=%.3f max_work_ms=%.2f max_pause_ms=%.2f "
                        "pauses=%zu pause_watch=%s max_stall_unpaused_ms=%.2f\n",
                        seconds, bytes, failed, std::max<qint64>(0, maxGapNs - 1000000) / 1e6, maxBusyUs / 1000.0, ticks,
                        peakRssKib(), maxGapAt, maxBusyAt, std::max<qint64>(0, maxWorkUs) / 1000.0,
                        pauses.longest() / 1e6, pauses.count(), pauses.realTime() ? "rt" : "none",
                        std::max<qint64>(0, maxUnpausedGapNs - 1000000) / 1e6);
            std::fflush(stdout);
            app.exit(failed ? 1 : 0);
        });
    }
    clock.start();
    tick.start();
    precise.start();
    for (auto &item : items)
        item->startTask();
    return app.exec();
}

// Reading and naming a long playlist, as the UI thread feels it.
int hlsLines(QCoreApplication &app, int n, const QString &folder)
{
    std::string body = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
    body.reserve(size_t(n) * 24 + 64);
    for (int i = 0; i < n; ++i)
        body += "#EXTINF:1.000,\nseg.ts\n";
    body += "#EXT-X-ENDLIST\n";
    httplib::Server server;
    server.Get("/list.mp4/index.m3u8", [&body](const httplib::Request &, httplib::Response &res) {
        res.set_content(body, "application/vnd.apple.mpegurl");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0)
        return 1;
    std::thread serving([&server]() { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // Twice: once quiet for the CPU time (a 1 ms timer costs CPU of its own), once with the
    // timer for the longest gap.
    qint64 cpuUs = 0;
    qint64 maxGapNs = 0;
    double seconds = 0;
    QString status;
    for (const bool ticking : {false, true}) {
        DownerItemOptions options;
        options.thumbBase64 = QStringLiteral("none");
        DownerItem item(QStringLiteral("bench"), folder, QStringLiteral("out.mp4"),
                        QStringLiteral("http://127.0.0.1:%1/list.mp4/index.m3u8").arg(port), QStringLiteral("test"),
                        QString(), options);
        QElapsedTimer clock;
        QElapsedTimer tick;
        QTimer precise;
        precise.setTimerType(Qt::PreciseTimer);
        precise.setInterval(1);
        QObject::connect(&precise, &QTimer::timeout, &app, [&]() {
            maxGapNs = std::max(maxGapNs, tick.nsecsElapsed());
            tick.restart();
        });
        qint64 cpuStart = 0;
        QObject::connect(&item, &DownerItem::statusChanged, &app, [&]() {
            const QString s = item.status();
            if (s != QLatin1String("error") && s != QLatin1String("downed") && s != QLatin1String("merge_error"))
                return;
            if (!ticking) {
                cpuUs = threadCpuUs() - cpuStart;
                seconds = clock.nsecsElapsed() / 1e9;
                status = s;
            }
            precise.stop();
            // The task removes its temporary folder 1.5 s after it ends.
            QTimer::singleShot(1700, &app, [&app]() { app.exit(0); });
        });
        clock.start();
        tick.start();
        if (ticking)
            precise.start();
        cpuStart = threadCpuUs();
        item.startTask();
        app.exec();
    }
    std::printf("ui_cpu_ms=%.2f max_stall_ms=%.2f seconds=%.4f status=%s lines=%d\n", cpuUs / 1000.0,
                std::max<qint64>(0, maxGapNs - 1000000) / 1e6, seconds, qPrintable(status), n);
    std::fflush(stdout);
    const int rc = 0;
    server.stop();
    serving.join();
    return rc;
}

// A direct download whose connection is dropped: the failed task is continued at once,
// as the user's 重试 does, until it is whole.
int directResume(QCoreApplication &app, const QString &url, const QString &folder)
{
    DownerItemOptions options;
    options.engine.allowLocalMediaHosts = true;
    options.thumbBase64 = QStringLiteral("none");
    DownloadRequest request;
    request.title = QStringLiteral("bench");
    request.fileName = QStringLiteral("direct.bin");
    request.platform = QStringLiteral("test");
    request.method = DownloadRequest::Method::Direct;
    request.mediaUrl = url;
    DownerItem item(request, folder, options);
    QElapsedTimer clock;
    qint64 kept = -1;
    int continues = 0;
    QObject::connect(&item, &DownerItem::settled, &app, [&]() {
        if (item.statusKind() == TaskStatus::Error && continues < 3) {
            if (kept < 0)
                kept = item.downSize();
            ++continues;
            QTimer::singleShot(0, &app, [&item]() {
                item.resume();
                item.startTask();
            });
            return;
        }
        if (item.statusKind() == TaskStatus::Downed || item.statusKind() == TaskStatus::Error) {
            std::printf("seconds=%.4f bytes=%lld status=%s kept=%lld continues=%d peak_rss_kib=%lld\n",
                        clock.nsecsElapsed() / 1e9, item.downSize(), qPrintable(item.status()), kept, continues,
                        peakRssKib());
            std::fflush(stdout);
            app.exit(item.statusKind() == TaskStatus::Downed ? 0 : 1);
        }
    });
    clock.start();
    item.startTask();
    return app.exec();
}

// An HLS download paused once `at` segment files are on disk, then continued at once.
int hlsPause(QCoreApplication &app, const QString &url, const QString &folder, int at)
{
    DownerItemOptions options;
    options.engine.allowLocalMediaHosts = true;
    options.thumbBase64 = QStringLiteral("none");
    DownloadRequest request;
    request.title = QStringLiteral("bench");
    request.fileName = QStringLiteral("out.mp4");
    request.platform = QStringLiteral("test");
    request.method = DownloadRequest::Method::Hls;
    request.mediaUrl = url;
    DownerItem item(request, folder, options);
    QElapsedTimer clock;
    qsizetype pausedAt = -1;
    QTimer watch;
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, &app, [&]() {
        // The task's segments folder: savePath/tmp/<title>.
        const QDir tmp(folder + QStringLiteral("/tmp/bench"));
        if (!tmp.exists())
            return;
        const qsizetype n = tmp.entryList(QDir::Files).size();
        if (n >= at) {
            watch.stop();
            pausedAt = n;
            item.pause();
        }
    });
    QObject::connect(&item, &DownerItem::settled, &app, [&]() {
        if (item.statusKind() == TaskStatus::Paused) {
            QTimer::singleShot(0, &app, [&item]() {
                item.resume();
                item.startTask();
            });
            return;
        }
        if (item.statusKind() == TaskStatus::Downed || item.statusKind() == TaskStatus::Error
            || item.statusKind() == TaskStatus::MergeError) {
            std::printf("seconds=%.4f bytes=%lld status=%s paused_at=%lld\n", clock.nsecsElapsed() / 1e9,
                        item.downSize(), qPrintable(item.status()), (long long)pausedAt);
            std::fflush(stdout);
            app.exit(item.statusKind() == TaskStatus::Downed ? 0 : 1);
        }
    });
    clock.start();
    watch.start();
    item.startTask();
    return app.exec();
}

int bareTransfer(QCoreApplication &app, const QString &url, const QString &folder)
{
    Net::Session session;
    QElapsedTimer clock;
    clock.start();
    auto run = Transfer::downloadToFile(&session, Transfer::makeRequest(QUrl(url), EngineSettings().transferIdleTimeoutMs), folder + QStringLiteral("/bare.bin"),
                                        nullptr, {});
    const Transfer::Result r = QCoro::waitFor(run);
    std::printf("seconds=%.4f bytes=%lld status=%s\n", clock.nsecsElapsed() / 1e9, r.received, r.ok ? "downed" : "error");
    std::fflush(stdout);
    Q_UNUSED(app);
    return r.ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && std::string(argv[1]) == "serve")
        return serve(argv[2]);
    QCoreApplication app(argc, argv);
    if (argc >= 4 && std::string(argv[1]) == "history-fill") {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        return historyFill(std::atoi(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    if (argc >= 3 && std::string(argv[1]) == "history-load") {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        return historyLoad(app, QString::fromLocal8Bit(argv[2]));
    }
    if (argc >= 4 && std::string(argv[1]) == "queue-fill") {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        return queueFill(std::atoi(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    if (argc >= 3 && std::string(argv[1]) == "queue-restore") {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        return queueRestore(app, QString::fromLocal8Bit(argv[2]));
    }
    if (argc >= 4 && std::string(argv[1]) == "hls-lines") {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        return hlsLines(app, std::atoi(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    if (argc >= 4 && std::string(argv[1]) == "transfer") {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        return bareTransfer(app, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    if (argc >= 4 && std::string(argv[1]) == "direct-resume") {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        return directResume(app, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    if (argc >= 5 && std::string(argv[1]) == "hls-pause") {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        return hlsPause(app, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]));
    }
    if (argc >= 5 && std::string(argv[1]) == "parallel") {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        return parallel(app, std::atoi(argv[2]), QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_engine serve DIR | direct|hls|twostream URL FOLDER\n");
        return 2;
    }
    // The engine's diagnostics are not part of the measurement.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString url = QString::fromLocal8Bit(argv[2]);
    const QString folder = QString::fromLocal8Bit(argv[3]);
    const QString platform = mode == QLatin1String("twostream") ? QStringLiteral("youtube") : QStringLiteral("test");
    const QString fileName = mode == QLatin1String("direct") ? QStringLiteral("direct.bin") : QStringLiteral("out.mp4");

    DownerItemOptions options;
    options.engine.allowLocalMediaHosts = true;   // the servers are on loopback
    options.thumbBase64 = QStringLiteral("none");
    options.engine.ffmpegProgram = QStringLiteral("ffmpeg");
    DownerItem item(QStringLiteral("bench"), folder, fileName, url, platform, QString(), options);
    QElapsedTimer clock;
    double seconds = -1;
    double mergeAt = -1;    // status "merge": every byte is in
    double ffmpegAt = -1;   // the merge's FFmpeg started
    const auto report = [&]() {
        std::printf("seconds=%.4f bytes=%lld status=%s peak_rss_kib=%lld merge_at=%.4f ffmpeg_at=%.4f\n", seconds,
                    item.downSize(), qPrintable(item.status()), peakRssKib(), mergeAt, ffmpegAt);
        std::fflush(stdout);
    };
    QObject::connect(&item, &DownerItem::progressChanged, &app, [&]() {
        if (mode == QLatin1String("twostream") && item.progress() >= 1.0 && seconds < 0)
            seconds = clock.nsecsElapsed() / 1e9;
    });
    QObject::connect(&item, &DownerItem::ffmpegStarted, &app, [&]() {
        if (ffmpegAt < 0)
            ffmpegAt = clock.nsecsElapsed() / 1e9;
    });
    QObject::connect(&item, &DownerItem::statusChanged, &app, [&]() {
        const QString s = item.status();
        if (s == QLatin1String("merge") && mergeAt < 0)
            mergeAt = clock.nsecsElapsed() / 1e9;
        if (s == QLatin1String("downed") || s == QLatin1String("error") || s == QLatin1String("merge_error")) {
            if (seconds < 0)
                seconds = clock.nsecsElapsed() / 1e9;
            // The HLS method keeps its temporary folder 1.5 s longer; wait for the clean-up.
            QTimer::singleShot(mode == QLatin1String("hls") ? 1700 : 0, &app, [&]() {
                report();
                app.exit(s == QLatin1String("error") ? 1 : 0);
            });
        }
    });
    clock.start();
    item.startTask();
    return app.exec();
}
