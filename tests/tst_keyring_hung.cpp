// A secret store that never answers (a session bus that accepts and stays silent): the
// start-up, the history and a sign-in go on without it; only the update check waits.
#include "api/serviceclient.h"
#include "app/appconfig.h"
#include "app/settingsstore.h"
#include "app/secretstore.h"
#include "controller/commoncontroller.h"
#include "fakebilibili.h"
#include "fakeservice.h"
#include "screens/puburlparsescreenstate.h"
#include "screens/logindialogstate.h"
#include "screens/welcomescreenstate.h"
#include "testcontext.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// Listens and never accepts: a D-Bus client connects and then waits for ever.
QTemporaryDir &busDir()
{
    // Built on the first call and kept until the program exits, so later calls give the same path
    // and the directory holding the socket outlasts every test.
    static QTemporaryDir dir;
    return dir;
}

// Binds a listening Unix socket in the temporary directory and names it as the session bus. False
// means some step failed; main() then exits with 1 before a test runs.
bool makeSilentBus()
{
    const QByteArray path = QFile::encodeName(busDir().filePath(QStringLiteral("bus")));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path is a fixed array and needs room for the closing zero, hence >= and not >. Where it
    // holds 108 bytes, a path of 107 fits and one of 108 is refused. The zero itself comes from
    // addr{}.
    if (fd < 0 || size_t(path.size()) >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    // Listening is enough: the kernel completes a client's connect without accept() while the
    // backlog of 64 has room. The client then waits for a handshake reply that nobody writes.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0)
        return false;
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);
    return true;   // the socket stays open for the whole run
}
} // namespace

// The fake service is shared by the cases, while documents directory, settings file and vault name
// are separate for each, so what one case stores does not reach the next.
class TestKeyringHung : public QObject
{
    Q_OBJECT

    FakeService m_service;
    QTemporaryDir m_dir;
    // Incremented before use, so the first case that runs gets "docs1", the next "docs2".
    int m_cases = 0;

