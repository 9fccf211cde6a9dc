// Link classification and the home screen's routing, account masking and wheel rule.
#include "app/appconfig.h"
#include "app/baselog.h"
#include "app/navigator.h"
#include "app/notifier.h"
#include "app/settingsstore.h"
#include "app/secretstore.h"
#include "controller/commoncontroller.h"
#include "fakeservice.h"
#include "intake/urlparsehelper.h"
#include "screens/homescreenstate.h"
#include "testcontext.h"
#include "velk.pb.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Checks how pasted text becomes a link with a platform and type, and what the home screen state
// does with it: some links leave as a navigator route, others become a search request, and text
// without a link gives a toast. Signal spies catch routes and toasts; searches are read back from
// the fake service. The controller, its notifier and the service live for the whole run, so the
// routing tests call answerSearches() to drop old requests and create their own navigator and
// screen state. Further tests cover the tile strip, account masking, wheel-driven tabs and the
// log.
class TestHome : public QObject
{
    Q_OBJECT

    // The service finds one video for any link, so a search ends with a card and no toast.
    void answerSearches()
    {
        // The answer has two protobuf layers: the list is serialized into the data field of a
        // ResultMsg, which is then serialized as the body.
        proto::VelkSearchList list;
        list.add_data()->set_title("found");
        proto::ResultMsg message;
        message.set_data(list.SerializeAsString());
        // Clearing first means searchedLinks() counts only the requests made after this call.
        m_service.reset();
        m_service.answer("/api/search", {200, QByteArray::fromStdString(message.SerializeAsString()),
                                         "application/x-protobuf"});
    }
    // The links the service was asked to resolve, in order.
    QStringList searchedLinks() const
    {
        QStringList links;
        // The request body is JSON and carries the link under "content".
        for (const FakeService::Received &r : m_service.received("/api/search"))
            links << QJsonDocument::fromJson(r.body).object().value(QStringLiteral("content")).toString();
        return links;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The service must be running before its base URL is put into the config, and the config
        // must be complete before the context is built from it.
        QVERIFY(m_service.start());
        m_store = std::make_unique<SettingsStore>(m_dir.filePath(QStringLiteral("s.ini")));
        AppConfig config = AppConfig::defaults();
        config.documentsDir = m_dir.path();
        config.serviceBaseUrl = m_service.baseUrl();
        m_controller = TestContext(config, *m_store, m_vault);
        // The exit hook does nothing, so the updater cannot end the test process, and the 10 ms
        // delays keep its waits short.
        m_controller->setUpdateHooks({.exitApp = [](int) {}, .retryDelayMs = 10, .statusClearMs = 10});
    }

