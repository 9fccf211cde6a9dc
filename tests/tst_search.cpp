// Server search: the request, the decoding of the reply, the result card's texts and the
// local download it starts, against a fake service and a real media server on loopback.
#include "api/commonapi.h"
#include "api/serviceclient.h"
#include "app/appconfig.h"
#include "app/notifier.h"
#include "app/settingsstore.h"
#include "app/secretstore.h"
#include "controller/commoncontroller.h"
#include "enginetestutil.h"
#include "fakeservice.h"
#include "mediaserver.h"
#include "toasts.h"
#include "screens/accountdialogs.h"
#include "screens/homescreenstate.h"
#include "screens/searchresultscreenstate.h"
#include "velk.pb.h"
#include "testcontext.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The id and the source link are derived from the title, so "one" gives "vid-one". Size, duration,
// dimensions and thumbnail stay unset, which cardTexts uses as the case where they are unknown.
proto::VelkSearch result(const QString &title, const QString &downloadUrl)
{
    proto::VelkSearch item;
    item.set_platform("other");
    item.set_id("vid-" + title.toStdString());
    item.set_title(title.toStdString());
    item.set_downloadurl(downloadUrl.toStdString());
    item.set_sourceurl("https://example.org/watch/" + title.toStdString());
    return item;
}

// The reply has two layers: the list is serialized first, and its bytes become the `data` field of
// the ResultMsg that carries the code.
QByteArray encoded(int code, const QList<proto::VelkSearch> &items)
{
    proto::VelkSearchList list;
    for (const auto &i : items)
        *list.add_data() = i;
    proto::ResultMsg msg;
    msg.set_code(code);
    msg.set_data(list.SerializeAsString());
    return QByteArray::fromStdString(msg.SerializeAsString());
}
// A failure carries no data. A site status or waiting time of 0 stands for "not said", and the
// toast then has to do without the number.
QByteArray encodedFailure(int code, const char *msg, int siteStatus = 0, int waitedSeconds = 0)
{
    proto::ResultMsg out;
    out.set_code(code);
    out.set_msg(msg);
    out.set_sitestatus(siteStatus);
    out.set_waitedseconds(waitedSeconds);
    return QByteArray::fromStdString(out.SerializeAsString());
}
} // namespace

