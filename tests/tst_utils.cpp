/*
 * Checks helpers that turn raw values into display text, file names, icon paths and links, and
 * that unpack archives. Qt Test runs the private slots of TestUtils in turn; where a slot has a
 * twin ending in _data, the twin fills a table first and the slot then runs once per row. The
 * archive tests build a ZIP in memory, write it to a temporary folder and hand its path to an
 * unpacker; the bomb tests falsify its size fields first. The test class holds no data, so a test
 * can run alone or in another order.
 */
#include "api/commonapi.h"
#include "app/notifier.h"
#include "api/serviceclient.h"
#include "utils/filenames.h"
#include "utils/utils.h"
#include "zipfixture.h"

#include <QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {
// The archive with every entry's unpacked size, in the local and the central headers,
// replaced by `size`: what a ZIP bomb or a lying archive declares.
QByteArray withDeclaredSize(QByteArray zip, quint32 size)
{
    // The offsets count from the start of a header: the unpacked size sits at byte 22 of a local
    // header but at byte 24 of a central one, whose extra "version made by" field pushes the rest
    // back by two.
    for (const auto &[signature, offset] : {std::pair{QByteArrayLiteral("PK\x03\x04"), 22},
                                            std::pair{QByteArrayLiteral("PK\x01\x02"), 24}}) {
        // Headers are found by searching for their signature bytes, not by walking the archive, so
        // the packed data must not contain those bytes by chance. Resuming at + 4 steps past the
        // match just handled; resuming at the same position would find it again forever.
        for (qsizetype at = zip.indexOf(signature); at >= 0; at = zip.indexOf(signature, at + 4))
            qToLittleEndian<quint32>(size, zip.data() + at + offset);
    }
    // The array came in by value and data() detaches it, so a caller's own copy keeps its true
    // sizes.
    return zip;
}

// Gives the paths of files at any depth. Folders are not listed, so an empty folder left under
// root still counts as no files, and a root that does not exist gives an empty list.
QStringList filesIn(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}
} // namespace