    void classification_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("url");        // empty: no link found
        QTest::addColumn<QString>("platform");
        QTest::addColumn<int>("type");
        // The column is an int, so the enum values are cast here and the parsed type is cast the
        // same way in classification().
        const int tg = int(UrlType::telegram), dy = int(UrlType::douyin), yt = int(UrlType::youtube),
                  bl = int(UrlType::bilibili), ph = int(UrlType::pornhub), ot = int(UrlType::other);
        // A link needs its scheme to be found; a host name alone is plain text.
        QTest::newRow("bare www") << "www.bilibili.com/video/x" << "" << "" << ot;
        // The scheme is matched case-sensitively, so this yields no link at all rather than an
        // unknown one.
        QTest::newRow("upper-case scheme") << "HTTPS://www.bilibili.com/v" << "" << "" << ot;
        QTest::newRow("douyin share text")
            << "7.43 复制打开抖音，看看【作品】 https://v.douyin.com/iRNBho6u/ 复制此链接"
            << "https://v.douyin.com/iRNBho6u/" << "douyin" << dy;
        // No space is needed to end a link: the full-width bracket stops it, and the words after
        // it are dropped.
        QTest::newRow("glued bracket ends it") << "看https://www.bilibili.com/video/BV1x】好看"
                                               << "https://www.bilibili.com/video/BV1x" << "bilibili" << bl;
        // Only the first link counts, although the second one would also be recognized.
        QTest::newRow("first of two links") << "https://youtube.com/a https://www.bilibili.com/b"
                                            << "https://youtube.com/a" << "youtube" << yt;
        QTest::newRow("telegram https") << "https://t.me/channel/12" << "https://t.me/channel/12" << "telegram" << tg;
        // Telegram is recognized over https only. The link is still returned, but with an empty
        // platform and the type other.
        QTest::newRow("telegram http falls through") << "http://t.me/channel/12" << "http://t.me/channel/12" << "" << ot;
        // The douyin host decides before the youtube text in the query is looked at.
        QTest::newRow("douyin wins over youtube") << "https://www.douyin.com/?r=youtube.com"
                                                  << "https://www.douyin.com/?r=youtube.com" << "douyin" << dy;
        // Youtube is matched anywhere in the link and comes before bilibili, so the query
        // outweighs the host here. Keep this order in mind when moving the checks.
        QTest::newRow("youtube in bilibili query") << "https://www.bilibili.com/?from=youtube.com"
                                                   << "https://www.bilibili.com/?from=youtube.com" << "youtube" << yt;
        QTest::newRow("bilibili short link") << "https://b23.tv/abc" << "https://b23.tv/abc" << "bilibili" << bl;
        // Of the bilibili.com hosts, the www one is recognized and the mobile one is not.
        QTest::newRow("bilibili mobile host") << "https://m.bilibili.com/video/x" << "https://m.bilibili.com/video/x"
                                              << "" << ot;
        // Same host and path as a recognized link; the http scheme alone makes it other.
        QTest::newRow("bilibili over http") << "http://www.bilibili.com/video/x" << "http://www.bilibili.com/video/x"
                                            << "" << ot;
        // The short host does not contain "youtube.com", so the text match does not see it.
        QTest::newRow("youtube short host") << "https://youtu.be/abc" << "https://youtu.be/abc" << "" << ot;
        QTest::newRow("pornhub") << "https://cn.pornhub.com/view?x=1" << "https://cn.pornhub.com/view?x=1" << "pornhub"
                                 << ph;
        QTest::newRow("unknown site") << "https://example.org/v.mp4" << "https://example.org/v.mp4" << "" << ot;
        // The host the link really names decides; look-alikes are nobody's.
        const auto plain = [](const char *name, const char *link) {
            // Text and expected url are the same: the link must still be found whole, just without
            // a platform.
            QTest::newRow(name) << QString::fromUtf8(link) << QString::fromUtf8(link) << "" << int(UrlType::other);
        };
        // The familiar name is only the front of a longer host, so a prefix comparison would get
        // this wrong.
        plain("bilibili look-alike host", "https://www.bilibili.com.evil.example/video/BV1x");
        // Everything before the @ is user info; the host is what follows it.
        plain("bilibili in the user info", "https://www.bilibili.com@evil.example/video/BV1x");
        // The host is the real one, but a link with user info is not accepted as bilibili.
        plain("bilibili with user info", "https://u:p@www.bilibili.com/video/BV1x");
        // An explicit port other than the usual one also rules the platform out.
        plain("bilibili on another port", "https://www.bilibili.com:8443/video/BV1x");
        plain("short-link look-alike", "https://b23.tv.evil.example/abc");
        plain("douyin look-alike host", "https://www.douyin.com.evil.example/video/1");
        plain("douyin in the user info", "https://v.douyin.com@evil.example/x/");
        // The host ends in "douyin.com" but without a dot before it, so a plain suffix comparison
        // would wrongly accept it.
        plain("douyin glued to a label", "https://evildouyin.com/video/1");
        // Unlike youtube, douyin is not matched in the query.
        plain("douyin only in the query", "https://example.org/?r=https://www.douyin.com/");
        QTest::newRow("douyin apex host") << "https://douyin.com/video/1" << "https://douyin.com/video/1" << "douyin" << dy;
        // The app's share texts also carry the share-page host (the form published in
        // fllesser/nonebot-plugin-parser PR #127).
        QTest::newRow("douyin share page")
            << "4.30 去抖音看看【泡泡的作品】15天瘦腿 # 瘦腿... https://www.iesdouyin.com/share/video/7455266733985729852/"
               "?region=CN&mid=7455266533325998882&u_code=2l62d1jg407f&utm_source=copy&utm_medium=android&app=aweme"
               "&activity_info=%7B%22social_author_id%22%3A%22111497593378%22%7D 12/10 T@Y.MW ba:/"
            << "https://www.iesdouyin.com/share/video/7455266733985729852/?region=CN&mid=7455266533325998882"
               "&u_code=2l62d1jg407f&utm_source=copy&utm_medium=android&app=aweme"
               "&activity_info=%7B%22social_author_id%22%3A%22111497593378%22%7D"
            << "douyin" << dy;
        // The same dot rule applies to the share-page host.
        plain("share-page host glued to a label", "https://www.notiesdouyin.com/share/video/1/");
        plain("share-page look-alike host", "https://www.iesdouyin.com.evil.example/share/video/1/");
    }
    void classification()
    {
        QFETCH(QString, text);
        QFETCH(QString, url);
        QFETCH(QString, platform);
        QFETCH(int, type);
        const auto model = UrlParseHelper::parseUrl(text, UrlSites::fromConfig(AppConfig::defaults()));
        // An empty url column means that no link is expected, so the optional must be empty in
        // just those rows.
        QCOMPARE(model.has_value(), !url.isEmpty());
        // Nothing is left to compare, and reading an empty optional would be undefined behaviour.
        if (!model)
            return;
        QCOMPARE(model->url, url);
        QCOMPARE(model->platform, platform);
        QCOMPARE(int(model->urlType), type);
    }

    void routing_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("route");   // "parse", "search", "toast" or "none"
        QTest::addColumn<QString>("url");
        // Blank input is ignored silently, while words without a link get a toast.
        QTest::newRow("empty") << "   " << "none" << "";
        QTest::newRow("no link") << "just words" << "toast" << "";
        QTest::newRow("bilibili, padded") << "  https://www.bilibili.com/video/BV1  " << "parse"
                                          << "https://www.bilibili.com/video/BV1";
        QTest::newRow("douyin share") << "看 https://v.douyin.com/x/ 复制" << "parse" << "https://v.douyin.com/x/";
        // Having a platform does not by itself lead to the parse page: telegram is classified, yet
        // goes to search.
        QTest::newRow("telegram goes to search") << "https://t.me/c/1" << "search" << "https://t.me/c/1";
        // The service must receive the bare link, without the words around it.
        QTest::newRow("youtube, link alone") << "标题 https://www.youtube.com/watch?v=1 看看" << "search"
                                             << "https://www.youtube.com/watch?v=1";
        QTest::newRow("unknown") << "https://example.org/a.mp4" << "search" << "https://example.org/a.mp4";
        // Share texts with full-width punctuation glued to the link.
        QTest::newRow("share text, full-width comma") << "…http://host.example/x，复制本条信息，打开【App】…" << "search"
                                                      << "http://host.example/x";
        // The full-width stop is not part of the link; left on, it would change the path.
        QTest::newRow("bilibili short link, stop") << "【标题-哔哩哔哩】https://b23.tv/AbCd。" << "parse" << "https://b23.tv/AbCd";
        QTest::newRow("douyin, bracket") << "复制打开抖音「https://v.douyin.com/iRN/」" << "parse" << "https://v.douyin.com/iRN/";
    }
    void routing()
    {
        QFETCH(QString, input);
        QFETCH(QString, route);
        QFETCH(QString, url);
        Navigator navigator(nullptr);
        HomeScreenState state(m_controller->config(), &m_controller->probe(), &m_controller->api(), &navigator, m_controller->notifier());
        answerSearches();
        // Both spies are attached before the parse starts, since a spy sees only what is emitted
        // after it exists.
        QSignalSpy parse(&navigator, &Navigator::routeRequested);
        QSignalSpy toast(&m_controller->notifier(), &Notifier::toast);
        state.setInput(input);
        QCoro::waitFor(state.parseUrlContent());   // a search ends with it
        QCOMPARE(parse.count(), route == QLatin1String("parse") ? 1 : 0);
        const QStringList search = searchedLinks();
        QCOMPARE(search.count(), route == QLatin1String("search") ? 1 : 0);
        if (route == QLatin1String("parse")) {
            // The signal carries the route name, a map of parameters and a flag, in that order.
            // The flag is false when the page is pushed on top of home.
            QCOMPARE(parse.at(0).at(0).toString(), Navigator::Parse);
            QCOMPARE(parse.at(0).at(1).toMap().value(QStringLiteral("url")).toString(), url);
            QCOMPARE(parse.at(0).at(2).toBool(), false);
        }
        if (route == QLatin1String("search"))
            QCOMPARE(search.at(0), url);
        // Every other route, including "none", must stay free of toasts.
        if (route == QLatin1String("toast"))
            QCOMPARE(toast.at(0).at(0).toString(), QStringLiteral("不是有效url"));
        else
            QCOMPARE(toast.count(), 0);
        // Whichever way the call ended, the shared loading state must be off again, or it would
        // leak into the next row.
        QVERIFY(!m_controller->notifier().loading());
        QCOMPARE(state.input(), input);   // the field keeps its text
    }

    void feedRouting()
    {
        Navigator navigator(nullptr);
        HomeScreenState state(m_controller->config(), &m_controller->probe(), &m_controller->api(), &navigator, m_controller->notifier());
        // The loop below relies on this fixed count of ten items.
        QCOMPARE(state.feed()->rowCount(), 10);
        answerSearches();
        QSignalSpy parse(&navigator, &Navigator::routeRequested);
        QSignalSpy found(&state, &HomeScreenState::searchResultReady);
        // One item at a time: a new search calls off the one before, as on the page.
        for (int i = 0; i < 10; ++i) {
            // An item ends either in a route or in a search result, so the sum of both counters
            // must grow by exactly one, whichever way it went.
            const qsizetype before = parse.count() + found.count();
            state.goHomeItem(i);
            QTRY_COMPARE(parse.count() + found.count(), before + 1);
        }
        QTRY_COMPARE(parse.count(), 2);
        const QStringList search = searchedLinks();
        // Ten items with two routed to the parse page leave eight searches.
        QCOMPARE(search.count(), 8);
        QCOMPARE(parse.at(0).at(1).toMap().value(QStringLiteral("platform")).toString(), QStringLiteral("bilibili"));
        // The first search belongs to item 2, which fits items 0 and 1 being the two that were
        // routed.
        QCOMPARE(search.at(0), state.feed()->at(2).link);
        // Every cover and logo the feed names ships with the program.
        for (int i = 0; i < state.feed()->rowCount(); ++i) {
            const HomeFeedItem &item = state.feed()->at(i);
            // The feed holds paths relative to the source root, so the check runs on the source
            // tree.
            QVERIFY(QFile::exists(QStringLiteral(VELK_SOURCE_DIR "/") + item.cover));
            QVERIFY(QFile::exists(QStringLiteral(VELK_SOURCE_DIR "/") + HomeFeedModel::logoPath(item)));
        }
    }

    // The strip as drawn: the table's groups parted by lines, every icon shipped with the program.
    void tileStrip()
    {
        // No navigator is needed, as the test only reads the model and taps nothing.
        HomeScreenState state(m_controller->config(), &m_controller->probe(), &m_controller->api(), nullptr, m_controller->notifier());
        const HomeTileModel *tiles = state.tiles();
        QStringList drawn;
        for (int i = 0; i < tiles->rowCount(); ++i) {
            const QModelIndex at = tiles->index(i);
            // Separators are rows of their own in the model, so they are recorded as "|" and their
            // other roles are not read.
            if (at.data(HomeTileModel::SeparatorRole).toBool()) {
                drawn << QStringLiteral("|");
                continue;
            }
            drawn << at.data(HomeTileModel::KeyRole).toString();
            const QString icon = at.data(HomeTileModel::IconRole).toString();
            // Exactly one of the two must be set: both empty or both filled fails the comparison.
            QCOMPARE(icon.isEmpty(), !at.data(HomeTileModel::BadgeRole).toString().isEmpty());   // an icon or "100+"
            // Icons are resource URLs; cutting off "qrc:/" leaves the path relative to the source
            // root.
            if (!icon.isEmpty())
                QVERIFY2(QFile::exists(QStringLiteral(VELK_SOURCE_DIR "/") + icon.mid(int(qstrlen("qrc:/")))), qPrintable(icon));
        }
        // Eight keys and two separators, so order and grouping are checked in one comparison.
        QCOMPARE(drawn, QStringList({"telegram", "|", "bilibili", "douyin", "|", "xiaohongshu", "youtube", "pornhub", "tiktok", "more"}));
    }

    void masking_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("masked");
        // The first three characters of the local part are kept, then three stars and the whole
        // domain.
        QTest::newRow("address") << "someone@example.com" << "som***@example.com";
        // A local part under three characters is kept entirely, and the number of stars does not
        // depend on its length.
        QTest::newRow("short local part") << "ab@x.cn" << "ab***@x.cn";
        // Without an @ the same three-character rule applies to the whole name.
        QTest::newRow("no at") << "username" << "use***";
        QTest::newRow("tiny") << "ab" << "ab***";
        // A token in the keyring but no name in the settings.
        QTest::newRow("name not known") << "" << "已登录";
    }
    void masking()
    {
        QFETCH(QString, name);
        QFETCH(QString, masked);
        QCOMPARE(HomeScreenState::maskUsername(name), masked);
    }

    void wheelRule_data()
    {
        QTest::addColumn<double>("delta");
        QTest::addColumn<int>("tab");
        // Only a delta of exactly 100 selects tab 1; the other rows, larger or smaller, select tab
        // 0.
        QTest::newRow("exactly 100") << 100.0 << 1;
        QTest::newRow("99") << 99.0 << 0;
        QTest::newRow("120") << 120.0 << 0;
        QTest::newRow("negative") << -100.0 << 0;
    }
    void wheelRule()
    {
        QFETCH(double, delta);
        QFETCH(int, tab);
        HomeScreenState state(m_controller->config(), &m_controller->probe(), &m_controller->api(), nullptr, m_controller->notifier());
        // Starts on the opposite tab, so the wheel has to switch it. For an expected tab 1 this
        // sets 0, and a handler that did nothing would fail.
        state.setTabIndex(1 - tab);
        state.onWheel(delta);
        QCOMPARE(state.tabIndex(), tab);
        // The position takes the raw delta, sign included, even when the tab goes to 0.
        QCOMPARE(state.scrollPosition(), delta);
    }

    // Qt reports 120 per notch, negative downwards: one notch down is the rule's 100.
    void wheelNotches_data()
    {
        QTest::addColumn<int>("angleDelta");
        QTest::addColumn<int>("tab");
        // The sign is flipped and 120 scaled to 100, so -120 meets the exact-100 rule.
        QTest::newRow("one notch down") << -120 << 1;
        QTest::newRow("one notch up") << 120 << 0;
        // Two notches in one event would scale to 200, which is not 100, so the first tab is
        // chosen although the wheel went down.
        QTest::newRow("two notches down at once") << -240 << 0;
        // Half a notch would scale to 50, also short of the rule.
        QTest::newRow("half a notch") << -60 << 0;
    }
    void wheelNotches()
    {
        QFETCH(int, angleDelta);
        QFETCH(int, tab);
        HomeScreenState state(m_controller->config(), &m_controller->probe(), &m_controller->api(), nullptr, m_controller->notifier());
        state.setTabIndex(1 - tab);
        state.onWheelAngle(angleDelta);
        QCOMPARE(state.tabIndex(), tab);
    }

    void switchedOffFeatures()
    {
        Navigator navigator(nullptr);
        HomeScreenState state(m_controller->config(), &m_controller->probe(), &m_controller->api(), &navigator, m_controller->notifier());
        QSignalSpy toast(&m_controller->notifier(), &Notifier::toast);
        QSignalSpy telegram(&navigator, &Navigator::routeRequested);
        // These two tiles do nothing visible: no toast here, and no route by the count below.
        state.platformTileTapped(QStringLiteral("bilibili"));
        state.platformTileTapped(QStringLiteral("douyin"));
        QCOMPARE(toast.count(), 0);
        state.platformTileTapped(QStringLiteral("youtube"));
        QCOMPARE(toast.last().at(0).toString(), QStringLiteral("搜索功能已停用,请直接输入url解析"));
        state.categoryTapped(QStringLiteral("美女"));
        QCOMPARE(toast.last().at(0).toString(), QStringLiteral("资源广场已停用"));
        // The spy records routes of any kind, so zero covers all four taps so far, not just
        // telegram.
        QCOMPARE(telegram.count(), 0);
        state.platformTileTapped(QStringLiteral("telegram"));
        QCOMPARE(telegram.count(), 1);
        QCOMPARE(telegram.at(0).at(0).toString(), Navigator::Telegram);
        QCOMPARE(telegram.at(0).at(2).toBool(), false);   // pushed: the title bar goes back home
    }

    // A link pasted or copied may carry a token: with every debug line on, the log learns
    // the host and nothing of the path, the query or the text around it.
    void pastedLinkStaysOutOfTheLog()
    {
        static QMutex mutex;   // other threads may log meanwhile
        // Static, because a Qt message handler is a plain function pointer: the lambda may capture
        // nothing, but it can still use static locals.
        static QStringList lines;
        lines.clear();
        Navigator navigator(nullptr);
        HomeScreenState state(m_controller->config(), &m_controller->probe(), &m_controller->api(), &navigator, m_controller->notifier());
        QSignalSpy routes(&navigator, &Navigator::routeRequested);
        // The host is flanked by three traceable parts: the words before it, the path and the
        // token in the query.
        state.setInput(QStringLiteral("私信 https://www.bilibili.com/video/BV1pathpart?share_token=SECRET-TOKEN-42 看看"));
        // Debug lines must be on before the parse, or the log would stay empty and the check for
        // the secrets would prove nothing.
        Logging::applyRules(QStringLiteral("velk.*.debug=true"));
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &text) {
                const QMutexLocker lock(&mutex);
                lines << text;
            });
        QCoro::waitFor(state.parseUrlContent());
        // The handler is put back before any check, because a failing QVERIFY or QCOMPARE returns
        // at once and would leave it installed for later tests.
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        // Shows that the link was really handled and not dropped early.
        QCOMPARE(routes.count(), 1);
        // A thread that was already inside the handler may still be appending, so the lines are
        // read under the lock.
        const QMutexLocker lock(&mutex);
        const QString all = lines.join(QLatin1Char('\n'));
        QVERIFY2(all.contains(QLatin1String("www.bilibili.com")), qPrintable(all));   // the lines were on
        for (const char *secret : {"SECRET-TOKEN-42", "BV1pathpart", "私信"})
            QVERIFY2(!all.contains(QString::fromUtf8(secret)), qPrintable(all));
    }

private:
    QTemporaryDir m_dir;
    FakeService m_service;
    std::unique_ptr<SettingsStore> m_store;
    // Has its own keyring name, given at construction.
    SecretStore m_vault{QStringLiteral("velk_downloader_test")};
    // Declared last so that it is destroyed first, before the store and the vault it was given. It
    // starts out empty and is filled in initTestCase(), once the service address is known.
    TestContext m_controller;
};

// The state classes run without a window, so a core application is enough and no display is
// needed.
QTEST_GUILESS_MAIN(TestHome)
#include "tst_home.moc"
