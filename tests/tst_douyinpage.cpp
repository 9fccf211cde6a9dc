// The Douyin detail answer read into its typed result, without a browser: the cover's
// fall-backs, the variants or the video's own play address, image notes with their pictures
// and music, answers that cannot be read, the tasks a choice makes, share-page links.
// Layouts follow published answers (see tests/fixtures/fakedouyin.cpp for the sources).
#include "sites/douyin/douyincapture.h"
#include "sites/douyin/douyinpage.h"
#include "utils/utils.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {
// A capture as the page script leaves it: {"type": "douyin_detail", "info": answer}.
QVariantMap capture(const QByteArray &detailJson)
{
    // The detail goes in as raw text, so a row can hold null or a value of the wrong type just as
    // an answer might. {"desc":"x"} becomes {"status_code":0,"aweme_detail":{"desc":"x"}}, and
    // escapes such as \/ are undone by the parser before the reader sees the links.
    const QByteArray answer = "{\"status_code\":0,\"aweme_detail\":" + detailJson + "}";
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(answer, &error);
    // A typo in a row would otherwise parse to an empty document and show up later as a reader
    // that returned nothing. Stopping the whole run here puts the blame on the fixture, with the
    // parser's own message.
    if (error.error != QJsonParseError::NoError)
        qFatal("fixture is no JSON: %s", qPrintable(error.errorString()));
    // toVariantMap() converts the nested levels too: objects become QVariantMap, arrays
    // QVariantList, and a JSON null becomes a QVariant holding nullptr. DouyinPage::read()
    // therefore gets the same kinds of value that notACapture_data() builds by hand.
    return QVariantMap{{QStringLiteral("type"), QStringLiteral("douyin_detail")},
                       {QStringLiteral("info"), doc.object().toVariantMap()}};
}
} // namespace

// QtTest runs a slot once for each row of the _data slot that shares its name. The object keeps no
// state between rows: each one builds its own map and passes it to the function under test, so
// rows can be added or reordered freely.
class TestDouyinPage : public QObject
{
    Q_OBJECT

private slots:
    void readsDetail_data();
    void readsDetail();
    void notACapture_data();
    void notACapture();
    void requests();
    void videoExtensionIsAMediaType_data();
    void videoExtensionIsAMediaType();
    void pageUrl_data();
    void pageUrl();
    void captureProbes();
};

// moc reads no further: its lexer takes the "//" inside the raw JSON strings for comments.
#ifndef Q_MOC_RUN

