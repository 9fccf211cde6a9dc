// The start-up sequence (the controller's start step while the welcome page shows), with the
// token read back from a real Secret Service (scripts/test starts gnome-keyring in a private
// D-Bus session).
#include "api/serviceclient.h"
#include "app/appconfig.h"
#include "app/settingsstore.h"
#include "app/secretstore.h"
#include "controller/commoncontroller.h"
#include "screens/welcomescreenstate.h"
#include "testcontext.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
// No service answers here: the update check must neither wait long nor end the test.
CommonController::UpdateHooks quietUpdates()
{
    CommonController::UpdateHooks hooks;
    hooks.exitApp = [](int) {};
    hooks.retryDelayMs = 10;
    hooks.statusClearMs = 10;
    return hooks;
}
} // namespace

class TestWelcome : public QObject
{
    Q_OBJECT

    struct Run
    {
        TestContext controller;
        std::unique_ptr<WelcomeScreenState> state;
    };

    Run start(SettingsStore &store, SecretStore &vault)
    {
        AppConfig config = AppConfig::defaults();
        config.documentsDir = m_dir.path();
        config.serviceBaseUrl = QStringLiteral("http://127.0.0.1:4242");
        Run run;
        run.controller = TestContext(config, store, vault);
        run.controller->setUpdateHooks(quietUpdates());
        run.state = std::make_unique<WelcomeScreenState>(200);
        return run;
    }

private slots:
    void withoutStoredAccount()
    {
        SettingsStore store(m_dir.filePath(QStringLiteral("a.ini")));
        store.setValue(QStringLiteral("language"), QStringLiteral("en_US"));
        SecretStore vault(QStringLiteral("velk_test_none_%1").arg(QCoreApplication::applicationPid()));
        Run run = start(store, vault);
        QSignalSpy finished(run.state.get(), &WelcomeScreenState::finished);
        QElapsedTimer clock;
        clock.start();
        run.controller->start();   // as main does
        run.state->start();
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(clock.elapsed() >= 190);   // the home page replaces this one after ~200 ms
        QCOMPARE(run.controller->language(), QStringLiteral("en_US"));
        QVERIFY(run.controller->username().isEmpty());
        QVERIFY(run.controller->token().isEmpty());
        QCOMPARE(run.controller.context()->service().baseUrl(), QStringLiteral("http://127.0.0.1:4242"));
        QCOMPARE(run.controller.context()->service().userToken(), std::nullopt);
    }

    void withStoredAccount()
    {
        const QString service = QStringLiteral("velk_test_%1").arg(QCoreApplication::applicationPid());
        {
            SecretStore writer(service);
            QVERIFY2(QCoro::waitFor(writer.write(SecretStore::Token, QStringLiteral("tok-123"))),
                     "no Secret Service answered: run the tests through scripts/test");
        }
        SettingsStore store(m_dir.filePath(QStringLiteral("b.ini")));
        store.setValue(QStringLiteral("language"), QStringLiteral("zh_CN"));
        store.setValue(QStringLiteral("username"), QStringLiteral("me@example.com"));
        // The token never sits in the settings file.
        QVERIFY(!store.contains(QStringLiteral("token")));

        SecretStore vault(service);   // a fresh process's view: nothing cached
        Run run = start(store, vault);
        QSignalSpy finished(run.state.get(), &WelcomeScreenState::finished);
        run.controller->start();   // as main does
        run.state->start();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(run.controller->username(), QStringLiteral("me@example.com"));
        // Read in the background; it reaches the controller and the request layer together.
        QTRY_COMPARE(run.controller->token(), QStringLiteral("tok-123"));
        QCOMPARE(run.controller.context()->service().userToken(), std::optional<QString>(QStringLiteral("tok-123")));

        QCoro::waitFor(vault.remove(SecretStore::Token));
        SecretStore after(service);
        QVERIFY(QCoro::waitFor(after.read(SecretStore::Token)).isEmpty());
    }

    void homeDoesNotWaitForSlowHistory()
    {
        // A database that cannot be opened: the move to the home page happens all the same.
        SettingsStore store(m_dir.filePath(QStringLiteral("c.ini")));
        SecretStore vault(QStringLiteral("velk_test_none_%1").arg(QCoreApplication::applicationPid()));
        AppConfig config = AppConfig::defaults();
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("blocked/dd")));   // "dd" is a folder here
        config.documentsDir = m_dir.filePath(QStringLiteral("blocked"));
        TestContext controllerContext(config, store, vault);
        CommonController &controller = *controllerContext;
        controller.setUpdateHooks(quietUpdates());
        WelcomeScreenState state(200);
        QSignalSpy finished(&state, &WelcomeScreenState::finished);
        controller.start();
        state.start();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(controller.downedList()->count(), 0);
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestWelcome)
#include "tst_welcome.moc"
