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
#include "services/downloadqueue.h"
#include "enginetestutil.h"
#include "loopbackserver.h"
#include "mediaserver.h"
#include "testcontext.h"
#include "toasts.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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
#include <sys/stat.h>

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
        // A poster of several MiB, as some sites hand out for a cover.
        m_server.http().Get("/pic/big", [](const httplib::Request &, httplib::Response &res) {
            static const QByteArray png = []() {
                QImage image(1600, 1200, QImage::Format_RGB32);
                quint32 x = 12345;
                for (int row = 0; row < image.height(); ++row) {
                    auto *line = reinterpret_cast<quint32 *>(image.scanLine(row));
                    for (int col = 0; col < image.width(); ++col)
                        line[col] = (x = x * 1664525u + 1013904223u) | 0xff000000u;
                }
                QByteArray out;
                QBuffer buffer(&out);
                buffer.open(QIODevice::WriteOnly);
                image.save(&buffer, "PNG");
                return out;
            }();
            res.set_content(png.constData(), size_t(png.size()), "image/png");
        });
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

// What the platform's secret store holds under `name`, read by a store of its own (not
// this run's view of it).
QString storedSecret(const QString &name)
{
    SecretStore fresh(kSecretService);
    return QCoro::waitFor(fresh.read(name));
}

void sqlOn(const QString &path, const QString &statement)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("edit"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY2(q.exec(statement), qPrintable(statement));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("edit"));
}

