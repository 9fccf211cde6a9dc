// Sign-in, registration and sign-out against the fake service, with the token kept by a
// real Secret Service (scripts/test starts gnome-keyring in a private D-Bus session), and
// the account dialogs as the window hosts them.
#include "api/serviceclient.h"
#include "app/appconfig.h"
#include "app/notifier.h"
#include "app/settingsstore.h"
#include "app/secretstore.h"
#include "app/translations.h"
#include "controller/commoncontroller.h"
#include "fakeservice.h"
#include "screens/accountdialogs.h"
#include "screens/enqueueorsignin.h"
#include "screens/homescreenstate.h"
#include "screens/logindialogstate.h"
#include "screens/searchresultscreenstate.h"
#include "uisetup.h"
#include "utils/utils.h"
#include "testcontext.h"

#include <QCoroTask>
#include <QFile>
#include <QJsonDocument>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include "toasts.h"

// Main.qml is loaded from the application's resources in dialogsInTheWindow(). Naming the two QML
// modules here makes a static build link them in and register their types, which nothing else in
// this file would do.
Q_IMPORT_QML_PLUGIN(Velk_CorePlugin)
Q_IMPORT_QML_PLUGIN(VelkPlugin)

namespace {

// A body that is not a JSON object parses to an empty object, so a malformed request shows up as a
// failed comparison of its fields and not as a crash.
QJsonObject bodyOf(const FakeService::Received &r)
{
    return QJsonDocument::fromJson(r.body).object();
}
} // namespace

// Each test gets its own settings store, vault and controller from init(), while the fake service,
// the temporary directory and the name of the keyring entry last for the whole run. Tests that act
// out a restart use this: they open a second store and vault on the same path and name, and expect
// to find what the first controller left there.
class TestAccount : public QObject
{
    Q_OBJECT

    FakeService m_service;
    // One directory for all tests, so anything written here stays until the end of the run unless
    // a test or init() removes it; init() removes only settings.ini.
    QTemporaryDir m_dir;
    // Contains the process id, so two runs at the same time do not read or delete each other's
    // token. It must be set before the first init(), which is why initTestCase() fills it.
    QString m_vaultName;
    // The store and the vault are passed to the controller by reference. They are declared before
    // m_controller so that they are destroyed after it, and init() replaces them only once
    // cleanup() has reset the old controller.
    std::unique_ptr<SettingsStore> m_store;
    std::unique_ptr<SecretStore> m_vault;
    TestContext m_controller;

    QString settingsPath() const { return m_dir.filePath(QStringLiteral("settings.ini")); }

    // Takes the store and the vault as parameters, not from the members, so a test can build a
    // second controller beside m_controller. The configuration starts from the defaults, then the
    // service address, the probe address and the documents directory are replaced, which keeps
    // those on this machine and inside the temporary directory. The hooks are set before the
    // controller is returned, and so before a test can call start().
    TestContext makeController(SettingsStore &store, SecretStore &vault)
    {
        AppConfig config = AppConfig::defaults();
        config.documentsDir = m_dir.path();
        config.serviceBaseUrl = m_service.baseUrl();
        config.probeUrl = QStringLiteral("http://127.0.0.1:%1/").arg(LoopbackServer::refusedPort());
        auto controller = TestContext(config, store, vault);
        // The welcome screen starts an update check; it must never end the test process.
        CommonController::UpdateHooks hooks;
        hooks.exitApp = [](int) {};
        // Ten milliseconds each, so that waits in the update check do not hold up a test.
        hooks.retryDelayMs = 10;
        hooks.statusClearMs = 10;
        controller->setUpdateHooks(hooks);
        return controller;
    }

    // Looked up through m_controller on each call, so it follows the controller that init() made
    // last. A reference kept from an earlier test would dangle.
    ServiceClient &client() const { return m_controller.context()->service(); }