// The tests share one signed-in controller, one fake service and one media server. Finished tasks
// therefore pile up, and the tests on this controller compare with a count taken at their start;
// whoever changes the token puts it back.
class TestSearch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failed check in initTestCase makes Qt Test skip all the other slots, so they can rely
        // on both servers running.
        QVERIFY(m_dir.isValid());
        QVERIFY(m_service.start());
        QVERIFY(m_media.start());
        // Made before the controller, which is given the store by dereferencing this pointer.
        m_store = std::make_unique<SettingsStore>(m_dir.filePath(QStringLiteral("s.ini")));
        AppConfig config = AppConfig::defaults();
        config.documentsDir = m_dir.path();
        config.serviceBaseUrl = m_service.baseUrl();
        m_controller = TestContext(config, *m_store, m_vault);
        m_controller->account().setToken(QStringLiteral("signed-in"));
        // With a folder chosen, a download starts without asking for one;
        // cardGoneWhileTheFolderIsPicked covers the other case.
        m_controller->changeDownFolder(m_dir.filePath(QStringLiteral("dl")));
    }

    // Each failure says what happened and what to do: the service refusing the link, its
    // host not found, its server refusing or silent (for how long), the site's HTTP status,
    // the link not supported, the service busy or broken.
    void replies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("shown");     // the first result's title, or empty
        QTest::addColumn<QString>("failure");   // else the toast
        QTest::newRow("first of two") << 200
                                      << encoded(0, {result(QStringLiteral("one"), QStringLiteral("u1")),
                                                     result(QStringLiteral("two"), QStringLiteral("u2"))})
                                      << "one" << "";
        // The list is filled on purpose: a code other than 0 is a failure even when a result comes
        // with it. This reply has no message, so the toast gives no reason.
        QTest::newRow("refused by code") << 200 << encoded(3, {result(QStringLiteral("x"), QStringLiteral("u"))}) << ""
                                         << "解析失败";
        // Code 0 alone is not success; without an entry there is nothing to show.
        QTest::newRow("empty list") << 200 << encoded(0, {}) << "" << "解析失败：没有找到可下载的视频";
        // The length is given explicitly: three 0xff bytes, eight characters and the closing zero
        // byte make 12.
        QTest::newRow("not protobuf") << 200 << QByteArray("\xff\xff\xff garbage", 12) << ""
                                      << "解析失败：解析服务的回答无法读取";
        // The HTTP status decides here, before any body is read as a message; the body is empty.
        QTest::newRow("http error") << 500 << QByteArray() << "" << "解析失败：解析服务出错（服务器异常）";
        // The toast is the program's own text for the code, not the message that came with it. The
        // next row has the same code and differs only in its message, so for this code the message
        // has a say too.
        QTest::newRow("unsupported link") << 200 << encodedFailure(4221, "无法解析该链接") << ""
                                          << "解析失败：不支持该链接，或链接里没有可下载的视频，请换用视频所在页面的链接";
        // An older service said "time-out" with the code of an unsupported link.
        QTest::newRow("older service's time-out") << 200 << encodedFailure(4221, "解析超时") << ""
                                                  << "解析失败：链接所在的网站无法访问或没有应答，请稍后重试";
        // The 15 seconds go into the text. In the next row the code is the same but the time is 0,
        // and the wording names no duration.
        QTest::newRow("site silent for 15 s") << 200 << encodedFailure(4222, "链接所在的服务器没有应答", 0, 15) << ""
                                              << "解析失败：链接所在的网站15秒内没有应答，请稍后重试";
        QTest::newRow("site silent, time not said") << 200 << encodedFailure(4222, "无法连接到链接所在的网站") << ""
                                                    << "解析失败：链接所在的网站无法访问或没有应答，请稍后重试";
        QTest::newRow("host not found") << 200 << encodedFailure(4223, "找不到链接的主机名") << ""
                                        << "解析失败：找不到链接里的网站（主机名无法解析），请检查链接是否完整、拼写是否正确";
        QTest::newRow("connection refused") << 200 << encodedFailure(4224, "链接所在的服务器拒绝连接") << ""
                                            << "解析失败：链接所在的服务器拒绝连接，请检查链接里的地址和端口，或稍后重试";
        // The status comes from its own field, not from the message, and gets a short explanation
        // in brackets. 503 below gets a different one.
        QTest::newRow("site says 404") << 200 << encodedFailure(4225, "链接所在的网站返回HTTP 404", 404) << ""
                                       << "解析失败：链接所在的网站返回HTTP 404（页面不存在），请在浏览器里确认链接能打开";
        QTest::newRow("site says 503") << 200 << encodedFailure(4225, "链接所在的网站返回HTTP 503", 503) << ""
                                       << "解析失败：链接所在的网站返回HTTP 503（网站服务器出错），请在浏览器里确认链接能打开";
        // 70000 is no HTTP status, so the number is kept out of the toast and a general wording is
        // used.
        QTest::newRow("site status out of range") << 200 << encodedFailure(4225, "x", 70000) << ""
                                                  << "解析失败：链接所在的网站返回了错误状态，请在浏览器里确认链接能打开";
        QTest::newRow("local address") << 200 << encodedFailure(4220, "不允许访问该地址") << ""
                                       << "解析失败：该链接指向本机或内网等不允许访问的地址，请换用公网上的链接";
        QTest::newRow("busy") << 200 << encodedFailure(5030, "服务繁忙，请稍后重试") << ""
                              << "解析失败：解析服务繁忙，请稍后重试";
    }
    // Runs once for each row above and also checks the request that was sent, which must be the
    // same whatever the answer is.
    void replies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, shown);
        QFETCH(QString, failure);
        // The previous row's request must be gone, since exactly one is expected below.
        m_service.reset();
        m_service.answer("/api/search", {status, body, "application/x-protobuf"});
        HomeScreenState home(m_controller->config(), &m_controller->probe(), &m_controller->api(), nullptr, m_controller->notifier());
        // Both spies have to exist before the search starts, as they record only signals sent
        // after their creation.
        QSignalSpy ready(&home, &HomeScreenState::searchResultReady);
        QSignalSpy toasts(&m_controller->notifier(), &Notifier::toast);
        QCoro::waitFor(home.localServerSearch(QStringLiteral("https://example.org/watch/1")));
        // The loading overlay has to be closed after success and failure alike.
        QVERIFY(!m_controller->notifier().loading());
        // An empty title marks a failure row: no result may be announced, and the last toast has
        // to match in full.
        if (shown.isEmpty()) {
            QCOMPARE(ready.count(), 0);
            QCOMPARE(toasts.last().at(0).toString(), failure);
        } else {
            QCOMPARE(ready.count(), 1);
            QCOMPARE(ready.at(0).at(0).value<SearchResult>().title, shown);
        }
        const auto sent = m_service.received("/api/search");
        QCOMPARE(sent.size(), 1);
        const QJsonObject request = QJsonDocument::fromJson(sent.at(0).body).object();
        QCOMPARE(request.value(QStringLiteral("content")).toString(), QStringLiteral("https://example.org/watch/1"));
        // The default of true makes a missing or non-boolean value fail; only an explicit false
        // passes.
        QCOMPARE(request.value(QStringLiteral("network")).toBool(true), false);
        // The key has to be sent with the value null; leaving it out is not the same.
        QVERIFY(request.contains(QStringLiteral("platform")) && request.value(QStringLiteral("platform")).isNull());
    }

    // A service that cannot be reached is named as such, with the network text.
    void unreachableServiceSaysSo()
    {
        AppConfig config = AppConfig::defaults();
        config.documentsDir = m_dir.path();
        // Nothing is expected to listen on port 1 of the loopback, so the connection is refused
        // quickly and no long time-out has to pass.
        config.serviceBaseUrl = QStringLiteral("http://127.0.0.1:1");
        // A context of its own, because the service address is part of the config; the shared
        // controller keeps the working one.
        TestContext c(config, *m_store, m_vault);
        HomeScreenState home(c->config(), &c->probe(), &c->api(), nullptr, c->notifier());
        QSignalSpy toasts(&c->notifier(), &Notifier::toast);
        QCoro::waitFor(home.localServerSearch(QStringLiteral("https://example.org/watch/1")));
        QVERIFY(!c->notifier().loading());
        QCOMPARE(toasts.last().at(0).toString(), QStringLiteral("解析失败：无法连接解析服务，网络异常，请稍后重试！"));
    }

    // A search that hangs can be called off from the overlay (Escape, ×, 取消 ask the
    // notifier): the overlay goes at once and no card or failure follows.
    void hangingSearchCanBeCancelled()
    {
        m_service.reset();
        // The reply is held back far longer than the 5 seconds allowed below, so a search that
        // waited for it would fail the test.
        m_service.answer("/api/search", {200, encoded(0, {result(QStringLiteral("late"), QStringLiteral("u"))}),
                                         "application/x-protobuf", 20000});
        HomeScreenState home(m_controller->config(), &m_controller->probe(), &m_controller->api(), nullptr, m_controller->notifier());
        QSignalSpy ready(&home, &HomeScreenState::searchResultReady);
        QSignalSpy toasts(&m_controller->notifier(), &Notifier::toast);
        QElapsedTimer clock;
        clock.start();
        // The coroutine runs at once up to its first suspension. The task is kept rather than
        // awaited here, so that the test can cancel it halfway.
        auto search = home.localServerSearch(QStringLiteral("https://example.org/watch/1"));
        QTRY_VERIFY(m_controller->notifier().loading());
        QVERIFY(m_controller->notifier().cancellable());
        // Waits until the request has reached the service; otherwise the cancellation could hit a
        // search that had not sent anything yet.
        QTRY_COMPARE(m_service.received("/api/search").size(), 1);
        m_controller->notifier().cancelLoading();
        // Must return without the reply: cancelling ends the coroutine itself and does not just
        // hide the overlay.
        QCoro::waitFor(search);
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY(!m_controller->notifier().loading());
        QCOMPARE(ready.count(), 0);
        QCOMPARE(toasts.last().at(0).toString(), QStringLiteral("已取消解析"));
        // Removes the slow answer so that it does not wait for a later test.
        m_service.reset();
    }

    // The same card is given three results in turn, so each setResult() also has to replace the
    // texts of the one before.
    void cardTexts()
    {
        proto::VelkSearch item = result(QStringLiteral("t"), QStringLiteral("u"));
        SearchResultScreenState card(m_controller->queue(), &m_controller->api(), &m_controller.context()->dialogs(),
                                     nullptr);
        card.setResult(SearchResult::fromMessage(item));
        QCOMPARE(card.sizeText(), QString());
        QCOMPARE(card.durationText(), QString());
        QCOMPARE(card.resolutionText(), QString());   // unknown: the card leaves the line out
        item.set_size(5LL * 1024 * 1024 * 1024);   // above 2^31
        // The fraction is cut off, not rounded: 65.9 s becomes 65 s, shown as 01:05 and not 01:06.
        item.set_duration(65.9);
        item.set_width(1920);
        item.set_height(1080);
        item.set_thumburl("/thumbs/t.jpg");
        card.setResult(SearchResult::fromMessage(item));
        // The units are powers of 1024: 5 x 1024 x 1024 x 1024 bytes are exactly 5.00 GB. In
        // powers of 1000 it would be 5.37.
        QCOMPARE(card.sizeText(), QStringLiteral("5.00 GB"));
        QCOMPARE(card.durationText(), QStringLiteral("01:05"));
        QCOMPARE(card.resolutionText(), QStringLiteral("1920X1080"));
        // A thumbnail path without a host is completed with the service's base address.
        QCOMPARE(card.thumbSource(), m_service.baseUrl() + QStringLiteral("/thumbs/t.jpg"));
        // The thumbnail link is still set, so this shows that the embedded picture wins over it.
        // Its four bytes encode to "iVBORw==".
        item.set_thumbbase64(std::string("\x89PNG", 4));
        card.setResult(SearchResult::fromMessage(item));
        QCOMPARE(card.thumbSource(), QStringLiteral("data:image/png;base64,iVBORw=="));
    }

    // Signed out, "本地下载" opens the sign-in dialog saying why and claims nothing yet; the
    // request is queued once the user has signed in, and dropped when the dialog closes
    // without a sign-in.
    void localDownSignedOut_data()
    {
        QTest::addColumn<bool>("signsIn");
        QTest::newRow("signs in") << true;
        QTest::newRow("closes the dialog") << false;
    }
    void localDownSignedOut()
    {
        QFETCH(bool, signsIn);
        // Kept so that the shared controller can be signed in again at the end.
        const QString token = m_controller->token();
        m_controller->account().setToken(QString());
        AccountDialogs &dialogs = m_controller.context()->dialogs();
        SearchResultScreenState card(m_controller->queue(), &m_controller->api(), &dialogs, nullptr);
        card.setResult(SearchResult::fromMessage(result(QStringLiteral("t"), m_media.url(QStringLiteral("/bytes/10")))));
        QSignalSpy toasts(&m_controller->notifier(), &Notifier::toast);
        QSignalSpy login(&dialogs, &AccountDialogs::loginDialogRequested);
        const int downing = m_controller->downingList()->count();
        // A task moves from the first list to the second when it finishes. Counting both finds it
        // wherever it is at that moment.
        const int queued = downing + m_controller->downedList()->count();
        card.localDown();
        QTRY_COMPARE(login.count(), 1);
        QCOMPARE(dialogs.loginReason(), QStringLiteral("下载需要先登录，登录后会自动加入下载队列"));
        // That nothing gets queued can't be polled for, so the test leaves some time in which a
        // task made too early would show up.
        QTest::qWait(50);
        QCOMPARE(m_controller->downingList()->count() + m_controller->downedList()->count(), queued);
        // The sign-in comes before the close, since closing the dialog without one is what drops
        // the request.
        if (signsIn)
            m_controller->account().setToken(token);
        dialogs.dialogClosed(AccountDialogs::Login);
        // The reason belongs to this one request and must not show when the dialog is next opened
        // for something else.
        QVERIFY(dialogs.loginReason().isEmpty());
        const int expected = signsIn ? 1 : 0;
        QTRY_COMPARE(m_controller->downingList()->count() + m_controller->downedList()->count(), queued + expected);
        QTRY_COMPARE(toastsOf(toasts).count(Toast(Notifier::Success, QStringLiteral("已加入下载队列"))), expected);
        // When nothing is expected, the two checks above pass at once. The pause and the second
        // count catch a task that arrives late, or twice.
        QTest::qWait(100);
        QCOMPARE(m_controller->downingList()->count() + m_controller->downedList()->count(), queued + expected);
        QCOMPARE(login.count(), 1);
        m_controller->account().setToken(token);
        QTRY_COMPARE(m_controller->downingList()->count(), downing);   // finished before the next test counts
    }

    // The card may go while the folder picker is open: the task is still made, and the
    // user is still told that it is queued.
    void cardGoneWhileTheFolderIsPicked()
    {
        AppConfig config = AppConfig::defaults();
        config.documentsDir = m_dir.filePath(QStringLiteral("picker"));
        config.serviceBaseUrl = m_service.baseUrl();
        // A settings store without a download folder is what makes localDown() ask for one.
        SettingsStore store(m_dir.filePath(QStringLiteral("picker.ini")));   // no folder chosen yet
        TestContext c(config, store, m_vault);
        c->account().setToken(QStringLiteral("signed-in"));
        QSignalSpy picker(c.get(), &CommonController::folderPickerRequested);
        QSignalSpy toasts(&c->notifier(), &Notifier::toast);
        // Allocated by hand so that the test can delete the card in the middle of its own request.
        auto *card = new SearchResultScreenState(c->queue(), &c->api(), &c.context()->dialogs(), nullptr);
        card->setResult(SearchResult::fromMessage(result(QStringLiteral("gone"), m_media.url(QStringLiteral("/bytes/10")))));
        card->localDown();
        // The request has to be waiting for the folder before the card is deleted, or the test
        // would miss the case it is for.
        QTRY_COMPARE(picker.count(), 1);
        delete card;
        // Carries on with the request although the card is gone, so nothing after this point may
        // touch the card.
        c->folderPicked(m_dir.filePath(QStringLiteral("picked")));
        QTRY_COMPARE(c->downingList()->count() + c->downedList()->count(), 1);
        QCOMPARE(toastsOf(toasts).count(Toast(Notifier::Success, QStringLiteral("已加入下载队列"))), 1);
        // The task also runs to its end without the card, and the context is not taken down in the
        // middle of a download.
        QTRY_COMPARE(c->downedList()->count(), 1);
    }

    void localDownloads_data()
    {
        // The source holds server paths, with "|||" between the video and the audio address when
        // there are two. The expected kinds are listed alphabetically because the test sorts what
        // it finds.
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("streams");   // what ffprobe must find; empty: a plain file
        QTest::addColumn<QString>("platform");
        QTest::newRow("direct file") << "/bytes/300000" << QStringList() << "other";
        QTest::newRow("two streams") << "/open/video.mp4|||/open/audio.m4a" << QStringList{"audio", "video"} << "other";
        QTest::newRow("hls playlist") << "/hls/video.mp4/index.m3u8" << QStringList{"audio", "video"} << "other";
        // The service says the link is one file (merge false): its platform decides nothing.
        QTest::newRow("one file of a two-stream site") << "/bytes/300000" << QStringList() << "youtube";
    }
    void localDownloads()
    {
        QFETCH(QString, source);
        QFETCH(QStringList, streams);
        QFETCH(QString, platform);
        QString downloadUrl;
        // Each part becomes a full address before they are joined again, so two paths give "<video
        // address>|||<audio address>".
        for (const QString &part : source.split(QStringLiteral("|||")))
            downloadUrl += (downloadUrl.isEmpty() ? QString() : QStringLiteral("|||")) + m_media.url(part);
        // The colon and the question mark are there to be cleaned out of the file name, while the
        // title itself must keep them.
        const QString title = QStringLiteral("片段: %1?").arg(QString::fromLatin1(QTest::currentDataTag()));
        proto::VelkSearch item = result(title, downloadUrl);
        item.set_merge(source.contains(QStringLiteral("|||")));   // the service states it, as its resolver does
        item.set_platform(platform.toStdString());
        // A header the service asks for has to reach the media server with the download; the
        // plain-file rows check it below.
        item.set_httpheaders(R"({"X-Velk-Test":"yes"})");
        item.set_thumbbase64(MediaServer::thumbBytes().toStdString());
        SearchResultScreenState card(m_controller->queue(), &m_controller->api(), &m_controller.context()->dialogs(),
                                     nullptr);
        card.setResult(SearchResult::fromMessage(item));
        const int before = m_controller->downedList()->count();
        QSignalSpy toasts(&m_controller->notifier(), &Notifier::toast);
        card.localDown();
        // The sum is used because a small file may have finished already and left the first list.
        QTRY_COMPARE(m_controller->downingList()->count() + m_controller->downedList()->count(), before + 1);
        // The user is told once that the task is queued.
        QCOMPARE(toastsOf(toasts).count(Toast(Notifier::Success, QStringLiteral("已加入下载队列"))), 1);
        // Fetching and joining streams can take longer than the 5 seconds QTRY_COMPARE allows by
        // default.
        QTRY_COMPARE_WITH_TIMEOUT(m_controller->downedList()->count(), before + 1, 30000);
        // The newest finished task is expected at the front of the list.
        DownerItem *task = m_controller->downedList()->at(0);
        QCOMPARE(task->title(), title);
        QCOMPARE(task->platform(), platform);
        // The message carries the raw picture bytes, the task their base64 text.
        QCOMPARE(task->thumbBase64(), std::optional<QString>(QString::fromLatin1(MediaServer::thumbBytes().toBase64())));
        // The file name is the title + ".mp4", cleaned when the task started.
        const QString path = QDir(task->savePath()).filePath(task->fileName());
        QVERIFY2(QFileInfo(path).isFile(), qPrintable(path));
        QVERIFY(task->fileName().endsWith(QLatin1String(".mp4")));
        QVERIFY(!task->fileName().contains(QLatin1Char(':')) && !task->fileName().contains(QLatin1Char('?')));
        if (streams.isEmpty()) {
            // The path names the size the server sends, so a cut-off download would show here.
            QCOMPARE(QFileInfo(path).size(), qint64(300000));
            QCOMPARE(m_media.lastHeaders(QStringLiteral("/bytes/300000")).value(QStringLiteral("x-velk-test")),
                     QStringLiteral("yes"));
        } else {
            double seconds = 0;
            QStringList kinds;
            QVERIFY(TestMedia::probe(path, &seconds, &kinds));
            // Sorted to match the expected order; repeated kinds are dropped, as only their
            // presence matters.
            kinds.sort();
            kinds.removeDuplicates();
            QCOMPARE(kinds, streams);
            // The length shows that more than the beginning of the media arrived, which the stream
            // kinds alone would not tell.
            QVERIFY(seconds > 3.0);
        }
    }

private:
    // Members are destroyed from the last to the first, so the controller goes before the store,
    // the vault and the servers it was set up with. Keep it declared last.
    QTemporaryDir m_dir;
    FakeService m_service;
    MediaServer m_media;
    std::unique_ptr<SettingsStore> m_store;
    SecretStore m_vault{QStringLiteral("velk_downloader_test")};
    // Empty until initTestCase fills it, because its config needs the address of the running
    // service.
    TestContext m_controller;
};

// Unlike the queue store test, this one runs with a GUI application object.
QTEST_MAIN(TestSearch)
#include "tst_search.moc"
