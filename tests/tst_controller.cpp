/*
 * Checks the main controller without a window: its start values, the folder and download limit
 * read from the settings, the history loaded from the database, the periodic network probe against
 * a loopback server, and the choice of a download folder. makeController builds a controller over
 * a settings store that the test owns, so a test can drop both and make them again on the same
 * file to play a restart. The tests share one temporary directory, which is why init deletes the
 * settings and database files before each of them. Probe answers and history rows arrive later
 * through the event loop, so those checks are retried.
 */
#include "app/appconfig.h"
#include "app/settingsstore.h"
#include "app/secretstore.h"
#include "controller/commoncontroller.h"
#include "download/databasehelper.h"
#include "download/downeritem.h"
#include "loopbackserver.h"
#include "testcontext.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>

class TestController : public QObject
{
    Q_OBJECT

    TestContext makeController(SettingsStore &store, const QString &probeUrl = QString(),
                                                     int probeMs = 5000)
    {
        // The controller looks for its database in this directory, under the name "dd";
        // historyLoadsNewestFirst writes its rows there beforehand.
        AppConfig config = AppConfig::defaults();
        config.documentsDir = m_dir.path();
        config.probeUrl = probeUrl;
        config.probeIntervalMs = probeMs;
        // The store is passed in by the test, which declares it before the context, so it is
        // destroyed after it.
        return TestContext(config, store, m_vault);
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // remove just returns false when a file is missing, so the first test needs no special
        // case.
        QFile::remove(m_dir.filePath(QStringLiteral("dd")));
        QFile::remove(m_dir.filePath(QStringLiteral("s.ini")));
    }

    void startValues()
    {
        SettingsStore store(m_dir.filePath(QStringLiteral("s.ini")));
        // Nothing has read the settings yet; these are the values before startInitDownloadConfig.
        auto c = makeController(store);
        QCOMPARE(c->appState(), QStringLiteral("resumed"));
        QCOMPARE(c->maxDownTaskCount(), 2);
        QCOMPARE(c->downingCount(), 0);
        QCOMPARE(c->outsideNetOk(), false);
        QCOMPARE(c->updateProgress(), 0.0);
        QVERIFY(c->downloadFolder().isEmpty());
        QCOMPARE(CommonController::updateFolderName(), QStringLiteral("update_temp"));
        QSignalSpy spy(c.get(), &CommonController::appStateChanged);
        c->setAppState(QStringLiteral("paused"));
        c->setAppState(QStringLiteral("paused"));
        QCOMPARE(c->appState(), QStringLiteral("paused"));
        QCOMPARE(spy.count(), 1);   // notified only on change
    }