class TestUtils : public QObject
{
    Q_OBJECT

private slots:
    void formatBytes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("0 Bytes");
        // A negative count is not scaled; it comes out as plain bytes with its sign.
        QTest::newRow("negative") << qint64(-5) << QStringLiteral("-5 Bytes");
        QTest::newRow("below KB") << qint64(1023) << QStringLiteral("1023 Bytes");
        QTest::newRow("one KB") << qint64(1024) << QStringLiteral("1.00 KB");
        QTest::newRow("1.5 KB") << qint64(1536) << QStringLiteral("1.50 KB");
        // 1152 / 1024 is 1.125, which binary floating point holds exactly. Formatting that rounds
        // such ties to the even digit would give 1.12, so this row pins rounding half up.
        QTest::newRow("tie rounds up") << qint64(1152) << QStringLiteral("1.13 KB");   // exactly 1.125
        QTest::newRow("one MB") << qint64(1048576) << QStringLiteral("1.00 MB");
        // The unit is chosen before rounding: one byte short of 1 GB is still in the MB range, and
        // 1073741823 / 1048576 = 1023.999999 then rounds to 1024.00.
        QTest::newRow("just below GB") << qint64(1073741823) << QStringLiteral("1024.00 MB");
        QTest::newRow("one GB") << qint64(1073741824) << QStringLiteral("1.00 GB");
        QTest::newRow("speed tick") << qint64(524288) << QStringLiteral("512.00 KB");
        // The qint64 on the first factor makes the product 64-bit; as plain int, 5 * 1073741824
        // would overflow. The sum is 5 GB plus half a GB.
        QTest::newRow("large") << qint64(5) * 1073741824 + 536870912 << QStringLiteral("5.50 GB");
    }
    void formatBytes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(Utils::formatBytes(bytes), text);
    }

    void secondsToHMSTime_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << QStringLiteral("00:00");
        QTest::newRow("59") << qint64(59) << QStringLiteral("00:59");
        QTest::newRow("65") << qint64(65) << QStringLiteral("01:05");
        // From 3600 seconds on, an hours part appears, without a leading zero; below that the text
        // is just minutes and seconds.
        QTest::newRow("3600") << qint64(3600) << QStringLiteral("1:00:00");
        // 3725 = 1 * 3600 + 2 * 60 + 5, and the minutes and seconds keep two digits.
        QTest::newRow("3725") << qint64(3725) << QStringLiteral("1:02:05");
        QTest::newRow("36000") << qint64(36000) << QStringLiteral("10:00:00");
    }
    void secondsToHMSTime()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(Utils::secondsToHMSTime(seconds), text);
    }

    void parseDatetimeFromTimestamp()
    {
        // A missing timestamp gives an empty text, not the date of the epoch.
        QCOMPARE(Utils::parseDatetimeFromTimestamp(std::nullopt), QString());
        // Built without a time zone, so it means local time. The expected text therefore holds
        // whatever zone the machine is set to.
        const QDateTime local(QDate(2024, 3, 5), QTime(7, 8, 9));
        QCOMPARE(Utils::parseDatetimeFromTimestamp(local.toMSecsSinceEpoch()), QStringLiteral("2024-03-05 07:08:09"));
        // What the download manager passes: microseconds divided by 1000.
        const qint64 micros = local.toMSecsSinceEpoch() * 1000 + 999;
        // Integer division drops the remainder: (ms * 1000 + 999) / 1000 is ms again, so the
        // leftover microseconds do not change the text.
        QCOMPARE(Utils::parseDatetimeFromTimestamp(micros / 1000), QStringLiteral("2024-03-05 07:08:09"));
    }

    void sanitizeWindowsFilename_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("clean");
        QTest::newRow("separators and hash") << QStringLiteral("a b/c#d") << QStringLiteral("a_b_c_d");
        // Ten characters in, ten underscores out: a run of forbidden characters is not collapsed
        // into one.
        QTest::newRow("all forbidden") << QStringLiteral("\\/:*?\"<>|#") << QStringLiteral("__________");
        QTest::newRow("tab and ideographic space") << QStringLiteral("a\tb\u3000c") << QStringLiteral("a_b_c");
        // Windows keeps device names such as NUL for itself in any letter case, so the name gets a
        // trailing underscore and its own case stays.
        QTest::newRow("reserved lower") << QStringLiteral("nul") << QStringLiteral("nul_");
        QTest::newRow("reserved con") << QStringLiteral("con") << QStringLiteral("con_");
        QTest::newRow("reserved LPT1") << QStringLiteral("LPT1") << QStringLiteral("LPT1_");
        // Only a single digit after COM makes a device name, so COM10 must pass unchanged.
        QTest::newRow("COM10 is not reserved") << QStringLiteral("COM10") << QStringLiteral("COM10");
        // Windows also counts the superscripts one, two and three as device digits. They are
        // Latin-1 characters, unlike superscript four (U+2074), which is tested below as an
        // ordinary character.
        QTest::newRow("reserved COM superscript one") << QStringLiteral("COM\u00B9") << QStringLiteral("COM\u00B9_");
        QTest::newRow("reserved com superscript two") << QStringLiteral("com\u00B2") << QStringLiteral("com\u00B2_");
        QTest::newRow("reserved LPT superscript three") << QStringLiteral("LPT\u00B3") << QStringLiteral("LPT\u00B3_");
        QTest::newRow("reserved COM0") << QStringLiteral("COM0") << QStringLiteral("COM0_");
        QTest::newRow("reserved lpt0") << QStringLiteral("lpt0") << QStringLiteral("lpt0_");
        QTest::newRow("superscript four is not reserved") << QStringLiteral("COM\u2074") << QStringLiteral("COM\u2074");
        // Windows drops a dot or space at the end of a name, so the file on disk would be called
        // something else than the program expects.
        QTest::newRow("trailing dot") << QStringLiteral("clip.") << QStringLiteral("clip_");
        QTest::newRow("trailing space") << QStringLiteral("clip ") << QStringLiteral("clip_");
        QTest::newRow("chinese kept") << QStringLiteral("视频 标题") << QStringLiteral("视频_标题");
    }
    void sanitizeWindowsFilename()
    {
        QFETCH(QString, name);
        QFETCH(QString, clean);
        QCOMPARE(Utils::sanitizeWindowsFilename(name), clean);
    }

    // A download's file name keeps its extension; a reserved base gets "_".
    void reservedDownloadNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("clean");
        // The underscore goes before the extension: Windows reserves a device name even when an
        // extension follows, so COM¹.mp4_ would not help and would also spoil the file type.
        QTest::newRow("COM superscript one") << QStringLiteral("COM\u00B9.mp4") << QStringLiteral("COM\u00B9_.mp4");
        QTest::newRow("lpt superscript two") << QStringLiteral("lpt\u00B2.ts") << QStringLiteral("lpt\u00B2_.ts");
        QTest::newRow("LPT0") << QStringLiteral("LPT0.mp4") << QStringLiteral("LPT0_.mp4");
        QTest::newRow("COM0 alone") << QStringLiteral("COM0") << QStringLiteral("COM0_");
        // The whole base must match a device name; merely starting with one is fine.
        QTest::newRow("COM1 longer is free") << QStringLiteral("COM1x.mp4") << QStringLiteral("COM1x.mp4");
    }
    void reservedDownloadNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, clean);
        QCOMPARE(FileNames::safeFileName(name), clean);
    }

    // Both unpackers refuse archives whose entries declare more than they may unpack
    // (ZIP bombs), or unpack to more than they declared; nothing is left behind.
    void unpackersRefuseBombs_data()
    {
        QTest::addColumn<bool>("ffmpeg");
        QTest::addColumn<quint32>("declared");
        // 0xFFFFFFF0 is 16 bytes short of 4 GiB. It stays below 0xFFFFFFFF, the value by which ZIP
        // refers readers to a ZIP64 field for the real size.
        QTest::newRow("FFmpeg archive declaring 4 GiB") << true << quint32(0xFFFFFFF0u);
        QTest::newRow("update package declaring 4 GiB") << false << quint32(0xFFFFFFF0u);
        // The opposite lie: 1000 bytes look harmless in the headers, but the entry unpacks to
        // 4194304, so the header alone cannot reveal it.
        QTest::newRow("FFmpeg archive larger than declared") << true << quint32(1000);
        QTest::newRow("update package larger than declared") << false << quint32(1000);
    }
    void unpackersRefuseBombs()
    {
        QFETCH(bool, ffmpeg);
        QFETCH(quint32, declared);
        QTemporaryDir dir;
        const QByteArray body(4 << 20, 'A');   // deflates to a few KiB
        const QString name = QStringLiteral("bin/ffmpeg");
        // Both entries get the same false size, and both are asked for below, so neither may leave
        // a file behind.
        const QByteArray zip = withDeclaredSize(makeZip({{name, body}, {QStringLiteral("bin/ffprobe"), body}}), declared);
        const QString zipPath = dir.filePath(QStringLiteral("a.zip"));
        {
            // The inner block closes the file, and so flushes it, before an unpacker opens it by
            // path.
            QFile f(zipPath);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(zip);
        }
        const QString dest = dir.filePath(QStringLiteral("out"));
        // The FFmpeg unpacker is told which entries to extract; the other one gets just the
        // archive and the destination.
        auto unpack = ffmpeg ? Utils::unzipFfmpeg(zipPath, dest, {name, QStringLiteral("bin/ffprobe")})
                             : Utils::unzipFile(zipPath, dest);
        // Unpacking is a coroutine; waitFor runs an event loop until it ends. A refusal arrives as
        // false.
        QVERIFY(!QCoro::waitFor(unpack));
        // The false result is not enough: a file already partly written when the excess shows must
        // be gone too.
        QCOMPARE(filesIn(dest), QStringList());
    }

    // The counterpart of the bomb test: the same 4 MiB body with true sizes must unpack, which
    // shows that the refusals there come from the false sizes and not from the body being too big.
    void unpackerTakesAnHonestArchive()
    {
        QTemporaryDir dir;
        const QByteArray body(4 << 20, 'A');
        const QString zipPath = dir.filePath(QStringLiteral("a.zip"));
        {
            QFile f(zipPath);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(makeZip({{QStringLiteral("bin/ffmpeg"), body}}));
        }
        auto unpack = Utils::unzipFfmpeg(zipPath, dir.filePath(QStringLiteral("out")), {QStringLiteral("bin/ffmpeg")});
        QVERIFY(QCoro::waitFor(unpack));
        // The entry bin/ffmpeg lands directly in the destination as out/ffmpeg, without its bin
        // folder.
        QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("out/ffmpeg"))).size(), qint64(body.size()));
    }

    void platformIcons_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("path");
        QTest::newRow("bilibili") << QStringLiteral("bilibili") << QStringLiteral("assets/images/bilibili.png");
        // Platform names match in any letter case; unknown and empty names fall back to other.png.
        QTest::newRow("Bilibili") << QStringLiteral("Bilibili") << QStringLiteral("assets/images/bilibili.png");
        QTest::newRow("YOUTUBE") << QStringLiteral("YOUTUBE") << QStringLiteral("assets/images/youtube.png");
        QTest::newRow("tiktok") << QStringLiteral("tiktok") << QStringLiteral("assets/images/other.png");
        QTest::newRow("empty") << QString() << QStringLiteral("assets/images/other.png");
    }
    void platformIcons()
    {
        QFETCH(QString, platform);
        QFETCH(QString, path);
        QCOMPARE(Utils::getPlatformPngAssets(platform), path);
        // Every icon the table names ships with the program.
        QVERIFY2(QFile::exists(QStringLiteral(VELK_SOURCE_DIR "/") + path), qPrintable(path));
    }

    void isUrl_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("url");
        // Despite the yes-or-no name, the function under test returns the link it finds inside a
        // longer text, or nothing.
        QTest::newRow("share text") << QStringLiteral("看看这个 https://v.example.com/abc/ 复制打开")
                                    << QStringLiteral("https://v.example.com/abc/");
        QTest::newRow("no-break space ends it") << QStringLiteral("x http://a.b/c\u00a0tail") << QStringLiteral("http://a.b/c");
        QTest::newRow("ideographic space ends it") << QStringLiteral("http://a.b/c\u3000tail") << QStringLiteral("http://a.b/c");
        // Share texts of the apps put full-width punctuation right after the link.
        QTest::newRow("full-width comma") << QStringLiteral("…http://host/x，复制本条信息，打开【App】…")
                                          << QStringLiteral("http://host/x");
        QTest::newRow("xiaohongshu") << QStringLiteral("好物分享 http://xhslink.com/a/AbC9dEf，复制本条信息，打开【小红书】App查看精彩内容！")
                                     << QStringLiteral("http://xhslink.com/a/AbC9dEf");
        QTest::newRow("douyin") << QStringLiteral("7.43 复制打开抖音，看看【某某的作品】今天的晚霞 # 日常 https://v.douyin.com/iRNBxyz/ Xyz:/ 02/17 a@a.aa")
                                << QStringLiteral("https://v.douyin.com/iRNBxyz/");
        QTest::newRow("kuaishou") << QStringLiteral("https://v.kuaishou.com/K7Abcd 看看这个作品！复制此消息，打开【快手】直接观看！")
                                  << QStringLiteral("https://v.kuaishou.com/K7Abcd");
        QTest::newRow("bilibili") << QStringLiteral("【标题-哔哩哔哩】https://b23.tv/AbCdEf9。") << QStringLiteral("https://b23.tv/AbCdEf9");
        QTest::newRow("cjk bracket") << QStringLiteral("http://a.b/c】复制") << QStringLiteral("http://a.b/c");
        QTest::newRow("corner brackets") << QStringLiteral("「https://a.b/c」") << QStringLiteral("https://a.b/c");
        QTest::newRow("full-width parentheses") << QStringLiteral("（https://a.b/c?x=1）") << QStringLiteral("https://a.b/c?x=1");
        QTest::newRow("curly quotes") << QStringLiteral("“https://a.b/c”") << QStringLiteral("https://a.b/c");
        QTest::newRow("ideographic stop") << QStringLiteral("https://a.b/c。") << QStringLiteral("https://a.b/c");
        // An enumeration comma separates two links here, and the first one wins.
        QTest::newRow("enumeration comma") << QStringLiteral("https://a.b/c、https://a.b/d") << QStringLiteral("https://a.b/c");
        QTest::newRow("full-width exclamation") << QStringLiteral("https://a.b/c！") << QStringLiteral("https://a.b/c");
        QTest::newRow("full-width colon") << QStringLiteral("https://a.b/c：下载") << QStringLiteral("https://a.b/c");
        QTest::newRow("emoji") << QStringLiteral("https://a.b/c😀好看") << QStringLiteral("https://a.b/c");
        // What stays: letters of any script, percent escapes, ASCII punctuation inside.
        QTest::newRow("chinese path") << QStringLiteral("https://zh.wikipedia.org/wiki/中文 看") << QStringLiteral("https://zh.wikipedia.org/wiki/中文");
        // The escaped bytes %E3%80%82 spell an ideographic stop, yet they stay because they are
        // plain ASCII in the text; the raw full-width comma after them ends the link.
        QTest::newRow("percent-encoded") << QStringLiteral("https://a.b/%E6%A0%87%E9%A2%98?q=%E3%80%82，完")
                                         << QStringLiteral("https://a.b/%E6%A0%87%E9%A2%98?q=%E3%80%82");
        QTest::newRow("query and fragment") << QStringLiteral("https://a.b/p?a=1&b=2;c=3#t=1:00 x")
                                            << QStringLiteral("https://a.b/p?a=1&b=2;c=3#t=1:00");
        QTest::newRow("base64 padding") << QStringLiteral("https://a.b/s?sig=ab+c/d==") << QStringLiteral("https://a.b/s?sig=ab+c/d==");
        QTest::newRow("balanced parenthesis") << QStringLiteral("https://en.wikipedia.org/wiki/Foo_(bar)")
                                              << QStringLiteral("https://en.wikipedia.org/wiki/Foo_(bar)");
        QTest::newRow("parenthesis around") << QStringLiteral("(see https://a.b/c)") << QStringLiteral("https://a.b/c");
        QTest::newRow("balanced, then around") << QStringLiteral("(https://a.b/F_(x))") << QStringLiteral("https://a.b/F_(x)");
        QTest::newRow("square brackets around") << QStringLiteral("[https://a.b/c]") << QStringLiteral("https://a.b/c");
        QTest::newRow("sentence stop") << QStringLiteral("Look: https://a.b/c. Next") << QStringLiteral("https://a.b/c");
        // Trailing punctuation is removed repeatedly: first the comma, then the question mark,
        // which would otherwise start an empty query.
        QTest::newRow("trailing comma and question") << QStringLiteral("https://a.b/c?, ok") << QStringLiteral("https://a.b/c");
        QTest::newRow("ascii quotes") << QStringLiteral("\"https://a.b/c\"") << QStringLiteral("https://a.b/c");
        QTest::newRow("angle brackets") << QStringLiteral("<https://a.b/c>") << QStringLiteral("https://a.b/c");
        QTest::newRow("underscore and dash kept") << QStringLiteral("https://youtu.be/abc_-") << QStringLiteral("https://youtu.be/abc_-");
        // A scheme with nothing usable after it is not a link, and the search must go on to the
        // next one instead of giving up.
        QTest::newRow("nothing after the scheme") << QStringLiteral("https://。 https://a.b/c") << QStringLiteral("https://a.b/c");
        // Control and bidirectional-override characters end the link.
        QTest::newRow("escape") << QStringLiteral("https://a.b/c\x1b[31mred") << QStringLiteral("https://a.b/c");
        QTest::newRow("bell") << QStringLiteral("https://a.b/c\x07") << QStringLiteral("https://a.b/c");
        // The length is given because fromUtf16 would otherwise stop at the NUL: 13 characters of
        // link, the NUL and the d make 15.
        QTest::newRow("nul") << QString::fromUtf16(u"https://a.b/c\0d", 15) << QStringLiteral("https://a.b/c");
        // The override makes the text after it display from right to left, so gpj.exe would look
        // like exe.jpg.
        QTest::newRow("right-to-left override") << QStringLiteral("https://a.b/c\u202Egpj.exe") << QStringLiteral("https://a.b/c");
        QTest::newRow("isolate") << QStringLiteral("https://a.b/\u2066c") << QStringLiteral("https://a.b/");
        QTest::newRow("zero-width space") << QStringLiteral("https://a.b/c\u200Bd") << QStringLiteral("https://a.b/c");
        QTest::newRow("first of two") << QStringLiteral("https://one.x/1 https://two.x/2") << QStringLiteral("https://one.x/1");
        // The scheme is matched in lower case only. An empty url column means that no link is
        // expected.
        QTest::newRow("upper-case scheme") << QStringLiteral("HTTPS://a.b/c") << QString();
        QTest::newRow("bare www") << QStringLiteral("www.example.com") << QString();
    }
    void isUrl()
    {
        QFETCH(QString, text);
        QFETCH(QString, url);
        const auto found = Utils::isUrl(text);
        // Checked first, since a failed comparison leaves the function; the dereference below then
        // runs just for rows that expect a link.
        QCOMPARE(found.has_value(), !url.isEmpty());
        if (found)
            QCOMPARE(*found, url);
    }

    void serviceRelativeUrls()
    {
        // The client and the notifier are declared before the api that is built from them, so they
        // are destroyed after it.
        ServiceClient client(QStringLiteral("http://127.0.0.1:8917"));
        Notifier toasts;
        const CommonApi api(client, toasts);
        QCOMPARE(api.resolveServiceUrl(QStringLiteral("/img/a.png")), QStringLiteral("http://127.0.0.1:8917/img/a.png"));
        // An address that already has a scheme and host passes through unchanged; just the path
        // above gets the service's base put in front.
        QCOMPARE(api.resolveServiceUrl(QStringLiteral("https://x.y/a.png")), QStringLiteral("https://x.y/a.png"));
    }
};

// Runs the tests under a QCoreApplication, with no display needed. The .moc include that follows
// is required because a Q_OBJECT class defined in a .cpp file has its generated code compiled
// along with it.
QTEST_GUILESS_MAIN(TestUtils)
#include "tst_utils.moc"
