// The Bilibili branch of the parse page, headless, against the fake site and passport on
// loopback and the real secret store: the cookie rule, the four requests, failures that
// go back, the QR sign-in with its poll, and signing out.
#include "app/appconfig.h"
#include "app/navigator.h"
#include "app/notifier.h"
#include "app/secretstore.h"
#include "app/settingsstore.h"
#include "controller/commoncontroller.h"
#include "fakebilibili.h"
#include "mediaserver.h"
#include "screens/puburlparsescreenstate.h"
#include "testcontext.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Without a cookie this page gives a list of 2 lines, with the cookie 4, which is how the tests
// below tell a signed-in parse from a signed-out one.
const QString kVideo = QStringLiteral("/video/BV1demo/");
const QString kPoll = QStringLiteral("/x/passport-login/web/qrcode/poll");
} // namespace

// One fake site, settings store and secret store are shared by the tests of this class, so init
// puts the cookie and the poll script back before a test runs. Members are destroyed in reverse
// order, so the controller context goes before the secret store and the settings it was built on.
class TestBilibiliScreen : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    MediaServer m_media;
    std::unique_ptr<FakeBilibili> m_site;
    std::unique_ptr<SettingsStore> m_store;
    // signInThroughTheQrCode opens a second store under this same name to play a restart; with
    // different names it would not find the cookie there.
    SecretStore m_vault{QStringLiteral("velk_downloader_tst_bilibili_screen")};
    // Empty until initTestCase assigns it, because its config needs the fake site's address, which
    // is known once the site has started.
    TestContext m_controller;
    Navigator m_navigator{nullptr};

    // Builds a page on the shared controller but starts nothing: the caller calls start() for a
    // parse or loginToBili() for the sign-in alone. failBackMs is the pause between the failure
    // message and going back, so a test can shorten it.
    std::unique_ptr<PubUrlParseScreenState> page(const QString &path, int failBackMs = 3000)
    {
        auto state = std::make_unique<PubUrlParseScreenState>(m_controller->config(), &m_controller.context()->settings(), &m_controller.context()->secrets(), &m_controller->queue(), nullptr, &m_navigator, &m_controller.context()->dialogs(), m_controller->notifier());
        state->setUrlModel({QStringLiteral("bilibili"), UrlType::bilibili, m_site->url(path)});
        state->setBilibiliTiming({.retryDelayMs = 500, .failBackDelayMs = failBackMs, .pollIntervalMs = 200});
        return state;
    }

    // Asks the secret store itself and not the page, so it shows what was really kept. waitFor
    // runs an event loop until the read is done; an empty string means no cookie.
    QString storedCookie() { return QCoro::waitFor(m_vault.read(SecretStore::BilibiliCookie)); }

    // Builds the download list from the present parse result. -1 marks a list that is not ok, so
    // that a retried comparison can run before the parse has ended without mistaking "no list" for
    // a list of 0 lines.
    int linesOf(PubUrlParseScreenState &state)
    {
        const QVariantMap list = state.buildBilibiliDownList(state.parseResult().value(QStringLiteral("info")).toMap());
        return list.value(QStringLiteral("ok")).toBool() ? int(list.value(QStringLiteral("lines")).toList().size()) : -1;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The order matters: the fake site is made with the media server's address, and the config
        // below takes the fake site's.
        QVERIFY(m_media.start());
        m_site = std::make_unique<FakeBilibili>(m_media.baseUrl());
        QVERIFY(m_site->start());
        // The fake site stands at the origin, so the sign-in cookie's domain is its address.
        m_site->setOrigin(m_site->baseUrl());
        m_store = std::make_unique<SettingsStore>(m_dir.filePath(QStringLiteral("settings.ini")));
        AppConfig config = AppConfig::defaults();
        config.documentsDir = m_dir.filePath(QStringLiteral("Documents"));
        // Passport, origin and API share one host here, so one fake site sees the page, the API
        // and the sign-in requests and counts them by path.
        config.bilibiliPassportHost = m_site->baseUrl();
        config.bilibiliOrigin = m_site->baseUrl();
        config.bilibiliApiHost = m_site->baseUrl();
        m_controller = TestContext(config, *m_store, m_vault);
    }

    void init()
    {
        // The removal is awaited so the test that follows cannot read the cookie of the one
        // before.
        QCoro::waitFor(m_vault.remove(SecretStore::BilibiliCookie));
        m_store->remove(SecretStore::BilibiliCookie);
        m_site->scriptPoll({86101});
        m_site->setPollDelayMs(0);
        m_site->setPollBroken(false);
    }

    void signedOutParse_data()
    {
        QTest::addColumn<bool>("storeEmpty");
        QTest::newRow("nothing stored") << false;
        QTest::newRow("empty cookie in the settings") << true;   // counts as none
    }
    void signedOutParse()
    {
        QFETCH(bool, storeEmpty);
        if (storeEmpty)
            m_store->setValue(SecretStore::BilibiliCookie, QString());
        auto state = page(kVideo);
        // The counters run on over the whole class, so a test takes the value before and compares
        // the difference.
        const int before = m_site->hits(kVideo.toStdString());
        state->start();
        QTRY_COMPARE(state->parseResult().value(QStringLiteral("type")).toString(), QStringLiteral("bilibili"));
        QCOMPARE(m_site->hits(kVideo.toStdString()), before + 1);
        // The fake site lists request headers under lower-case names, while the page's own header
        // map two lines below uses "Cookie"; a check with the wrong case would pass whatever was
        // sent.
        QVERIFY(!m_site->requests(kVideo).constLast().contains(QStringLiteral("cookie")));
        QVERIFY(!state->hasCookie());
        QVERIFY(!state->headers().contains(QStringLiteral("Cookie")));
        QCOMPARE(linesOf(*state), 2);
        // In the second row the empty entry was written above, so this shows that the page removes
        // it instead of just ignoring it.
        QVERIFY(!m_store->contains(SecretStore::BilibiliCookie));
        const QVariantMap info = state->parseResult().value(QStringLiteral("info")).toMap();
        QCOMPARE(info.value(QStringLiteral("title")).toString(), FakeBilibili::title());
    }

    void fourthRequestFindsThePlayInformation()
    {
        auto state = page(QStringLiteral("/video/BVflaky/"));
        QElapsedTimer clock;
        clock.start();
        state->start();
        QTRY_COMPARE_WITH_TIMEOUT(state->parseResult().value(QStringLiteral("type")).toString(), QStringLiteral("bilibili"), 10000);
        // A plain count and no difference: it holds as long as no other test asks for this path.
        QCOMPARE(m_site->hits("/video/BVflaky/"), 4);
        QVERIFY(clock.elapsed() >= 3 * 500);   // three waits between four requests
    }

    // No play information on four requests: the web player API before giving up; a
    // bangumi link asks no page at all.
    void apiBeforeGivingUp_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("pageRequests");
        QTest::addColumn<QString>("title");
        QTest::newRow("page without play information") << "/video/BVnoblock/" << 4 << FakeBilibili::noBlockTitle();
        // An episode link yields that episode, here number 3, with number and name put after the
        // season title; the season link in the next row falls to episode 1.
        QTest::newRow("bangumi episode") << "/bangumi/play/ep7003" << 0 << FakeBilibili::seasonTitle() + QStringLiteral(" 3 再见");
        QTest::newRow("bangumi season") << "/bangumi/play/ss700" << 0 << FakeBilibili::seasonTitle() + QStringLiteral(" 1 出发");
    }
    void apiBeforeGivingUp()
    {
        QFETCH(QString, path);
        QFETCH(int, pageRequests);
        QFETCH(QString, title);
        const int before = m_site->hits(path.toStdString());
        auto state = page(path);
        QSignalSpy back(&m_navigator, &Navigator::backRequested);
        state->start();
        QTRY_COMPARE_WITH_TIMEOUT(state->parseResult().value(QStringLiteral("type")).toString(), QStringLiteral("bilibili"), 10000);
        QCOMPARE(m_site->hits(path.toStdString()) - before, pageRequests);
        const QVariantMap info = state->parseResult().value(QStringLiteral("info")).toMap();
        QCOMPARE(info.value(QStringLiteral("title")).toString(), title);
        QCOMPARE(linesOf(*state), 2);
        QCOMPARE(back.count(), 0);
    }

    void failureGoesBack_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("requests");
        QTest::newRow("never any play information") << "/video/BVnone/" << 4;
        // Missing play information is asked for four times, but broken JSON, a missing title or an
        // error status end the parse after one request, as this row and the next two expect.
        QTest::newRow("play information no JSON") << "/video/BVbadjson/" << 1;
        QTest::newRow("no title") << "/video/BVnotitle/" << 1;
        QTest::newRow("error status") << "/video/BVgone/" << 1;
    }
    void failureGoesBack()
    {
        QFETCH(QString, path);
        QFETCH(int, requests);
        auto state = page(path, 600);
        QSignalSpy toasts(&m_controller->notifier(), &Notifier::toast);
        QSignalSpy back(&m_navigator, &Navigator::backRequested);
        const int before = m_site->hits(path.toStdString());
        state->start();
        QTRY_VERIFY_WITH_TIMEOUT(toasts.count() == 1, 10000);
        QCOMPARE(toasts.at(0).at(0).toString(), QStringLiteral("解析失败：没有读到这个视频的播放信息，请稍后重试或检查链接"));
        // The page shows the reason in place of the spinner while it waits to go back.
        QCOMPARE(state->contentKind(), QStringLiteral("failed"));
        QCOMPARE(back.count(), 0);   // not before the pause
        QTRY_COMPARE_WITH_TIMEOUT(back.count(), 1, 3000);
        QCOMPARE(m_site->hits(path.toStdString()) - before, requests);
        QVERIFY(!state->hasParseResult());
    }

    // A page left while its retries wait goes nowhere.
    void leftPageDoesNotGoBack()
    {
        QSignalSpy back(&m_navigator, &Navigator::backRequested);
        auto state = page(QStringLiteral("/video/BVnone/"), 100);
        state->start();
        QTRY_VERIFY(m_site->hits("/video/BVnone/") > 0);
        state.reset();
        // Three retry waits of 500 ms and the 100 ms pause come to 1.6 s, so a page still at work
        // would have gone back within these 2.5 s.
        QTest::qWait(2500);
        QCOMPARE(back.count(), 0);
    }

    void signInThroughTheQrCode()
    {
        auto state = page(kVideo);
        state->start();
        QTRY_COMPARE(linesOf(*state), 2);
        // Answers slower than the poll period: still one question at a time.
        m_site->setPollDelayMs(450);
        QSignalSpy opened(state.get(), &PubUrlParseScreenState::biliLoginDialogRequested);
        const int generatedBefore = m_site->generated();
        const int pollsBefore = m_site->hits(kPoll.toStdString());
        // Three answers in turn: the first two keep the poll going and 0 confirms, hence exactly
        // three polls at the end.
        m_site->scriptPoll({86101, 86090, 0});
        state->loginToBili();
        QCOMPARE(opened.count(), 1);
        // True before the event loop has run, so loginToBili sets it at once and the dialog opens
        // with the spinner rather than an empty code.
        QVERIFY(state->qrLoading());
        QTRY_VERIFY(!state->qrLoading());
        QCOMPARE(m_site->generated(), generatedBefore + 1);
        QCOMPARE(state->qrUrl(), m_site->lastQrUrl());
        QVERIFY(state->biliPolling());
        // "我已登录": the spinner again, the poll goes on.
        state->getWebCookie();
        QVERIFY(state->qrLoading());
        QCOMPARE(state->qrUrl(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(state->hasCookie(), 10000);
        QCOMPARE(m_site->hits(kPoll.toStdString()) - pollsBefore, 3);
        // An answer takes 450 ms and the period is 200 ms: a timer that asked regardless of the
        // answer would have up to three polls open at once.
        QCOMPARE(m_site->maxPollsInFlight(), 1);
        QVERIFY(!state->biliPolling());
        QCOMPARE(state->headers().value(QStringLiteral("Cookie")).toString(), FakeBilibili::cookie());
        QCOMPARE(state->qrMessage(), QString());
        // The page asked again with the cookie: the larger list.
        QTRY_COMPARE(linesOf(*state), 4);
        QCOMPARE(m_site->requests(kVideo).constLast().value(QStringLiteral("cookie")), FakeBilibili::cookie());
        // The page may have its cookie before the secret store has finished writing, so the stored
        // value is retried.
        QTRY_COMPARE(storedCookie(), FakeBilibili::cookie());
        QVERIFY(!m_store->contains(SecretStore::BilibiliCookie));   // never in clear
        {
            // A restart: a new secret store and controller read it back from the keyring.
            SecretStore vault(QStringLiteral("velk_downloader_tst_bilibili_screen"));
            QTRY_COMPARE_WITH_TIMEOUT(QCoro::waitFor(vault.read(SecretStore::BilibiliCookie)), FakeBilibili::cookie(), 5000);
            TestContext restartedContext(m_controller->config(), *m_store, vault);
            CommonController &restarted = *restartedContext;
            PubUrlParseScreenState fresh(restarted.config(), &restartedContext.context()->settings(), &restartedContext.context()->secrets(), &restarted.queue(), nullptr, &m_navigator, &restartedContext.context()->dialogs(), restarted.notifier());
            fresh.setUrlModel({QStringLiteral("bilibili"), UrlType::bilibili, m_site->url(kVideo)});
            fresh.start();
            QTRY_COMPARE(linesOf(fresh), 4);
            QVERIFY(fresh.hasCookie());
            QCOMPARE(m_site->requests(kVideo).constLast().value(QStringLiteral("cookie")), FakeBilibili::cookie());
        }

        // A later page for the link starts signed in.
        auto next = page(QStringLiteral("/s/demo"));
        next->start();
        QTRY_COMPARE(linesOf(*next), 4);
        QVERIFY(next->hasCookie());
        QCOMPARE(m_site->requests(QStringLiteral("/s/demo")).constLast().value(QStringLiteral("cookie")), FakeBilibili::cookie());

        // "退出登录": forgotten; the list on screen stays until the next parse, which sends no cookie.
        next->logOutBili();
        // The page forgets the cookie at once, the secret store later: hence plain checks here and
        // a retried one for storedCookie(). The page made after that must wait for it, or it could
        // still read the old cookie.
        QVERIFY(!next->hasCookie());
        QVERIFY(!next->headers().contains(QStringLiteral("Cookie")));
        QCOMPARE(linesOf(*next), 4);
        QTRY_COMPARE(storedCookie(), QString());
        auto after = page(kVideo);
        after->start();
        QTRY_COMPARE(linesOf(*after), 2);
        QVERIFY(!m_site->requests(kVideo).constLast().contains(QStringLiteral("cookie")));
        QVERIFY(!after->hasCookie());
    }

    void expiredCodeOffersAFreshOne()
    {
        auto state = page(kVideo);
        m_site->scriptPoll({86101, 86038});
        state->loginToBili();
        QTRY_COMPARE_WITH_TIMEOUT(state->qrMessage(), QStringLiteral("二维码已失效"), 5000);
        QVERIFY(!state->biliPolling());
        const int polls = m_site->hits(kPoll.toStdString());
        // More than two poll periods of 200 ms, so a poll still running would raise the count.
        QTest::qWait(500);
        QCOMPARE(m_site->hits(kPoll.toStdString()), polls);
        const QString expired = state->qrUrl();
        m_site->scriptPoll({86101});
        state->getBiliQrcode();
        QTRY_VERIFY(!state->qrLoading() && state->qrUrl() != expired && !state->qrUrl().isEmpty());
        QCOMPARE(state->qrMessage(), QString());
        QVERIFY(state->biliPolling());
        state->closeBiliLogin();
    }

    // After "我已登录" the code turns into a spinner; every end of the sign-in brings the
    // message and a fresh code's button back, and no sign-in.
    void signInEndsAfterIHaveSignedIn_data()
    {
        QTest::addColumn<QList<int>>("codes");
        QTest::addColumn<bool>("passportBreaks");
        QTest::addColumn<QString>("message");
        // The two 86101 before the end leave time to call getWebCookie, so the end falls in the
        // spinner phase.
        QTest::newRow("code expires") << QList<int>{86101, 86101, 86038} << false << "二维码已失效";
        QTest::newRow("confirmed without cookies") << QList<int>{86101, 86101, FakeBilibili::kConfirmedWithoutCookies}
                                                   << false << "登录失败,请重试";
        QTest::newRow("passport stops answering") << QList<int>{86101} << true << "无法连接B站,请刷新二维码重试";
    }
    void signInEndsAfterIHaveSignedIn()
    {
        QFETCH(QList<int>, codes);
        QFETCH(bool, passportBreaks);
        QFETCH(QString, message);
        auto state = page(kVideo);
        state->setBilibiliTiming({.retryDelayMs = 500, .failBackDelayMs = 3000, .pollIntervalMs = 100});
        m_site->scriptPoll(codes);
        state->loginToBili();
        QTRY_VERIFY(!state->qrLoading() && !state->qrUrl().isEmpty());
        state->getWebCookie();
        QVERIFY(state->qrLoading());
        if (passportBreaks)
            m_site->setPollBroken(true);
        QTRY_COMPARE_WITH_TIMEOUT(state->qrMessage(), message, 5000);
        m_site->setPollBroken(false);
        QVERIFY(!state->qrLoading());
        QVERIFY(!state->biliPolling());
        QVERIFY(!state->hasCookie());
        QCOMPARE(storedCookie(), QString());

        // "刷新二维码": a fresh code, the message gone.
        m_site->scriptPoll({86101});
        state->getBiliQrcode();
        QTRY_VERIFY(!state->qrLoading() && !state->qrUrl().isEmpty());
        QCOMPARE(state->qrMessage(), QString());
        QVERIFY(state->biliPolling());
        state->closeBiliLogin();
    }

    void closingTheDialogStopsThePoll()
    {
        auto state = page(kVideo);
        state->loginToBili();
        QTRY_VERIFY(state->biliPolling());
        QTRY_VERIFY(m_site->hits(kPoll.toStdString()) > 0);
        state->closeBiliLogin();
        QVERIFY(!state->biliPolling());
        // Lets a poll already on its way reach the counter before the count is taken; the 600 ms
        // after it span three poll periods.
        QTest::qWait(100);
        const int polls = m_site->hits(kPoll.toStdString());
        QTest::qWait(600);
        QCOMPARE(m_site->hits(kPoll.toStdString()), polls);
        QVERIFY(!state->hasCookie());
    }

    // The confirmation arrives after the page has gone: kept, and nothing navigates.
    void answerAfterThePageWasLeft()
    {
        QSignalSpy back(&m_navigator, &Navigator::backRequested);
        auto state = page(kVideo);
        // The answer is held back for 600 ms, so the page can be destroyed while its poll waits
        // for the confirmation.
        m_site->setPollDelayMs(600);
        m_site->scriptPoll({0});
        const int polls = m_site->hits(kPoll.toStdString());
        state->loginToBili();
        QTRY_VERIFY(m_site->hits(kPoll.toStdString()) > polls);
        state.reset();
        // The cookie is stored though the page object is gone, so the code that saves it must not
        // touch the page.
        QTRY_COMPARE_WITH_TIMEOUT(storedCookie(), FakeBilibili::cookie(), 5000);
        QTest::qWait(300);
        QCOMPARE(back.count(), 0);
    }

    void passportDownShowsAMessage()
    {
        AppConfig config = m_controller->config();
        // Nothing listens on this port, so the request for a code fails. The config goes in when a
        // context is made, so the test needs a context of its own.
        config.bilibiliPassportHost = QStringLiteral("http://127.0.0.1:%1").arg(LoopbackServer::refusedPort());
        TestContext controllerContext(config, *m_store, m_vault);
        CommonController &controller = *controllerContext;
        PubUrlParseScreenState state(controller.config(), &controllerContext.context()->settings(), &controllerContext.context()->secrets(), &controller.queue(), nullptr, &m_navigator, &controllerContext.context()->dialogs(), controller.notifier());
        state.loginToBili();
        QTRY_VERIFY(!state.qrLoading());
        QCOMPARE(state.qrMessage(), QStringLiteral("二维码获取失败"));
        QVERIFY(!state.biliPolling());
    }
};

// The .moc include after this line is needed because a Q_OBJECT class is declared in a .cpp file;
// without it the class has no meta-object and linking fails.
QTEST_MAIN(TestBilibiliScreen)
#include "tst_bilibili_screen.moc"
