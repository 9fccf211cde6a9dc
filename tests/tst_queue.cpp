// The download queue in CommonController: the parallel limit, the finished list, cancel
// and remove, against real downloads from a loopback server and a real SQLite file.
#include "app/appconfig.h"
#include "app/notifier.h"
#include "app/settingsstore.h"
#include "app/secretstore.h"
#include "controller/commoncontroller.h"
#include "download/downeritem.h"
#include "download/queuestore.h"
#include "enginetestutil.h"
#include "mediaserver.h"
#include "testcontext.h"
#include "toasts.h"

#include <QAbstractItemModelTester>
#include <QCoroTask>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>
#include <memory>
#include <sys/stat.h>

using namespace EngineTest;

// Runs each case and each data row against a fresh controller, settings file and download folder
// built by init, while one media server and one temporary root serve the whole run. Cases queue
// downloads through create, then read the running and finished lists. The server's gate paths hold
// a transfer until openGate, so a case can inspect a running task without racing it. Hit counts on
// the server show whether a request went out at all, and they carry over from case to case.
class TestQueue : public QObject
{
    Q_OBJECT

    MediaServer m_server;
    QTemporaryDir m_root;
    SecretStore m_vault{QStringLiteral("velk_queue_test")};
    std::unique_ptr<SettingsStore> m_store;
    // Declared after the store and vault it is built from, and before the testers that watch its
    // lists, so default destruction also runs in the order that cleanup uses.
    TestContext m_c;
    // Both lists are checked for consistent model signals through every case.
    std::unique_ptr<QAbstractItemModelTester> m_downingTester;
    std::unique_ptr<QAbstractItemModelTester> m_downedTester;
    QString m_folder;
    int m_cases = 0;
    AppConfig m_config;

    // Blocks on the coroutine until the controller has decided about the request, so the lists and
    // statuses can be read right after it returns. An empty fileName becomes the title plus .bin:
    // "t1" is saved as t1.bin.
    EnqueueOutcome create(const QString &title, const QString &path, const QString &fileName = QString())
    {
        auto make = m_c->createDownTask(title, fileName.isEmpty() ? title + QStringLiteral(".bin") : fileName,
                                        m_server.url(path), QStringLiteral("test"), QString(), QStringLiteral("thumb"));
        return QCoro::waitFor(make);
    }

    // Rows shift when a task finishes or is cancelled, so cases fetch the pointers they need while
    // the rows are still known.
    DownerItem *downing(int row) const { return m_c->downingList()->at(row); }