void TestDouyinPage::readsDetail_data()
{
    // Rows must stream their values in the order of these columns and with exactly these types.
    // That is why absent values are written as QString() or QStringList() and raw JSON is wrapped
    // in QByteArray.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("imageNote");
    QTest::addColumn<QString>("cover");
    // True where the detail is read but its variants or pictures are not. read() still returns a
    // value for such a row, unlike the rows of notACapture_data(), which must give no detail at
    // all.
    QTest::addColumn<bool>("listError");
    // Each line: "text|sizeText|url|backup,backup" for a variant, "text|ext|url" for a picture.
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("music");

    // Shared by the first rows. Its oddities are deliberate: an ftp link that must not become a
    // backup, a width given as the string "576", and a second variant without data_size, which
    // counts as 0 bytes.
    const QByteArray bitRate = R"("bit_rate":[
        {"gear_name":"normal_1080_0","play_addr":{"width":1080,"height":1920,"data_size":2048,
         "url_list":["https://v26-web.douyinvod.com/a/1080.mp4","https://v3-web.douyinvod.com/a/1080.mp4","ftp://x/y"]}},
        {"gear_name":"normal_540_0","play_addr":{"width":"576","height":1024,
         "url_list":["https://v26-web.douyinvod.com/a/540.mp4"]}}])";
    // The first link becomes the address and the remaining web links its backups: of the three
    // links of the 1080 variant one is the source, one a backup, and the ftp one is gone. The
    // second variant has a single link, so its line ends in "|" with nothing after it.
    QTest::newRow("variants in answer order, sizes and backups")
        << QByteArray(R"({"video":{"cover_original_scale":{"url_list":["https://p3/original.jpeg"]},
              "cover":{"url_list":["https://p3/cover.webp"]},)" + bitRate + "}}")
        << false << "https://p3/original.jpeg" << false
        << QStringList{"1080 X 1920  |" + Utils::formatBytes(2048)
                           + "|https://v26-web.douyinvod.com/a/1080.mp4|https://v3-web.douyinvod.com/a/1080.mp4",
                       "576 X 1024  |" + Utils::formatBytes(0) + "|https://v26-web.douyinvod.com/a/540.mp4|"}
        << QString();
    // Both remaining covers are present here, so the row fixes their order as well: cover goes
    // before origin_cover. The link keeps its query.
    QTest::newRow("no cover_original_scale: cover")
        << QByteArray(R"({"video":{"cover":{"url_list":["https://p3/cover.webp?x=1"]},
              "origin_cover":{"url_list":["https://p3/origin.jpeg"]},)" + bitRate + "}}")
        << false << "https://p3/cover.webp?x=1" << false << QStringList() << QString();
    // A cover that is present but holds nothing usable must not stop the search. "//p3/x.webp" has
    // no scheme and the other entry is null, so neither counts as a web link and the next cover is
    // tried.
    QTest::newRow("cover without a web link: origin_cover")
        << QByteArray(R"({"video":{"cover_original_scale":null,"cover":{"url_list":["//p3/x.webp",null]},
              "origin_cover":{"url_list":["https:\/\/p3\/origin.jpeg"]},)" + bitRate + "}}")
        << false << "https://p3/origin.jpeg" << false << QStringList() << QString();
    // A null data_size reads as 0 and does not spoil the line. The two addresses sit on different
    // hosts; the first is still the source and the second its backup.
    QTest::newRow("bit_rate null: play_addr is the one line")
        << QByteArray(R"({"video":{"bit_rate":null,"play_addr":{"width":720,"height":1280,"data_size":null,
              "url_list":["https://aweme.snssdk.com/aweme/v1/play/?video_id=v0200&ratio=720p","https://api.amemv.com/play"]}}})")
        << false << QString() << false
        << QStringList{"720 X 1280  |" + Utils::formatBytes(0)
                       + "|https://aweme.snssdk.com/aweme/v1/play/?video_id=v0200&ratio=720p|https://api.amemv.com/play"}
        << QString();
    // An empty list counts like a null or absent one: it leads to play_addr and is no list error.
    QTest::newRow("bit_rate empty: play_addr")
        << QByteArray(R"({"video":{"bit_rate":[],"play_addr":{"width":720,"height":1280,"url_list":["https://p/v.mp4"]}}})")
        << false << QString() << false << QStringList{"720 X 1280  |" + Utils::formatBytes(0) + "|https://p/v.mp4|"}
        << QString();
    QTest::newRow("bit_rate absent: play_addr")
        << QByteArray(R"({"video":{"play_addr":{"width":1,"height":2,"url_list":["https://p/v.mp4"]}}})")
        << false << QString() << false << QStringList{"1 X 2  |" + Utils::formatBytes(0) + "|https://p/v.mp4|"}
        << QString();
    // A bit_rate of another type is not treated like null: the list is reported as unreadable,
    // while read() still returns the detail.
    QTest::newRow("bit_rate not a list") << QByteArray(R"({"video":{"bit_rate":"unavailable"}})") << false
                                         << QString() << true << QStringList() << QString();
    QTest::newRow("bit_rate null and no play_addr") << QByteArray(R"({"video":{"bit_rate":null}})") << false
                                                    << QString() << true << QStringList() << QString();
    // Numbers written as strings are accepted, as "576" shows above, but a boolean width is not.
    // The variant has a proper web link, so it is the width that turns this answer into a list
    // error.
    QTest::newRow("a variant of the wrong kind")
        << QByteArray(R"({"video":{"bit_rate":[{"play_addr":{"width":true,"height":1,"url_list":["https://p/a.mp4"]}}]}})")
        << false << QString() << true << QStringList() << QString();
    // A variant without a web link is left out quietly, where one with a wrong type is an error.
    // One usable variant is enough to keep play_addr out: the result is the single "2 X 2" line
    // and no error.
    QTest::newRow("variant with no web link dropped, play_addr not used while others remain")
        << QByteArray(R"({"video":{"play_addr":{"url_list":["https://p/pa.mp4"]},"bit_rate":[
              {"play_addr":{"width":1,"height":1,"url_list":["javascript:void 0"]}},
              {"play_addr":{"width":2,"height":2,"url_list":["https://p/b.mp4"]}}]}})")
        << false << QString() << false << QStringList{"2 X 2  |" + Utils::formatBytes(0) + "|https://p/b.mp4|"}
        << QString();
    // A missing video is a list error and not a failed read, so a caller can tell "nothing to
    // offer" from "no answer yet".
    QTest::newRow("no video at all") << QByteArray(R"({"desc":"x"})") << false << QString() << true << QStringList()
                                     << QString();

    // Image notes: webp links first, the jpeg among them is taken; the note's "video" holds
    // only the music, which is never offered as a video.
    const QByteArray images = R"("images":[
        {"width":1080,"height":1440,"url_list":["https://p3-pc-sign.douyinpic.com/tos\/1~tplv-dy-aweme-images:q75.webp?x=1",
           "https://p9-pc-sign.douyinpic.com/tos\/1~tplv-dy-aweme-images:q75.webp","https://p3-pc-sign.douyinpic.com/tos\/1~tplv-dy-aweme-images:q75.jpeg?s=a%2Bb"]},
        null,
        {"url_list":["https://p3/2.webp","https://p6/2.webp"]},
        {"url_list":[]},
        {"url_list":["https://p3/5.png?x=.jpeg"]}])";
    // Pictures keep their position in the answer as their number: entry 2 is null and entry 4 has
    // no links, so the lines are 1, 3 and 5. The extension comes from the path and not from the
    // query, hence png for "5.png?x=.jpeg", and jpeg is written as jpg. The "%2B" in a link must
    // survive as it is, since decoding it would change the address.
    QTest::newRow("image note with music")
        << QByteArray(R"({"aweme_type":68,)" + images + R"(,
              "video":{"bit_rate":null,"play_addr":{"url_list":["https://sf3/ies-music/1.mp3"]},"cover":{"url_list":["https://p3/c.jpeg"]}},
              "music":{"title":"原声 - \"作者\"","author":"作者","play_url":{"url_list":["https://sf3/ies-music/1.mp3","https://sf6/ies-music/1.mp3"]}}})")
        << true << "https://p3/c.jpeg" << false
        << QStringList{"图片 1|jpg|https://p3-pc-sign.douyinpic.com/tos/1~tplv-dy-aweme-images:q75.jpeg?s=a%2Bb",
                       "图片 3|webp|https://p3/2.webp", "图片 5|png|https://p3/5.png?x=.jpeg"}
        << QStringLiteral("背景音乐：原声 - \"作者\" - 作者");
    // Music whose link list is empty counts as no music, even though the "music" object is there.
    // With "video" null there is no cover to read, so the first picture's link serves.
    QTest::newRow("image note without music or cover: first picture is the cover")
        << QByteArray(R"({"images":[{"url_list":["https://p3/1.jpeg"]}],"music":{"play_url":{"url_list":[]}},"video":null})")
        << true << "https://p3/1.jpeg" << false << QStringList{"图片 1|jpg|https://p3/1.jpeg"} << QString();
    // The type alone marks the note when "images" is null. Its play_addr must not turn up as a
    // variant, so the row ends in a list error and not in a video line.
    QTest::newRow("image note by its type, no picture readable")
        << QByteArray(R"({"aweme_type":2,"images":null,"video":{"play_addr":{"url_list":["https://sf3/m.mp3"]}}})")
        << true << QString() << true << QStringList() << QString();
}

void TestDouyinPage::readsDetail()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, imageNote);
    QFETCH(QString, cover);
    QFETCH(bool, listError);
    QFETCH(QStringList, lines);
    QFETCH(QString, music);

    const auto detail = DouyinPage::read(capture(json));
    QVERIFY(detail);
    QCOMPARE(detail->kind == DouyinPage::Detail::Kind::Images, imageNote);
    QCOMPARE(detail->cover, cover);
    QCOMPARE(detail->listError(), listError);
    // Absent music is compared as an empty string, so a row without music passes QString() in its
    // last column.
    QCOMPARE(detail->music ? detail->music->text : QString(), music);
    // Without this return the rows about covers would fail, since they give no lines although the
    // shared bit_rate yields two. Rows with a list error go on, which proves that no variants are
    // left beside the error.
    if (lines.isEmpty() && !listError && !imageNote)
        return;   // rows about the cover only
    QStringList got;
    if (imageNote) {
        QVERIFY(!detail->variants);
        // Backups are not part of a picture's line; requests() checks those.
        for (const auto &p : detail->pictures)
            got << p.text + '|' + p.extension + '|' + p.source.url;
    } else if (detail->variants) {
        for (const auto &v : *detail->variants)
            got << v.text + '|' + v.sizeText + '|' + v.source.url + '|' + v.source.backups.join(',');
    }
    QCOMPARE(got, lines);
}

