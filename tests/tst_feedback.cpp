// The feedback form against the fake service, and the screen's input limits.
#include "api/serviceclient.h"
#include "app/appconfig.h"
#include "app/notifier.h"
#include "app/settingsstore.h"
#include "app/secretstore.h"
#include "app/translations.h"
#include "controller/commoncontroller.h"
#include "fakeservice.h"
#include "screens/feedbackscreenstate.h"
#include "uisetup.h"
#include "testcontext.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include "toasts.h"

// Drives the feedback form through send() and submit() against a fake HTTP service, then loads the
// QML screen once to check how long its inputs may get. The service has to be started in
// initTestCase() because init() reads its base URL to build a fresh client and API. The notifier
// lives for the whole run, so the tests that check toasts attach their own spy before sending.
// Results are read from three places: those toasts, the requests the service recorded and the
// form's own signals.
Q_IMPORT_QML_PLUGIN(Velk_CorePlugin)
Q_IMPORT_QML_PLUGIN(VelkPlugin)

class TestFeedback : public QObject
{
    Q_OBJECT

    FakeService m_service;
    QTemporaryDir m_dir;
    Notifier m_notifier;
    // Declared before m_api so that it is destroyed after it, since members go in reverse order
    // and the API is built on this client.
    std::unique_ptr<ServiceClient> m_client;
    std::unique_ptr<CommonApi> m_api;

private slots:
    void initTestCase()
    {
        QVERIFY(m_service.start());
        // The expected toasts are Chinese text, so the locale is fixed here rather than taken from
        // the machine.
        Translations::setCurrentLocale(QStringLiteral("zh_CN"));
    }

    // Qt Test calls this before each data row too, so request counts and the shortened timeouts of
    // one row do not carry into the next.
    void init()
    {
        m_service.reset();
        m_client = std::make_unique<ServiceClient>(m_service.baseUrl());
        m_api = std::make_unique<CommonApi>(*m_client, m_notifier);
    }

