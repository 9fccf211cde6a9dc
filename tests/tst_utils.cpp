#include "api/request.h"
#include "utils/utils.h"

#include <QDateTime>
#include <QTest>

class TestUtils : public QObject
{
    Q_OBJECT

private slots:
    void formatBytes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("0 Bytes");
        QTest::newRow("negative") << qint64(-5) << QStringLiteral("-5 Bytes");
        QTest::newRow("below KB") << qint64(1023) << QStringLiteral("1023 Bytes");
        QTest::newRow("one KB") << qint64(1024) << QStringLiteral("1.00 KB");
        QTest::newRow("1.5 KB") << qint64(1536) << QStringLiteral("1.50 KB");
        QTest::newRow("tie rounds up") << qint64(1152) << QStringLiteral("1.13 KB");   // exactly 1.125
        QTest::newRow("one MB") << qint64(1048576) << QStringLiteral("1.00 MB");
        QTest::newRow("just below GB") << qint64(1073741823) << QStringLiteral("1024.00 MB");
        QTest::newRow("one GB") << qint64(1073741824) << QStringLiteral("1.00 GB");
        QTest::newRow("speed tick") << qint64(524288) << QStringLiteral("512.00 KB");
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
        QTest::newRow("3600") << qint64(3600) << QStringLiteral("1:00:00");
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
        QCOMPARE(Utils::parseDatetimeFromTimestamp(std::nullopt), QString());
        const QDateTime local(QDate(2024, 3, 5), QTime(7, 8, 9));
        QCOMPARE(Utils::parseDatetimeFromTimestamp(local.toMSecsSinceEpoch()), QStringLiteral("2024-03-05 07:08:09"));
        // What the download manager passes: microseconds divided by 1000.
        const qint64 micros = local.toMSecsSinceEpoch() * 1000 + 999;
        QCOMPARE(Utils::parseDatetimeFromTimestamp(micros / 1000), QStringLiteral("2024-03-05 07:08:09"));
    }

    void sanitizeWindowsFilename_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("clean");
        QTest::newRow("separators and hash") << QStringLiteral("a b/c#d") << QStringLiteral("a_b_c_d");
        QTest::newRow("all forbidden") << QStringLiteral("\\/:*?\"<>|#") << QStringLiteral("__________");
        QTest::newRow("tab and ideographic space") << QStringLiteral("a\tb\u3000c") << QStringLiteral("a_b_c");
        QTest::newRow("reserved lower") << QStringLiteral("nul") << QStringLiteral("nul_");
        QTest::newRow("reserved con") << QStringLiteral("con") << QStringLiteral("con_");
        QTest::newRow("reserved LPT1") << QStringLiteral("LPT1") << QStringLiteral("LPT1_");
        QTest::newRow("COM10 is not reserved") << QStringLiteral("COM10") << QStringLiteral("COM10");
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

    void platformIcons_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("path");
        QTest::newRow("bilibili") << QStringLiteral("bilibili") << QStringLiteral("assets/images/bilibili.png");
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
        QTest::newRow("share text") << QStringLiteral("看看这个 https://v.example.com/abc/ 复制打开")
                                    << QStringLiteral("https://v.example.com/abc/");
        QTest::newRow("no-break space ends it") << QStringLiteral("x http://a.b/c\u00a0tail") << QStringLiteral("http://a.b/c");
        QTest::newRow("ideographic space ends it") << QStringLiteral("http://a.b/c\u3000tail") << QStringLiteral("http://a.b/c");
        QTest::newRow("chinese glued on") << QStringLiteral("http://a.b/c】复制") << QStringLiteral("http://a.b/c】复制");
        QTest::newRow("first of two") << QStringLiteral("https://one.x/1 https://two.x/2") << QStringLiteral("https://one.x/1");
        QTest::newRow("upper-case scheme") << QStringLiteral("HTTPS://a.b/c") << QString();
        QTest::newRow("bare www") << QStringLiteral("www.example.com") << QString();
    }
    void isUrl()
    {
        QFETCH(QString, text);
        QFETCH(QString, url);
        const auto found = Utils::isUrl(text);
        QCOMPARE(found.has_value(), !url.isEmpty());
        if (found)
            QCOMPARE(*found, url);
    }

    void serviceRelativeUrls()
    {
        Request::setServiceBaseUrl(QStringLiteral("http://127.0.0.1:8917"));
        QCOMPARE(Utils::resolveServiceUrl(QStringLiteral("/img/a.png")), QStringLiteral("http://127.0.0.1:8917/img/a.png"));
        QCOMPARE(Utils::resolveServiceUrl(QStringLiteral("https://x.y/a.png")), QStringLiteral("https://x.y/a.png"));
    }
};

QTEST_GUILESS_MAIN(TestUtils)
#include "tst_utils.moc"
