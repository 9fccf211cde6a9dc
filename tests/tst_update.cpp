// Self-update against a loopback service: check, download, digest, unpack, installer
// script and countdown, with the exit and the process start caught by seams.
#include "api/commonapi.h"
#include "api/serviceclient.h"
#include "app/notifier.h"
#include "app/appconfig.h"
#include "app/programfolders.h"
#include "app/settingsstore.h"
#include "app/secretstore.h"
#include "controller/commoncontroller.h"
#include "loopbackserver.h"
#include "zipfixture.h"
#include "update/updatescript.h"
#include "utils/utils.h"
#include "testcontext.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <mutex>
#include <thread>

namespace {

// A small update service for the tests. httplib runs the handlers on its own threads, so set() and
// the handlers for the check and the package take the mutex. One instance serves the whole run:
// replies, package and counters carry over from test to test, and a test sets the reply it needs
// before it checks.
struct FakeUpdateService
{
    LoopbackServer server;
    std::mutex mutex;
    std::string checkReply = R"({"code":0,"data":null})";
    int checkStatus = 200;
    std::string package;
    std::string lastCheckBody;
    // Atomic because the /task.bin provider reads it without the mutex while the test thread flips
    // it. It stays true once released, so a test that needs a slow download sets it back to false
    // first.
    std::atomic<bool> releaseTask{false};
    // Runs on over the whole test run; compare it with a value taken earlier, not with a fixed
    // number.
    int packageRequests = 0;

    // The routes are registered here, before initTestCase() starts the server. The handlers keep
    // this pointer, so the object has to stay where it was built.
    FakeUpdateService()
    {
        server.http().Post("/api/checkUpdate", [this](const httplib::Request &req, httplib::Response &res) {
            std::lock_guard lock(mutex);
            // Kept so that a test can look at what the client really sent.
            lastCheckBody = req.body;
            res.status = checkStatus;
            res.set_content(checkReply, "application/json");
        });
        server.http().Get("/pkg.zip", [this](const httplib::Request &, httplib::Response &res) {
            std::lock_guard lock(mutex);
            ++packageRequests;
            res.set_content(package, "application/zip");
        });
        server.http().Get("/cut.zip", [](const httplib::Request &, httplib::Response &res) {
            // The answer announces 100000 bytes. The first call, at offset 0, sends 50000; the
            // second comes with offset 50000 and returns false, which makes httplib give up the
            // connection. The client is left with half of the promised length.
            res.set_content_provider(100000, "application/zip", [](size_t offset, size_t, httplib::DataSink &sink) {
                if (offset > 0)
                    return false;   // dropped after the first block
                const std::string half(50000, 'z');
                sink.write(half.data(), half.size());
                return true;
            });
        });
        // A media file that keeps coming until the test lets it finish.
        server.http().Get("/task.bin", [this](const httplib::Request &, httplib::Response &res) {
            res.set_content_provider(2000000, "application/octet-stream",
                                     [this](size_t offset, size_t length, httplib::DataSink &sink) {
                                         // httplib calls this again and again until 2000000 bytes
                                         // are out. At 2048 bytes per 20 ms that takes 977 calls,
                                         // over 19 seconds, far longer than the fixed waits of the
                                         // tests that rely on a running task.
                                         std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                         // Once released, the next call sends all that is left in
                                         // one block, so the download ends soon after the flag is
                                         // set.
                                         const size_t n = releaseTask ? length : std::min<size_t>(length, 2048);
                                         // Keeps the last block within the announced length: after
                                         // 976 small blocks the offset is 1998848 and only 1152
                                         // bytes remain.
                                         const std::string block(std::min<size_t>(n, 2000000 - offset), 'm');
                                         sink.write(block.data(), block.size());
                                         return true;
                                     });
        });
    }
    // Changes status and body under one lock, so a check can never get the new status with the old
    // body.
    void set(int status, const std::string &reply)
    {
        std::lock_guard lock(mutex);
        checkStatus = status;
        checkReply = reply;
    }
};

} // namespace

// Each update test follows one path: set the service's reply, build a controller whose exit and
// process start only write to a Seams, let checkUpdate() run, then compare the status texts, the
// program folder and the Seams. Settings, vault, service and temporary folder are shared by all
// tests; only the program folder is made anew, by init().
class TestUpdate : public QObject
{
    Q_OBJECT

    struct Seams
    {
        // What the hooks caught. They hold a reference to this object, so a test declares its
        // Seams before the controller, which is then destroyed first.
        QList<Platform::Command> started;
        QList<int> exits;
    };

