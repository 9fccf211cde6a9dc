// HLS against a loopback server and Debian's FFmpeg: segments in order over one client,
// the exact concat call, the merged file checked with ffprobe, clean-up in every case.
#include "app/notifier.h"
#include "download/downeritem.h"
#include "enginetestutil.h"
#include "mediaserver.h"

#include <QCoroTask>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace EngineTest;

class TestDownloadHls : public QObject
{
    Q_OBJECT

    MediaServer m_server;
    QTemporaryDir m_root;
    int m_cases = 0;
    QString m_caseRoot;

    QString newFolder()
    {
        m_caseRoot = m_root.filePath(QStringLiteral("case%1").arg(++m_cases));
        const QString path = m_caseRoot + QStringLiteral("/dl");
        QDir().mkpath(path);
        return path;
    }

    EngineSettings engine(const QString &program = QStringLiteral("ffmpeg"))
    {
        EngineSettings e;
        e.ffmpegProgram = program;
        e.appDir = m_caseRoot + QStringLiteral("/app");
        e.ffmpegArchiveUrl = m_server.url(QStringLiteral("/ffmpeg.zip"));   // answers 404
        e.ffmpegArchiveEntries = {QStringLiteral("bin/ffmpeg")};
        return e;
    }

    DownerItem *task(const QString &folder, const QString &playlist, EngineSettings e, int *downed,
                     const QString &title = QStringLiteral("clip"), const QString &fileName = QStringLiteral("clip.mp4"))
    {
        DownerItemOptions o;
        o.engine = std::move(e);
        o.thumbBase64 = QStringLiteral("x");
        o.onDowned = [downed](DownerItem *) { ++*downed; };
        return new DownerItem(title, folder, fileName, m_server.url(playlist), QStringLiteral("other"), QString(),
                              std::move(o), this);
    }