    // Shortcut for tests that need a signed-in account as their starting point. The address and
    // the seven-character password pass the controller's own checks, so the result depends on the
    // scripted reply: code 0 with the token as its data. The token also ends up in the keyring,
    // from where cleanup() removes it.
    bool signedInAs(const QString &token)
    {
        m_service.answerJson("/api/login", FakeService::envelope(0, token));
        return QCoro::waitFor(m_controller->login(QStringLiteral("me@example.com"), QStringLiteral("secret1")));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_service.start());
        m_vaultName = QStringLiteral("velk_test_account_%1").arg(QCoreApplication::applicationPid());
        // The expected toasts and labels in these tests are Chinese literals, so the language must
        // be fixed here and not taken from the machine's locale.
        Translations::setCurrentLocale(QStringLiteral("zh_CN"));
        VelkUi::installFonts();
    }

    // Runs before every test row. The settings file is deleted before the new SettingsStore opens
    // its path; otherwise a user name saved by the previous row would be read back and the account
    // would not start empty.
    void init()
    {
        m_service.reset();
        m_service.answerJson("/api/checkUpdate", FakeService::envelope(0));   // up to date
        QFile::remove(settingsPath());
        m_store = std::make_unique<SettingsStore>(settingsPath());
        m_vault = std::make_unique<SecretStore>(m_vaultName);
        m_controller = makeController(*m_store, *m_vault);
        // Stops the test at once if the controller did not take over the fake service's address,
        // before any request could go somewhere else.
        QCOMPARE(client().baseUrl(), m_service.baseUrl());
    }

    // Qt Test calls this after a failed test too, so a token cannot leak into the next one. The
    // controller goes first, so it is no longer there when the entry is removed through a vault of
    // its own.
    void cleanup()
    {
        m_controller.reset();
        QCoro::waitFor(SecretStore(m_vaultName).remove(SecretStore::Token));
    }

    // The toast column also selects the outcome: an empty text means the input is accepted and
    // sent, and only then are the two sent columns looked at. Refused rows leave them empty.
    void signInChecks_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("toast");   // empty: accepted and sent
        QTest::addColumn<QString>("sentEmail");
        QTest::addColumn<QString>("sentPassword");
        const QString badEmail = QStringLiteral("请输入正确的邮箱地址");
        const QString badPassword = QStringLiteral("密码长度6-20位");
        // Spaces and a tab around the address and the password are dropped before checking and
        // sending: the nine typed characters of the password go out as the seven of "secret1".
        QTest::newRow("trimmed") << "  me@example.com\t" << " secret1 " << QString() << "me@example.com" << "secret1";
        QTest::newRow("6 characters") << "a.b+c@mail.example.co" << "abcdef" << QString() << "a.b+c@mail.example.co"
                                      << "abcdef";
        QTest::newRow("5 characters") << "me@example.com" << "abcde" << badPassword << QString() << QString();
        // The length counts after trimming: eight characters are typed, but only the five of
        // "abcde" remain, one short of the minimum of six.
        QTest::newRow("6 with spaces") << "me@example.com" << "  abcde " << badPassword << QString() << QString();
        QTest::newRow("no point after @") << "me@example" << "secret1" << badEmail << QString() << QString();
        QTest::newRow("empty address") << "" << "secret1" << badEmail << QString() << QString();
        QTest::newRow("non-Latin letters") << "用户@example.com" << "secret1" << badEmail << QString() << QString();
        QTest::newRow("two @") << "a@b@example.com" << "secret1" << badEmail << QString() << QString();
    }

    // Drives the dialog's state object without any window. signIn() is awaited to its end, so the
    // results can be compared directly, without polling.
    void signInChecks()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, toast);
        QFETCH(QString, sentEmail);
        QFETCH(QString, sentPassword);
        // A successful reply is scripted for the refused rows as well. If a bad input did get
        // through, the sign-in would succeed and the comparison of ok with the toast would fail.
        m_service.answerJson("/api/login", FakeService::envelope(0, QStringLiteral("tok")));
        LoginDialogState form(m_controller->account());
        form.setEmail(email);
        form.setPassword(password);
        QSignalSpy toasts(&m_controller->notifier(), &Notifier::toast);
        const bool ok = QCoro::waitFor(form.signIn());
        QCOMPARE(ok, toast.isEmpty());
        // A refused input shows exactly one toast and causes no request, so there is no body to
        // look at and the row ends here.
        if (!toast.isEmpty()) {
            QCOMPARE(toastsOf(toasts), QList<Toast>{Toast(Notifier::Info, toast)});
            QCOMPARE(m_service.count("/api/login"), 0);
            return;
        }
        const auto sent = m_service.received("/api/login");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(bodyOf(sent[0]).value(QStringLiteral("username")).toString(), sentEmail);
        QCOMPARE(bodyOf(sent[0]).value(QStringLiteral("password")).toString(), sentPassword);
        // The trimmed address, not the typed one, becomes the account's name, both in memory and
        // in the settings.
        QCOMPARE(m_controller->username(), sentEmail);
        QCOMPARE(m_store->value(QStringLiteral("username")), sentEmail);
    }

    // The controller checks on its own too (registration has no dialog checks).
    void controllerChecks_data()
    {
        QTest::addColumn<bool>("registering");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("toast");
        QTest::newRow("register, 5 characters") << true << "me@example.com" << "abcde" << "密码长度6-20位";
        QTest::newRow("register, no point") << true << "me@localhost" << "secret1" << "请输入正确的邮箱地址";
        // The controller does not trim as the dialog does. The dialog accepts an address followed
        // by a tab, while here a trailing newline makes the address invalid.
        QTest::newRow("login, trailing newline") << false << "me@example.com\n" << "secret1" << "请输入正确的邮箱地址";
    }

    // Calls the controller directly, without a form in between, so a toast here can only come from
    // the controller's own checks.
    void controllerChecks()
    {
        QFETCH(bool, registering);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, toast);
        QSignalSpy toasts(&m_controller->notifier(), &Notifier::toast);
        // Only the chosen branch of the conditional is evaluated, so one row starts one operation.
        const bool ok = QCoro::waitFor(registering ? m_controller->registerUser(email, password)
                                                   : m_controller->login(email, password));
        QVERIFY(!ok);
        QCOMPARE(toastsOf(toasts), QList<Toast>{Toast(Notifier::Info, toast)});
        // Neither count can be negative, so a sum of zero means that neither address was called.
        QCOMPARE(m_service.count("/api/login") + m_service.count("/api/register"), 0);
    }

    // Follows one account through sign-in, restart and sign-out over the same settings file and
    // keyring entry. The steps build on each other, so their order cannot be changed.
    void signInSurvivesRestartUntilSignOut()
    {
        m_service.answer("/api/login", {200, QJsonDocument(FakeService::envelope(0, QStringLiteral("tok-A")))
                                                 .toJson(QJsonDocument::Compact),
                                        "application/json", 300});
        LoginDialogState form(m_controller->account());
        form.setEmail(QStringLiteral("me@example.com"));
        form.setPassword(QStringLiteral("secret1"));
        QSignalSpy closing(&form, &LoginDialogState::closeRequested);
        // Unlike signIn(), submit() returns while the request is still running. That is why busy()
        // can be seen as true on the next line and its end has to be polled for.
        form.submit();
        QVERIFY(form.busy());
        form.submit();   // a second press while busy sends nothing
        QTRY_VERIFY(!form.busy());
        QCOMPARE(closing.count(), 1);
        QCOMPARE(m_service.count("/api/login"), 1);
        QCOMPARE(m_controller->username(), QStringLiteral("me@example.com"));
        QCOMPARE(m_controller->token(), QStringLiteral("tok-A"));
        QCOMPARE(client().userToken(), std::optional<QString>(QStringLiteral("tok-A")));
        // The token never reaches the settings file.
        m_store->sync();
        QVERIFY(!m_store->contains(QStringLiteral("token")));
        QFile file(settingsPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The raw bytes are searched because contains() looks at one key only, while this also
        // finds the token under any other key. The address is looked for first: its presence
        // proves that the file was really written, without which the missing token would mean
        // nothing.
        const QByteArray onDisk = file.readAll();
        QVERIFY(onDisk.contains("me@example.com"));
        QVERIFY(!onDisk.contains("tok-A"));

        // A restart: fresh store, vault and controller; the start step reads it back.
        SettingsStore store2(settingsPath());
        SecretStore vault2(m_vaultName);
        // m_controller is still alive and holds tok-A in memory, so what controller2 knows must
        // come from the settings file and the keyring, not from the first sign-in.
        auto controller2 = makeController(store2, vault2);
        controller2->start();   // what main does at start-up
        QCOMPARE(controller2->username(), QStringLiteral("me@example.com"));
        // The token arrives when the secret store answers; start-up does not wait for it.
        QTRY_COMPARE(controller2->token(), QStringLiteral("tok-A"));
        QCOMPARE(controller2.context()->service().userToken(), std::optional<QString>(QStringLiteral("tok-A")));

        // Sign-out is sent with the token, then nothing of the sign-in is left.
        m_service.answerJson("/api/logout", FakeService::envelope(0));
        QVERIFY(QCoro::waitFor(controller2->logout()));
        // Signing out clears the token, so it must happen after the request is built; otherwise
        // the service could not tell which sign-in to end.
        QCOMPARE(m_service.received("/api/logout").at(0).token, std::optional<QByteArray>("tok-A"));
        QVERIFY(controller2->token().isEmpty());
        QVERIFY(controller2->username().isEmpty());
        QCOMPARE(controller2.context()->service().userToken(), std::nullopt);
        QVERIFY(!store2.contains(QStringLiteral("username")));
        // Read through a new SecretStore, so the answer does not depend on any state held by
        // vault2.
        QVERIFY(QCoro::waitFor(SecretStore(m_vaultName).read(SecretStore::Token)).isEmpty());
        // An unrelated request shows what the client really sends after signing out: no token at
        // all (nullopt), not an empty one.
        m_service.answerJson("/api/feedback", FakeService::envelope(0));
        QVERIFY(QCoro::waitFor(controller2.context()->service().post(QStringLiteral("/api/feedback"))).ok);
        QCOMPARE(m_service.received("/api/feedback").at(0).token, std::nullopt);
    }

    // The keyring has the token but the settings lost the name: the account shows "已登录"
    // (not "***"), and the service is asked for the name, which is then kept.
    void nameAskedWhenOnlyTheTokenIsLeft()
    {
        // The token is stored before the controller exists, as if an earlier session had left it.
        // No sign-in takes place in this test, so no name is ever typed.
        QVERIFY(QCoro::waitFor(SecretStore(m_vaultName).write(SecretStore::Token, QStringLiteral("tok-N"))));
        m_service.answer("/api/account", {200, QJsonDocument(FakeService::envelope(0, QStringLiteral("named@example.com")))
                                                   .toJson(QJsonDocument::Compact),
                                          "application/json", 300});
        SettingsStore store(settingsPath());
        store.remove(QStringLiteral("username"));
        SecretStore vault(m_vaultName);
        auto controller = makeController(store, vault);
        QSignalSpy toasts(&controller->notifier(), &Notifier::toast);
        controller->start();
        QTRY_COMPARE(controller->token(), QStringLiteral("tok-N"));
        // Checks the stage in between: the token is there, but the reply with the name is not. It
        // must therefore stay directly after the wait for the token and before the wait for the
        // name.
        QCOMPARE(HomeScreenState::maskUsername(controller->username()), QStringLiteral("已登录"));
        QTRY_COMPARE(controller->username(), QStringLiteral("named@example.com"));
        // The name is asked for once, with the token just restored from the keyring, and the whole
        // exchange stays silent for the user.
        QCOMPARE(m_service.received("/api/account").size(), 1);
        QCOMPARE(m_service.received("/api/account").at(0).token, std::optional<QByteArray>("tok-N"));
        QCOMPARE(store.value(QStringLiteral("username")), QStringLiteral("named@example.com"));
        QCOMPARE(toasts.count(), 0);
        QCoro::waitFor(SecretStore(m_vaultName).remove(SecretStore::Token));
    }

    // The arguments of envelope() are the code, the data and the message. A message from the
    // service is shown as it is; without one the fixed text "登录出错" appears, for registration too.
    void refusals_data()
    {
        QTest::addColumn<bool>("registering");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("toast");
        QTest::newRow("login with msg") << false << FakeService::envelope(1001, {}, QStringLiteral("账号或密码错误"))
                                        << "账号或密码错误";
        QTest::newRow("login without msg") << false << FakeService::envelope(1001) << "登录出错";
        QTest::newRow("login, account no longer valid") << false << FakeService::envelope(4104, {}, QStringLiteral("账户失效"))
                                                        << "账户失效";
        // Code 0 alone is not a sign-in. Without a token in the data the reply counts as a failure
        // and gets the fallback text.
        QTest::newRow("login, code 0 but no token") << false << FakeService::envelope(0) << "登录出错";
        QTest::newRow("register with msg") << true << FakeService::envelope(2001, {}, QStringLiteral("邮箱已注册"))
                                           << "邮箱已注册";
        QTest::newRow("register without msg") << true << FakeService::envelope(2001) << "登录出错";
    }

    // Each row must end as if nothing had been tried: one toast, the form usable again, and no
    // token or name in the controller, the settings or the service client.
    void refusals()
    {
        QFETCH(bool, registering);
        QFETCH(QJsonObject, reply);
        QFETCH(QString, toast);
        m_service.answerJson(registering ? "/api/register" : "/api/login", reply);
        QSignalSpy toasts(&m_controller->notifier(), &Notifier::toast);
        // Held by the common base class so that the checks after the branches serve both forms.
        // The unique_ptr takes the new form over before it is used, so it is freed on every way
        // out.
        std::unique_ptr<AccountFormState> form;
        bool ok = true;
        if (registering) {
            auto *f = new RegisterDialogState(m_controller->account());
            form.reset(f);
            f->setEmail(QStringLiteral("me@example.com"));
            f->setPassword(QStringLiteral("secret1"));
            ok = QCoro::waitFor(f->registerAccount());
        } else {
            auto *f = new LoginDialogState(m_controller->account());
            form.reset(f);
            f->setEmail(QStringLiteral("me@example.com"));
            f->setPassword(QStringLiteral("secret1"));
            ok = QCoro::waitFor(f->signIn());
        }
        QVERIFY(!ok);
        QVERIFY(!form->busy());
        QCOMPARE(toastsOf(toasts), QList<Toast>{Toast(Notifier::Info, toast)});
        QVERIFY(m_controller->token().isEmpty());
        QVERIFY(m_controller->username().isEmpty());
        QVERIFY(!m_store->contains(QStringLiteral("username")));
        QCOMPARE(client().userToken(), std::nullopt);
    }

    // The same failure is shown differently: signing in gives one toast, while registering fails
    // without any, which the empty list stands for.
    void transportFailures_data()
    {
        QTest::addColumn<bool>("registering");
        QTest::addColumn<QList<Toast>>("toasts");
        QTest::newRow("login") << false << QList<Toast>{Toast(Notifier::Info, QStringLiteral("服务器异常，请稍后重试！"))};
        QTest::newRow("register shows nothing") << true << QList<Toast>{};
    }

    void transportFailures()
    {
        QFETCH(bool, registering);
        QFETCH(QList<Toast>, toasts);
        // Set on the client of this test's controller only. init() builds a new controller for the
        // next row, so the changed timeouts do not carry over.
        client().setTimeouts(60000, 300);
        // The scripted body is itself a success with a token, so a false result cannot come from a
        // refusal by the service.
        m_service.answer(registering ? "/api/register" : "/api/login", {200, "{\"code\":0,\"data\":\"t\"}", "application/json", 3000});
        QSignalSpy spy(&m_controller->notifier(), &Notifier::toast);
        bool ok = true;
        if (registering) {
            RegisterDialogState form(m_controller->account());
            form.setEmail(QStringLiteral("me@example.com"));
            form.setPassword(QStringLiteral("secret1"));
            // closeRequested must stay silent: after a failure the dialog remains open with what
            // was typed, and the user can try again.
            QSignalSpy closing(&form, &AccountFormState::closeRequested);
            ok = QCoro::waitFor(form.registerAccount());
            QVERIFY(!form.busy());
            QCOMPARE(closing.count(), 0);
        } else {
            LoginDialogState form(m_controller->account());
            form.setEmail(QStringLiteral("me@example.com"));
            form.setPassword(QStringLiteral("secret1"));
            QSignalSpy closing(&form, &AccountFormState::closeRequested);
            ok = QCoro::waitFor(form.signIn());
            QVERIFY(!form.busy());
            QCOMPARE(closing.count(), 0);
        }
        QVERIFY(!ok);
        QCOMPARE(toastsOf(spy), toasts);
        QVERIFY(m_controller->token().isEmpty());
    }

    // The local sign-in may be dropped only once the service has accepted the sign-out. After a
    // 500 the token must still be in the controller, the service client and the keyring, and the
    // name in the settings, or the user would end up half signed out.
    void failedSignOutKeepsSignIn()
    {
        QVERIFY(signedInAs(QStringLiteral("tok-B")));
        m_service.answer("/api/logout", {500, "{}", "application/json", 0});
        QSignalSpy toasts(&m_controller->notifier(), &Notifier::toast);
        QVERIFY(!QCoro::waitFor(m_controller->logout()));
        QCOMPARE(toasts.count(), 2);   // the status, then the 500 message
        QCOMPARE(m_controller->token(), QStringLiteral("tok-B"));
        QCOMPARE(m_store->value(QStringLiteral("username")), QStringLiteral("me@example.com"));
        QCOMPARE(client().userToken(), std::optional<QString>(QStringLiteral("tok-B")));
        QCOMPARE(QCoro::waitFor(SecretStore(m_vaultName).read(SecretStore::Token)), QStringLiteral("tok-B"));
    }

    // The window hosts the dialogs: one sign-in dialog at a time, input limits, and
    // "注册" closing the sign-in dialog before the registration dialog opens.
    void dialogsInTheWindow()
    {
        // Local to the test, so the engine and its window are gone before cleanup() resets the
        // controller whose context they use.
        QQmlApplicationEngine engine;
        VelkUi::prepareEngine(engine, *m_controller.context(), m_dir.filePath(QStringLiteral("cache")));
        engine.load(QUrl(QStringLiteral("qrc:/Velk/qml/Main.qml")));
        m_controller->start();   // as main does once the window is loaded
        QVERIFY(!engine.rootObjects().isEmpty());
        QObject *window = engine.rootObjects().constFirst();
        QTRY_VERIFY_WITH_TIMEOUT(window->findChild<QQuickItem *>(QStringLiteral("homeScreen")), 5000);

        AccountDialogs *dialogs = &m_controller.context()->dialogs();
        bool loginClosed = false;
        // The lambda captures nothing and takes pointers as parameters, because a coroutine copies
        // its parameters into its frame, while captures would stay in the lambda object. It starts
        // running when called, so the dialog is asked for at once, and the flag is set only when
        // openLoginDialog() completes.
        auto watch = [](AccountDialogs *dialogs, bool *flag) -> QCoro::Task<> {
            auto open = dialogs->openLoginDialog();
            co_await open;
            *flag = true;
        };
        watch(dialogs, &loginClosed);
        QObject *login = nullptr;
        // The assignment inside the macro is intended: the expression is evaluated again on every
        // try, so login receives the dialog as soon as it exists. The object can exist before it
        // is fully open, hence the second wait.
        QTRY_VERIFY((login = window->findChild<QObject *>(QStringLiteral("loginDialog"))));
        QTRY_VERIFY(login->property("opened").toBool());
        dialogs->showLoginDialog();   // already open: no second dialog
        // A second dialog could appear a little later, so the event loop gets 50 ms before the
        // dialogs are counted.
        QTest::qWait(50);
        QCOMPARE(window->findChildren<QObject *>(QStringLiteral("loginDialog")).size(), 1);

        QObject *email = login->findChild<QObject *>(QStringLiteral("emailInput"));
        QObject *password = login->findChild<QObject *>(QStringLiteral("passwordInput"));
        QVERIFY(email && password);
        // Both texts are deliberately too long: 60 characters must be cut to 50 in the address and
        // 30 to 20 in the password, which matches the upper limit named in the password toast.
        email->setProperty("text", QString(60, QLatin1Char('a')));
        password->setProperty("text", QString(30, QLatin1Char('p')));
        QCOMPARE(email->property("text").toString().size(), 50);
        QCOMPARE(password->property("text").toString().size(), 20);

        // Both spies must exist before openRegister(), which emits the signals before it returns;
        // the counts below are compared without waiting.
        QSignalSpy registerAsked(dialogs, &AccountDialogs::registerDialogRequested);
        QSignalSpy closed(dialogs, &AccountDialogs::closed);
        auto *form = login->findChild<LoginDialogState *>();
        QVERIFY(form);
        form->openRegister();
        QCOMPARE(closed.count(), 1);   // the sign-in dialog closed first...
        QCOMPARE(closed.at(0).at(0).value<AccountDialogs::Kind>(), AccountDialogs::Login);
        QCOMPARE(registerAsked.count(), 1);   // ...then registration was asked for
        // Moving on to registration also ends the wait of whoever opened the sign-in dialog, so
        // that coroutine does not hang.
        QTRY_VERIFY(loginClosed);
        QObject *reg = nullptr;
        QTRY_VERIFY((reg = window->findChild<QObject *>(QStringLiteral("registerDialog"))));
        QTRY_VERIFY(reg->property("opened").toBool());
        QTRY_VERIFY(!window->findChild<QObject *>(QStringLiteral("loginDialog")));

        QMetaObject::invokeMethod(reg, "close");
        QTRY_VERIFY(!window->findChild<QObject *>(QStringLiteral("registerDialog")));
        // That something does not appear cannot be polled for, so a fixed pause gives the sign-in
        // dialog a chance to return before its absence is checked.
        QTest::qWait(100);
        QVERIFY(!window->findChild<QObject *>(QStringLiteral("loginDialog")));   // does not come back

        // A download asked for while signed out (a result card's "本地下载") opens the sign-in
        // dialog saying why, and waits for it: closed without a sign-in, nothing is queued.
        SearchResult result;
        result.title = QStringLiteral("t");
        result.platform = QStringLiteral("other");
        result.downloadUrl = QStringLiteral("http://127.0.0.1:1/t.mp4");
        SearchResultScreenState card(m_controller->queue(), &m_controller->api(), dialogs, nullptr);
        card.setResult(result);
        // Runs until it has to wait for the sign-in dialog. The task is kept in a variable so that
        // its end can be awaited after the dialog is closed.
        auto down = card.runLocalDown();
        // The earlier pointer is stale, since that dialog is gone. Its absence was checked above,
        // so what is found here is the new dialog opened by the download.
        QTRY_VERIFY((login = window->findChild<QObject *>(QStringLiteral("loginDialog"))));
        QCOMPARE(login->findChild<QObject *>(QStringLiteral("loginReason"))->property("text").toString(), signInToDownloadText());
        QMetaObject::invokeMethod(login, "close");
        // Returns only if closing the dialog resumes the waiting download. After that the empty
        // list shows it gave up and queued nothing.
        QCoro::waitFor(down);
        QCOMPARE(m_controller->downingList()->count(), 0);
    }
};

QTEST_MAIN(TestAccount)
#include "tst_account.moc"