    // Builds a controller that talks to the fake service, works in m_app and waits milliseconds
    // where the waits can be set. Call it after the server has started, since the base URL is read
    // here.
    TestContext makeController(Seams &seams)
    {
        AppConfig config = AppConfig::defaults();
        config.documentsDir = m_dir.path();
        config.serviceBaseUrl = m_service.server.baseUrl();
        auto c = TestContext(config, *m_store, m_vault);
        CommonController::UpdateHooks hooks;
        // Only notes the code and returns, so the test goes on after the point where the program
        // would have ended and can count the exits.
        hooks.exitApp = [&seams](int code) { seams.exits << code; };
        // Answers true, as for a successful start, without starting anything. The installer script
        // therefore stays unrun in the program folder, where a test can look for it.
        hooks.startDetached = [&seams](const Platform::Command &cmd) {
            seams.started << cmd;
            return true;
        };
        // Short, yet long enough to tell the phases apart: with a tick of 30 ms the four steps of
        // the countdown last about 120 ms, and a wait of 300 ms covers ten ticks.
        hooks.retryDelayMs = 20;
        hooks.statusClearMs = 200;
        hooks.settleMs = 10;
        hooks.countdownTickMs = 30;
        hooks.recheckMs = 300;
        // Staging folder and script go below the temporary folder, not into the folder the test
        // program runs from.
        hooks.appFolder = m_app;
        c->setUpdateHooks(hooks);
        return c;
    }

