// Bilibili's page, passport and cookie against the fake site on loopback: the page's
// patterns, the variant lines, the headers and the cookie rule across redirects, the QR
// endpoints, and the cookie kept only in the secret store.
#include "app/secretstore.h"
#include "app/settingsstore.h"
#include "fakebilibili.h"
#include "mediaserver.h"
#include "sites/bilibili/bilibiliclient.h"
#include "sites/bilibili/bilibilicookie.h"
#include "sites/bilibili/bilibilipage.h"

#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString kOrigin = QStringLiteral("https://www.bilibili.com");

QVariantMap headersWith(const QString &cookie)
{
    QVariantMap h = BilibiliPage::initialHeaders(kOrigin);
    if (!cookie.isEmpty())
        h.insert(QStringLiteral("Cookie"), cookie);
    return h;
}
} // namespace

class TestBilibili : public QObject
{
    Q_OBJECT

    MediaServer m_media;
    std::unique_ptr<FakeBilibili> m_site;
    std::unique_ptr<FakeBilibili> m_otherHost;
    QTemporaryDir m_dir;

    BilibiliClient client() const { return BilibiliClient(kOrigin, m_site->baseUrl()); }

    BilibiliPage::Read fetch(const QString &path, const QString &cookie = {})
    {
        const BilibiliClient::Reply reply = QCoro::waitFor(client().get(QUrl(m_site->url(path)), headersWith(cookie)));
        if (!reply.ok)
            return {BilibiliPage::Read::Outcome::Broken, {}, reply.error};
        return BilibiliPage::read(QString::fromUtf8(reply.body));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_media.start());
        m_site = std::make_unique<FakeBilibili>(m_media.baseUrl());
        QVERIFY(m_site->start());
        // Another host: any 127.x address is this machine.
        m_otherHost = std::make_unique<FakeBilibili>(m_media.baseUrl());
        QVERIFY(m_otherHost->start("127.0.0.2"));
    }

    void readsThePage_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("outcome");
        using O = BilibiliPage::Read::Outcome;
        QTest::newRow("video page") << "/video/BV1demo/" << int(O::Ok);
        QTest::newRow("short link") << "/s/demo" << int(O::Ok);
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
        if (r.outcome != BilibiliPage::Read::Outcome::Ok)
            return;
        QCOMPARE(r.info.value(QStringLiteral("title")).toString(), FakeBilibili::title());
        QCOMPARE(r.info.value(QStringLiteral("author")).toString(), FakeBilibili::author());
        QCOMPARE(r.info.value(QStringLiteral("thumbnailUrl")).toString(), m_site->url(QStringLiteral("/cover.png")));
        QCOMPARE(r.info.value(QStringLiteral("code")).toInt(), 0);   // the page's own JSON is kept
    }

    void patternsAreExact_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("ok");
        const QString tail = QString::fromUtf8(R"("part":"t", 视频作者 a, "thumbnailUrl":["c"])");
        QTest::newRow("plain") << QStringLiteral("<script>window.__playinfo__={}</script>") + tail << true;
        QTest::newRow("across a line break") << QStringLiteral("<script>window.__playinfo__={\n}</script>") + tail << false;
        QTest::newRow("other case") << QStringLiteral("<SCRIPT>window.__playinfo__={}</SCRIPT>") + tail << false;
        QTest::newRow("title needs its comma") << QString::fromUtf8(R"(<script>window.__playinfo__={}</script>"part":"t" 视频作者 a, "thumbnailUrl":["c"])") << false;
    }
    void patternsAreExact()
    {
        QFETCH(QString, page);
        QFETCH(bool, ok);
        QCOMPARE(BilibiliPage::read(page).outcome == BilibiliPage::Read::Outcome::Ok, ok);
    }

    void listsEveryVariant()
    {
        const BilibiliPage::Read out = fetch(QStringLiteral("/video/BV1demo/"));
        QString error;
        const auto signedOut = BilibiliPage::variants(out.info, &error);
        QVERIFY2(signedOut, qPrintable(error));
        QCOMPARE(signedOut->size(), 2);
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
        QVERIFY(signedIn->at(0).videoUrl != signedIn->at(1).videoUrl);
        for (const BilibiliPage::Variant &v : *signedIn)
            QCOMPARE(v.audioUrl, m_media.url(QStringLiteral("/bili/audio.m4a?id=30280")));   // always the first audio
    }

    void unreadableListIsAnError_data()
    {
        QTest::addColumn<QString>("json");
        QTest::newRow("no dash") << R"({"data":{}})";
        QTest::newRow("no audio") << R"({"data":{"dash":{"video":[],"audio":[]}}})";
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
        const QString web = QStringLiteral("https://upos.example/v.m4s");
        QTest::newRow("web") << web << QStringLiteral("https://upos.example/a.m4s") << 2;
        QTest::newRow("file video") << QStringLiteral("file:///etc/passwd") << QStringLiteral("https://upos.example/a.m4s")
                                    << 1;
        QTest::newRow("data video") << QStringLiteral("data:,x") << QStringLiteral("https://upos.example/a.m4s") << 1;
        QTest::newRow("file audio") << web << QStringLiteral("file:///dev/zero") << -1;
        QTest::newRow("ftp audio") << web << QStringLiteral("ftp://upos.example/a.m4s") << -1;
    }

    void onlyWebLinksListed()
    {
        QFETCH(QString, video);
        QFETCH(QString, audio);
        QFETCH(int, lines);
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
        if (lines < 0) {
            QVERIFY(!variants);
            return;
        }
        QVERIFY(variants);
        QCOMPARE(variants->size(), qsizetype(lines));
        for (const BilibiliPage::Variant &v : *variants)
            QVERIFY(v.videoUrl.startsWith(QLatin1String("https://")));
    }

    void frameRateText_data()
    {
        QTest::addColumn<QVariant>("rate");
        QTest::addColumn<QString>("text");
        QTest::newRow("text with fraction") << QVariant(QStringLiteral("29.412")) << "29";
        QTest::newRow("whole number") << QVariant(30) << "30";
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
                                                                QStringLiteral("http://a"));
        QCOMPARE(r.title, FakeBilibili::title());
        QCOMPARE(r.fileName, QStringLiteral("测试视频__第一集_预告.mp4"));
        QCOMPARE(r.sourceUrl(), QStringLiteral("http://v|||http://a"));
        QCOMPARE(r.method, DownloadRequest::Method::TwoStream);
        QCOMPARE(r.platform, QStringLiteral("bilibili"));
        QCOMPARE(r.thumbUrl, QStringLiteral("http://x/c.png"));
        QVERIFY(r.headers.isEmpty());   // no cookie goes with the streams or into the history
    }

    // The three headers always; "Cookie" exactly when given, and only to the host asked or
    // the site's own domain after a redirect.
    void headersAndTheCookieRule()
    {
        const QString cookie = FakeBilibili::cookie();
        QCoro::waitFor(client().get(QUrl(m_site->url(QStringLiteral("/video/BV1demo/"))), headersWith({})));
        auto seen = m_site->requests(QStringLiteral("/video/BV1demo/")).constLast();
        QCOMPARE(seen.value(QStringLiteral("origin")), kOrigin);
        QCOMPARE(seen.value(QStringLiteral("referer")), kOrigin + QLatin1Char('/'));
        QCOMPARE(seen.value(QStringLiteral("user-agent")), BilibiliPage::userAgent());
        QVERIFY(!seen.contains(QStringLiteral("cookie")));

        // Short link on the same host: followed, cookie kept.
        const auto viaShort = QCoro::waitFor(client().get(QUrl(m_site->url(QStringLiteral("/s/demo"))), headersWith(cookie)));
        QVERIFY(viaShort.ok);
        QCOMPARE(m_site->requests(QStringLiteral("/video/BV1demo/")).constLast().value(QStringLiteral("cookie")), cookie);

        // A redirect to another host: followed, cookie not sent there.
        m_site->setAwayTarget(m_otherHost->url(QStringLiteral("/video/BV1demo/")));
        const auto away = QCoro::waitFor(client().get(QUrl(m_site->url(QStringLiteral("/away"))), headersWith(cookie)));
        QVERIFY(away.ok);
        QCOMPARE(m_site->requests(QStringLiteral("/away")).constLast().value(QStringLiteral("cookie")), cookie);
        seen = m_otherHost->requests(QStringLiteral("/video/BV1demo/")).constLast();
        QVERIFY(!seen.contains(QStringLiteral("cookie")));
        QCOMPARE(seen.value(QStringLiteral("origin")), kOrigin);

        // The site's own domain keeps it.
        const BilibiliClient c(kOrigin, m_site->baseUrl());
        QVERIFY(c.cookieAllowed(QStringLiteral("b23.tv"), QStringLiteral("www.bilibili.com")));
        QVERIFY(c.cookieAllowed(QStringLiteral("b23.tv"), QStringLiteral("bilibili.com")));
        QVERIFY(!c.cookieAllowed(QStringLiteral("b23.tv"), QStringLiteral("evilbilibili.com")));
        QVERIFY(!c.cookieAllowed(QStringLiteral("www.bilibili.com"), QStringLiteral("example.org")));
    }

    void parseSetCookie_data()
    {
        QTest::addColumn<QStringList>("setCookies");
        QTest::addColumn<QString>("header");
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

    void cookieNamesOnly()
    {
        QCOMPARE(BilibiliCookie::setCookieNames(FakeBilibili::successSetCookies()),
                 (QStringList{QStringLiteral("SESSDATA"), QStringLiteral("bili_jct")}));
        QCOMPARE(BilibiliCookie::headerNames(FakeBilibili::cookie()),
                 (QStringList{QStringLiteral("SESSDATA"), QStringLiteral("bili_jct")}));
    }

    void passportGenerateAndPoll()
    {
        const BilibiliClient c(kOrigin, m_site->baseUrl());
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
            cookies = p.setCookies;
        }
        QCOMPARE(codes, (QList<int>{86101, 86090, 0}));
        QCOMPARE(cookies, FakeBilibili::successSetCookies());   // every value, in order, attributes and all

        // An unknown key has expired.
        const auto expired = QCoro::waitFor(c.pollQrCode(QStringLiteral("x&source=evil"), headersWith({})));
        QVERIFY(expired.ok);
        QCOMPARE(expired.code, 86038);

        // A passport that is not there: a failure, no code.
        const BilibiliClient gone(kOrigin, QStringLiteral("http://127.0.0.1:%1").arg(LoopbackServer::refusedPort()));
        QVERIFY(!QCoro::waitFor(gone.generateQrCode(headersWith({}))).ok);
        QVERIFY(!QCoro::waitFor(gone.pollQrCode(code.key, headersWith({}))).ok);
    }

    // A clear cookie in the settings is moved into the secret store and removed from disk.
    void clearCookieMovesToTheSecretStore()
    {
        const QString path = m_dir.filePath(QStringLiteral("settings.ini"));
        SettingsStore settings(path);
        SecretStore secrets(QStringLiteral("velk_downloader_tst_bilibili"));
        QCoro::waitFor(secrets.remove(SecretStore::BilibiliCookie));
        settings.setValue(SecretStore::BilibiliCookie, FakeBilibili::cookie());
        settings.sync();
        QVERIFY(QFile(path).open(QIODevice::ReadOnly));

        const BilibiliCookie store(settings, secrets);
        QCOMPARE(QCoro::waitFor(store.load()), FakeBilibili::cookie());
        QVERIFY(!settings.contains(SecretStore::BilibiliCookie));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("sess"));
        QCOMPARE(QCoro::waitFor(secrets.read(SecretStore::BilibiliCookie)), FakeBilibili::cookie());
        QCOMPARE(QCoro::waitFor(store.load()), FakeBilibili::cookie());

        QCoro::waitFor(store.forget());
        QCOMPARE(QCoro::waitFor(store.load()), QString());

        // A stored empty value counts as none, and goes too.
        settings.setValue(SecretStore::BilibiliCookie, QString());
        QCOMPARE(QCoro::waitFor(store.load()), QString());
        QVERIFY(!settings.contains(SecretStore::BilibiliCookie));
    }
};

QTEST_MAIN(TestBilibili)
#include "tst_bilibili.moc"
