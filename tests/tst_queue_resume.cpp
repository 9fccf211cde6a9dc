// Pause, continue, retry and clear in the queue, and unfinished tasks that survive the
// program: real downloads from a loopback server that honours Range, a real SQLite queue
// store, and a child process of this binary that is killed in the middle of a download.
#include "app/appconfig.h"
#include "app/notifier.h"
#include "app/secretstore.h"
#include "app/settingsstore.h"
#include "controller/commoncontroller.h"
#include "download/downeritem.h"
#include "download/queuestore.h"
#include "enginetestutil.h"
#include "loopbackserver.h"
#include "mediaserver.h"
#include "testcontext.h"
#include "toasts.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <set>

using namespace EngineTest;

namespace {

// A file server as CDNs answer resumable downloads: an ETag, "Accept-Ranges: bytes",
// "Range: bytes=N-" answered 206 with its Content-Range, an If-Range that names another
// version answered 200 with the whole body. /f/NAME/SIZE/DELAY_MS sends 64 KiB per DELAY_MS;
// "?drop=N" drops the first answer's connection at byte N (a passing fault: later requests
// are whole), "?cookie=1" answers 403 without "sid=NAME".
class RangeServer
{
public:
    struct Hit
    {
        std::string name;
        std::string range;
        std::string ifRange;
        std::string cookie;
        int status = 0;
    };

    RangeServer()
    {
        m_server.http().Get(R"(/f/(\w+)/(\d+)/(\d+))", [this](const httplib::Request &req, httplib::Response &res) {
            const std::string name = req.matches[1];
            const size_t size = std::stoull(req.matches[2]);
            const int delayMs = std::stoi(req.matches[3]);
            size_t dropAt = size;
            if (req.has_param("drop")) {
                std::lock_guard lock(m_mutex);
                if (m_dropped.insert(name).second)
                    dropAt = std::stoull(req.get_param_value("drop"));
            }
            Hit hit{name, req.get_header_value("Range"), req.get_header_value("If-Range"), req.get_header_value("Cookie")};
            if (req.has_param("cookie") && hit.cookie != "sid=" + name) {
                hit.status = 403;
                record(hit);
                res.status = 403;
                res.set_content("<html>forbidden</html>", "text/html");
                return;
            }
            bool partial = !req.ranges.empty();
            if (partial && !hit.ifRange.empty() && hit.ifRange != etagOf(name)) {
                // Another version than the client holds: the whole body.
                const_cast<httplib::Request &>(req).ranges.clear();
                partial = false;
            }
            hit.status = partial ? 206 : 200;
            record(hit);
            res.status = hit.status;
            res.set_header("ETag", etagOf(name));
            res.set_header("Accept-Ranges", "bytes");
            res.set_content_provider(size, "application/octet-stream",
                                     [this, name, delayMs, dropAt](size_t offset, size_t length, httplib::DataSink &sink) {
                if (offset >= dropAt)
                    return false;
                {
                    std::unique_lock lock(m_mutex);
                    if (m_stop.wait_for(lock, std::chrono::milliseconds(delayMs), [this]() { return m_stopping; }))
                        return false;
                }
                const size_t n = std::min({length, size_t(64 * 1024), dropAt - offset});
                std::string block(n, '\0');
                for (size_t i = 0; i < n; ++i)
                    block[i] = MediaServer::patternByte(qint64(offset + i));
                if (!sink.write(block.data(), n))
                    return false;
                std::lock_guard lock(m_mutex);
                m_sent[name] += n;
                return true;
            });
        });
    }
    ~RangeServer()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_stop.notify_all();
        m_server.stop();
    }

    bool start() { return m_server.start(); }
    QString url(const QString &path) const { return m_server.url(path); }
    static std::string etagOf(const std::string &name) { return "\"" + name + "-v1\""; }

    QList<Hit> hitsOf(const std::string &name) const
    {
        std::lock_guard lock(m_mutex);
        QList<Hit> out;
        for (const Hit &h : m_hits)
            if (h.name == name)
                out << h;
        return out;
    }
    qint64 sent(const std::string &name) const
    {
        std::lock_guard lock(m_mutex);
        auto it = m_sent.find(name);
        return it == m_sent.end() ? 0 : qint64(it->second);
    }

private:
    void record(const Hit &hit)
    {
        std::lock_guard lock(m_mutex);
        m_hits.push_back(hit);
    }

