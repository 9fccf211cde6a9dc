// Bilibili's page, passport and cookie against the fake site on loopback: the page's
// patterns, the variant lines, the headers and the cookie rule across redirects, the QR
// endpoints, and the cookie kept only in the secret store.
#include "app/secretstore.h"
#include "app/settingsstore.h"
#include "fakebilibili.h"
#include "mediaserver.h"
#include "sites/bilibili/bilibiliapi.h"
#include "sites/bilibili/bilibiliclient.h"
#include "sites/bilibili/bilibilicookie.h"
#include "sites/bilibili/bilibilipage.h"
#include "sites/bilibili/bilibiliwbi.h"

#include <QCoroTask>
#include <QFile>
#include <QSet>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Stands in for the real origin in checks that send nothing, such as building a download request
// or matching cookie hosts. Tests that do send requests use m_origin, the fake site's loopback
// address, instead.
const QString kSiteOrigin = QStringLiteral("https://www.bilibili.com");
} // namespace

// Qt Test runs initTestCase first and then the test slots in the order declared, a slot with a
// _data partner once per row. The two fake hosts and the media server live for the whole run, so
// their request logs and counters grow from test to test. A new test should therefore compare with
// a count taken beforehand, or look at the last entry, and not expect a log to be empty.
class TestBilibili : public QObject
{
    Q_OBJECT

    MediaServer m_media;
    // Created in initTestCase and not with the class, because its constructor takes the media
    // server's address, which is read there after that server has started.
    std::unique_ptr<FakeBilibili> m_site;
    std::unique_ptr<FakeBilibili> m_otherHost;
    // Holds settings.ini for the cookie store test and is deleted with its contents when the test
    // object goes.
    QTemporaryDir m_dir;
    // The fake site stands at the origin: its address is the cookie's domain.
    QString m_origin;

    // Builds the header set that the requests here start from. An empty cookie adds no "Cookie"
    // key at all, not an empty one, which lets theThreeHeaders check that the header is absent.
    QVariantMap headersWith(const QString &cookie) const
    {
        QVariantMap h = BilibiliPage::initialHeaders(m_origin);
        if (!cookie.isEmpty())
            h.insert(QStringLiteral("Cookie"), cookie);
        return h;
    }

    // A fresh client for each call, so no test depends on the state of another's client object.
    // The first argument sets the cookie's domain, the second is where the passport is asked;
    // passportGenerateAndPoll points that second one at a dead port.
    BilibiliClient client() const { return BilibiliClient(m_origin, m_site->baseUrl()); }
    // Also new for each call, yet the nav keys outlive the object: playInfoFromTheApi goes through
    // two api() objects for its streams and sees a single nav request. Call
    // BilibiliApi::forgetKeys() where a test needs them asked again.
    BilibiliApi api() const { return BilibiliApi(client(), m_site->baseUrl()); }

    // Asks the view endpoint for a video by its id alone and blocks until the answer is in. A
    // failed lookup comes back as an empty Video, so callers recognise it by its empty parts list.
    BilibiliPage::Video viewOf(const QString &bvid)
    {
        BilibiliPage::Link link;
        link.kind = BilibiliPage::Link::Kind::Video;
        link.bvid = bvid;
        const BilibiliApi::VideoResult r = QCoro::waitFor(api().view(link, headersWith({})));
        return r.video.value_or(BilibiliPage::Video{});
    }

    // "site:/p", "other:/p" (another host), "userinfo:/p" (the site's address as user
    // info in front of the other host).
    QString at(const QString &tagged) const
    {
        // Splits at the first colon: "site:/video/BV1demo/" gives "site" and "/video/BV1demo/".
        // The path takes all remaining sections, so a later colon would stay in it.
        const QString where = tagged.section(QLatin1Char(':'), 0, 0);
        const QString path = tagged.section(QLatin1Char(':'), 1);
        if (where == QLatin1String("site"))
            return m_site->url(path);
        if (where == QLatin1String("other"))
            return m_otherHost->url(path);
        // Any other tag ends here, the empty string included. In such a URL the text before "@" is
        // user name and password, so the first site's address and port are mere user info and the
        // request goes to 127.0.0.2. The cookie rule has to look at the parsed host and not at how
        // the URL begins.
        return QStringLiteral("http://127.0.0.1:%1@127.0.0.2:%2%3").arg(m_site->port()).arg(m_otherHost->port()).arg(path);
    }

    // Gets a path from the first site and runs the page reader over the body. A failed request is
    // folded into Outcome::Broken with the client's error text, so a data row can expect a single
    // outcome whether the transfer or the parsing failed. The final URL is dropped;
    // partNamedByTheLink needs it and so asks the client itself.
    BilibiliPage::Read fetch(const QString &path, const QString &cookie = {})
    {
        const BilibiliClient::Reply reply = QCoro::waitFor(client().get(QUrl(m_site->url(path)), headersWith(cookie)));
        if (!reply.ok)
            return {BilibiliPage::Read::Outcome::Broken, {}, reply.error};
        return BilibiliPage::read(QString::fromUtf8(reply.body));
    }

private slots:
    // Starts the servers in the order they depend on each other: media first, since both fake
    // sites are built with its address, then the sites. If a check fails here, Qt Test does not
    // run the test functions, so they may rely on both pointers being set.
    void initTestCase()
    {
        QVERIFY(m_media.start());
        m_site = std::make_unique<FakeBilibili>(m_media.baseUrl());
        QVERIFY(m_site->start());
        // Another host: any 127.x address is this machine.
        m_otherHost = std::make_unique<FakeBilibili>(m_media.baseUrl());
        QVERIFY(m_otherHost->start("127.0.0.2"));
        // Taken after start(), and needed before any test runs: client() and headersWith() both
        // build on m_origin.
        m_origin = m_site->baseUrl();
        // Both fakes get the same origin, that of the first site. The second host thus plays a
        // foreign server within one setup and not a site of its own.
        m_site->setOrigin(m_origin);
        m_otherHost->setOrigin(m_origin);
    }