// A paused direct task as the queue stores it, continuing from `part`.
QJsonObject queueRow(const QString &title, const QString &folder, const QString &part)
{
    DownerItem source(title, folder, title + QStringLiteral(".bin"), QStringLiteral("https://example.com/") + title,
                      QStringLiteral("test"), QString());
    QJsonObject json = source.toQueueJson();
    json.insert(QStringLiteral("status"), QStringLiteral("paused"));
    QJsonObject resume = json.value(QStringLiteral("resume")).toObject();
    QJsonArray streams = resume.value(QStringLiteral("streams")).toArray();
    QJsonObject first = streams.at(0).toObject();
    first.insert(QStringLiteral("part"), part);
    // The part as the program records it when it makes one: its identity, size and time.
    struct stat st;
    if (::lstat(QFile::encodeName(part).constData(), &st) == 0 && S_ISREG(st.st_mode)) {
        first.insert(QStringLiteral("fileId"), QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino)));
        first.insert(QStringLiteral("partSize"), qint64(st.st_size));
        first.insert(QStringLiteral("partMtime"), qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
    }
    streams.replace(0, first);
    resume.insert(QStringLiteral("streams"), streams);
    json.insert(QStringLiteral("resume"), resume);
    return json;
}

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

    // More unfinished tasks than a start brings back: the first ones return, the user is
    // told how many stayed behind, and those stay in the file for a later run.
    void restoreIsCapped()
    {
        m_c.reset();
        const qsizetype extra = 3;
        const qsizetype total = DownloadQueue::kRestoreLimit + extra;
        {
            QueueStore store(storePath());   // the file with its tables
            QCoro::waitFor(store.replaceAll({}));
        }
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("many"));
            db.setDatabaseName(storePath());
            QVERIFY(db.open());
            QVERIFY(db.transaction());
            QSqlQuery q(db);
            q.prepare(QStringLiteral("insert into queue_task(task_key, position, secret_name, task) values(?,?,null,?)"));
            QJsonObject row = queueRow(QStringLiteral("many"), m_folder, QString());
            QJsonObject request = row.value(QStringLiteral("request")).toObject();
            for (qsizetype i = 0; i < total; ++i) {
                request.insert(QStringLiteral("title"), QStringLiteral("m%1").arg(i));
                row.insert(QStringLiteral("request"), request);
                q.addBindValue(QStringLiteral("key-%1").arg(i));
                q.addBindValue(i);
                q.addBindValue(QString::fromUtf8(QJsonDocument(row).toJson(QJsonDocument::Compact)));
                QVERIFY(q.exec());
            }
            QVERIFY(db.commit());
        }
        QSqlDatabase::removeDatabase(QStringLiteral("many"));

        AppConfig config = AppConfig::defaults();
        config.documentsDir = m_documents;
        m_c = TestContext(config, *m_store, m_vault);
        m_c->account().setToken(QStringLiteral("signed-in"));
        m_c->changeDownFolder(m_folder);
        QSignalSpy toasts(&m_c->notifier(), &Notifier::toast);
        QCoro::waitFor(m_c->queue().restoreQueue());
        QCOMPARE(qsizetype(m_c->downingList()->count()), DownloadQueue::kRestoreLimit);
        QCOMPARE(m_c->downingList()->at(0)->title(), QStringLiteral("m0"));
        QCOMPARE(m_c->downingList()->at(m_c->downingList()->count() - 1)->title(),
                 QStringLiteral("m%1").arg(DownloadQueue::kRestoreLimit - 1));
        const QList<Toast> shown = toastsOf(toasts);
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.first().second.contains(QStringLiteral("另有 %1 个").arg(extra)), qPrintable(shown.first().second));

        // A change of this run is written; the tasks left behind stay stored.
        m_c->cancelDownTask(m_c->downingList()->at(0));
        QTRY_COMPARE(QCoro::waitFor(storedCount(storePath())), int(total - 1));
    }

    // Only tasks that changed are written while another downloads: a paused task's row
    // stays as it is on disk (a mark put on it stays); a thumbnail is kept once beside its
    // row, never in it.
    void onlyChangedRowsAreWritten()
    {
        m_c->queue().setMaxDownTaskCount(2);
        const QByteArray picture("a small picture");
        QCoro::waitFor(m_c->createDownTask(QStringLiteral("wstill"), QStringLiteral("wstill.bin"),
                                           m_server.url(QStringLiteral("/f/wstill/3000000/30")), QStringLiteral("test"),
                                           QString(), QString::fromLatin1(picture.toBase64())));
        DownerItem *still = m_c->downingList()->at(0);
        QTRY_VERIFY(still->downSize() > 100'000);
        m_c->pauseTask(still);
        QTRY_VERIFY(pausedAndStill(still));
        DownerItem *busy = create(QStringLiteral("wbusy"), QStringLiteral("/f/wbusy/6000000/60"));
        QVERIFY(busy);
        const QString rowOf = QStringLiteral("select %1 from queue_task where task like '%\"%2\"%'");
        QTRY_VERIFY(scalar(storePath(), rowOf.arg(QStringLiteral("task"), QStringLiteral("wbusy"))).isValid());
        // A mark on the paused task's row that only a rewrite of the row would remove.
        QVERIFY(scalar(storePath(), rowOf.arg(QStringLiteral("rowid"), QStringLiteral("wstill"))).isValid());
        sqlOn(storePath(), QStringLiteral("update queue_task set secret_name = 'mark' where task like '%\"wstill\"%'"));
        const QString busyTask = scalar(storePath(), rowOf.arg(QStringLiteral("task"), QStringLiteral("wbusy"))).toString();
        // The progress write of the running task (every few seconds).
        QTRY_VERIFY_WITH_TIMEOUT(scalar(storePath(), rowOf.arg(QStringLiteral("task"), QStringLiteral("wbusy"))).toString()
                                     != busyTask,
                                 8000);
        QVERIFY(busy->statusKind() == TaskStatus::Downing);
        QCOMPARE(scalar(storePath(), rowOf.arg(QStringLiteral("secret_name"), QStringLiteral("wstill"))).toString(),
                 QStringLiteral("mark"));
        QCOMPARE(scalar(storePath(), QStringLiteral("select group_concat(data) from queue_thumb where task_key = "
                                                    "(select task_key from queue_task where task like '%\"wstill\"%')"))
                     .toByteArray(),
                 picture);
        QCOMPARE(scalar(storePath(), QStringLiteral("select count(*) from queue_task where task like '%%1%'")
                                         .arg(QString::fromLatin1(picture.toBase64())))
                     .toInt(),
                 0);
        m_c->pauseTask(busy);
        QTRY_VERIFY(pausedAndStill(busy));
    }

    // A thumbnail of several MiB is kept scaled down to at most 1 MiB.
    void bigThumbnailIsScaledDown()
    {
        QCoro::waitFor(m_c->createDownTask(QStringLiteral("tbig"), QStringLiteral("tbig.bin"),
                                           m_server.url(QStringLiteral("/f/tbig/100000/0")), QStringLiteral("test"),
                                           m_server.url(QStringLiteral("/pic/big"))));
        DownerItem *task = m_c->downingList()->count() ? m_c->downingList()->at(0) : m_c->downedList()->at(0);
        QTRY_VERIFY_WITH_TIMEOUT(task->thumbBase64().has_value(), 10000);
        const QByteArray picture = QByteArray::fromBase64(task->thumbBase64()->toLatin1());
        QVERIFY2(picture.size() <= 1 << 20, QByteArray::number(picture.size()));
        const QImage image = QImage::fromData(picture);
        QVERIFY(!image.isNull());
        QVERIFY(image.width() <= 1280 && image.width() >= 320);
        QCOMPARE(image.width() * 3, image.height() * 4);   // its shape kept
    }

    // A row edited on disk gets nothing of the program: paths that are not its own (a
    // user's folder as the HLS folder, a part elsewhere, through a link or under another
    // name, a relative or ".." folder) or a secret that is not the row's own (the sign-in
    // token). Such a row is dropped with its own secret; no other secret is touched, and
    // × on what comes back removes nothing of the user's.
    void tamperedRowsAreDropped_data()
    {
        QTest::addColumn<QString>("tamper");
        for (const char *kind : {"hls-user-folder", "hls-dotdot", "hls-tmp-link", "part-outside", "part-user-file",
                                 "part-link", "folder-relative", "folder-dotdot", "secret-foreign", "not-a-task",
                                 "not-json"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void tamperedRowsAreDropped()
    {
        QFETCH(QString, tamper);
        m_c.reset();
        const QString victim = m_documents + QStringLiteral("/victim");
        QVERIFY(QDir().mkpath(victim));
        writeFile(victim + QStringLiteral("/keep.txt"), "mine");
        writeFile(m_folder + QStringLiteral("/notes.txt"), "mine too");
        const QString foreign = QStringLiteral("velkTestForeign");
        QCoro::waitFor(m_vault.write(foreign, QStringLiteral("token")));
        QCoro::waitFor(m_vault.write(QStringLiteral("queueTask/k-ok"), QStringLiteral("{\"Cookie\":\"sid=ok\"}")));
        QCoro::waitFor(m_vault.write(QStringLiteral("queueTask/k-bad"), QStringLiteral("{\"Cookie\":\"sid=bad\"}")));

        const QString okPart = m_folder + QStringLiteral("/ok.bin.k1a.part");
        writeFile(okPart, "0123");
        QJsonObject bad = queueRow(QStringLiteral("bad"), m_folder, m_folder + QStringLiteral("/bad.bin.k2b.part"));
        writeFile(m_folder + QStringLiteral("/bad.bin.k2b.part"), "0123");
        QString secret = QStringLiteral("queueTask/k-bad");
        auto setHls = [&bad](const QString &folder) {
            QJsonObject resume = bad.value(QStringLiteral("resume")).toObject();
            resume.insert(QStringLiteral("hls"), QJsonObject{{QStringLiteral("folder"), folder}, {QStringLiteral("done"), 3}});
            bad.insert(QStringLiteral("resume"), resume);
        };
        if (tamper == QLatin1String("hls-user-folder")) {
            setHls(victim);
        } else if (tamper == QLatin1String("hls-dotdot")) {
            setHls(m_folder + QStringLiteral("/tmp/../../victim"));
        } else if (tamper == QLatin1String("hls-tmp-link")) {
            QVERIFY(QFile::link(m_documents, m_folder + QStringLiteral("/tmp")));
            setHls(m_folder + QStringLiteral("/tmp/victim"));
        } else if (tamper == QLatin1String("part-outside")) {
            bad = queueRow(QStringLiteral("bad"), m_folder, victim + QStringLiteral("/keep.txt.k3c.part"));
        } else if (tamper == QLatin1String("part-user-file")) {
            bad = queueRow(QStringLiteral("bad"), m_folder, m_folder + QStringLiteral("/notes.txt"));
        } else if (tamper == QLatin1String("part-link")) {
            QVERIFY(QFile::link(victim + QStringLiteral("/keep.txt"), m_folder + QStringLiteral("/lnk.bin.k4d.part")));
            bad = queueRow(QStringLiteral("bad"), m_folder, m_folder + QStringLiteral("/lnk.bin.k4d.part"));
        } else if (tamper == QLatin1String("folder-relative")) {
            bad = queueRow(QStringLiteral("bad"), QStringLiteral("victim"), QStringLiteral("victim/keep.txt.k5e.part"));
        } else if (tamper == QLatin1String("folder-dotdot")) {
            const QString up = m_folder + QStringLiteral("/../victim");
            bad = queueRow(QStringLiteral("bad"), up, up + QStringLiteral("/keep.txt.k6f.part"));
        } else if (tamper == QLatin1String("secret-foreign")) {
            secret = foreign;
        } else if (tamper == QLatin1String("not-a-task")) {
            bad = QJsonObject{{QStringLiteral("version"), 1}};
            secret = foreign;
        }
        {
            QueueStore store(storePath());
            QCoro::waitFor(store.replaceAll({QueueStore::Entry{QStringLiteral("k-ok"),
                                                               queueRow(QStringLiteral("ok"), m_folder, okPart),
                                                               QStringLiteral("queueTask/k-ok")},
                                             QueueStore::Entry{QStringLiteral("k-bad"), bad, secret}}));
        }
        if (tamper == QLatin1String("not-json"))
            sqlOn(storePath(), QStringLiteral("update queue_task set task = '{not json' where task_key = 'k-bad'"));

        m_c = makeContext();
        QCOMPARE(m_c->downingList()->count(), 1);
        DownerItem *back = m_c->downingList()->at(0);
        QCOMPARE(back->title(), QStringLiteral("ok"));
        // Gone from the file with its own secret; the row's own task keeps its own.
        QTRY_COMPARE(QCoro::waitFor(storedCount(storePath())), 1);
        QTRY_COMPARE(storedSecret(QStringLiteral("queueTask/k-bad")), QString());
        QCOMPARE(storedSecret(foreign), QStringLiteral("token"));
        QCOMPARE(storedSecret(QStringLiteral("queueTask/k-ok")), QStringLiteral("{\"Cookie\":\"sid=ok\"}"));

        QPointer<DownerItem> gone = back;
        m_c->cancelDownTask(back);
        QTRY_VERIFY(gone.isNull());
        QTRY_VERIFY(!QFileInfo::exists(okPart));   // its own partial data goes
        QTest::qWait(200);
        QCOMPARE(readAll(victim + QStringLiteral("/keep.txt")), QByteArray("mine"));
        QCOMPARE(readAll(m_folder + QStringLiteral("/notes.txt")), QByteArray("mine too"));
        QCoro::waitFor(m_vault.remove(foreign));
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