    LoopbackServer m_server;
    mutable std::mutex m_mutex;
    std::condition_variable m_stop;
    bool m_stopping = false;
    std::vector<Hit> m_hits;
    std::map<std::string, size_t> m_sent;
    std::set<std::string> m_dropped;
};

QByteArray digestOf(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray fileDigest(const QString &path)
{
    return digestOf(readAll(path));
}

// Every byte the queue store keeps on disk (the file and any journal beside it).
QByteArray storeBytes(const QString &documents)
{
    QByteArray all;
    for (const QString &name : QDir(documents).entryList({QueueStore::fileName() + QStringLiteral("*")}, QDir::Files))
        all += readAll(QDir(documents).filePath(name));
    return all;
}

QVariant scalar(const QString &path, const QString &sql)
{
    QVariant v;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
        db.setDatabaseName(path);
        db.open();
        QSqlQuery q(db);
        if (q.exec(sql) && q.next())
            v = q.value(0);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("probe"));
    return v;
}

QCoro::Task<int> storedCount(QString path)
{
    QueueStore store(path);
    try {
        const QList<QueueStore::Entry> entries = co_await store.load();
        co_return int(entries.size());
    } catch (const DatabaseError &) {
        co_return -1;
    }
}

const QString kSecretService = QStringLiteral("velk_queue_resume_test");