void TestDouyinPage::notACapture_data()
{
    QTest::addColumn<QVariantMap>("capture");
    QTest::newRow("empty") << QVariantMap();
    QTest::newRow("other type") << QVariantMap{{"type", "bilibili"}, {"info", QVariantMap{{"aweme_detail", QVariantMap()}}}};
    // The null is built as a QVariant holding nullptr, the form toVariantMap() gives a JSON null.
    // A QVariantMap() here would be a different case, an empty object.
    QTest::newRow("aweme_detail null (a removed video)")
        << QVariantMap{{"type", "douyin_detail"},
                       {"info", QVariantMap{{"status_code", 0}, {"aweme_detail", QVariant::fromValue(nullptr)},
                                            {"filter_detail", QVariantMap{{"filter_reason", "status_deleted"}}}}}};
    QTest::newRow("info a string") << QVariantMap{{"type", "douyin_detail"}, {"info", "x"}};
}

void TestDouyinPage::notACapture()
{
    QFETCH(QVariantMap, capture);
    QVERIFY(!DouyinPage::read(capture));
}

// The tasks: names from preview_title, else desc, else the id; pictures "name_N.ext",
// the music "name_music.ext"; every one a direct download with the other links as backups.
void TestDouyinPage::requests()
{
    // The empty preview_title counts as missing, so desc gives the name. It holds a space, a slash
    // and a line break on purpose; the \n is a JSON escape here and a C++ escape in the expected
    // name below, and both give the same character.
    const auto note = DouyinPage::read(capture(R"({"aweme_id":"73","desc":"看 海/边\n日落","preview_title":"",
        "images":[{"url_list":["https://p/1.webp","https://p/1.jpeg","https://q/1.jpeg"]},{"url_list":["https://p/2.jpeg"]}],
        "video":{"cover":{"url_list":["https://p/c.jpeg"]}},
        "music":{"title":"m","play_url":{"url_list":["https://sf/m.m4a?x=1","https://sf2/m.m4a"]}}})"));
    QVERIFY(note);
    const QString name = Utils::sanitizeWindowsFilename(QStringLiteral("看 海/边\n日落"));
    QCOMPARE(note->name, name);
    // The suffix counts from 1 while the list counts from 0, so pictures.at(1) is saved as "_2".
    const DownloadRequest second = DouyinPage::pictureRequest(*note, note->pictures.at(1), "org");
    QCOMPARE(second.title, name + "_2");
    QCOMPARE(second.fileName, name + "_2.jpg");
    QCOMPARE(second.mediaUrl, QStringLiteral("https://p/2.jpeg"));
    QCOMPARE(second.method, DownloadRequest::Method::Direct);
    QCOMPARE(second.platform, QStringLiteral("douyin"));
    QCOMPARE(second.thumbUrl, QStringLiteral("https://p/c.jpeg"));
    QCOMPARE(second.orgData, std::optional<QString>(QStringLiteral("org")));
    const DownloadRequest first = DouyinPage::pictureRequest(*note, note->pictures.at(0), "org");
    QCOMPARE(first.fileName, name + "_1.jpg");
    QCOMPARE(first.mediaUrl, QStringLiteral("https://p/1.jpeg"));
    // Only links of the same format stand in for a picture.
    QCOMPARE(first.mediaBackupUrls, QStringList{"https://q/1.jpeg"});
    // The extension is taken from the path of the first link: "m.m4a?x=1" gives m4a, without the
    // query.
    const DownloadRequest music = DouyinPage::musicRequest(*note, *note->music, "org");
    QCOMPARE(music.fileName, name + "_music.m4a");
    QCOMPARE(music.mediaBackupUrls, QStringList{"https://sf2/m.m4a"});

    // A desc of blanks counts as empty too, which leaves the id: "42" becomes "douyin_42". The
    // format "../exe" must add nothing to the name, neither a path nor its ending, so the file
    // ends in mp4.
    const auto video = DouyinPage::read(capture(R"({"aweme_id":"42","preview_title":null,"desc":"  ",
        "video":{"format":"../exe","bit_rate":[{"play_addr":{"url_list":["https://v/1.mp4"]}}]}})"));
    QVERIFY(video);
    const DownloadRequest r = DouyinPage::variantRequest(*video, video->variants->at(0), "org");
    QCOMPARE(r.fileName, QStringLiteral("douyin_42.mp4"));
    QCOMPARE(r.mediaUrl, QStringLiteral("https://v/1.mp4"));
}