    // Callers declare the store and the vault before the returned context, so both are destroyed
    // after it.
    TestContext controller(SettingsStore &store, SecretStore &vault, const QString &docs)
    {
        AppConfig config = AppConfig::defaults();
        config.documentsDir = docs;
        config.serviceBaseUrl = m_service.baseUrl();
        auto c = TestContext(config, store, vault);
        CommonController::UpdateHooks hooks;
        // An exit request must not end the test process, so it does nothing here.
        hooks.exitApp = [](int) {};
        hooks.retryDelayMs = 10;
        hooks.statusClearMs = 10;
        c->setUpdateHooks(hooks);
        return c;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_service.start());
        // The vault really waits: a read started now has not answered a second later.
        SecretStore probe(QStringLiteral("velk_hung_probe"));
        auto read = probe.read(SecretStore::Token);
        // qWait() keeps the event loop running, so a reply would be delivered if there were one; a
        // plain sleep would prove nothing. If the check below fails, Qt Test skips the cases.
        QTest::qWait(1000);
        QVERIFY(!read.isReady());
    }

    void startupDoesNotWait()
    {
        const QString docs = m_dir.filePath(QStringLiteral("docs%1").arg(++m_cases));
        QDir().mkpath(docs);
        SettingsStore store(docs + QStringLiteral("/s.ini"));
        store.setValue(QStringLiteral("language"), QStringLiteral("zh_CN"));
        store.setValue(QStringLiteral("username"), QStringLiteral("me@example.com"));
        SecretStore vault(QStringLiteral("velk_hung_start"));
        auto c = controller(store, vault, docs);
        m_service.answerJson("/api/checkUpdate", FakeService::envelope(0));
        WelcomeScreenState state(200);
        // The spy has to exist before start(), or an early signal would go uncounted.
        QSignalSpy finished(&state, &WelcomeScreenState::finished);
        QElapsedTimer clock;
        clock.start();
        c->start();
        state.start();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 3000);
        // The wait above only bounds the test; this is the real limit. A start that finishes after
        // 2000 ms passes the first and fails here. The clock also covers c->start(), so blocking
        // inside that call counts too.
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(c->username(), QStringLiteral("me@example.com"));
        // The history was opened without the token.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(docs + QStringLiteral("/dd")), 3000);
        // Only the update check waits for the token.
        QTest::qWait(300);
        QCOMPARE(m_service.count("/api/checkUpdate"), 0);
        QVERIFY(c->updateStatusText().isEmpty());
    }

    void signInEndsWhenTheServiceAnswers()
    {
        const QString docs = m_dir.filePath(QStringLiteral("docs%1").arg(++m_cases));
        SettingsStore store(docs + QStringLiteral("/s.ini"));
        SecretStore vault(QStringLiteral("velk_hung_login"));
        auto c = controller(store, vault, docs);
        m_service.answerJson("/api/login", FakeService::envelope(0, QStringLiteral("tok-9")));
        m_service.answerJson("/api/logout", FakeService::envelope(0));
        LoginDialogState dialog(c->account());
        dialog.setEmail(QStringLiteral("me@example.com"));
        dialog.setPassword(QStringLiteral("secret1"));
        QSignalSpy closed(&dialog, &LoginDialogState::closeRequested);
        // The coroutine runs up to its first suspension before it returns, so busy() can be
        // checked at once.
        auto signIn = dialog.signIn();
        QVERIFY(dialog.busy());
        // Polled with a limit, because waiting on the task itself would hang the test if the
        // sign-in hung on the vault.
        QTRY_VERIFY_WITH_TIMEOUT(signIn.isReady(), 3000);
        QVERIFY(!dialog.busy());
        QCOMPARE(closed.count(), 1);
        QCOMPARE(c->token(), QStringLiteral("tok-9"));
        QCOMPARE(c.context()->service().userToken(), std::optional<QString>(QStringLiteral("tok-9")));
        QCOMPARE(store.value(QStringLiteral("username")), QStringLiteral("me@example.com"));
        // The vault answers with what this run knows, not with the silent store.
        QCOMPARE(QCoro::waitFor(vault.read(SecretStore::Token)), QStringLiteral("tok-9"));

        auto signOut = c->logout();
        QTRY_VERIFY_WITH_TIMEOUT(signOut.isReady(), 3000);
        QVERIFY(c->token().isEmpty());
        // waitFor() has no time limit, so this returns only if the vault answers without the bus.
        // After signing out the answer is an empty string, no longer "tok-9".
        QCOMPARE(QCoro::waitFor(vault.read(SecretStore::Token)), QString());
    }

    // The Bilibili cookie is read from the vault before the page: a silent vault costs a
    // bounded wait, then the page is parsed signed out.
    void bilibiliParseGoesOnSignedOut()
    {
        const QString docs = m_dir.filePath(QStringLiteral("docs%1").arg(++m_cases));
        SettingsStore store(docs + QStringLiteral("/s.ini"));
        SecretStore vault(QStringLiteral("velk_hung_bilibili"));
        FakeBilibili site(QStringLiteral("http://127.0.0.1:1"));
        QVERIFY(site.start());
        AppConfig config = AppConfig::defaults();
        config.documentsDir = docs;
        TestContext cContext(config, store, vault);
        CommonController &c = *cContext;
        // The page gets pointers into cContext, so it is declared after it and destroyed first.
        PubUrlParseScreenState page(c.config(), &cContext.context()->settings(), &cContext.context()->secrets(), &c.queue(), nullptr, nullptr, &cContext.context()->dialogs(), c.notifier());
        page.setUrlModel({QStringLiteral("bilibili"), UrlType::bilibili, site.url(QStringLiteral("/video/BV1demo/"))});
        page.start();
        QTRY_COMPARE_WITH_TIMEOUT(page.parseResult().value(QStringLiteral("type")).toString(), QStringLiteral("bilibili"), 8000);
        QVERIFY(!page.hasCookie());
        // constLast() needs at least one recorded request, so this check must follow the wait for
        // the parse.
        QVERIFY(!site.requests(QStringLiteral("/video/BV1demo/")).constLast().contains(QStringLiteral("cookie")));
    }

    // A Bilibili sign-in the vault does not keep is no sign-in: the dialog says why and
    // offers a fresh code; neither this page nor the next one shows "已登录".
    void bilibiliSignInNotKeptIsNoSignIn()
    {
        const QString docs = m_dir.filePath(QStringLiteral("docs%1").arg(++m_cases));
        SettingsStore store(docs + QStringLiteral("/s.ini"));
        SecretStore vault(QStringLiteral("velk_hung_bilibili_signin"));
        FakeBilibili site(QStringLiteral("http://127.0.0.1:1"));
        QVERIFY(site.start());
        site.setOrigin(site.baseUrl());
        AppConfig config = AppConfig::defaults();
        config.documentsDir = docs;
        // Both addresses lead to the fake site, which keeps the sign-in requests inside the test.
        config.bilibiliOrigin = site.baseUrl();
        config.bilibiliPassportHost = site.baseUrl();
        TestContext cContext(config, store, vault);
        CommonController &c = *cContext;
        PubUrlParseScreenState page(c.config(), &cContext.context()->settings(), &cContext.context()->secrets(), &c.queue(), nullptr, nullptr, &cContext.context()->dialogs(), c.notifier());
        page.setUrlModel({QStringLiteral("bilibili"), UrlType::bilibili, site.url(QStringLiteral("/video/BV1demo/"))});
        // Two polls 50 ms apart plus the 400 ms save wait take about half a second, well within
        // the 5000 ms allowed for the message.
        page.setBilibiliTiming({.retryDelayMs = 500, .failBackDelayMs = 3000, .pollIntervalMs = 50, .saveWaitMs = 400});
        QSignalSpy closeDialog(&page, &PubUrlParseScreenState::biliLoginDialogCloseRequested);
        site.scriptPoll({86101, 0});
        page.loginToBili();
        // The text says that the sign-in could not be saved and asks to check the system keyring
        // and retry. The comparison is exact, line break included.
        QTRY_COMPARE_WITH_TIMEOUT(page.qrMessage(), QStringLiteral("登录信息未能保存,\n请检查系统密钥环后重试"), 5000);
        QVERIFY(!page.qrLoading());
        QVERIFY(!page.hasCookie());
        QVERIFY(!page.headers().contains(QStringLiteral("Cookie")));
        QCOMPARE(closeDialog.count(), 0);
        QVERIFY(!page.biliPolling());

        // Nor does this run remember it for the next page.
        PubUrlParseScreenState next(c.config(), &cContext.context()->settings(), &cContext.context()->secrets(), &c.queue(), nullptr, nullptr, &cContext.context()->dialogs(), c.notifier());
        next.setUrlModel({QStringLiteral("bilibili"), UrlType::bilibili, site.url(QStringLiteral("/video/BV1demo/"))});
        next.start();
        // hasCookie() is checked only after the parse, since before it a false value could just
        // mean that the page had not got that far.
        QTRY_COMPARE_WITH_TIMEOUT(next.parseResult().value(QStringLiteral("type")).toString(), QStringLiteral("bilibili"), 8000);
        // Unlike the service token, which the vault answers from memory in
        // signInEndsWhenTheServiceAnswers(), an unsaved Bilibili sign-in must not come back
        // through the shared vault.
        QVERIFY(!next.hasCookie());
        QVERIFY(!site.requests(QStringLiteral("/video/BV1demo/")).constLast().contains(QStringLiteral("cookie")));
    }
};

// Written out in place of a QTEST_MAIN macro, because the bus address must be in the environment
// before the application object exists.
int main(int argc, char *argv[])
{
    // Before anything can open the session bus.
    if (!makeSilentBus())
        return 1;
    QCoreApplication app(argc, argv);
    TestKeyringHung test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keyring_hung.moc"
