// The download manager's own rules: the parallel-limit field and the row highlight.
#include "app/appconfig.h"
#include "app/notifier.h"
#include "app/settingsstore.h"
#include "app/secretstore.h"
#include "controller/commoncontroller.h"
#include "download/downeritem.h"
#include "loopbackserver.h"
#include "toasts.h"
#include "screens/downerscreenstate.h"
#include "testcontext.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The tests share one settings file and one temporary folder, and each builds its own controller
// on top of them. The screen state under test is made from that controller's queue, dialogs and
// notifier, so the controller has to outlive it.
class TestDownerScreen : public QObject
{
    Q_OBJECT

    TestContext makeController()
    {
        // The documents folder is moved into the temporary directory before the controller is
        // built from this config, which keeps the user's own folder out of the test.
        AppConfig config = AppConfig::defaults();
        config.documentsDir = m_dir.path();
        auto c = TestContext(config, *m_store, m_vault);
        c->startInitDownloadConfig();
        return c;
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_store = std::make_unique<SettingsStore>(m_dir.filePath(QStringLiteral("s.ini")));
        // init() runs before each row, but the file behind the store stays the same. Without this
        // removal the "5" saved by one row would be the next row's starting limit, where
        // countField() expects 2.
        m_store->remove(QStringLiteral("maxDownTaskCount"));
    }

    void countField_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("saved");   // the user is told
        QTest::newRow("empty restores") << "  " << 2 << "" << "2" << false;
        QTest::newRow("zero accepted") << "0" << 0 << "0" << "0" << true;
        // The blanks are trimmed for the limit and for the stored value, while the field keeps
        // what was typed. Only input that is blank altogether puts the current limit back into the
        // field.
        QTest::newRow("new count") << " 5 " << 5 << "5" << " 5 " << true;
        QTest::newRow("not a number") << "x" << 2 << "" << "x" << false;
    }
    void countField()
    {
        QFETCH(QString, typed);
        QFETCH(int, limit);
        QFETCH(QString, stored);
        QFETCH(QString, field);
        QFETCH(bool, saved);
        auto c = makeController();
        DownerScreenState state(&c->queue(), c.get(), &c.context()->dialogs(), c->notifier());
        state.initialise(1);
        QCOMPARE(state.countInput(), QStringLiteral("2"));
        QCOMPARE(state.selectedTab(), 1);
        state.setCountInput(typed);
        // The spy has to exist before changeDownCount(), as it records only what is emitted after
        // it was made.
        QSignalSpy toasts(&c->notifier(), &Notifier::toast);
        state.changeDownCount();
        // For rows with saved false this demands only that the success message is absent; another
        // toast may appear.
        QCOMPARE(toastsOf(toasts).contains(Toast(Notifier::Success, QStringLiteral("保存成功"))), saved);
        QCOMPARE(c->maxDownTaskCount(), limit);
        QCOMPARE(m_store->value(QStringLiteral("maxDownTaskCount")), stored);
        QCOMPARE(state.countInput(), field);
    }

    void raisingTheLimitStartsWaitingTasks()
    {
        LoopbackServer server;
        server.http().Get("/clip.mp4", [](const httplib::Request &, httplib::Response &res) {
            res.set_content(std::string(4096, 'v'), "video/mp4");
        });
        QVERIFY(server.start());
        auto c = makeController();
        c->account().setToken(QStringLiteral("t"));
        c->changeDownFolder(m_dir.filePath(QStringLiteral("dl")));
        DownerScreenState state(&c->queue(), c.get(), &c.context()->dialogs(), c->notifier());
        // The limit goes to 0 before the task is created, otherwise the task could start at once
        // and never be seen waiting.
        state.setCountInput(QStringLiteral("0"));
        state.changeDownCount();
        QCoro::waitFor(c->createDownTask(QStringLiteral("clip"), QStringLiteral("clip.mp4"),
                                         server.url(QStringLiteral("/clip.mp4")), QStringLiteral("test"), QString()));
        QCOMPARE(c->downingList()->count(), 1);
        // Gives an unwanted start time to show itself; checking at once would pass even if the
        // task were about to run.
        QTest::qWait(100);
        QCOMPARE(c->downingList()->at(0)->status(), QStringLiteral("waiting"));   // limit 0 holds it back

        state.setCountInput(QStringLiteral("1"));
        state.changeDownCount();
        // Nothing but the new limit has happened since the check above, so a finished task proves
        // that the change itself wakes the queue.
        QTRY_COMPARE(c->downedList()->count(), 1);
        QCOMPARE(c->downingList()->count(), 0);
        QVERIFY(QFile::exists(m_dir.filePath(QStringLiteral("dl/clip.mp4"))));
    }

    void rowHighlight()
    {
        auto c = makeController();
        DownerScreenState state(&c->queue(), c.get(), &c.context()->dialogs(), c->notifier());
        state.rowEntered(QStringLiteral("01"));
        QCOMPARE(state.hoverKey(), QStringLiteral("01"));
        state.rowEntered(QStringLiteral("12"));
        state.rowExited(QStringLiteral("01"));   // a stale leave keeps the newer row lit
        QCOMPARE(state.hoverKey(), QStringLiteral("12"));
        state.rowExited(QStringLiteral("12"));
        QVERIFY(state.hoverKey().isEmpty());
    }

private:
    // Declared before the store, so it is destroyed after it: the settings file's folder still
    // exists while the store closes.
    QTemporaryDir m_dir;
    std::unique_ptr<SettingsStore> m_store;
    SecretStore m_vault{QStringLiteral("velk_downloader_test")};
};

QTEST_GUILESS_MAIN(TestDownerScreen)
#include "tst_downer_screen.moc"