// The child: a program's queue downloading one file until it is killed.
int runChild(const QString &documents, const QString &folder, const QString &url)
{
    AppConfig config = AppConfig::defaults();
    config.documentsDir = documents;
    config.appDir = documents + QStringLiteral("/app");
    SettingsStore store(documents + QStringLiteral("/settings.ini"));
    SecretStore vault(kSecretService);
    TestContext c(config, store, vault);
    c->account().setToken(QStringLiteral("signed-in"));
    c->changeDownFolder(folder);
    QCoro::waitFor(c->queue().restoreQueue());
    QCoro::waitFor(c->createDownTask(QStringLiteral("killed"), QStringLiteral("killed.bin"), url, QStringLiteral("test"),
                                     QString(), QStringLiteral("thumb")));
    std::printf("queued %d\n", int(c->downingList()->count()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

} // namespace

class TestQueueResume : public QObject
{
    Q_OBJECT

    RangeServer m_server;
    QTemporaryDir m_root;
    SecretStore m_vault{kSecretService};
    std::unique_ptr<SettingsStore> m_store;
    TestContext m_c;
    QString m_documents;
    QString m_folder;
    int m_cases = 0;

    TestContext makeContext()
    {
        AppConfig config = AppConfig::defaults();
        config.documentsDir = m_documents;
        config.appDir = m_documents + QStringLiteral("/app");
        TestContext c(config, *m_store, m_vault);
        c->account().setToken(QStringLiteral("signed-in"));
        c->changeDownFolder(m_folder);
        QCoro::waitFor(c->queue().restoreQueue());
        return c;
    }

    DownerItem *create(const QString &name, const QString &path, QVariantMap headers = {})
    {
        const int before = m_c->downingList()->count();
        QCoro::waitFor(m_c->createDownTask(name, name + QStringLiteral(".bin"), m_server.url(path), QStringLiteral("test"),
                                           QString(), QStringLiteral("thumb"), std::nullopt, std::move(headers)));
        return m_c->downingList()->count() > before ? m_c->downingList()->at(before) : nullptr;
    }

    QString storePath() const { return QDir(m_documents).filePath(QueueStore::fileName()); }

    // Paused, with nothing of it running any more.
    static bool pausedAndStill(DownerItem *item)
    {
        return item->statusKind() == TaskStatus::Paused && item->isSettled();
    }

    // The task's bytes continued, not fetched again: the last request asked for the rest
    // with the validator of the first answer, and the file is whole.
    void checkContinued(const std::string &name, qint64 size)
    {
        const QList<RangeServer::Hit> hits = m_server.hitsOf(name);
        QVERIFY(hits.size() >= 2);
        const RangeServer::Hit last = hits.last();
        QVERIFY2(QByteArray::fromStdString(last.range).startsWith("bytes=") && last.range != "bytes=0-",
                 last.range.c_str());
        QCOMPARE(QByteArray::fromStdString(last.ifRange), QByteArray::fromStdString(RangeServer::etagOf(name)));
        QCOMPARE(last.status, 206);
        QCOMPARE(fileDigest(m_folder + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".bin")),
                 digestOf(MediaServer::pattern(size)));
        // Only the rest came again (a little slack for what was in flight at the pause).
        QVERIFY2(m_server.sent(name) < size + size / 2, qPrintable(QString::number(m_server.sent(name))));
    }

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }

    void init()
    {
        m_documents = m_root.filePath(QStringLiteral("case%1").arg(++m_cases));
        m_folder = m_documents + QStringLiteral("/downloads");
        QDir().mkpath(m_folder);
        m_store = std::make_unique<SettingsStore>(m_documents + QStringLiteral("/settings.ini"));
        m_c = makeContext();
    }

    void cleanup()
    {
        m_c.reset();
        m_store.reset();
    }

    // Pausing frees the slot (the next waiting task starts); a paused waiting task never
    // starts by itself; continue asks for the rest and ends with the whole file.
    void pauseFreesTheSlotAndContinues()
    {
        m_c->queue().setMaxDownTaskCount(1);
        const qint64 size = 3'000'000;
        DownerItem *big = create(QStringLiteral("pbig"), QStringLiteral("/f/pbig/3000000/30"));
        DownerItem *next = create(QStringLiteral("pnext"), QStringLiteral("/f/pnext/100000/0"));
        DownerItem *held = create(QStringLiteral("pheld"), QStringLiteral("/f/pheld/1000/0"));
        QVERIFY(big && next && held);
        QCOMPARE(next->statusKind(), TaskStatus::Waiting);
        m_c->pauseTask(held);
        QCOMPARE(held->statusKind(), TaskStatus::Paused);
        QTRY_VERIFY(big->downSize() > 200'000);
        m_c->pauseTask(big);
        QTRY_VERIFY(pausedAndStill(big));
        QTRY_COMPARE(m_c->downedList()->count(), 1);
        QCOMPARE(m_c->downedList()->at(0), next);
        QCOMPARE(m_c->downingCount(), 0);   // paused tasks hold no slot
        QCOMPARE(held->statusKind(), TaskStatus::Paused);
        QVERIFY(m_server.hitsOf("pheld").isEmpty());
        // The partial data is kept, never under the target's name.
        const QStringList kept = filesUnder(m_folder);
        QVERIFY(!kept.contains(QStringLiteral("pbig.bin")));
        QVERIFY(kept.size() >= 2);   // the next task's file and the paused one's partial data

        m_c->resumeTask(big);
        QTRY_VERIFY_WITH_TIMEOUT(big->statusKind() == TaskStatus::Downed, 20000);
        checkContinued("pbig", size);
        QCOMPARE(held->statusKind(), TaskStatus::Paused);
    }

    // "清除失败" removes every failed task with its partial data; removing a paused task
    // removes its partial data too.
    void clearingAndRemovingDeletePartials()
    {
        m_c->queue().setMaxDownTaskCount(3);
        QSignalSpy failed(m_c.get(), &CommonController::failedCountChanged);
        DownerItem *paused = create(QStringLiteral("cpaused"), QStringLiteral("/f/cpaused/3000000/30"));
        QTRY_VERIFY(paused->downSize() > 100'000);
        m_c->pauseTask(paused);
        QTRY_VERIFY(pausedAndStill(paused));
        const QStringList pausedFiles = filesUnder(m_folder);
        QVERIFY(!pausedFiles.isEmpty());

        QPointer<DownerItem> cut = create(QStringLiteral("ccut"), QStringLiteral("/f/ccut/1000000/0?drop=400000"));
        QPointer<DownerItem> missing = create(QStringLiteral("cmissing"), QStringLiteral("/f/cmissing/1000/0?cookie=1"));
        QTRY_VERIFY_WITH_TIMEOUT(cut->statusKind() == TaskStatus::Error && cut->isSettled(), 15000);
        QTRY_VERIFY(missing->statusKind() == TaskStatus::Error);
        QTRY_COMPARE(m_c->failedCount(), 2);
        QVERIFY(failed.count() >= 1);
        QVERIFY(filesUnder(m_folder).size() > pausedFiles.size());   // the cut one keeps its bytes

        m_c->clearFailed();
        QCOMPARE(m_c->downingList()->count(), 1);
        QCOMPARE(m_c->downingList()->at(0), paused);
        QCOMPARE(m_c->failedCount(), 0);
        QTRY_VERIFY(cut.isNull() && missing.isNull());
        QTRY_COMPARE(filesUnder(m_folder), pausedFiles);

        QPointer<DownerItem> gone = paused;
        m_c->cancelDownTask(paused);
        QTRY_VERIFY(gone.isNull());
        QTRY_COMPARE(filesUnder(m_folder), QStringList());
    }

    // 重试 continues a failed task from its partial data; the failure says why.
    void retryContinuesAFailedTask()
    {
        const qint64 size = 1'500'000;
        DownerItem *task = create(QStringLiteral("rcut"), QStringLiteral("/f/rcut/1500000/5?drop=600000"));
        QTRY_VERIFY_WITH_TIMEOUT(task->statusKind() == TaskStatus::Error && task->isSettled(), 15000);
        QVERIFY(!task->failReason().isEmpty());
        QVERIFY2(task->statusText().startsWith(QStringLiteral("下载失败：")), qPrintable(task->statusText()));
        QCOMPARE(m_c->downingCount(), 0);
        QCOMPARE(m_c->failedCount(), 1);
        m_c->resumeTask(task);
        QCOMPARE(m_c->failedCount(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(task->statusKind() == TaskStatus::Downed, 15000);
        checkContinued("rcut", size);
    }

    // A paused task and its credentials are stored and come back paused in the next run;
    // the cookie lives in the secret store, never in the file; the history file is not
    // touched by any of it.
    void pausedTaskSurvivesWithItsCredentials()
    {
        m_c->startInitDownloadConfig();   // the history store opens
        DownerItem *done = create(QStringLiteral("hdone"), QStringLiteral("/f/hdone/1000/0"));
        QTRY_VERIFY(done->id() > 0);
        const QString dd = QDir(m_documents).filePath(QStringLiteral("dd"));
        const QByteArray ddBefore = fileDigest(dd);

        const qint64 size = 3'000'000;
        DownerItem *task = create(QStringLiteral("scred"), QStringLiteral("/f/scred/3000000/30?cookie=1"),
                                  {{QStringLiteral("Cookie"), QStringLiteral("sid=scred")},
                                   {QStringLiteral("Referer"), QStringLiteral("https://example.com/page")}});
        QTRY_VERIFY(task->downSize() > 200'000);
        m_c->pauseTask(task);
        QTRY_VERIFY(pausedAndStill(task));
        QTRY_COMPARE(QCoro::waitFor(storedCount(storePath())), 1);
        m_c.reset();

        const QByteArray stored = storeBytes(m_documents);
        QVERIFY(stored.contains("scred"));
        QVERIFY(!stored.contains("sid=scred"));
        QCOMPARE(fileDigest(dd), ddBefore);

        m_c = makeContext();
        QCOMPARE(m_c->downingList()->count(), 1);
        DownerItem *back = m_c->downingList()->at(0);
        QCOMPARE(back->title(), QStringLiteral("scred"));
        QCOMPARE(back->statusKind(), TaskStatus::Paused);
        QCOMPARE(m_c->downingCount(), 0);
        QTest::qWait(200);
        QCOMPARE(m_server.hitsOf("scred").size(), 1);   // nothing starts by itself
        m_c->resumeTask(back);
        QTRY_VERIFY_WITH_TIMEOUT(back->statusKind() == TaskStatus::Downed, 20000);
        checkContinued("scred", size);
        QCOMPARE(m_server.hitsOf("scred").last().cookie, std::string("sid=scred"));
        // Finished: gone from the store, into the history, which holds its own table only
        // (its version and layout are tst_store's).
        QTRY_COMPARE(QCoro::waitFor(storedCount(storePath())), 0);
        QCOMPARE(scalar(dd, QStringLiteral("select group_concat(name) from sqlite_master")).toString(),
                 QStringLiteral("downer_item"));
    }

    // A stored task whose partial data has vanished starts again from zero.
    void vanishedPartialStartsFromZero()
    {
        const qint64 size = 1'500'000;
        DownerItem *task = create(QStringLiteral("vgone"), QStringLiteral("/f/vgone/1500000/30"));
        QTRY_VERIFY(task->downSize() > 100'000);
        m_c->pauseTask(task);
        QTRY_VERIFY(pausedAndStill(task));
        QTRY_COMPARE(QCoro::waitFor(storedCount(storePath())), 1);
        m_c.reset();
        QVERIFY(QDir(m_folder).removeRecursively());
        QVERIFY(QDir().mkpath(m_folder));

        m_c = makeContext();
        QCOMPARE(m_c->downingList()->count(), 1);
        DownerItem *back = m_c->downingList()->at(0);
        QCOMPARE(back->statusKind(), TaskStatus::Paused);
        m_c->resumeTask(back);
        QTRY_VERIFY_WITH_TIMEOUT(back->statusKind() == TaskStatus::Downed, 20000);
        const RangeServer::Hit last = m_server.hitsOf("vgone").last();
        QVERIFY2(last.range.empty() || last.range == "bytes=0-", last.range.c_str());
        QCOMPARE(fileDigest(m_folder + QStringLiteral("/vgone.bin")), digestOf(MediaServer::pattern(size)));
    }

    // A queue file of a newer program is neither read nor written; the user is told.
    void newerQueueFileIsLeftWhole()
    {
        m_c.reset();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
            db.setDatabaseName(storePath());
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("create table future(x)")));
            QVERIFY(q.exec(QStringLiteral("PRAGMA user_version = %1").arg(QueueStore::kVersion + 1)));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("newer"));
        const QByteArray before = fileDigest(storePath());

        AppConfig config = AppConfig::defaults();
        config.documentsDir = m_documents;
        m_c = TestContext(config, *m_store, m_vault);
        m_c->account().setToken(QStringLiteral("signed-in"));
        m_c->changeDownFolder(m_folder);
        QSignalSpy toasts(&m_c->notifier(), &Notifier::toast);
        QCoro::waitFor(m_c->queue().restoreQueue());
        const QList<Toast> shown = toastsOf(toasts);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().first, int(Notifier::Error));
        QVERIFY(shown.first().second.contains(QStringLiteral("更新版本")));
        DownerItem *task = create(QStringLiteral("nnew"), QStringLiteral("/f/nnew/3000000/30"));
        QTRY_VERIFY(task->downSize() > 0);
        m_c->pauseTask(task);
        QTRY_VERIFY(pausedAndStill(task));
        QTest::qWait(400);   // past the store's write delay
        m_c.reset();
        QCOMPARE(fileDigest(storePath()), before);
    }

    // The program is killed in the middle of a download; the next run finds the task
    // paused and continues it to the whole file.
    void restartAfterKill()
    {
        m_c.reset();
        const qint64 size = 4'000'000;
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--queue-child"), m_documents, m_folder, m_server.url(QStringLiteral("/f/killed/4000000/40"))});
        QVERIFY(child.waitForStarted(10000));
        QVERIFY(child.waitForReadyRead(20000));
        QVERIFY(child.readAll().startsWith("queued 1"));
        // Well into the body, and past the store's write of the running task.
        QTRY_VERIFY_WITH_TIMEOUT(m_server.sent("killed") > 1'000'000, 20000);
        QTest::qWait(500);
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        QVERIFY(m_server.sent("killed") < size);

        m_c = makeContext();
        QCOMPARE(m_c->downingList()->count(), 1);
        DownerItem *back = m_c->downingList()->at(0);
        QCOMPARE(back->title(), QStringLiteral("killed"));
        QCOMPARE(back->statusKind(), TaskStatus::Paused);
        QVERIFY(!QFileInfo::exists(m_folder + QStringLiteral("/killed.bin")));   // never under the target name
        m_c->resumeTask(back);
        QTRY_VERIFY_WITH_TIMEOUT(back->statusKind() == TaskStatus::Downed, 30000);
        checkContinued("killed", size);
    }
};

int main(int argc, char *argv[])
{
    if (argc == 5 && qstrcmp(argv[1], "--queue-child") == 0) {
        QGuiApplication app(argc, argv);
        return runChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
    }
    QGuiApplication app(argc, argv);
    TestQueueResume test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_queue_resume.moc"