    // The outcome travels as an int, so a failed comparison can print both values without a text
    // form for the enum.
    void readsThePage_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("outcome");
        using O = BilibiliPage::Read::Outcome;
        QTest::newRow("video page") << "/video/BV1demo/" << int(O::Ok);
        // This path redirects to /video/BV1demo/, so the row passes only if the client follows the
        // redirect and the reader gets the final page.
        QTest::newRow("short link") << "/s/demo" << int(O::Ok);
        // A page without play information has an outcome of its own, apart from Broken: it is the
        // case where the streams can still be asked from the API, as playInfoFromTheApi does.
        QTest::newRow("no play information") << "/video/BVnone/" << int(O::NoPlayInfo);
        QTest::newRow("play information no JSON") << "/video/BVbadjson/" << int(O::Broken);
        QTest::newRow("no title") << "/video/BVnotitle/" << int(O::Broken);
        QTest::newRow("error status") << "/video/BVgone/" << int(O::Broken);
    }
    void readsThePage()
    {
        QFETCH(QString, path);
        QFETCH(int, outcome);
        const BilibiliPage::Read r = fetch(path);
        QCOMPARE(int(r.outcome), outcome);
        // The other outcomes have no page data to compare, so the row ends here as passed.
        if (r.outcome != BilibiliPage::Read::Outcome::Ok)
            return;
        QCOMPARE(r.info.value(QStringLiteral("title")).toString(), FakeBilibili::title());
        QCOMPARE(r.info.value(QStringLiteral("author")).toString(), FakeBilibili::author());
        QCOMPARE(r.info.value(QStringLiteral("thumbnailUrl")).toString(), m_site->url(QStringLiteral("/cover.png")));
        QCOMPARE(r.info.value(QStringLiteral("code")).toInt(), 0);   // the page's own JSON is kept
    }

    // Feeds hand-written pages straight to the reader, with no server involved. The rows differ
    // from the first, accepted one in a single detail, which shows what the patterns insist on.
    void patternsAreExact_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("ok");
        // The title, author and thumbnail part that a page needs besides its play information. It
        // goes through fromUtf8 because of the Chinese text in the raw literal.
        const QString tail = QString::fromUtf8(R"("part":"t", 视频作者 a, "thumbnailUrl":["c"])");
        // An empty object is enough for Ok: reading the page does not ask for streams, and a list
        // without them is turned down later by variants().
        QTest::newRow("plain") << QStringLiteral("<script>window.__playinfo__={}</script>") + tail << true;
        // The line break sits inside the JSON. As JSON it would be valid, so the refusal comes
        // from the pattern, which has to find the block on one line.
        QTest::newRow("across a line break") << QStringLiteral("<script>window.__playinfo__={\n}</script>") + tail << false;
        QTest::newRow("other case") << QStringLiteral("<SCRIPT>window.__playinfo__={}</SCRIPT>") + tail << false;
        // Same as the accepted page but for the comma after "part":"t", which the title pattern
        // takes as part of the match.
        QTest::newRow("title needs its comma") << QString::fromUtf8(R"(<script>window.__playinfo__={}</script>"part":"t" 视频作者 a, "thumbnailUrl":["c"])") << false;
    }
    void patternsAreExact()
    {
        QFETCH(QString, page);
        QFETCH(bool, ok);
        // Compares only "Ok or not", so a row does not say which of the failing outcomes the
        // reader chose.
        QCOMPARE(BilibiliPage::read(page).outcome == BilibiliPage::Read::Outcome::Ok, ok);
    }

    void listsEveryVariant()
    {
        // The same page is read twice, here without a cookie and below with one. The fake site
        // answers with two streams for the first and four for the second.
        const BilibiliPage::Read out = fetch(QStringLiteral("/video/BV1demo/"));
        QString error;
        const auto signedOut = BilibiliPage::variants(out.info, &error);
        QVERIFY2(signedOut, qPrintable(error));
        QCOMPARE(signedOut->size(), 2);
        // The trailing space belongs to the text. linesAndAudio relies on it when it appends the
        // codec directly: "1920 X 1080 " and "AVC" make "1920 X 1080 AVC".
        QCOMPARE(signedOut->at(0).resolution, QStringLiteral("1280 X 720 "));
        QCOMPARE(signedOut->at(0).rate, QStringLiteral("码率:29"));   // "29.412"
        QCOMPARE(signedOut->at(1).resolution, QStringLiteral("640 X 360 "));
        QCOMPARE(signedOut->at(1).rate, QStringLiteral("码率:30"));   // frame_rate 30

        const BilibiliPage::Read in = fetch(QStringLiteral("/video/BV1demo/"), FakeBilibili::cookie());
        const auto signedIn = BilibiliPage::variants(in.info);
        QVERIFY(signedIn);
        QCOMPARE(signedIn->size(), 4);
        // Two streams of one resolution, both listed, each its own link.
        QCOMPARE(signedIn->at(0).resolution, signedIn->at(1).resolution);
        // Equal resolution must not merge two lines: they lead to different streams, and dropping
        // one would take a choice away from the user.
        QVERIFY(signedIn->at(0).videoUrl != signedIn->at(1).videoUrl);
        for (const BilibiliPage::Variant &v : *signedIn)
            QCOMPARE(v.audioUrl, m_media.url(QStringLiteral("/bili/audio.m4a?id=30280")));   // always the first audio
    }

    // Each row is well-formed JSON, so the page itself reads as Ok and the failure has to come
    // from variants(). That split is what the test checks.
    void unreadableListIsAnError_data()
    {
        QTest::addColumn<QString>("json");
        QTest::newRow("no dash") << R"({"data":{}})";
        QTest::newRow("no video") << R"({"data":{"dash":{"video":[],"audio":[{"baseUrl":"https://a.example/a"}]}}})";
        // An object where a list is expected is an error. It differs from "audio": null, which
        // silentVideoIsOneFile expects to be accepted as a video without sound.
        QTest::newRow("audio of another kind") << R"({"data":{"dash":{"video":[{"baseUrl":"https://v.example/v","width":1,"height":2,"frameRate":"1"}],"audio":{"baseUrl":"a"}}}})";
        QTest::newRow("width is text") << R"({"data":{"dash":{"video":[{"baseUrl":"v","width":"1","height":2,"frameRate":"1"}],"audio":[{"baseUrl":"a"}]}}})";
        QTest::newRow("no frame rate") << R"({"data":{"dash":{"video":[{"baseUrl":"v","width":1,"height":2}],"audio":[{"baseUrl":"a"}]}}})";
        QTest::newRow("video no object") << R"({"data":{"dash":{"video":[3],"audio":[{"baseUrl":"a"}]}}})";
    }
    void unreadableListIsAnError()
    {
        QFETCH(QString, json);
        const BilibiliPage::Read r = BilibiliPage::read(QStringLiteral("<script>window.__playinfo__=%1</script>"
                                                                       R"("part":"t", 视频作者 a, "thumbnailUrl":["c"])")
                                                            .arg(json));
        QCOMPARE(int(r.outcome), int(BilibiliPage::Read::Outcome::Ok));
        QString error;
        // variants() reports failure through an empty optional and fills the error text beside it.
        // Callers show that text, so a failure that leaves it empty counts as a defect too.
        QVERIFY(!BilibiliPage::variants(r.info, &error));
        QVERIFY(!error.isEmpty());
    }

    // Only web links are listed: a video line of another scheme is left out, an audio
    // stream of another scheme leaves nothing to offer.
    void onlyWebLinksListed_data()
    {
        QTest::addColumn<QString>("video");
        QTest::addColumn<QString>("audio");
        QTest::addColumn<int>("lines");   // -1: an error
        // The web link used wherever a row is about the other stream, so that just one of the two
        // links differs from the accepted case.
        const QString web = QStringLiteral("https://upos.example/v.m4s");
        QTest::newRow("web") << web << QStringLiteral("https://upos.example/a.m4s") << 2;
        // One line remains because the JSON built in the test has a second video entry with a
        // fixed https link: two entries less the refused one gives 1.
        QTest::newRow("file video") << QStringLiteral("file:///etc/passwd") << QStringLiteral("https://upos.example/a.m4s")
                                    << 1;
        QTest::newRow("data video") << QStringLiteral("data:,x") << QStringLiteral("https://upos.example/a.m4s") << 1;
        // Both video links are fine here, but the list has one audio stream and it is refused. The
        // result is an error and not a list of silent videos.
        QTest::newRow("file audio") << web << QStringLiteral("file:///dev/zero") << -1;
        QTest::newRow("ftp audio") << web << QStringLiteral("ftp://upos.example/a.m4s") << -1;
    }

    void onlyWebLinksListed()
    {
        QFETCH(QString, video);
        QFETCH(QString, audio);
        QFETCH(int, lines);
        // The first video entry and the audio entry take the row's links; the second video entry
        // is constant, so a refused first one still leaves something to list.
        const QString json = QStringLiteral(R"({"data":{"dash":{"video":[)"
                                            R"({"baseUrl":"%1","width":1280,"height":720,"frameRate":"30"},)"
                                            R"({"baseUrl":"https://upos.example/v2.m4s","width":640,"height":360,"frameRate":"30"}],)"
                                            R"("audio":[{"baseUrl":"%2"}]}}})")
                                 .arg(video, audio);
        const BilibiliPage::Read r = BilibiliPage::read(QStringLiteral("<script>window.__playinfo__=%1</script>"
                                                                       R"("part":"t", 视频作者 a, "thumbnailUrl":["c"])")
                                                            .arg(json));
        QCOMPARE(int(r.outcome), int(BilibiliPage::Read::Outcome::Ok));
        const auto variants = BilibiliPage::variants(r.info);
        // A row with -1 expects no list at all, and returning here keeps the checks below from
        // dereferencing an empty optional.
        if (lines < 0) {
            QVERIFY(!variants);
            return;
        }
        QVERIFY(variants);
        QCOMPARE(variants->size(), qsizetype(lines));
        // The web links in the rows are all https, so a surviving link of another scheme would
        // show up here even if the count were right.
        for (const BilibiliPage::Variant &v : *variants)
            QVERIFY(v.videoUrl.startsWith(QLatin1String("https://")));
    }

    // The documented examples of the signature: the mixing key of two keys, the hashed
    // text (sorted, upper-case percent-encoding, space as %20, !'()* dropped), the MD5.
    void wbiSignatureAsDocumented()
    {
        const BilibiliWbi::Keys keys{FakeBilibili::imgKey(), FakeBilibili::subKey()};
        QCOMPARE(BilibiliWbi::mixinKey(keys), QStringLiteral("ea1db124af3c7062474693fa704f4ff8"));
        // A key too short to mix gives an empty result, which a caller can test for, instead of a
        // mixing key made of fewer characters.
        QVERIFY(BilibiliWbi::mixinKey({QStringLiteral("short"), FakeBilibili::subKey()}).isEmpty());
        const BilibiliWbi::Query example{{QStringLiteral("foo"), QStringLiteral("114")},
                                         {QStringLiteral("bar"), QStringLiteral("514")},
                                         {QStringLiteral("zab"), QStringLiteral("1919810")}};
        // The parameters stay in the caller's order, foo before bar, with w_rid and wts appended.
        // Sorting applies just to the text that is hashed; the next check shows that form, where
        // bar comes first.
        QCOMPARE(BilibiliWbi::signedQuery(example, BilibiliWbi::mixinKey(keys), 1702204169),
                 QStringLiteral("foo=114&bar=514&zab=1919810&w_rid=8f6f2b5b3d485fe1886cec6a0be8c5d4&wts=1702204169"));
        QCOMPARE(BilibiliWbi::canonicalQuery({{QStringLiteral("foo"), QStringLiteral("one one four")},
                                              {QStringLiteral("bar"), QStringLiteral("五一四")},
                                              {QStringLiteral("baz"), QStringLiteral("1919810")}}),
                 QStringLiteral("bar=%E4%BA%94%E4%B8%80%E5%9B%9B&baz=1919810&foo=one%20one%20four"));
        // The characters are removed and not percent-encoded: "a(b)!c*'d" loses its brackets,
        // exclamation mark, asterisk and quote and leaves "abcd". Encoding them would change the
        // hashed text and with it the signature.
        QCOMPARE(BilibiliWbi::canonicalQuery({{QStringLiteral("q"), QStringLiteral("a(b)!c*\'d")}}), QStringLiteral("q=abcd"));
        // The keys of a nav answer, signed out (code -101) as the documentation shows it.
        const QJsonObject nav{{QStringLiteral("code"), -101},
                              {QStringLiteral("message"), QStringLiteral("账号未登录")},
                              {QStringLiteral("data"), QJsonObject{{QStringLiteral("isLogin"), false},
                                                                   {QStringLiteral("wbi_img"), QJsonObject{
                                                                        {QStringLiteral("img_url"), QStringLiteral("https://i0.hdslb.com/bfs/wbi/7cd084941338484aae1ad9425b84077c.png")},
                                                                        {QStringLiteral("sub_url"), QStringLiteral("https://i0.hdslb.com/bfs/wbi/4932caff0ff746eab6f01bf08b70ac45.png")}}}}}};
        // The answer carries code -101, yet the keys must come out: signing has to work for a user
        // who is not signed in, so the code may not decide whether the keys are read.
        const auto fromNav = BilibiliWbi::keysFromNav(QJsonDocument(nav).toJson());
        QVERIFY(fromNav);
        QCOMPARE(fromNav->img, FakeBilibili::imgKey());
        QCOMPARE(fromNav->sub, FakeBilibili::subKey());
        const QByteArray noKeys = "{\"code\":0,\"data\":{}}";
        // The reverse case: code 0 but no wbi_img. The result is an empty optional and not a pair
        // of empty keys that would go on to be used for signing.
        QVERIFY(!BilibiliWbi::keysFromNav(noKeys));
    }

    // The fake player checks the signature: a wrong or missing one gets a voucher, which
    // the program reads as a refusal.
    void playerRefusesAWrongSignature_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("outcome");
        using O = BilibiliPage::PlayAnswer::Outcome;
        const BilibiliWbi::Query params{{QStringLiteral("bvid"), QStringLiteral("BVnoblock")}, {QStringLiteral("cid"), QStringLiteral("5003")},
                                        {QStringLiteral("fnval"), QStringLiteral("4048")}};
        // Signed with a fixed time, so the query and its w_rid are the same on every run. The rows
        // below start from the same parameters.
        const QString good = BilibiliWbi::signedQuery(params, FakeBilibili::mixinKey(), 1765870000);
        QTest::newRow("signed") << good << int(O::Ok);
        QTest::newRow("other key") << BilibiliWbi::signedQuery(params, QString(32, QLatin1Char('0')), 1765870000) << int(O::Refused);
        // w_rid was computed over cid=5003, so with cid=5004 in its place the hash the server
        // works out no longer matches.
        QTest::newRow("changed after signing") << QString(good).replace(QStringLiteral("cid=5003"), QStringLiteral("cid=5004")) << int(O::Refused);
        QTest::newRow("unsigned") << QStringLiteral("bvid=BVnoblock&cid=5003&fnval=4048") << int(O::Refused);
    }
    void playerRefusesAWrongSignature()
    {
        QFETCH(QString, query);
        QFETCH(int, outcome);
        // Goes through the plain client, because api() would add a signature of its own. The row's
        // query is appended as it stands.
        const auto reply = QCoro::waitFor(client().get(QUrl(m_site->url(QStringLiteral("/x/player/wbi/playurl?")) + query), headersWith({})));
        // Holds for the refused rows as well: a refusal arrives as a successful HTTP answer and is
        // recognised from its body by readPlayAnswer().
        QVERIFY2(reply.ok, qPrintable(reply.error));
        QCOMPARE(int(BilibiliPage::readPlayAnswer(reply.body).outcome), outcome);
    }

    // Without play information on the page: the view endpoint's cid, the nav keys (asked
    // once and kept), the signed player, with every format flag.
    void playInfoFromTheApi()
    {
        // Clears the kept keys, which may have been fetched by a test that ran earlier. With them
        // in place no nav request would follow and the count of navBefore + 1 would fail.
        BilibiliApi::forgetKeys();
        // The counters run on over all tests, so this one and the next are noted first and
        // compared as differences.
        const int navBefore = m_site->hits("/x/web-interface/nav");
        const int refusedBefore = m_site->refusedSignatures();
        const BilibiliPage::Video video = viewOf(QStringLiteral("BVnoblock"));
        QCOMPARE(video.title, FakeBilibili::noBlockTitle());   // "\u002F" and "\"" decoded
        QCOMPARE(video.parts.size(), 1);
        QCOMPARE(video.parts.constFirst().cid, 5003);
        // The first round has to fetch the nav keys, the second has to reuse them. Two rounds and
        // one nav request together prove that the keys are kept.
        for (int i = 0; i < 2; ++i) {
            const auto play = QCoro::waitFor(api().playInfo(video, video.parts.constFirst(), headersWith({})));
            QVERIFY2(play.ok, qPrintable(play.error));
            const auto lines = BilibiliPage::variants(play.playInfo);
            QVERIFY(lines);
            QCOMPARE(lines->size(), 2);
            QVERIFY(lines->constFirst().videoUrl.contains(QLatin1String("v=BVnoblock")));
        }
        QCOMPARE(m_site->hits("/x/web-interface/nav"), navBefore + 1);
        // No increase means that the signatures were accepted at the first attempt, not after a
        // refusal and a retry.
        QCOMPARE(m_site->refusedSignatures(), refusedBefore);
        const auto asked = m_site->requests(QStringLiteral("/x/player/wbi/playurl")).constLast();
        QCOMPARE(asked.value(QStringLiteral("referer")), m_origin + QLatin1Char('/'));
        // An id the site does not know makes viewOf() return its empty Video, hence no parts.
        QVERIFY(!viewOf(QStringLiteral("BVunknown")).parts.size());
    }

    // A page of part 3 of ten: the title is part 3's name, escapes decoded; the parts listed.
    void partNamedByTheLink()
    {
        const auto reply = QCoro::waitFor(client().get(QUrl(m_site->url(QStringLiteral("/video/BVparts/?p=3"))), headersWith({})));
        QVERIFY(reply.ok);
        // The part number comes from the final URL of the reply, where "?p=3" gives 3. The reader
        // uses it to pick the title among the ten parts, so the caller has to pass it along with
        // the body.
        const BilibiliPage::Read r = BilibiliPage::read(QString::fromUtf8(reply.body), BilibiliPage::parseLink(reply.finalUrl).page);
        QCOMPARE(int(r.outcome), int(BilibiliPage::Read::Outcome::Ok));
        QCOMPARE(r.info.value(QStringLiteral("title")).toString(), FakeBilibili::partName(3));
        QVERIFY(r.video);
        QCOMPARE(r.video->parts.size(), 10);
        // The list is zero-based while part numbers start at 1, so index 9 holds part 10, and
        // index 2 below holds part 3.
        QCOMPARE(r.video->parts.at(9).number, 10);
        QCOMPARE(r.video->parts.at(9).name, FakeBilibili::partName(10));
        QCOMPARE(r.video->title, FakeBilibili::partsTitle());
        // Builds the name for one part of several: the video's title, then " - P3 ", then the
        // part's own name.
        QCOMPARE(BilibiliPage::partTitle(r.video->title, r.video->parts.at(2)),
                 FakeBilibili::partsTitle() + QStringLiteral(" - P3 ") + FakeBilibili::partName(3));
        // The streams the page holds are part 3's.
        QVERIFY(BilibiliPage::variants(r.info)->constFirst().videoUrl.contains(QLatin1String("p=3")));
        // Without a page list, the first "part" of the page, decoded.
        const QString flat = QString::fromUtf8("<script>window.__playinfo__={}</script>\"part\":\"A\\u002FB \\\"q\\\"\", 视频作者 a, \"thumbnailUrl\":[\"c\"]");
        const QString flatTitle = BilibiliPage::read(flat).info.value(QStringLiteral("title")).toString();
        QCOMPARE(flatTitle, QStringLiteral("A/B \"q\""));
    }

    // The id column holds one text for all kinds of link; the test below folds the separate id
    // fields of a Link into that form before comparing.
    void linksNameTheirVideo_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("page");
        using K = BilibiliPage::Link::Kind;
        QTest::newRow("video") << "https://www.bilibili.com/video/BV1GJ411x7h7/" << int(K::Video) << "BV1GJ411x7h7" << 1;
        QTest::newRow("part") << "https://www.bilibili.com/video/BV1GJ411x7h7?p=3&spm_id_from=333" << int(K::Video) << "BV1GJ411x7h7" << 3;
        // A part number that cannot be read falls back to 1, so the link still opens the video
        // instead of being refused.
        QTest::newRow("bad part") << "https://www.bilibili.com/video/BV1GJ411x7h7/?p=x" << int(K::Video) << "BV1GJ411x7h7" << 1;
        QTest::newRow("av") << "https://www.bilibili.com/video/av170001" << int(K::Video) << "av170001" << 1;
        QTest::newRow("episode") << "https://www.bilibili.com/bangumi/play/ep7002?from=search" << int(K::Episode) << "7002" << 1;
        QTest::newRow("season") << "https://www.bilibili.com/bangumi/play/ss700/" << int(K::Season) << "700" << 1;
        // The short address says nothing of its target until its redirect has been followed, so
        // kind and id stay open. The page number is 1 here too.
        QTest::newRow("short link") << "https://b23.tv/xYz12" << int(K::Unknown) << "" << 1;
    }
    void linksNameTheirVideo()
    {
        QFETCH(QString, url);
        QFETCH(int, kind);
        QFETCH(QString, id);
        QFETCH(int, page);
        const BilibiliPage::Link l = BilibiliPage::parseLink(QUrl(url));
        QCOMPARE(int(l.kind), kind);
        // Takes whichever id is set, BV text first, then the numeric ones, where zero means not
        // set. The av id is kept as a number, so 170001 gets its "av" back for the comparison; an
        // Unknown link gives the empty text.
        const QString got = !l.bvid.isEmpty() ? l.bvid : l.aid ? QStringLiteral("av%1").arg(l.aid)
                          : l.epId ? QString::number(l.epId) : l.seasonId ? QString::number(l.seasonId) : QString();
        QCOMPARE(got, id);
        QCOMPARE(l.page, page);
    }

    // AVC, HEVC and AV1 of each resolution told apart, best first within a resolution;
    // the audio of highest bandwidth though listed last; Hi-Res (into Matroska) or Dolby
    // only signed in; backup links kept with each stream.
    void linesAndAudio_data()
    {
        // Lists the expected lines in order, since the order is part of the check: resolution from
        // high to low, and within it AVC, HEVC, AV1.
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("audio");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("signed out") << false
                                    << QStringList{"1920 X 1080 AVC", "1920 X 1080 HEVC", "1920 X 1080 AV1", "1280 X 720 AVC",
                                                   "1280 X 720 HEVC", "1280 X 720 AV1"}
                                    << "id=30280" << "t.mp4";
        // Seven lines against six when signed out: the extra one is a second 1920 X 1080 AVC
        // stream, which has to come first. The chosen audio decides the file ending, here .mkv in
        // place of .mp4.
        QTest::newRow("signed in") << true
                                   << QStringList{"1920 X 1080 AVC", "1920 X 1080 AVC", "1920 X 1080 HEVC", "1920 X 1080 AV1",
                                                  "1280 X 720 AVC", "1280 X 720 HEVC", "1280 X 720 AV1"}
                                   << "id=30251" << "t.mkv";
    }
    void linesAndAudio()
    {
        QFETCH(bool, signedIn);
        QFETCH(QStringList, lines);
        QFETCH(QString, audio);
        QFETCH(QString, fileName);
        // signedIn is used twice. The cookie decides what the fake site puts on the page, and the
        // flag given to variants() below decides which audio may be chosen from it.
        const BilibiliPage::Read r = fetch(QStringLiteral("/video/BVcodecs/"), signedIn ? FakeBilibili::cookie() : QString());
        QCOMPARE(int(r.outcome), int(BilibiliPage::Read::Outcome::Ok));
        QString error;
        const auto got = BilibiliPage::variants(r.info, &error, signedIn);
        QVERIFY2(got, qPrintable(error));
        QStringList texts;
        for (const BilibiliPage::Variant &v : *got) {
            texts << v.resolution + v.codec;
            QVERIFY2(v.audioUrl.contains(audio), qPrintable(v.audioUrl));
            // The expected backup is the stream's own link with a suffix, so a backup list
            // attached to the wrong stream is noticed.
            QCOMPARE(v.videoBackupUrls, QStringList{v.videoUrl + QStringLiteral("&backup=1")});
            QCOMPARE(v.audioBackupUrls, QStringList{v.audioUrl + QStringLiteral("&backup=1")});
        }
        QCOMPARE(texts, lines);
        if (signedIn)
            QVERIFY(got->constFirst().videoUrl.contains(QLatin1String("q=112")));   // 1080P+ before 1080P
        // Uses the first line, which is the best one by the order checked above. The empty second
        // argument leaves the request without a thumbnail.
        const DownloadRequest req = BilibiliPage::downloadRequest(QStringLiteral("t"), QString(), got->constFirst(), kSiteOrigin);
        QCOMPARE(req.fileName, fileName);
        QCOMPARE(req.method, DownloadRequest::Method::TwoStream);
        QCOMPARE(req.mediaBackupUrls, got->constFirst().videoBackupUrls);
        QCOMPARE(req.audioBackupUrls, got->constFirst().audioBackupUrls);
        // Dolby when there is no Hi-Res stream.
        QVariantMap noFlac = r.info;
        // QVariantMap is a value type, so data and dash are copies. The change has to be written
        // back from the inside out, dash into data and data into noFlac; without those inserts the
        // test would run on the unchanged page.
        QVariantMap data = noFlac.value(QStringLiteral("data")).toMap();
        QVariantMap dash = data.value(QStringLiteral("dash")).toMap();
        // Puts a null under the key instead of removing it, which is how the JSON of a page states
        // that there is no such stream.
        dash.insert(QStringLiteral("flac"), QVariant::fromValue(nullptr));
        data.insert(QStringLiteral("dash"), dash);
        noFlac.insert(QStringLiteral("data"), data);
        // With Hi-Res gone, the signed-in choice moves from 30251 to 30250. Signed out it stays at
        // 30280, so taking the stream away changes nothing there.
        QVERIFY(BilibiliPage::variants(noFlac, nullptr, signedIn)->constFirst().audioUrl.contains(signedIn ? QLatin1String("id=30250") : QLatin1String("id=30280")));
    }

    // "audio": null: the video stream alone, downloaded as it is, with its backups.
    void silentVideoIsOneFile()
    {
        const BilibiliPage::Read r = fetch(QStringLiteral("/video/BVmute/"));
        QCOMPARE(int(r.outcome), int(BilibiliPage::Read::Outcome::Ok));
        QString error;
        // Passes the signed-in flag on purpose: looking for the better audio kinds must also cope
        // with a list that has no audio.
        const auto got = BilibiliPage::variants(r.info, &error, true);
        QVERIFY2(got, qPrintable(error));
        QCOMPARE(got->size(), 2);
        // The empty audio link is the sign for "no sound". downloadRequest() picks the Direct
        // method because of it, and sourceUrl() is then the bare video link without the "|||" that
        // joins two streams.
        QVERIFY(got->constFirst().audioUrl.isEmpty());
        const DownloadRequest req = BilibiliPage::downloadRequest(QStringLiteral("静音"), QString(), got->constFirst(), kSiteOrigin);
        QCOMPARE(req.method, DownloadRequest::Method::Direct);
        QCOMPARE(req.sourceUrl(), got->constFirst().videoUrl);
        QCOMPARE(req.fileName, QStringLiteral("静音.mp4"));
        QCOMPARE(req.mediaBackupUrls.size(), 1);
        QVERIFY(!req.headers.contains(QStringLiteral("Cookie")));
    }

    // A bangumi episode: the season's episodes, the one the link names, its PGC streams.
    void bangumiEpisode()
    {
        // The link points at the loopback site and is still understood as an episode, so
        // parseLink() goes by the path and does not insist on the real host.
        const BilibiliPage::Link link = BilibiliPage::parseLink(QUrl(m_site->url(QStringLiteral("/bangumi/play/ep7002"))));
        const auto season = QCoro::waitFor(api().season(link, headersWith({})));
        QVERIFY2(season.video, qPrintable(season.error));
        QCOMPARE(season.video->title, FakeBilibili::seasonTitle());
        QCOMPARE(season.video->parts.size(), 3);
        // The season lists three episodes; the second is the one the link names. Its epId and its
        // cid are separate numbers, 7002 and 17002, and must not be swapped.
        const BilibiliPage::Part ep = season.video->parts.at(1);
        QCOMPARE(ep.epId, 7002);
        QCOMPARE(ep.cid, 17002);
        QCOMPARE(ep.name, QStringLiteral("2 雨中的车站"));
        const auto play = QCoro::waitFor(api().playInfo(*season.video, ep, headersWith({})));
        QVERIFY2(play.ok, qPrintable(play.error));
        // The stream link carries the episode's id, which shows that the streams belong to the
        // chosen episode and not to the first of the season.
        QVERIFY(BilibiliPage::variants(play.playInfo)->constFirst().videoUrl.contains(QLatin1String("v=ep7002")));
        const auto pgc = m_site->requests(QStringLiteral("/pgc/player/web/playurl"));
        // Episodes have a player endpoint of their own, and this entry in the log proves that
        // playInfo() chose it for a part from a season.
        QVERIFY(!pgc.isEmpty());
        // A season nobody knows.
        BilibiliPage::Link gone;
        gone.kind = BilibiliPage::Link::Kind::Season;
        gone.seasonId = 1;
        // An unknown season gives a result without a video, so callers must check the optional
        // before they use it.
        QVERIFY(!QCoro::waitFor(api().season(gone, headersWith({}))).video);
    }

    // The rate column is a QVariant because the page's JSON gives the rate either as text or as a
    // number, and both have to lead to the same kind of text.
    void frameRateText_data()
    {
        QTest::addColumn<QVariant>("rate");
        QTest::addColumn<QString>("text");
        QTest::newRow("text with fraction") << QVariant(QStringLiteral("29.412")) << "29";
        QTest::newRow("whole number") << QVariant(30) << "30";
        // The fraction is cut off, not rounded: 59.94 gives 59, where rounding would give 60.
        QTest::newRow("number with fraction") << QVariant(59.94) << "59";
        QTest::newRow("text whole") << QVariant(QStringLiteral("25")) << "25";
    }
    void frameRateText()
    {
        QFETCH(QVariant, rate);
        QFETCH(QString, text);
        QCOMPARE(BilibiliPage::frameRateText(rate), text);
    }

    void downloadRequestCleansTheTitle()
    {
        const QVariantMap info{{QStringLiteral("title"), FakeBilibili::title()}};
        const DownloadRequest r = BilibiliPage::downloadRequest(info, QStringLiteral("http://x/c.png"), QStringLiteral("http://v"),
                                                                QStringLiteral("http://a"), kSiteOrigin);
        // The title is handed on as given, for display; cleaning applies to the file name alone,
        // which also gets its ending there.
        QCOMPARE(r.title, FakeBilibili::title());
        QCOMPARE(r.fileName, QStringLiteral("测试视频__第一集_预告.mp4"));
        // Two streams travel in one text, video first, joined by "|||". Whoever splits it again
        // depends on that order.
        QCOMPARE(r.sourceUrl(), QStringLiteral("http://v|||http://a"));
        QCOMPARE(r.method, DownloadRequest::Method::TwoStream);
        QCOMPARE(r.platform, QStringLiteral("bilibili"));
        QCOMPARE(r.thumbUrl, QStringLiteral("http://x/c.png"));
        // The stream servers' three headers, stated by the page; no cookie goes with the streams.
        QCOMPARE(r.headers, BilibiliPage::initialHeaders(kSiteOrigin));
        QVERIFY(!r.headers.contains(QStringLiteral("Cookie")));
    }

    // The three headers always; "Cookie" exactly when given.
    void theThreeHeaders()
    {
        // The reply itself is not looked at; what matters is what the site recorded. The log uses
        // lower-case header names, hence the lower-case keys below.
        QCoro::waitFor(client().get(QUrl(m_site->url(QStringLiteral("/video/BV1demo/"))), headersWith({})));
        // Earlier tests asked for the same path, some with a cookie, so just the last entry
        // belongs to this request.
        auto seen = m_site->requests(QStringLiteral("/video/BV1demo/")).constLast();
        QCOMPARE(seen.value(QStringLiteral("origin")), m_origin);
        QCOMPARE(seen.value(QStringLiteral("referer")), m_origin + QLatin1Char('/'));
        QCOMPARE(seen.value(QStringLiteral("user-agent")), BilibiliPage::userAgent());
        QVERIFY(!seen.contains(QStringLiteral("cookie")));
    }

    // The cookie reaches the hosts of the site's own domain only, whatever host was asked
    // first, named in the user info, or named by a redirect.
    void cookieOnlyToTheSitesDomain_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("awayTarget");   // where "/away" leads, on both hosts
        QTest::addColumn<QStringList>("expected");   // "host:path" seen, with "+" the cookie, "-" none
        QTest::newRow("the site") << "site:/video/BV1demo/" << "" << QStringList{"+site:/video/BV1demo/"};
        // The cookie has to survive a redirect within the site: it is expected at both stops, not
        // just at the first.
        QTest::newRow("short link on the site") << "site:/s/demo" << ""
                                                << QStringList{"+site:/s/demo", "+site:/video/BV1demo/"};
        QTest::newRow("another host asked first") << "other:/video/BV1demo/" << ""
                                                  << QStringList{"-other:/video/BV1demo/"};
        QTest::newRow("the site as user info") << "userinfo:/video/BV1demo/" << ""
                                               << QStringList{"-other:/video/BV1demo/"};
        // A redirect may not carry the cookie along. The first stop gets it, the second, on the
        // other host, must not.
        QTest::newRow("redirect away from the site") << "site:/away" << "other:/video/BV1demo/"
                                                     << QStringList{"+site:/away", "-other:/video/BV1demo/"};
        // The opposite direction: withheld at the first stop and sent at the second. The cookie is
        // therefore decided anew for each stop and not dropped for good once a foreign host was
        // met.
        QTest::newRow("redirect to the site") << "other:/away" << "site:/video/BV1demo/"
                                              << QStringList{"-other:/away", "+site:/video/BV1demo/"};
    }
    void cookieOnlyToTheSitesDomain()
    {
        QFETCH(QString, asked);
        QFETCH(QString, awayTarget);
        QFETCH(QStringList, expected);
        // Set on both hosts, since either may be the one that redirects. In rows without a
        // redirect the target is an empty tag and the path "/away" is not asked.
        m_site->setAwayTarget(at(awayTarget));
        m_otherHost->setAwayTarget(at(awayTarget));
        // Counts the requests for each expected stop beforehand, because the logs still hold those
        // of earlier rows.
        QList<int> before;
        for (const QString &e : expected) {
            // The sign is cut off before the host is read: "+site:/away" becomes "site:/away". The
            // path after the colon then selects the log.
            FakeBilibili *host = e.mid(1).startsWith(QLatin1String("site")) ? m_site.get() : m_otherHost.get();
            before << host->requests(e.section(QLatin1Char(':'), 1)).size();
        }
        const auto reply = QCoro::waitFor(client().get(QUrl(at(asked)), headersWith(FakeBilibili::cookie())));
        QVERIFY2(reply.ok, qPrintable(reply.error));
        for (int i = 0; i < expected.size(); ++i) {
            const QString &e = expected.at(i);
            FakeBilibili *host = e.mid(1).startsWith(QLatin1String("site")) ? m_site.get() : m_otherHost.get();
            const auto seen = host->requests(e.section(QLatin1Char(':'), 1));
            // Exactly one new request per stop: none would mean the redirect was not followed, two
            // that a stop was asked again.
            QVERIFY2(seen.size() == before.at(i) + 1, qPrintable(e));
            // value() on a missing header gives an empty text, which equals the QString() expected
            // for a "-" stop.
            QCOMPARE(seen.constLast().value(QStringLiteral("cookie")), e.startsWith(QLatin1Char('+')) ? FakeBilibili::cookie() : QString());
            // The origin header goes to foreign hosts as well; it is no secret, and the cookie is
            // what gets held back.
            QCOMPARE(seen.constLast().value(QStringLiteral("origin")), m_origin);
        }
    }

    // The domain is the origin's registrable one, compared on a label boundary.
    void cookieDomainOfTheOrigin_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("the origin's host") << kSiteOrigin << "www.bilibili.com" << true;
        QTest::newRow("the domain itself") << kSiteOrigin << "bilibili.com" << true;
        QTest::newRow("a subdomain") << kSiteOrigin << "api.bilibili.com" << true;
        QTest::newRow("other case") << kSiteOrigin << "Passport.BILIBILI.com" << true;
        QTest::newRow("look-alike") << kSiteOrigin << "www.bilibili.com.evil.example" << false;
        // Ends with "bilibili.com" but has no dot in front of it. A plain comparison of endings
        // would let the cookie through.
        QTest::newRow("glued to a label") << kSiteOrigin << "evilbilibili.com" << false;
        QTest::newRow("short-link host") << kSiteOrigin << "b23.tv" << false;
        // The origin also ends with ".com", so the comparison must run from the host to the domain
        // and not the other way round.
        QTest::newRow("its suffix") << kSiteOrigin << "com" << false;
        // com.cn counts as one suffix, so the domain is site.com.cn. Taking just the last two
        // labels would make it com.cn and open the cookie to the neighbour in the next row.
        QTest::newRow("two-label suffix") << "https://www.site.com.cn" << "shop.site.com.cn" << true;
        QTest::newRow("neighbour under a two-label suffix") << "https://www.site.com.cn" << "other.com.cn" << false;
        // An address has no parent domain, so it has to match as a whole. The port of the origin
        // plays no part in it.
        QTest::newRow("an address") << "http://127.0.0.1:8080" << "127.0.0.1" << true;
        QTest::newRow("another address") << "http://127.0.0.1:8080" << "127.0.0.2" << false;
        // No certain registrable domain: the configured host alone.
        QTest::newRow("unlisted suffix, the host") << "https://www.site.test" << "www.site.test" << true;
        QTest::newRow("unlisted suffix, a neighbour") << "https://www.site.test" << "evil.test" << false;
        QTest::newRow("unlisted suffix, the parent") << "https://www.site.test" << "site.test" << false;
        QTest::newRow("unlisted suffix, a sibling") << "https://www.site.test" << "api.site.test" << false;
        QTest::newRow("origin is a suffix, itself") << "https://com.cn" << "com.cn" << true;
        QTest::newRow("origin is a suffix, below it") << "https://com.cn" << "evil.com.cn" << false;
        QTest::newRow("single label") << "http://intranet:8080" << "intranet" << true;
        QTest::newRow("single label, below") << "http://intranet:8080" << "x.intranet" << false;
    }
    void cookieDomainOfTheOrigin()
    {
        QFETCH(QString, origin);
        QFETCH(QString, host);
        QFETCH(bool, allowed);
        // No request is sent, so the passport address does not matter and the origin simply serves
        // for both arguments.
        QCOMPARE(BilibiliClient(origin, origin).cookieAllowed(host), allowed);
    }

    // Without Qt's suffix list (only single labels count as suffixes then) nothing is
    // certain: the host alone, even for a name that would have a domain with the list.
    void cookieScopeWithoutTheSuffixList()
    {
        // Imitates the missing list: a name counts as a suffix when it has no dot. By that rule
        // "cn" is the suffix and com.cn would pass for a registrable domain, which is why the
        // scope must narrow to the host.
        const auto fallback = [](const QString &domain) { return !domain.contains(QLatin1Char('.')); };
        const auto scope = BilibiliClient::cookieScopeOf(QStringLiteral("www.site.com.cn"), fallback);
        QCOMPARE(scope.domain, QStringLiteral("www.site.com.cn"));
        QVERIFY(scope.hostOnly);
        // With a list that knows com.cn and co.uk, the registrable domain and its hosts.
        const QSet<QString> listed{QStringLiteral("cn"), QStringLiteral("com.cn"), QStringLiteral("uk"), QStringLiteral("co.uk")};
        // Here com.cn is known as a suffix, so one label more gives site.com.cn, and hostOnly is
        // false because other hosts below that domain may have the cookie.
        const auto withList = BilibiliClient::cookieScopeOf(QStringLiteral("www.site.com.cn"),
                                                            [&listed](const QString &d) { return listed.contains(d); });
        QCOMPARE(withList.domain, QStringLiteral("site.com.cn"));
        QVERIFY(!withList.hostOnly);
    }

    void parseSetCookie_data()
    {
        QTest::addColumn<QStringList>("setCookies");
        QTest::addColumn<QString>("header");
        // The attributes after each name and value tell the browser how to keep the cookie and are
        // not part of what is sent back, so they must be gone from the header.
        QTest::newRow("two with attributes") << FakeBilibili::successSetCookies() << FakeBilibili::cookie();
        QTest::newRow("one without attributes") << QStringList{QStringLiteral("a=1")} << "a=1";
        QTest::newRow("none") << QStringList{} << "";
    }
    void parseSetCookie()
    {
        QFETCH(QStringList, setCookies);
        QFETCH(QString, header);
        QCOMPARE(BilibiliCookie::parseSetCookieToCookieHeader(setCookies), header);
    }

    // Reads the names from both forms, the Set-Cookie lines and the joined header, and expects the
    // same list in the same order. The values do not appear, so the names can be reported without
    // giving away the sign-in.
    void cookieNamesOnly()
    {
        QCOMPARE(BilibiliCookie::setCookieNames(FakeBilibili::successSetCookies()),
                 (QStringList{QStringLiteral("SESSDATA"), QStringLiteral("bili_jct")}));
        QCOMPARE(BilibiliCookie::headerNames(FakeBilibili::cookie()),
                 (QStringList{QStringLiteral("SESSDATA"), QStringLiteral("bili_jct")}));
    }

    void passportGenerateAndPoll()
    {
        const BilibiliClient c(m_origin, m_site->baseUrl());
        // Sets the codes that the next polls return, in this order, so the test can walk through a
        // whole sign-in without anyone scanning a code.
        m_site->scriptPoll({86101, 86090, 0});
        const BilibiliClient::QrCode code = QCoro::waitFor(c.generateQrCode(headersWith({})));
        QVERIFY2(code.ok, qPrintable(code.error));
        QCOMPARE(code.url, m_site->lastQrUrl());
        QVERIFY(code.url.contains(code.key));
        QList<int> codes;
        QStringList cookies;
        for (int i = 0; i < 3; ++i) {
            const BilibiliClient::Poll p = QCoro::waitFor(c.pollQrCode(code.key, headersWith({})));
            QVERIFY2(p.ok, qPrintable(p.error));
            codes << p.code;
            // Overwritten at every round, so after the loop it holds the cookies of the last poll,
            // the one that answered 0.
            cookies = p.setCookies;
        }
        QCOMPARE(codes, (QList<int>{86101, 86090, 0}));
        QCOMPARE(cookies, FakeBilibili::successSetCookies());   // every value, in order, attributes and all

        // An unknown key has expired.
        const auto expired = QCoro::waitFor(c.pollQrCode(QStringLiteral("x&source=evil"), headersWith({})));
        // ok tells that the exchange with the passport worked, and code carries the passport's own
        // verdict. An expired key is thus a valid answer and not a failed request.
        QVERIFY(expired.ok);
        QCOMPARE(expired.code, 86038);

        // A passport that is not there: a failure, no code.
        const BilibiliClient gone(m_origin, QStringLiteral("http://127.0.0.1:%1").arg(LoopbackServer::refusedPort()));
        // With nothing listening at the port, both calls must come back with ok false instead of
        // hanging or returning a usable result.
        QVERIFY(!QCoro::waitFor(gone.generateQrCode(headersWith({}))).ok);
        QVERIFY(!QCoro::waitFor(gone.pollQrCode(code.key, headersWith({}))).ok);
    }

    // A clear cookie in the settings is moved into the secret store and removed from disk.
    void clearCookieMovesToTheSecretStore()
    {
        const QString path = m_dir.filePath(QStringLiteral("settings.ini"));
        SettingsStore settings(path);
        SecretStore secrets(QStringLiteral("velk_downloader_tst_bilibili"));
        // The secret store outlasts the process, so an entry left by an earlier, interrupted run
        // is removed first. Otherwise load() might find that one.
        QCoro::waitFor(secrets.remove(SecretStore::BilibiliCookie));
        settings.setValue(SecretStore::BilibiliCookie, FakeBilibili::cookie());
        settings.sync();
        // Confirms that sync() has put the settings file on disk before the move begins, since the
        // file itself is searched further down.
        QVERIFY(QFile(path).open(QIODevice::ReadOnly));

        const BilibiliCookie store(settings, secrets);
        // load() does the move as a side effect: it returns the cookie found in the settings,
        // stores it as a secret and removes the clear copy.
        QCOMPARE(QCoro::waitFor(store.load()), FakeBilibili::cookie());
        QVERIFY(!settings.contains(SecretStore::BilibiliCookie));
        // Reads the raw bytes as well, because contains() speaks for the settings object and not
        // for what remains on disk.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("sess"));
        QCOMPARE(QCoro::waitFor(secrets.read(SecretStore::BilibiliCookie)), FakeBilibili::cookie());
        // The settings no longer hold the cookie, so this second load() has to be answered from
        // the secret store.
        QCOMPARE(QCoro::waitFor(store.load()), FakeBilibili::cookie());

        QCoro::waitFor(store.forget());
        QCOMPARE(QCoro::waitFor(store.load()), QString());

        // A stored empty value counts as none, and goes too.
        settings.setValue(SecretStore::BilibiliCookie, QString());
        QCOMPARE(QCoro::waitFor(store.load()), QString());
        // Without the removal, the empty entry would stay in the settings and be met again at each
        // load.
        QVERIFY(!settings.contains(SecretStore::BilibiliCookie));
    }
};

// Supplies main() with an application object, which the event loop behind QCoro::waitFor needs.
// The moc file is included below it because the Q_OBJECT class is defined in this source and not
// in a header.
QTEST_MAIN(TestBilibili)
#include "tst_bilibili.moc"