// The answer's "format" names the file's extension only when it is a video container: what
// the system would run or read as a document (exe, scr, bat, desktop, html) becomes mp4.
void TestDouyinPage::videoExtensionIsAMediaType_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("mp4") << "mp4" << "v.mp4";
    QTest::newRow("upper case") << "WEBM" << "v.webm";
    QTest::newRow("mkv") << "mkv" << "v.mkv";
    QTest::newRow("exe") << "exe" << "v.mp4";
    QTest::newRow("scr") << "scr" << "v.mp4";
    QTest::newRow("bat") << "bat" << "v.mp4";
    QTest::newRow("desktop") << "desktop" << "v.mp4";
    QTest::newRow("html") << "html" << "v.mp4";
    QTest::newRow("a picture is no video") << "jpg" << "v.mp4";
}

void TestDouyinPage::videoExtensionIsAMediaType()
{
    QFETCH(QString, format);
    QFETCH(QString, fileName);
    // The format is pasted between two raw strings without escaping, so a row's value must hold no
    // quote or backslash. The preview_title "v" fixes the base name, which leaves the extension as
    // the one part that varies.
    const QByteArray json = R"({"aweme_id":"1","preview_title":"v","video":{"format":")" + format.toUtf8()
                          + R"(","bit_rate":[{"play_addr":{"url_list":["https://v/1.mp4"]}}]}})";
    const auto video = DouyinPage::read(capture(json));
    QVERIFY(video);
    QCOMPARE(DouyinPage::variantRequest(*video, video->variants->at(0), "org").fileName, fileName);
}