    void initDownloadConfig_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("expectFolder");
        QTest::addColumn<int>("expectCount");
        QTest::newRow("empty store") << "" << "" << "" << 2;
        QTest::newRow("stored values") << "/data/videos" << "3" << "/data/videos" << 3;
        // 0 is a number and is kept, while "many" in the next row is not and leaves the default of
        // 2.
        QTest::newRow("limit zero") << "" << "0" << "" << 0;
        QTest::newRow("not a number keeps default") << "" << "many" << "" << 2;
    }
    void initDownloadConfig()
    {
        QFETCH(QString, folder);
        QFETCH(QString, count);
        QFETCH(QString, expectFolder);
        QFETCH(int, expectCount);
        SettingsStore store(m_dir.filePath(QStringLiteral("s.ini")));
        if (!folder.isEmpty())
            store.setValue(QStringLiteral("downloadFolder"), folder);
        if (!count.isEmpty())
            store.setValue(QStringLiteral("maxDownTaskCount"), count);
        auto c = makeController(store);
        c->startInitDownloadConfig();
        // Folder and limit are in place at once, before the database answers.
        QCOMPARE(c->downloadFolder(), expectFolder);
        QCOMPARE(c->maxDownTaskCount(), expectCount);
    }

    void historyLoadsNewestFirst()
    {
        {
            // The inner block closes this helper before the controller opens the same file. Each
            // insert is awaited, so the rows go in as first, second, third and the list must turn
            // that order round.
            DatabaseHelper db(m_dir.filePath(QStringLiteral("dd")));
            for (const char *title : {"first", "second", "third"}) {
                DownerItem item(QString::fromLatin1(title), QStringLiteral("/dl"), QStringLiteral("f.mp4"),
                                QStringLiteral("u"), QStringLiteral("test"), QString());
                item.setStatus(QStringLiteral("downed"));
                QCoro::waitFor(db.insertRecord(item.toRecord()));
            }
        }
        SettingsStore store(m_dir.filePath(QStringLiteral("s.ini")));
        auto c = makeController(store);
        QCOMPARE(c->downedList()->count(), 0);
        c->startInitDownloadConfig();
        QTRY_COMPARE(c->downedList()->count(), 3);
        QCOMPARE(c->downedList()->at(0)->title(), QStringLiteral("third"));
        QCOMPARE(c->downedList()->at(2)->title(), QStringLiteral("first"));
        QCOMPARE(c->downingList()->count(), 0);
        // Asked again (a second welcome screen, a test): the rows are not doubled.
        QCoro::waitFor(c->initDownloadConfig());
        QCOMPARE(c->downedList()->count(), 3);
    }

    void probe()
    {
        LoopbackServer server;
        // Atomic because the handler runs on the server's thread while the test changes the value.
        std::atomic<int> status{200};
        server.http().Get("/probe", [&status](const httplib::Request &, httplib::Response &res) {
            res.status = status.load();
            res.set_content("ok", "text/plain");
        });
        QVERIFY(server.start());
        SettingsStore store(m_dir.filePath(QStringLiteral("s.ini")));
        auto c = makeController(store, server.url(QStringLiteral("/probe")), 50);
        QSignalSpy rounds(c.get(), &CommonController::probeFinished);
        c->initNetCheck();
        QVERIFY(c->hasNetCheckTimer());
        QCOMPARE(c->outsideNetOk(), false);   // nothing before the first answer
        QTRY_VERIFY(c->outsideNetOk());

        status = 500;
        QTRY_VERIFY(!c->outsideNetOk());
        status = 200;
        QTRY_VERIFY(c->outsideNetOk());
        server.stop();   // nothing answers any more
        QTRY_VERIFY(!c->outsideNetOk());

        // A second call makes no second timer: the rate of probes stays the same.
        c->initNetCheck();
        rounds.clear();
        QTest::qWait(500);
        // 500 ms at one probe per 50 ms gives about 10 rounds, and 12 leaves some slack; a second
        // timer would bring about 20.
        QVERIFY2(rounds.count() <= 12, qPrintable(QString::number(rounds.count())));
    }

    void refusedPortIsOffline()
    {
        SettingsStore store(m_dir.filePath(QStringLiteral("s.ini")));
        auto c = makeController(store, QStringLiteral("http://127.0.0.1:%1/").arg(LoopbackServer::refusedPort()), 30);
        c->initNetCheck();
        QSignalSpy rounds(c.get(), &CommonController::probeFinished);
        // Finished rounds are needed here: before the first one, false is merely the start value
        // and proves nothing.
        QTRY_VERIFY(rounds.count() >= 2);
        QCOMPARE(c->outsideNetOk(), false);
    }

    // The folder picked when a download first asks for one is kept like one set with 修改:
    // it survives a restart of the settings and the controller.
    void downloadFolderChoice()
    {
        const QString file = m_dir.filePath(QStringLiteral("s.ini"));
        {
            SettingsStore store(file);
            auto c = makeController(store);
            // The lambda answers while the signal is still being emitted, since both ends live in
            // one thread. getDownloadFolder must therefore cope with an answer that comes before
            // it begins to wait.
            connect(c.get(), &CommonController::folderPickerRequested, c.get(),
                    [&c]() { c->folderPicked(QUrl::fromLocalFile(QStringLiteral("/tmp/picked"))); });
            const auto picked = QCoro::waitFor(c->getDownloadFolder());
            QCOMPARE(picked, std::optional<QString>(QStringLiteral("/tmp/picked")));
            QCOMPARE(c->downloadFolder(), QStringLiteral("/tmp/picked"));
            QCOMPARE(store.value(QStringLiteral("downloadFolder")), QStringLiteral("/tmp/picked"));
        }
        {
            SettingsStore store(file);
            auto c = makeController(store);
            c->startInitDownloadConfig();
            QCOMPARE(c->downloadFolder(), QStringLiteral("/tmp/picked"));   // after the restart
            // Asked again, no picker: the stored folder.
            QSignalSpy picker(c.get(), &CommonController::folderPickerRequested);
            QCOMPARE(QCoro::waitFor(c->getDownloadFolder()), std::optional<QString>(QStringLiteral("/tmp/picked")));
            QCOMPARE(picker.count(), 0);
            c->changeDownFolder(QStringLiteral("/data/kept"));
        }
        {
            SettingsStore store(file);
            auto c = makeController(store);
            c->startInitDownloadConfig();
            QCOMPARE(c->downloadFolder(), QStringLiteral("/data/kept"));   // 修改 wins over the earlier pick
            // The next part shares the file and needs a program without a folder, or no picker
            // would be asked for.
            store.remove(QStringLiteral("downloadFolder"));
        }
        // A cancelled picker stores nothing.
        SettingsStore store(file);
        auto c = makeController(store);
        // An invalid QVariant stands for a cancelled picker and comes back as nullopt, which a
        // caller can tell from a folder.
        connect(c.get(), &CommonController::folderPickerRequested, c.get(), [&c]() { c->folderPicked(QVariant()); });
        QCOMPARE(QCoro::waitFor(c->getDownloadFolder()), std::nullopt);
        QVERIFY(c->downloadFolder().isEmpty());
        QVERIFY(store.value(QStringLiteral("downloadFolder")).isEmpty());
    }

private:
    QTemporaryDir m_dir;
    SecretStore m_vault{QStringLiteral("velk_downloader_test")};
};

// No window is made here, so QCoreApplication is enough and no display platform is needed.
QTEST_GUILESS_MAIN(TestController)
#include "tst_controller.moc"