    void missingFields_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("toast");
        // Tabs and spaces count as an empty field.
        QTest::newRow("title of spaces") << " \t " << "text" << "请填写反馈标题";
        // With both fields empty only the title toast appears, so the title is checked first.
        QTest::newRow("no title, no content") << "" << "" << "请填写反馈标题";
        QTest::newRow("content of spaces") << "title" << "  \n " << "请填写反馈内容";
    }

    void missingFields()
    {
        QFETCH(QString, title);
        QFETCH(QString, content);
        QFETCH(QString, toast);
        FeedbackScreenState form(*m_api, 0, nullptr);
        form.setTitle(title);
        form.setContent(content);
        QSignalSpy toasts(&m_notifier, &Notifier::toast);
        // send() is a coroutine; waitFor() spins the event loop until it ends and hands back its
        // bool, false here because nothing was sent.
        QVERIFY(!QCoro::waitFor(form.send()));
        QCOMPARE(toastsOf(toasts), QList<Toast>{Toast(Notifier::Info, toast)});
        QVERIFY(!form.submitting());
        // Validation has to stop the form before the network, not just report an error afterwards.
        QCOMPARE(m_service.count("/api/feedback"), 0);
    }

    void serviceAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QList<Toast>>("toasts");
        // Serves twice: as the expected result of send() and as whether closeRequested follows.
        QTest::addColumn<bool>("closes");
        const auto json = [](const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); };
        QTest::newRow("accepted") << 200 << json(FakeService::envelope(0)) << 0
                                  << QList<Toast>{{Notifier::Info, QStringLiteral("提交成功\n感谢反馈")}} << true;
        // HTTP 200 is not enough: a non-zero code in the envelope is a refusal, and its msg is
        // shown as it stands.
        QTest::newRow("refused with msg") << 200 << json(FakeService::envelope(7, {}, QStringLiteral("内容太短"))) << 0
                                          << QList<Toast>{{Notifier::Error, QStringLiteral("内容太短")}} << false;
        // Without a msg the toast falls back to the general network error text.
        QTest::newRow("refused without msg") << 200 << json(FakeService::envelope(7)) << 0
                                             << QList<Toast>{{Notifier::Error, QStringLiteral("网络错误")}} << false;
        // The body would be accepted, so only the 3000 ms delay makes this row fail. Both toasts
        // are compared in order.
        QTest::newRow("no answer in time") << 200 << json(FakeService::envelope(0)) << 3000
                                           << QList<Toast>{{Notifier::Info, QStringLiteral("服务器异常，请稍后重试！")},
                                                           {Notifier::Error, QStringLiteral("网络错误")}}
                                           << false;
        // The body again says accepted, which shows that the HTTP status overrules it.
        QTest::newRow("HTTP 500") << 500 << json(FakeService::envelope(0)) << 0
                                  << QList<Toast>{{Notifier::Info, QStringLiteral("HTTP错误，状态码为：500")},
                                                  {Notifier::Error, QStringLiteral("服务器异常")},
                                                  {Notifier::Error, QStringLiteral("网络错误")}}
                                  << false;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << 0
                                  << QList<Toast>{{Notifier::Error, QStringLiteral("网络错误")}} << false;
    }

    void serviceAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, delayMs);
        QFETCH(QList<Toast>, toasts);
        QFETCH(bool, closes);
        // The second value must stay well below the 3000 ms of the late row, yet leave the
        // immediate answers time to arrive.
        m_client->setTimeouts(60000, 300);
        m_service.answer("/api/feedback", {status, body, "application/json", delayMs});
        const int closeDelayMs = 400;
        FeedbackScreenState form(*m_api, closeDelayMs, nullptr);
        // All three inputs are padded: the request must carry them trimmed, while the space inside
        // "qq 123" stays.
        form.setTitle(QStringLiteral("  标题 "));
        form.setContent(QStringLiteral("\n内容\n"));
        form.setContact(QStringLiteral(" qq 123 "));
        QSignalSpy spy(&m_notifier, &Notifier::toast);
        QSignalSpy closing(&form, &FeedbackScreenState::closeRequested);
        QSignalSpy busy(&form, &FeedbackScreenState::submittingChanged);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(QCoro::waitFor(form.send()), closes);
        QCOMPARE(busy.count(), 2);   // on for the request, off after it
        QVERIFY(!form.submitting());
        QCOMPARE(toastsOf(spy), toasts);
        // The inputs keep their text whatever happened.
        QCOMPARE(form.title(), QStringLiteral("  标题 "));

        const auto sent = m_service.received("/api/feedback");
        QCOMPARE(sent.size(), 1);
        // The contact text travels under the key "email". Whole objects are compared, so an extra
        // key fails as well as an absent one.
        const QJsonObject expected{{QStringLiteral("title"), QStringLiteral("标题")},
                                   {QStringLiteral("content"), QStringLiteral("内容")},
                                   {QStringLiteral("email"), QStringLiteral("qq 123")},
                                   {QStringLiteral("platform"), QStringLiteral("pc")}};
        QCOMPARE(QJsonDocument::fromJson(sent[0].body).object(), expected);

        if (closes) {
            // The screen stays for the pause, then asks to close.
            QCOMPARE(closing.count(), 0);
            QTRY_COMPARE(closing.count(), 1);
            // The clock started before send(), so the time includes the request; this is only a
            // lower bound on the pause.
            QVERIFY(clock.elapsed() >= closeDelayMs);
        } else {
            // Waits 100 ms past the close delay, so a close request wrongly scheduled would have
            // arrived by now.
            QTest::qWait(closeDelayMs + 100);
            QCOMPARE(closing.count(), 0);
        }
    }

    void secondPressWhileSubmitting()
    {
        // The 300 ms delay keeps the first request open while the second press arrives.
        m_service.answer("/api/feedback", {200, "{\"code\":0}", "application/json", 300});
        FeedbackScreenState form(*m_api, 0, nullptr);
        form.setTitle(QStringLiteral("t"));
        form.setContent(QStringLiteral("c"));
        form.submit();
        // submit() returns without waiting for the answer, but the flag must already be set, as it
        // is what the second press runs into.
        QVERIFY(form.submitting());
        form.submit();
        QTRY_VERIFY(!form.submitting());
        QCOMPARE(m_service.count("/api/feedback"), 1);
    }

    void screenInputsStopAtLimits()
    {
        SettingsStore store(m_dir.filePath(QStringLiteral("s.ini")));
        SecretStore vault(QStringLiteral("velk_test_feedback"));
        AppConfig config = AppConfig::defaults();
        config.documentsDir = m_dir.path();
        TestContext controllerContext(config, store, vault);
        QQmlApplicationEngine engine;
        VelkUi::prepareEngine(engine, *controllerContext.context(), m_dir.filePath(QStringLiteral("cache")));
        QQmlComponent component(&engine);
        // An in-memory host: the screen is an item and needs a visible window before any input can
        // take active focus.
        component.setData("import QtQuick\nimport QtQuick.Controls.Basic\nimport Velk\n"
                          "ApplicationWindow { width: 800; height: 600; visible: true\n"
                          "  function back() {}\n  FeedbackScreen { anchors.fill: parent } }\n",
                          QUrl(QStringLiteral("qrc:/feedback_host.qml")));
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        auto *title = root->findChild<QQuickItem *>(QStringLiteral("titleInput"));
        auto *contact = root->findChild<QQuickItem *>(QStringLiteral("contactInput"));
        auto *content = root->findChild<QQuickItem *>(QStringLiteral("contentInput"));
        auto *form = root->findChild<FeedbackScreenState *>();
        QVERIFY(title && contact && content && form);
        // The test never asks for focus, so the screen itself must give it to the title.
        QTRY_VERIFY(title->hasActiveFocus());
        // Text is set through the property, not typed, so the limits must also hold for text that
        // arrives in one piece: 60 characters become 50, and 350 become 300.
        title->setProperty("text", QString(60, QLatin1Char('t')));
        contact->setProperty("text", QString(60, QLatin1Char('c')));
        content->setProperty("text", QString(350, QLatin1Char('x')));
        QCOMPARE(title->property("text").toString().size(), 50);
        QCOMPARE(contact->property("text").toString().size(), 50);
        QCOMPARE(content->property("text").toString().size(), 300);
        // The form state must hold the shortened text too, since that is what send() works from.
        QCOMPARE(form->content().size(), 300);
        QCOMPARE(form->title().size(), 50);
        // The inputs and the form belong to this object tree, so their pointers are dead from here
        // on.
        root.reset();
    }
};

// Qt Quick needs a GUI application object, which this macro creates.
QTEST_MAIN(TestFeedback)
#include "tst_feedback.moc"