void TestDouyinPage::pageUrl_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("page");
    // The share-text form published in fllesser/nonebot-plugin-parser PR #127.
    QTest::newRow("share video") << "https://www.iesdouyin.com/share/video/7455266733985729852/?region=CN&mid=1&u_code=2l62&utm_source=copy"
                                 << "https://www.douyin.com/video/7455266733985729852";
    // The id moves to the site's own address without the trailing slash; the row before also shows
    // that the whole query is dropped.
    QTest::newRow("share note") << "https://www.iesdouyin.com/share/note/7380000000000000068/"
                                << "https://www.douyin.com/note/7380000000000000068";
    QTest::newRow("share slides") << "https://iesdouyin.com/share/slides/738" << "https://www.douyin.com/note/738";
    QTest::newRow("other path") << "https://www.iesdouyin.com/share/user/MS4w" << "https://www.iesdouyin.com/share/user/MS4w";
    // The name ends in "iesdouyin.com" but is another domain. A plain endsWith() on the host would
    // rewrite it; the match has to be the whole host or begin after a dot.
    QTest::newRow("look-alike host") << "https://www.xiesdouyin.com/share/video/1/" << "https://www.xiesdouyin.com/share/video/1/";
    QTest::newRow("site link") << "https://v.douyin.com/iRNBho6u/" << "https://v.douyin.com/iRNBho6u/";
}

void TestDouyinPage::pageUrl()
{
    QFETCH(QString, link);
    QFETCH(QString, page);
    QCOMPARE(DouyinPage::pageUrl(QUrl(link), "iesdouyin.com", "douyin.com"), QUrl(page));
}

// What the poll takes from the page's answers.
void TestDouyinPage::captureProbes()
{
    // Only a JSON true counts. The string "true", a false and a missing answer all mean that no
    // captcha is shown.
    QVERIFY(DouyinCapture::captchaShown(QJsonValue(true)));
    QVERIFY(!DouyinCapture::captchaShown(QJsonValue(false)));
    QVERIFY(!DouyinCapture::captchaShown(QJsonValue(QStringLiteral("true"))));
    QVERIFY(!DouyinCapture::captchaShown(std::nullopt));
    // An object counts as a capture only with a non-empty "type". A pending status, an empty type
    // and a bare string all give nothing, even when the string is the right type name.
    QVERIFY(!DouyinCapture::capture(QJsonValue(QJsonObject{{"info", QJsonObject{{"status", "pending"}}}})));
    QVERIFY(!DouyinCapture::capture(QJsonValue(QJsonObject{{"type", ""}})));
    QVERIFY(!DouyinCapture::capture(QJsonValue(QStringLiteral("douyin_detail"))));
    QCOMPARE(DouyinCapture::capture(QJsonValue(QJsonObject{{"type", "douyin_detail"}}))->value("type").toString(),
             QStringLiteral("douyin_detail"));
}
#endif

QTEST_GUILESS_MAIN(TestDouyinPage)
#include "tst_douyinpage.moc"