    // Status texts in row order, so one comparison checks the number of tasks, their order and
    // their states.
    QStringList statuses() const
    {
        QStringList out;
        for (DownerItem *i : m_c->downingList()->items())
            out << i->status();
        return out;
    }

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }

    // QtTest calls this before each data row too, so rows do not share a folder or settings file:
    // the counter gives case1, case2 and so on under the common root.
    void init()
    {
        const QString dir = m_root.filePath(QStringLiteral("case%1").arg(++m_cases));
        m_folder = dir + QStringLiteral("/downloads");
        QDir().mkpath(m_folder);
        m_store = std::make_unique<SettingsStore>(dir + QStringLiteral("/settings.ini"));
        AppConfig config = AppConfig::defaults();
        config.documentsDir = dir;
        config.appDir = dir + QStringLiteral("/app");
        // Kept so that a case can build a second context with the same directories and change only
        // what it tests.
        m_config = config;
        m_c = TestContext(config, *m_store, m_vault);
        // Signed in with a folder set is the starting point: without either, createDownTask ends
        // in SignedOut or needs the picker, as refusedRequests shows.
        m_c->account().setToken(QStringLiteral("signed-in"));
        m_c->changeDownFolder(m_folder);
        // QtTest mode turns a broken model signal into a failure of the running case, even where
        // the case itself asserts nothing about signals.
        m_downingTester = std::make_unique<QAbstractItemModelTester>(
            m_c->downingList(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        m_downedTester = std::make_unique<QAbstractItemModelTester>(
            m_c->downedList(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    // Reverse order of use: the testers point at lists that belong to the context, and the context
    // works on the store, so neither may outlive what it refers to.
    void cleanup()
    {
        m_downingTester.reset();
        m_downedTester.reset();
        m_c.reset();
        m_store.reset();
    }

    void limitTwoWithThreeTasks()
    {
        QSignalSpy toasts(&m_c->notifier(), &Notifier::toast);
        // All three transfers wait at their gates, so none can finish before the statuses are
        // compared. The case sets no limit itself and expects two tasks to run and the third to
        // wait.
        create(QStringLiteral("t1"), QStringLiteral("/gate/q1/1000"));
        create(QStringLiteral("t2"), QStringLiteral("/gate/q2/1000"));
        create(QStringLiteral("t3"), QStringLiteral("/gate/q3/1000"));
        QCOMPARE(statuses(), (QStringList{"downing", "downing", "waiting"}));
        QCOMPARE(m_c->downingCount(), 3);
        // Pointers are taken now because t3 moves from row 2 to row 1 once t1 leaves the list.
        DownerItem *first = downing(0);
        DownerItem *third = downing(2);

        // At the callback the finished task is already on top, before its database row.
        qint64 idAtToast = -1;
        DownerItem *topAtToast = nullptr;
        // Context object for the connection: it is declared after the two locals the lambda writes
        // to, so it is destroyed first and the connection ends before they do.
        QObject watcher;
        connect(&m_c->notifier(), &Notifier::toast, &watcher, [&]() {
            topAtToast = m_c->downedList()->at(0);
            if (topAtToast)
                idAtToast = topAtToast->id();
        });
        m_server.openGate("q1");
        QTRY_COMPARE(first->status(), QStringLiteral("downed"));
        // The freed slot went to t3, so two tasks are still counted: t2 and t3.
        QCOMPARE(third->status(), QStringLiteral("downing"));
        QCOMPARE(m_c->downingCount(), 2);
        QCOMPARE(m_c->downingList()->count(), 2);
        // The very same object moves from one list to the other, so pointers held to it stay
        // usable.
        QCOMPARE(m_c->downedList()->at(0), first);
        QCOMPARE(topAtToast, first);
        // An id of 0 means there is no database row yet. The insert completes later, which is why
        // the positive id below is polled for instead of compared at once.
        QCOMPARE(idAtToast, qint64(0));
        QCOMPARE(toasts.last().at(0).toString(), QStringLiteral("t1 下载成功"));
        QTRY_VERIFY(first->id() > 0);

        m_server.openGate("q2");
        m_server.openGate("q3");
        QTRY_COMPARE(m_c->downingList()->count(), 0);
        QCOMPARE(m_c->downedList()->count(), 3);
        QCOMPARE(m_c->downedList()->at(2), first);   // newest first
        QCOMPARE(m_c->downingCount(), 0);
    }

    void limitZeroThenOne()
    {
        // With a limit of 0 nothing may start, yet waiting tasks still count in downingCount,
        // hence 2 below. The short wait gives a wrongly started task time to show itself.
        m_c->queue().setMaxDownTaskCount(0);
        create(QStringLiteral("z1"), QStringLiteral("/bytes/100"));
        create(QStringLiteral("z2"), QStringLiteral("/bytes/200"));
        QTest::qWait(100);
        QCOMPARE(statuses(), (QStringList{"waiting", "waiting"}));
        QCOMPARE(m_c->downingCount(), 2);
        m_c->queue().setMaxDownTaskCount(1);
        m_c->checkDownerCount();
        // The oldest starts; the other follows when the first is done.
        QTRY_COMPARE(m_c->downedList()->count(), 2);
        // Finished tasks are put on top: z1 finishes first at row 0, then z2 pushes it down to row
        // 1.
        QCOMPARE(m_c->downedList()->at(1)->title(), QStringLiteral("z1"));
    }

    // A task that fails frees its slot at once: it is no longer counted and the next waiting
    // task starts; the failed one stays in the list until the user clears it.
    void failedTaskFreesItsSlot()
    {
        m_c->queue().setMaxDownTaskCount(1);
        create(QStringLiteral("bad"), QStringLiteral("/status/404"));
        create(QStringLiteral("next"), QStringLiteral("/gate/next/300"));
        DownerItem *bad = downing(0);
        DownerItem *next = downing(1);
        QTRY_COMPARE(bad->status(), QStringLiteral("error"));
        QTRY_COMPARE(next->status(), QStringLiteral("downing"));
        // The list still has two rows here, but the failed task is not counted. After "next"
        // finishes, the count is 0 while the error row remains.
        QCOMPARE(m_c->downingCount(), 1);
        m_server.openGate("next");
        QTRY_COMPARE(m_c->downedList()->count(), 1);
        QCOMPARE(m_c->downedList()->at(0), next);
        QCOMPARE(m_c->downingCount(), 0);
        QCOMPARE(statuses(), QStringList{"error"});
        m_c->cancelDownTask(bad);   // how the user clears a failed task
        QCOMPARE(m_c->downingList()->count(), 0);
    }

    void cancelWaitingDeletesNothing()
    {
        // The waiting task has this existing file as its target name, so a cancel that cleaned up
        // by target name would destroy the user's data.
        writeFile(m_folder + QStringLiteral("/keep.mp4"), "precious");
        m_c->queue().setMaxDownTaskCount(1);
        // This gate is never opened, so the only slot stays taken and the second task cannot leave
        // the waiting state.
        create(QStringLiteral("running"), QStringLiteral("/gate/never/10"));
        create(QStringLiteral("keep"), QStringLiteral("/bytes/101"), QStringLiteral("keep.mp4"));
        // A QPointer becomes null when its object is deleted, which lets the case watch for the
        // deletion without touching a dangling pointer.
        QPointer<DownerItem> waiting = downing(1);
        QCOMPARE(waiting->status(), QStringLiteral("waiting"));
        m_c->cancelDownTask(waiting);
        QCOMPARE(statuses(), QStringList{"downing"});
        QCOMPARE(m_c->downingCount(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(waiting.isNull(), 3000);   // the record goes after its cancel
        QCOMPARE(readAll(m_folder + QStringLiteral("/keep.mp4")), QByteArray("precious"));
        QCOMPARE(m_server.hits("/bytes/101"), 0);
    }

    void cancelRunningFreesItsSlot()
    {
        m_c->queue().setMaxDownTaskCount(1);
        create(QStringLiteral("slow"), QStringLiteral("/slow/50000000"));
        create(QStringLiteral("quick"), QStringLiteral("/bytes/500"));
        QPointer<DownerItem> slow = downing(0);
        // Bytes must have arrived before the cancel, so that it interrupts a real transfer and not
        // one that is still connecting.
        QTRY_VERIFY(slow->downSize() > 0);
        m_c->cancelDownTask(slow);
        QTRY_COMPARE(m_c->downedList()->count(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(slow.isNull(), 3000);
        // Checked only after the slow record is gone. An exact match on the folder's content means
        // the cancelled task left no partial file behind.
        QCOMPARE(filesUnder(m_folder), QStringList{QStringLiteral("quick.bin")});
    }

    // Leaving the program stops every task and keeps it for the next run: the ends wait
    // until every task has stopped, nothing lies under a target's name, the queue store
    // holds every task paused, and nothing new starts.
    void exitStopsAndKeepsEveryTask()
    {
        QCoro::waitFor(m_c->queue().restoreQueue());   // the store is written from now on
        QList<int> exits;
        QStringList statesAtExit;
        CommonController::UpdateHooks hooks;
        // Stands in for ending the process and takes a snapshot at that very moment. A task that
        // has not settled gets " (running)" added, so comparing with plain "paused" checks both
        // the state and that the task has really stopped.
        hooks.exitApp = [this, &exits, &statesAtExit](int code) {
            exits << code;
            for (DownerItem *t : m_c->downingList()->items())
                statesAtExit << t->status() + (t->isSettled() ? QString() : QStringLiteral(" (running)"));
        };
        m_c->setUpdateHooks(hooks);
        m_c->queue().setMaxDownTaskCount(2);
        QVERIFY(!m_c->hasActiveTasks());
        create(QStringLiteral("a"), QStringLiteral("/slow/50000000"));
        create(QStringLiteral("b"), QStringLiteral("/slow/50000001"));
        create(QStringLiteral("c"), QStringLiteral("/bytes/103"));   // waiting for a slot
        QTRY_VERIFY(downing(0)->downSize() > 0 && downing(1)->downSize() > 0);
        QVERIFY(m_c->hasActiveTasks());
        // Each task writes its own file beside its target, never under the target name.
        QCOMPARE(filesUnder(m_folder).filter(QRegularExpression(QStringLiteral("^[ab]\\.bin\\..*\\.part$"))).size(), 2);

        m_c->requestExit();
        // The exact list means the hook was called once, with code 0. Stopping the transfers takes
        // time, hence the longer timeout.
        QTRY_COMPARE_WITH_TIMEOUT(exits, QList<int>{0}, 10000);
        QCOMPARE(statesAtExit, (QStringList{"paused", "paused", "paused"}));
        const QStringList left = filesUnder(m_folder);
        for (const QString &target : {QStringLiteral("a.bin"), QStringLiteral("b.bin"), QStringLiteral("c.bin")})
            QVERIFY2(!left.contains(target), qPrintable(left.join(QLatin1Char(','))));
        QVERIFY(!m_c->hasActiveTasks());
        QCOMPARE(m_server.hits("/bytes/103"), 0);
        // A second store on the same path reads what was written to disk, as the next run would,
        // and not the controller's own state.
        QueueStore stored(m_c->queue().queueStore().path());
        const QList<QueueStore::Entry> entries = QCoro::waitFor(stored.load());
        QCOMPARE(entries.size(), 3);
        for (const QueueStore::Entry &e : entries)
            QCOMPARE(e.task.value(QStringLiteral("status")).toString(), QStringLiteral("paused"));
        QCOMPARE(create(QStringLiteral("late"), QStringLiteral("/bytes/104")), EnqueueOutcome::Exiting);
        QTest::qWait(100);
        // An absolute count works here because QtTest runs cases in declaration order, and the
        // rows that do download this path come later.
        QCOMPARE(m_server.hits("/bytes/104"), 0);
        QCOMPARE(m_c->downedList()->count(), 0);
    }

    void refusedRequests_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed out") << false;
        QTest::newRow("no folder, picker cancelled") << true;
    }

    void refusedRequests()
    {
        QFETCH(bool, signedIn);
        if (!signedIn) {
            m_c->account().setToken(QString());
        } else {
            // Both the saved folder and the one in use are cleared, so the request has to ask. The
            // connected lambda answers at once with an empty QVariant, which is how a cancelled
            // picker is reported.
            m_store->remove(QStringLiteral("downloadFolder"));
            m_c->setDownloadFolder(QString());
            connect(m_c.get(), &CommonController::folderPickerRequested, this, [this]() { m_c->folderPicked(QVariant()); });
        }
        auto make = m_c->createDownTask(QStringLiteral("nothing"), QStringLiteral("nothing.bin"),
                                        m_server.url(QStringLiteral("/bytes/102")), QStringLiteral("test"), QString());
        // Signed out, the caller is told so (and opens the sign-in dialog).
        QCOMPARE(QCoro::waitFor(make), signedIn ? EnqueueOutcome::NoFolder : EnqueueOutcome::SignedOut);
        QCOMPARE(m_c->downingList()->count(), 0);
        QCOMPARE(m_c->downedList()->count(), 0);
        QCOMPARE(m_server.hits("/bytes/102"), 0);
    }

    // Only web links become tasks, and links to this machine or the local network only
    // where the installation allows them: refused before anything is asked or opened,
    // with the reason shown.
    void sourcesOnlyFromTheWeb_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowLocal");
        QTest::addColumn<QString>("refusal");   // empty: the task is made and downloads
        QTest::addColumn<QString>("service");   // the configured service; empty: the default

        const QString notWeb = QStringLiteral("只能下载 http 或 https 链接");
        const QString local = QStringLiteral("下载地址指向本机或局域网");
        const QString fifo = m_root.filePath(QStringLiteral("fifo"));
        // Local addresses are allowed in the rows for non-web links, so the refusal can come only
        // from the check of the link's form and not from the local network check.
        QTest::newRow("file, a FIFO") << QUrl::fromLocalFile(fifo).toString() << true << notWeb << QString();
        QTest::newRow("data") << QStringLiteral("data:application/octet-stream,abc") << true << notWeb << QString();
        QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/x.bin") << true << notWeb << QString();
        QTest::newRow("no host") << QStringLiteral("http:///x.bin") << true << notWeb << QString();
        QTest::newRow("loopback refused") << m_server.url("/bytes/104") << false << local << QString();
        QTest::newRow("localhost refused") << QStringLiteral("http://localhost:%1/bytes/104").arg(m_server.port()) << false
                                           << local << QString();
        QTest::newRow("::1 refused") << QStringLiteral("http://[::1]:%1/bytes/104").arg(m_server.port()) << false << local << QString();
        QTest::newRow("private refused") << QStringLiteral("http://192.168.1.1/router.cgi") << false << local << QString();
        QTest::newRow("link-local refused") << QStringLiteral("http://169.254.169.254/latest/meta-data/") << false
                                            << local << QString();
        QTest::newRow("loopback allowed") << m_server.url("/bytes/104") << true << QString() << QString();
        // The configured service's own origin, exactly, serves from this machine.
        const QString service = m_server.url(QString());
        QTest::newRow("the service's origin") << m_server.url("/bytes/104") << false << QString() << service;
        // An origin is scheme, host and port together. With the server on port 5000 the service is
        // set to port 5001, so the link to 5000 is refused although the host is the same.
        QTest::newRow("the service's host, another port")
            << m_server.url("/bytes/104") << false << local << QStringLiteral("http://127.0.0.1:%1").arg(m_server.port() + 1);
        QTest::newRow("the service's host, another name")
            << QStringLiteral("http://localhost:%1/bytes/104").arg(m_server.port()) << false << local << service;
    }

    void sourcesOnlyFromTheWeb()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowLocal);
        QFETCH(QString, refusal);
        QFETCH(QString, service);
        const QString fifo = m_root.filePath(QStringLiteral("fifo"));
        // Opening a FIFO for reading blocks until a writer appears, so code that opened the link
        // before refusing it would hang. The root is shared by the rows, so only the first one
        // creates it.
        if (!QFileInfo::exists(fifo))
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        if (!allowLocal) {
            // The testers point at lists of the context about to be replaced, so they must go
            // first. The new controller then needs its token and folder set again.
            m_downingTester.reset();
            m_downedTester.reset();
            AppConfig config = m_config;
            if (!service.isEmpty())
                config.serviceBaseUrl = service;
            m_c = TestContext(config, *m_store, m_vault, false);
            m_c->account().setToken(QStringLiteral("signed-in"));
            m_c->changeDownFolder(m_folder);
        }
        // Attached only now, because replacing the context also replaces the notifier.
        QSignalSpy toasts(&m_c->notifier(), &Notifier::toast);
        // Earlier rows may have fetched this path already, so only the difference counts: one more
        // hit for an accepted link, none for a refused one.
        const int hits = m_server.hits("/bytes/104");
        auto make = m_c->createDownTask(QStringLiteral("src"), QStringLiteral("src.bin"), url, QStringLiteral("test"),
                                        QString(), QStringLiteral("thumb"));
        QCOMPARE(QCoro::waitFor(make), refusal.isEmpty() ? EnqueueOutcome::Queued : EnqueueOutcome::Refused);
        if (refusal.isEmpty()) {
            QCOMPARE(m_c->downingList()->count(), 1);
            QTRY_COMPARE(m_c->downedList()->count(), 1);
            QCOMPARE(m_server.hits("/bytes/104"), hits + 1);
            return;
        }
        QCOMPARE(m_c->downingList()->count(), 0);
        QCOMPARE(m_server.hits("/bytes/104"), hits);
        QVERIFY(!QFileInfo::exists(m_folder + QStringLiteral("/src.bin")));
        const QList<Toast> shown = toastsOf(toasts);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().first, int(Notifier::Error));
        // Only the start is compared, so the message may go on after the reason.
        QVERIFY2(shown.first().second.startsWith(refusal), qPrintable(shown.first().second));
    }

    // The folder chosen for this run (the picker's answer) serves every download, and the
    // screen keeps showing it.
    void folderOfThisRunServesEveryTask()
    {
        const QString chosen = m_folder + QStringLiteral("/picked");
        QDir().mkpath(chosen);
        m_c->setDownloadFolder(chosen);
        QSignalSpy picker(m_c.get(), &CommonController::folderPickerRequested);
        // Two tasks, because the choice must outlast the first one. The gates keep both in the
        // running list while their save paths are read.
        create(QStringLiteral("a"), QStringLiteral("/gate/fa/1000"));
        create(QStringLiteral("b"), QStringLiteral("/gate/fb/1000"));
        QCOMPARE(m_c->downingList()->count(), 2);
        QCOMPARE(downing(0)->savePath(), chosen);
        QCOMPARE(downing(1)->savePath(), chosen);
        QCOMPARE(m_c->downloadFolder(), chosen);
        QCOMPARE(picker.count(), 0);
        m_server.openGate("fa");
        m_server.openGate("fb");
        QTRY_COMPARE(m_c->downedList()->count(), 2);
    }

    void removeRecordKeepsFile()
    {
        create(QStringLiteral("done"), QStringLiteral("/bytes/700"));
        QTRY_COMPARE(m_c->downedList()->count(), 1);
        DownerItem *item = m_c->downedList()->at(0);
        // Waits for the database row to exist; otherwise the query below could run before the
        // insert and find nothing.
        QTRY_VERIFY(item->id() > 0);
        auto before = m_c->taskDatabase().queryRecords();
        QCOMPARE(QCoro::waitFor(before).size(), 1);
        m_c->removeDownerItem(item);
        QCOMPARE(m_c->downedList()->count(), 0);
        // The macro evaluates its expression again on each try, so the lambda runs a new query
        // each time until the row is gone.
        QTRY_VERIFY([this]() {
            auto rows = m_c->taskDatabase().queryRecords();
            return QCoro::waitFor(rows).isEmpty();
        }());
        QCOMPARE(readAll(m_folder + QStringLiteral("/done.bin")).size(), 700);
    }
};

// Runs on QCoreApplication, so no display is needed. The moc include below is required because the
// Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestQueue)
#include "tst_queue.moc"