    static QStringList texts(const QSignalSpy &, CommonController *c, QStringList &seen)
    {
        seen << c->updateStatusText();
        return seen;
    }

private slots:
    // Runs once, before the tests and their data functions. If a check fails here, QTest runs none
    // of the tests.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Made here and not with the member, because the path is only usable once the temporary
        // folder is known to exist.
        m_store = std::make_unique<SettingsStore>(m_dir.filePath(QStringLiteral("s.ini")));
        QVERIFY(m_service.server.start());
    }

    // QTest calls this before each test function and again for each data row, so a staged file, a
    // script or a package marker from one row cannot reach the next.
    void init()
    {
        // The space in the name is wanted: paths passed to the script and to commands have to
        // survive it.
        m_app = m_dir.filePath(QStringLiteral("app folder"));
        QDir(m_app).removeRecursively();
        QVERIFY(QDir().mkpath(m_app));
    }

    // A reply whose data is null means there is no newer version.
    void upToDate()
    {
        m_service.set(200, R"({"code":0,"data":null})");
        Seams seams;
        auto c = makeController(seams);
        QStringList seen;
        // The texts replace one another while the check runs, so they are collected at each
        // change; reading the status afterwards would show just the last one.
        connect(c.get(), &CommonController::updateStatusTextChanged, this, [&]() { seen << c->updateStatusText(); });
        // waitFor() spins an event loop until the coroutine ends, which lets network replies and
        // timers go on meanwhile.
        QCoro::waitFor(c->checkUpdate());
        // The empty string at the end is the status being cleared. It is already in the list here,
        // so checkUpdate() ends only after that pause.
        QCOMPARE(seen, (QStringList{QStringLiteral("正在检查更新"), QStringLiteral("已经是最新版本了"), QString()}));
        QVERIFY(seams.exits.isEmpty());
        QVERIFY(seams.started.isEmpty());
        // The client sends its own version, recorded by the build.
        QVERIFY(QString::fromStdString(m_service.lastCheckBody).contains(QStringLiteral("\"version\":\"%1\"").arg(c->config().version)));
    }

    // The whole way through: fetch, compare the digest, unpack, write the script, count down,
    // start the script and exit.
    void installsVerifiedPackage()
    {
        // One plain file, one entry for a folder, and a file in sub/deeper, which has no entry of
        // its own and must be created while unpacking.
        const QByteArray zip = makeZip({{QStringLiteral("velk_downloader"), "new program"},
                                        {QStringLiteral("sub/"), {}},
                                        {QStringLiteral("sub/deeper/data.txt"), "nested"}});
        m_service.package = zip.toStdString();
        // Sent in upper case, while countdownWaitsForRunningTasks() sends lower case; both have to
        // match, so the comparison must not depend on case.
        const QString md5 = QString::fromLatin1(QCryptographicHash::hash(zip, QCryptographicHash::Md5).toHex()).toUpper();
        // arg() with two values fills %1 and %2 in one pass, so a percent sign inside the URL
        // cannot be taken for a place to fill.
        m_service.set(200, QStringLiteral(R"({"code":0,"data":{"version":"9.9.9","url":"%1","md5":"%2"}})")
                               .arg(m_service.server.url(QStringLiteral("/pkg.zip")), md5)
                               .toStdString());
        Seams seams;
        auto c = makeController(seams);
        QStringList seen;
        connect(c.get(), &CommonController::updateStatusTextChanged, this, [&]() { seen << c->updateStatusText(); });
        QCoro::waitFor(c->checkUpdate());

        const QStringList expected = {
            QStringLiteral("正在检查更新"), QStringLiteral("发现新本"), QStringLiteral("正在下载更新包"),
            QStringLiteral("校验md5"), QStringLiteral("开始解压文件"), QStringLiteral("完成"), QStringLiteral("等待安装"),
            QStringLiteral("更新程序将在4秒后执行"), QStringLiteral("更新程序将在3秒后执行"),
            QStringLiteral("更新程序将在2秒后执行"), QStringLiteral("更新程序将在1秒后执行")};
        // Compares order and number as well: a step told twice, or a status cleared after the
        // countdown, would fail here.
        QCOMPARE(seen, expected);
        QCOMPARE(c->updateProgress(), 1.0);
        const QString staging = QDir(m_app).filePath(QStringLiteral("update_temp"));
        // "nested" is 6 bytes. A missing file would give size 0, so this checks that the file
        // exists and is complete.
        QCOMPARE(QFile(QDir(staging).filePath(QStringLiteral("sub/deeper/data.txt"))).size(), qint64(6));
        QVERIFY(QFile::exists(QDir(staging).filePath(QStringLiteral("velk_downloader"))));
        QVERIFY(!QFile::exists(QDir(staging).filePath(QStringLiteral("tmp.zip"))));   // the package is deleted
        // The script lies beside update_temp, not in it.
        QVERIFY(QFile::exists(QDir(m_app).filePath(Platform::updateScriptName())));
        QCOMPARE(seams.started.size(), 1);
        // Compared with what Platform builds for the same folder, so the test holds whatever the
        // platform's command looks like.
        QCOMPARE(seams.started.at(0).program, Platform::updateScriptCommand(m_app).program);
        QCOMPARE(seams.started.at(0).arguments, Platform::updateScriptCommand(m_app).arguments);
        QCOMPARE(seams.exits, QList<int>{0});
    }

    void digestMismatchRunsNothing()
    {
        // A valid archive under a digest of the right length that is not its own, so only the
        // comparison can stop it.
        m_service.package = makeZip({{QStringLiteral("velk_downloader"), "tampered"}}).toStdString();
        m_service.set(200, QStringLiteral(R"({"code":0,"data":{"version":"9.9.9","url":"%1","md5":"%2"}})")
                               .arg(m_service.server.url(QStringLiteral("/pkg.zip")), QString(32, QLatin1Char('0')))
                               .toStdString());
        Seams seams;
        auto c = makeController(seams);
        QCoro::waitFor(c->checkUpdate());
        QCOMPARE(c->updateStatusText(), QStringLiteral("md5验证失败,请保证网络畅通后重试"));
        QVERIFY(!QFile::exists(QDir(m_app).filePath(QStringLiteral("update_temp/velk_downloader"))));
        // Nothing of the unverified package stays on disk (as after a full disk).
        QVERIFY(!QFileInfo::exists(QDir(m_app).filePath(QStringLiteral("update_temp/tmp.zip"))));
        QVERIFY(!QFileInfo::exists(QDir(m_app).filePath(QStringLiteral("update_temp"))));
        QVERIFY(!QFile::exists(QDir(m_app).filePath(Platform::updateScriptName())));
        QVERIFY(seams.started.isEmpty());
        QVERIFY(seams.exits.isEmpty());   // the program keeps running
    }

    // Only a package from the web; a local file is never read, even with its right digest.
    void refusesNonHttpPackages_data()
    {
        QTest::addColumn<QString>("url");
        // The same path that refusesNonHttpPackages() writes its archive to, so the file URL row
        // points at a file that really exists.
        const QString local = m_dir.filePath(QStringLiteral("local.zip"));
        QTest::newRow("file URL") << QUrl::fromLocalFile(local).toString();
        QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/pkg.zip");
        QTest::newRow("relative") << QStringLiteral("pkg.zip");
        // The scheme is accepted but the host is empty, so a look at the scheme alone would let
        // this one through.
        QTest::newRow("http without host") << QStringLiteral("http:///pkg.zip");
    }

    void refusesNonHttpPackages()
    {
        QFETCH(QString, url);
        const QByteArray zip = makeZip({{QStringLiteral("velk_downloader"), "local"}});
        QFile local(m_dir.filePath(QStringLiteral("local.zip")));
        QVERIFY(local.open(QIODevice::WriteOnly));
        local.write(zip);
        local.close();
        // The right digest of the local archive. With file and digest both in order, the URL is
        // the only thing left to refuse.
        const QString md5 = QString::fromLatin1(QCryptographicHash::hash(zip, QCryptographicHash::Md5).toHex());
        m_service.set(200, QStringLiteral(R"({"code":0,"data":{"version":"9.9.9","url":"%1","md5":"%2"}})")
                               .arg(url, md5)
                               .toStdString());
        Seams seams;
        auto c = makeController(seams);
        QCoro::waitFor(c->checkUpdate());
        QCOMPARE(c->updateStatusText(), CommonController::updateBadUrlText());
        QVERIFY(!QFileInfo::exists(QDir(m_app).filePath(QStringLiteral("update_temp"))));
        QVERIFY(seams.started.isEmpty());
        QVERIFY(seams.exits.isEmpty());
    }

    // After the last attempt the status says so; nothing partial stays.
    void failedDownloadsSaySo_data()
    {
        QTest::addColumn<QString>("path");
        // No route is registered for this path, so httplib answers 404 by itself.
        QTest::newRow("404") << "/missing.zip";
        QTest::newRow("cut short") << "/cut.zip";
    }

    void failedDownloadsSaySo()
    {
        QFETCH(QString, path);
        m_service.set(200, QStringLiteral(R"({"code":0,"data":{"version":"9.9.9","url":"%1","md5":"%2"}})")
                               .arg(m_service.server.url(path), QString(32, QLatin1Char('0')))
                               .toStdString());
        Seams seams;
        auto c = makeController(seams);
        QCoro::waitFor(c->checkUpdate());
        // Five attempts in all, not one and five repeats: the server's own count in the next check
        // confirms it.
        QCOMPARE(c->updateRetryCount(), 5);
        // The total can be compared directly because no other test asks for these two paths.
        QCOMPARE(m_service.server.hits(path.toStdString()), 5);
        QCOMPARE(c->updateStatusText(), CommonController::updateFailedText());
        QVERIFY(!QFileInfo::exists(QDir(m_app).filePath(QStringLiteral("update_temp"))));
        QVERIFY(seams.started.isEmpty());
        QVERIFY(seams.exits.isEmpty());
    }

    // A full disk is said as such, once: another attempt cannot help.
    void fullDiskSaysSo()
    {
        // The mount needs an existing folder to sit on; mkpath() also succeeds when init() has
        // already made it.
        QVERIFY(QDir().mkpath(m_app));
        QProcess mount;
        mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                              QStringLiteral("size=256k"), QStringLiteral("tmpfs"), m_app});
        if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0)
            QSKIP("a small disk needs a tmpfs mount (root)");
        // Unmounts on every way out, also when a failed QCOMPARE returns early; otherwise init()
        // of the next test would find the small disk still in place. Declared before the
        // controller, so it runs after the controller is gone.
        struct Unmount
        {
            QString path;
            ~Unmount() { QProcess::execute(QStringLiteral("umount"), {path}); }
        } unmount{m_app};
        // 2 MiB against the 256 KiB of the mount, eight times too large, so writing must fail
        // partway through the download.
        QByteArray big(2 << 20, Qt::Uninitialized);
        for (int i = 0; i < big.size(); ++i)
            big[i] = char((i * 7919) >> 3);
        m_service.package = big.toStdString();
        m_service.set(200, QStringLiteral(R"({"code":0,"data":{"version":"9.9.9","url":"%1","md5":"%2"}})")
                               .arg(m_service.server.url(QStringLiteral("/pkg.zip")), QString(32, QLatin1Char('0')))
                               .toStdString());
        // Other tests fetch /pkg.zip too, so only the difference counts.
        const int before = m_service.server.hits("/pkg.zip");
        Seams seams;
        auto c = makeController(seams);
        QCoro::waitFor(c->checkUpdate());
        QCOMPARE(c->updateStatusText(), CommonController::updateDiskFullText());
        QCOMPARE(m_service.server.hits("/pkg.zip") - before, 1);
        // The partial package is removed as well, although the disk was full when the download
        // failed.
        QVERIFY(!QFileInfo::exists(QDir(m_app).filePath(QStringLiteral("update_temp"))));
        QVERIFY(seams.started.isEmpty());
        QVERIFY(seams.exits.isEmpty());
    }

    // The countdown waits while a task downloads, says so, and starts over after it.
    void countdownWaitsForRunningTasks()
    {
        const QByteArray zip = makeZip({{QStringLiteral("velk_downloader"), "new"}});
        m_service.package = zip.toStdString();
        const QString md5 = QString::fromLatin1(QCryptographicHash::hash(zip, QCryptographicHash::Md5).toHex());
        m_service.set(200, QStringLiteral(R"({"code":0,"data":{"version":"9.9.9","url":"%1","md5":"%2"}})")
                               .arg(m_service.server.url(QStringLiteral("/pkg.zip")), md5)
                               .toStdString());
        // Hold the media file back, whatever an earlier test left in the flag.
        m_service.releaseTask = false;
        Seams seams;
        auto c = makeController(seams);
        const QString downloads = m_dir.filePath(QStringLiteral("downloads"));
        QDir().mkpath(downloads);
        c->account().setToken(QStringLiteral("signed-in"));
        c->changeDownFolder(downloads);
        // Returns with the download still running; the file itself takes until releaseTask is set.
        QCoro::waitFor(c->createDownTask(QStringLiteral("clip"), QStringLiteral("clip.bin"),
                                         m_service.server.url(QStringLiteral("/task.bin")), QStringLiteral("test"),
                                         QString(), QStringLiteral("thumb")));
        // A precondition of the test: with no active task the countdown would not have to wait,
        // and the checks below would prove nothing.
        QVERIFY(c->hasActiveTasks());
        // Kept in a variable and not awaited yet, so that the test can look at the controller
        // while the update is under way. It is awaited below, after the release.
        auto update = c->checkUpdate();
        QTRY_COMPARE(c->updateStatusText(), CommonController::updateWaitingForTasksText());
        QVERIFY(c->updateInstalling());
        QTest::qWait(300);   // ten ticks: still waiting
        QCOMPARE(c->updateStatusText(), CommonController::updateWaitingForTasksText());
        QVERIFY(seams.started.isEmpty());
        QVERIFY(seams.exits.isEmpty());

        // Recording starts during the wait, so the list shows what follows it: a complete
        // countdown from 4, not the rest of one begun earlier.
        QStringList seen;
        connect(c.get(), &CommonController::updateStatusTextChanged, this, [&]() { seen << c->updateStatusText(); });
        m_service.releaseTask = true;
        QCoro::waitFor(update);
        QCOMPARE(c->downedList()->count(), 1);
        // The full 2000000 bytes: the task was allowed to finish and was not cut off by the
        // update.
        QCOMPARE(QFile(QDir(downloads).filePath(QStringLiteral("clip.bin"))).size(), qint64(2000000));
        QCOMPARE(seen, (QStringList{QStringLiteral("更新程序将在4秒后执行"), QStringLiteral("更新程序将在3秒后执行"),
                                    QStringLiteral("更新程序将在2秒后执行"), QStringLiteral("更新程序将在1秒后执行")}));
        QCOMPARE(seams.started.size(), 1);
        QCOMPARE(seams.exits, QList<int>{0});
    }

    // A check the service refuses (a 4xx answer) ends the program as well, but not under a
    // running download: the status says so, the download ends whole, and only then the
    // program leaves.
    void failedCheckWaitsForRunningTasks()
    {
        m_service.set(404, "{}");
        m_service.releaseTask = false;
        Seams seams;
        auto c = makeController(seams);
        // A folder of its own, so that the clip.bin of countdownWaitsForRunningTasks() cannot pass
        // for this test's download.
        const QString downloads = m_dir.filePath(QStringLiteral("downloads-failed-check"));
        QDir().mkpath(downloads);
        c->account().setToken(QStringLiteral("signed-in"));
        c->changeDownFolder(downloads);
        QCoro::waitFor(c->createDownTask(QStringLiteral("clip"), QStringLiteral("clip.bin"),
                                         m_service.server.url(QStringLiteral("/task.bin")), QStringLiteral("test"),
                                         QString(), QStringLiteral("thumb")));
        QVERIFY(c->hasActiveTasks());
        auto update = c->checkUpdate();
        QTRY_COMPARE(c->updateStatusText(), CommonController::updateFailedWaitingText());
        QVERIFY(c->updateExitPending());
        QTest::qWait(500);   // past the status's own time: still waiting
        QVERIFY(seams.exits.isEmpty());
        QVERIFY(c->hasActiveTasks());

        // The failure is told again, before the exit.
        QStringList seen;
        // Each text is stored with the number of exits so far. "exits=0" beside the failure text
        // shows that it was told before the program left.
        connect(c.get(), &CommonController::updateStatusTextChanged, this, [&]() {
            seen << c->updateStatusText() + QStringLiteral(" exits=") + QString::number(seams.exits.size());
        });
        m_service.releaseTask = true;
        QCoro::waitFor(update);
        QCOMPARE(c->downedList()->count(), 1);
        // Exactly one entry: the waiting text changes once to the failure text and is not cleared
        // before the exit.
        QCOMPARE(seen, QStringList{QStringLiteral("检查更新失败 exits=0")});
        QCOMPARE(QFile(QDir(downloads).filePath(QStringLiteral("clip.bin"))).size(), qint64(2000000));
        QCOMPARE(seams.exits, QList<int>{0});
        QVERIFY(seams.started.isEmpty());
    }

    // A service that cannot be reached (an error status of the 500s, nothing listening, no
    // answer in time) refuses no update: the program runs on, the status bar says
    // "无法检查更新" without a toast, and the check is made again later.
    void unreachableServiceKeepsRunning_data()
    {
        // A kind that starts with a digit is a status for the fake service to answer with; the
        // other two use a bare socket in its place.
        QTest::addColumn<QString>("kind");
        QTest::newRow("HTTP 500") << "500";
        QTest::newRow("HTTP 503") << "503";
        QTest::newRow("nothing listening") << "refused";
        QTest::newRow("no answer in time") << "silent";
    }
    void unreachableServiceKeepsRunning()
    {
        QFETCH(QString, kind);
        // A socket that listens and never accepts: connections open, nothing comes back.
        const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Closes the socket on every return, a failed check included, and after the controller,
        // which is declared later.
        auto closeSilent = qScopeGuard([silent] { ::close(silent); });
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        socklen_t size = sizeof address;
        // The port in the zeroed address is 0, so the system picks a free one; getsockname() then
        // tells which. Staying bound keeps other programs off it, so in the "refused" row nobody
        // can answer there.
        QVERIFY(::bind(silent, reinterpret_cast<sockaddr *>(&address), size) == 0);
        ::getsockname(silent, reinterpret_cast<sockaddr *>(&address), &size);
        const QString elsewhere = QStringLiteral("http://127.0.0.1:%1").arg(ntohs(address.sin_port));
        // With listen() the kernel completes connections by itself, without accept(): the client
        // connects, sends its request and gets no reply. Without it the connection is refused at
        // once.
        if (kind == QLatin1String("silent"))
            QVERIFY(::listen(silent, 16) == 0);   // else the port is bound and nobody listens

        const bool http = kind.front().isDigit();
        if (http)
            m_service.set(kind.toInt(), "{}");
        Seams seams;
        // Set up by hand and not by makeController(), because the base URL may point at the bare
        // socket and the next check has to come a little later.
        AppConfig config = AppConfig::defaults();
        config.documentsDir = m_dir.path();
        config.serviceBaseUrl = http ? m_service.server.baseUrl() : elsewhere;
        auto c = TestContext(config, *m_store, m_vault);
        CommonController::UpdateHooks hooks;
        hooks.exitApp = [&seams](int code) { seams.exits << code; };
        hooks.startDetached = [&seams](const Platform::Command &cmd) {
            seams.started << cmd;
            return true;
        };
        hooks.retryDelayMs = 20;
        hooks.statusClearMs = 200;
        // Longer than the 300 ms for which the test watches that nothing exits.
        hooks.recheckMs = 400;
        hooks.appFolder = m_app;
        c->setUpdateHooks(hooks);
        // Keeps the "silent" row short, since each of its five attempts has to run into the
        // timeout.
        c->api().client().setTimeouts(300, 300);
        QSignalSpy toasts(&c->notifier(), &Notifier::toast);

        QCoro::waitFor(c->checkUpdate());
        QCOMPARE(c->updateRetryCount(), 5);
        QCOMPARE(c->updateStatusText(), QStringLiteral("无法检查更新"));
        QVERIFY(!c->updateExitPending());
        QVERIFY(c->updater().recheckPlanned());
        // Connected after the first check has ended, so a "正在检查更新" in this list can only come from
        // the repeated one.
        QStringList seen;
        connect(c.get(), &CommonController::updateStatusTextChanged, this, [&]() { seen << c->updateStatusText(); });
        // A service that is back answers the next check.
        if (http)
            m_service.set(200, R"({"code":0,"data":null})");
        QTest::qWait(300);   // past the failure's own pause: still running
        QVERIFY(seams.exits.isEmpty());
        QVERIFY(seams.started.isEmpty());
        QCOMPARE(toasts.count(), 0);

        // Asked again later.
        QTRY_VERIFY_WITH_TIMEOUT(seen.contains(QStringLiteral("正在检查更新")), 5000);
        // The fake service is back and says there is nothing new, which ends the repeating. The
        // bare socket still gives no answer, so that check fails too and has to plan another.
        if (http) {
            QTRY_VERIFY_WITH_TIMEOUT(seen.contains(QStringLiteral("已经是最新版本了")), 5000);
            QVERIFY(!c->updater().recheckPlanned());
        } else {
            // More time than above, because all attempts of the second check must fail before the
            // next one is planned.
            QTRY_VERIFY_WITH_TIMEOUT(c->updater().recheckPlanned(), 10000);
            QCOMPARE(c->updateStatusText(), QStringLiteral("无法检查更新"));
        }
        QVERIFY(seams.exits.isEmpty());
    }

    // The folder of an installed package is the package manager's: the update is announced,
    // never fetched or installed, and the program keeps running whatever the service says.
    void packageInstallIsLeftAlone_data()
    {
        QTest::addColumn<bool>("serviceWorks");
        QTest::addColumn<QString>("finalText");
        // The digest sent with this offer is not the package's. That makes no difference, as the
        // package is never fetched.
        QTest::newRow("update offered") << true << QStringLiteral("发现新版本 9.9.9，请通过软件包管理器更新");
        QTest::newRow("service failing") << false << QStringLiteral("无法检查更新");
    }
    void packageInstallIsLeftAlone()
    {
        QFETCH(bool, serviceWorks);
        QFETCH(QString, finalText);
        // An empty file is enough: its presence in the program folder marks a package install.
        // init() removes it again.
        QFile marker(QDir(m_app).filePath(ProgramFolders::packageMarkerName()));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        m_service.package = makeZip({{QStringLiteral("velk_downloader"), "new program"}}).toStdString();
        if (serviceWorks)
            m_service.set(200, QStringLiteral(R"({"code":0,"data":{"version":"9.9.9","url":"%1","md5":"%2"}})")
                                   .arg(m_service.server.url(QStringLiteral("/pkg.zip")), QString(32, QLatin1Char('0')))
                                   .toStdString());
        else
            m_service.set(500, "{}");
        const int requestsBefore = m_service.packageRequests;
        Seams seams;
        auto c = makeController(seams);
        QCoro::waitFor(c->checkUpdate());
        QCOMPARE(c->updateStatusText(), finalText);
        QCOMPARE(m_service.packageRequests, requestsBefore);
        QVERIFY(seams.exits.isEmpty());
        QVERIFY(seams.started.isEmpty());
        // The marker is still the only entry, so neither a staging folder nor a script was
        // written.
        QCOMPARE(QDir(m_app).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{ProgramFolders::packageMarkerName()});
    }

    // Checks covertMd5() against the well-known digest of "abc", in lower-case hex. A file that
    // cannot be read gives an empty string, not the digest of empty data.
    void md5Digest()
    {
        const QString path = m_dir.filePath(QStringLiteral("digest.bin"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("abc");
        f.close();
        QCOMPARE(QCoro::waitFor(CommonController::covertMd5(path)), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
        QCOMPARE(QCoro::waitFor(CommonController::covertMd5(m_dir.filePath(QStringLiteral("missing")))), QString());
    }

    void hostileArchivesWriteNothing_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::newRow("climbs out") << "../escaped.txt";
        // Starts harmlessly, but "ok/.." cancels out and leaves "../escaped.txt"; a check of the
        // first part alone would miss it.
        QTest::newRow("climbs out deeper") << "ok/../../escaped.txt";
        QTest::newRow("absolute") << "/tmp/velk_escaped.txt";
        // A backslash separates folders on Windows and is an ordinary character on Unix; the entry
        // has to be refused on either.
        QTest::newRow("backslash climb") << "..\\escaped.txt";
        QTest::newRow("drive letter") << "C:/escaped.txt";
    }
    void hostileArchivesWriteNothing()
    {
        QFETCH(QString, entry);
        const QString zipPath = m_dir.filePath(QStringLiteral("hostile.zip"));
        QFile z(zipPath);
        QVERIFY(z.open(QIODevice::WriteOnly));
        // The harmless entry comes first on purpose: unpacking that checked each name just before
        // writing it would already have left first.txt behind.
        z.write(makeZip({{QStringLiteral("first.txt"), "x"}, {entry, "evil"}}));
        z.close();
        const QString dest = QDir(m_app).filePath(QStringLiteral("stage"));
        QVERIFY(!QCoro::waitFor(Utils::unzipFile(zipPath, dest)));
        // Unpacking goes to "app folder/stage", so one step up lands in the program folder. The
        // next line looks one level higher still.
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("app folder/escaped.txt"))));
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("escaped.txt"))));
        QVERIFY(!QFile::exists(QStringLiteral("/tmp/velk_escaped.txt")));
        QVERIFY(!QFile::exists(QDir(dest).filePath(QStringLiteral("first.txt"))));   // checked before writing
    }

    // Runs the real script with /bin/sh on a prepared folder and checks that it replaces the
    // program, copies nested folders and starts the new program.
    void unixScriptInstallsForReal()
    {
        // A program folder with a space, a staged update with a sub-folder, and a stand-in
        // executable that leaves a mark when the script starts it.
        const QString app = m_app;
        const QString marker = m_dir.filePath(QStringLiteral("started.txt"));
        QFile exe(QDir(app).filePath(QStringLiteral("velk_downloader")));
        QVERIFY(exe.open(QIODevice::WriteOnly));
        exe.write("#!/bin/sh\necho old > /dev/null\n");
        exe.close();
        // QFile creates files without the execute bit, and the program has to be one that can be
        // started.
        exe.setPermissions(exe.permissions() | QFileDevice::ExeOwner);
        QDir(app).mkpath(QStringLiteral("update_temp/lib/plugins"));
        QFile newExe(QDir(app).filePath(QStringLiteral("update_temp/velk_downloader")));
        QVERIFY(newExe.open(QIODevice::WriteOnly));
        // The single quotes keep the marker's path in one piece for the shell, even with spaces in
        // it.
        newExe.write(QStringLiteral("#!/bin/sh\necho started > '%1'\n").arg(marker).toUtf8());
        newExe.close();
        newExe.setPermissions(newExe.permissions() | QFileDevice::ExeOwner);
        QFile plugin(QDir(app).filePath(QStringLiteral("update_temp/lib/plugins/p.so")));
        QVERIFY(plugin.open(QIODevice::WriteOnly));
        plugin.write("plugin");
        plugin.close();

        QFile script(QDir(app).filePath(QStringLiteral("update.sh")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(UpdateScript::posix());
        script.close();
        // No waits for the test: the script's optional argument.
        QProcess sh;
        sh.start(QStringLiteral("/bin/sh"), {script.fileName(), QStringLiteral("0")});
        QVERIFY(sh.waitForFinished(10000));
        QCOMPARE(sh.exitCode(), 0);
        // The script's end does not have to mean that the started program has already written its
        // mark, so it is waited for.
        QTRY_VERIFY(QFile::exists(marker));
        QCOMPARE(QFile(QDir(app).filePath(QStringLiteral("lib/plugins/p.so"))).size(), qint64(6));
        QFile replaced(QDir(app).filePath(QStringLiteral("velk_downloader")));
        QVERIFY(replaced.open(QIODevice::ReadOnly));
        // The word occurs only in the staged program; the old one echoes "old".
        QVERIFY(replaced.readAll().contains("started"));
    }

    // The Windows script is plain bytes, so it can be checked on any platform without being run.
    void windowsScriptIsExact()
    {
        const QByteArray vbs = UpdateScript::windows();
        QVERIFY(vbs.startsWith("Set objShell = CreateObject(\"WScript.Shell\")\r\n"));
        QVERIFY(vbs.endsWith("End Sub\r\n\r\n"));
        // Equal counts mean that every line feed has its carriage return; the first half rules out
        // a return that was added twice.
        QVERIFY(!vbs.contains("\r\r") && vbs.count('\n') == vbs.count("\r\n"));
        QCOMPARE(vbs.count("\r\n"), 37);
        QVERIFY(vbs.contains(QStringLiteral("' 获取当前路径\r\n").toUtf8()));
        QVERIFY(vbs.contains("currentPath = objFSO.GetParentFolderName(WScript.ScriptFullName) & \"\\\"\r\n"));
        // Chr(34) is a double quote in VBScript: it holds the program's path together when the
        // folder has a space.
        QVERIFY(vbs.contains("objShell.Run Chr(34) & currentPath & \"velk_downloader.exe\" & Chr(34), 1, False\r\n"));
        QVERIFY(vbs.contains("            destSubFolder = destFolder & objFSO.GetFileName(subfolder.Path) & \"\\\"\r\n"));
        // The digest covers every byte, while the checks above help to see which part differs. A
        // deliberate change to the script needs a new VELK_UPDATE_VBS_MD5.
        QCOMPARE(QCryptographicHash::hash(vbs, QCryptographicHash::Md5).toHex(), QByteArray(VELK_UPDATE_VBS_MD5));
    }

private:
    // Declared first, so destroyed last: the settings file and the program folder lie in it and
    // must outlive the members below.
    QTemporaryDir m_dir;
    QString m_app;
    std::unique_ptr<SettingsStore> m_store;
    SecretStore m_vault{QStringLiteral("velk_downloader_test")};
    FakeUpdateService m_service;
};

// Runs the tests under a QCoreApplication: the event loop that coroutines, timers and network
// need, without a display. The moc file is included because the class with Q_OBJECT is defined in
// a source file.
QTEST_GUILESS_MAIN(TestUpdate)
#include "tst_update.moc"