    // After the method's own pause the temporary folder is gone and the timer stopped.
    void verifyCleanedUp(DownerItem *item, const QString &folder)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(folder + QStringLiteral("/tmp")), 4000);
        QTRY_VERIFY(!item->isSpeedTimerActive());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        const TestMedia &media = TestMedia::get();
        QVERIFY2(media.ok, qPrintable(media.error));
    }

    void mergesSegmentsInOrder_data()
    {
        QTest::addColumn<QString>("playlist");
        QTest::addColumn<QStringList>("tempNames");
        const QStringList seg = {"seg000", "seg001", "seg002", "seg003", "seg004"};
        QTest::newRow("relative lines") << "/hls/video.mp4/index.m3u8" << seg;
        QTest::newRow("m3u8 only in the query") << "/hls/video.mp4/index?type=.m3u8" << seg;
        QTest::newRow("absolute lines") << "/hls/abs.mp4/index.m3u8" << seg;
        QTest::newRow("lines alike up to the first dot")
            << "/hls/dup.mp4/index.m3u8" << QStringList{"part", "part_2", "part_3", "part_4", "part_5"};
    }

    void mergesSegmentsInOrder()
    {
        QFETCH(QString, playlist);
        QFETCH(QStringList, tempNames);
        const QString folder = newFolder();
        int downed = 0;
        DownerItem *item = task(folder, playlist, engine(), &downed);
        QSignalSpy ffmpeg(item, &DownerItem::ffmpegStarted);
        const int connectionsBefore = m_server.connections();
        item->startTask();
        QVERIFY(waitFinal(item));
        QCOMPARE(item->status(), QStringLiteral("downed"));
        QCOMPARE(downed, 1);

        QCOMPARE(ffmpeg.size(), 1);
        const QStringList args = ffmpeg.at(0).at(1).toStringList();
        QStringList temps;
        for (const QString &n : tempNames)
            temps << folder + QStringLiteral("/tmp/clip/") + n;
        QCOMPARE(args, (QStringList{"-i", "concat:" + temps.join('|'), "-c", "copy", folder + "/clip.mp4"}));

        double seconds = 0;
        QStringList streams;
        QVERIFY(TestMedia::probe(folder + QStringLiteral("/clip.mp4"), &seconds, &streams));
        QCOMPARE(streams, (QStringList{"video", "audio"}));
        QVERIFY2(qAbs(seconds - TestMedia::get().segmentsSeconds) < 0.3, qPrintable(QString::number(seconds)));

        qint64 total = 0;
        for (const QString &s : TestMedia::get().segments)
            total += QFileInfo(s).size();
        QCOMPARE(item->downSize(), total);
        QCOMPARE(item->progress(), 0.0);
        QVERIFY(!item->endTaskTimestamp().has_value());
        // One client: the segments share a kept-alive connection.
        QVERIFY2(m_server.connections() - connectionsBefore <= 2, qPrintable(QString::number(m_server.connections())));
        verifyCleanedUp(item, folder);
        QCOMPARE(filesUnder(folder), QStringList{QStringLiteral("clip.mp4")});
    }

    void existingTargetGetsCounter()
    {
        const QString folder = newFolder();
        writeFile(folder + QStringLiteral("/clip.mp4"), "old");
        int downed = 0;
        DownerItem *item = task(folder, QStringLiteral("/hls/video.mp4/index.m3u8"), engine(), &downed);
        item->startTask();
        QVERIFY(waitFinal(item));
        QCOMPARE(item->status(), QStringLiteral("downed"));
        QCOMPARE(item->fileName(), QStringLiteral("clip(1).mp4"));
        QCOMPARE(readAll(folder + QStringLiteral("/clip.mp4")), QByteArray("old"));
    }

    // Title, file name and segment lines from outside never lead out of the folder.
    void hostileNamesStayInside()
    {
        const QString folder = newFolder();
        int downed = 0;
        DownerItem *item = task(folder, QStringLiteral("/hls/evil.mp4/index.m3u8"), engine(), &downed,
                                QStringLiteral("../../outside"), QStringLiteral("../../escape.mp4"));
        QSignalSpy ffmpeg(item, &DownerItem::ffmpegStarted);
        item->startTask();
        QVERIFY(waitFinal(item));
        QCOMPARE(item->status(), QStringLiteral("downed"));
        const QStringList args = ffmpeg.last().at(1).toStringList();
        const QStringList temps = args.at(1).mid(7).split('|');
        QCOMPARE(temps.size(), 5);
        for (const QString &t : temps)
            QCOMPARE(QFileInfo(t).absolutePath(), folder + QStringLiteral("/tmp/.._.._outside"));
        verifyCleanedUp(item, folder);
        QCOMPARE(filesUnder(m_caseRoot), QStringList{QStringLiteral("dl/....escape.mp4")});
    }

    void failuresCleanUp_data()
    {
        QTest::addColumn<QString>("playlist");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("status");
        QTest::newRow("segment 404") << "/hls/missing.mp4/index.m3u8" << "ffmpeg" << "error";
        QTest::newRow("playlist 404") << "/hls/none.mp4/index.m3u8" << "ffmpeg" << "error";
        QTest::newRow("no segments") << "/hls/empty.mp4/index.m3u8" << "ffmpeg" << "error";
        QTest::newRow("ffmpeg fails") << "/hls/garbage.mp4/index.m3u8" << "ffmpeg" << "merge_error";
        QTest::newRow("no ffmpeg anywhere") << "/hls/video.mp4/index.m3u8" << "velk-no-such-ffmpeg" << "merge_error";
    }

    void failuresCleanUp()
    {
        QFETCH(QString, playlist);
        QFETCH(QString, program);
        QFETCH(QString, status);
        const QString folder = newFolder();
        int downed = 0;
        QSignalSpy toasts(Notifier::instance(), &Notifier::toast);
        const int afterMissing = m_server.hits("/hls/missing.mp4/seg001.ts");
        DownerItem *item = task(folder, playlist, engine(program), &downed);
        item->startTask();
        QVERIFY(waitFinal(item));
        QCOMPARE(item->status(), status);
        QCOMPARE(downed, 0);
        QCOMPARE(m_server.hits("/hls/missing.mp4/seg001.ts"), afterMissing);   // nothing after a failed segment
        verifyCleanedUp(item, folder);
        QCOMPARE(filesUnder(folder), QStringList());
        if (program != QLatin1String("ffmpeg")) {
            // Provisioning was tried (and failed): the user was told for 10 s.
            QCOMPARE(toasts.size(), 1);
            QCOMPARE(toasts.at(0).at(2).toInt(), 10000);
            QVERIFY(toasts.at(0).at(0).toString().startsWith(QStringLiteral("本机未检测到必须的FFMPEG组件")));
        }
    }

    // Cancelled while FFmpeg runs: FFmpeg is stopped, nothing is left, never "downed".
    void cancelDuringFfmpeg()
    {
        const QString folder = newFolder();
        const QString marker = m_caseRoot + QStringLiteral("/ffmpeg-started");
        // The program folder's FFmpeg: the real one behind a slow start, so the cancel
        // lands while it runs.
        const QString wrapper = m_caseRoot + QStringLiteral("/app/ffmpeg/ffmpeg");
        writeFile(wrapper, QStringLiteral("#!/bin/sh\n: > '%1'\nsleep 3\nexec /usr/bin/ffmpeg \"$@\"\n")
                               .arg(marker)
                               .toUtf8());
        QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        int downed = 0;
        DownerItem *item = task(folder, QStringLiteral("/hls/video.mp4/index.m3u8"),
                                engine(QStringLiteral("velk-no-such-ffmpeg")), &downed);
        item->startTask();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 10000);
        QCOMPARE(item->status(), QStringLiteral("merge"));
        item->cancelTask();
        QTRY_COMPARE_WITH_TIMEOUT(item->status(), QStringLiteral("error"), 1000);
        QTest::qWait(3500);   // longer than the wrapper's pause: FFmpeg must not have run on
        QCOMPARE(downed, 0);
        QCOMPARE(item->status(), QStringLiteral("error"));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/clip.mp4")));
        verifyCleanedUp(item, folder);
        QCOMPARE(filesUnder(folder), QStringList());
    }

    void baseAddress_data()
    {
        QTest::addColumn<QString>("playlist");
        QTest::addColumn<QString>("base");
        QTest::newRow("mp4 folder") << "http://h/x/video.mp4/index.m3u8" << "http://h/x/video.mp4";
        QTest::newRow("urlset") << "http://h/x/video.mp4.urlset/master.m3u8?t=1" << "http://h/x/video.mp4.urlset";
        QTest::newRow("no mp4") << "http://h/x/index.m3u8" << "http://h/x/index.m3u8";
        QTest::newRow("last mp4 wins") << "http://h/a.mp4/b.mp4/i.m3u8" << "http://h/a.mp4/b.mp4";
    }

    void baseAddress()
    {
        QFETCH(QString, playlist);
        QFETCH(QString, base);
        QCOMPARE(DownerItem::hlsBaseUrl(playlist), base);
        QCOMPARE(DownerItem::hlsSegmentUrl(base, QStringLiteral("s1.ts")), base + QStringLiteral("/s1.ts"));
        QCOMPARE(DownerItem::hlsSegmentUrl(base, QStringLiteral("https://cdn/s1.ts")), QStringLiteral("https://cdn/s1.ts"));
    }
};

QTEST_GUILESS_MAIN(TestDownloadHls)
#include "tst_download_hls.moc"
