// Two-stream downloads: both streams at once with combined progress, the stated headers
// with both streams, the exact 9-argument mux checked with ffprobe, clean-up always.
#include "download/databasehelper.h"
#include "download/downeritem.h"
#include "download/ffmpeg.h"
#include "enginetestutil.h"
#include "mediaserver.h"
#include "platform/platform.h"

#include <QCoroTask>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace EngineTest;

// Drives DownerItem tasks against a test media server and judges them by their signals, final
// status, server-side request headers and what is left on disk. Most cases take the same path:
// newFolder() gives an empty directory, task() builds the item, startTask() runs it and
// waitFinal() waits for its end. The server, temporary root, case counter and task factory are
// shared, so isolation rests on each case using a folder of its own. combinedProgress() is the
// exception: it starts no transfer and feeds progress reports in by hand.
class TestDownloadTwoStream : public QObject
{
    Q_OBJECT

    MediaServer m_server;
    QTemporaryDir m_root;
    // Also names the history database in identicalTasksAtOnce(), which reads it after newFolder()
    // has raised it.
    int m_cases = 0;
    EngineTasks m_tasks{this};   // the tasks share the target names being written, as a queue's do

    // Called once per data row, so no row sees another's files; the exact directory listings below
    // depend on that. The counter rises before use, so the first folder is case1.
    QString newFolder()
    {
        const QString path = m_root.filePath(QStringLiteral("case%1").arg(++m_cases));
        QDir().mkpath(path);
        return path;
    }

    // `downed` is passed on by pointer and has to stay alive while the task can still finish. It
    // may be null when the task is never started, as in combinedProgress().
    DownerItem *task(const QString &folder, const QString &platform, const QString &source, int *downed)
    {
        DownerItemOptions o = m_tasks.options(downed);
        o.engine.ffmpegProgram = QStringLiteral("ffmpeg");
        // Bilibili's page states the three headers its stream servers want; others state none.
        if (platform == QLatin1String("bilibili"))
            o.httpHeaders = {{QStringLiteral("Origin"), MediaServer::bilibiliOrigin()},
                             {QStringLiteral("Referer"), QString(MediaServer::bilibiliOrigin() + QLatin1Char('/'))},
                             {QStringLiteral("User-Agent"), MediaServer::bilibiliUserAgent()}};
        // Every task asks for clip.mp4, so a file already there, or a second task in the same
        // folder, forces the numbered name clip(1).mp4.
        return m_tasks.make(QStringLiteral("clip"), folder, QStringLiteral("clip.mp4"), source, platform, std::move(o));
    }

    // The order matters: the video address comes first, the audio address after the separator.
    QString pair(const char *video, const char *audio)
    {
        return m_server.url(QLatin1String(video)) + QStringLiteral("|||") + m_server.url(QLatin1String(audio));
    }

private slots:
    void initTestCase()
    {
        // Qt Test runs this before the _data functions, and failuresLeaveNothing_data() needs the
        // running server because it builds complete addresses from it.
        QVERIFY(m_server.start());
        const TestMedia &media = TestMedia::get();
        QVERIFY2(media.ok, qPrintable(media.error));
    }

    // The /bili paths refuse requests without the stated headers, so the first row passes only if
    // both streams send them. The last row shows that the separator alone leads to a merge on a
    // platform with no special handling, and that an existing target is kept.
    void mergesBothStreams_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<bool>("existing");
        QTest::newRow("bilibili") << "bilibili" << "/bili" << false;
        QTest::newRow("youtube, any case") << "YouTube" << "/open" << false;
        QTest::newRow("other source with separator") << "other" << "/open" << true;
    }

    void mergesBothStreams()
    {
        QFETCH(QString, platform);
        QFETCH(QString, prefix);
        QFETCH(bool, existing);
        const QString folder = newFolder();
        if (existing)
            writeFile(folder + QStringLiteral("/clip.mp4"), "old");
        int downed = 0;
        const QString video = prefix + QStringLiteral("/video.mp4");
        const QString audio = prefix + QStringLiteral("/audio.m4a");
        DownerItem *item = task(folder, platform, m_server.url(video) + QStringLiteral("|||") + m_server.url(audio), &downed);
        QSignalSpy ffmpeg(item, &DownerItem::ffmpegStarted);
        QStringList tempsSeen;
        // Only the first size change takes a listing. Both temporary files must be there already;
        // had the audio waited for the video to finish, the listing would hold just one.
        connect(item, &DownerItem::downSizeChanged, this, [&]() {
            if (tempsSeen.isEmpty())
                tempsSeen = QDir(folder).entryList(QDir::Files);
        });
        item->startTask();
        QVERIFY(waitFinal(item));
        QCOMPARE(item->status(), QStringLiteral("downed"));
        QCOMPARE(downed, 1);

        // The temporary streams existed during the transfer under their generated names.
        const QRegularExpression tempName(QStringLiteral("^(video|audio)_\\d{16}$"));
        QCOMPARE(tempsSeen.filter(tempName).size(), 2);
        QCOMPARE(*item->videoTempName(), tempsSeen.filter(QStringLiteral("video_")).value(0));

        const QString target = existing ? QStringLiteral("clip(1).mp4") : QStringLiteral("clip.mp4");
        QCOMPARE(item->fileName(), target);
        const QString sep = Platform::nativeSeparator();
        QCOMPARE(ffmpeg.size(), 1);
        // FFmpeg applies input options only to the next -i, so the restrictions have to stand
        // before each of the two inputs.
        const QStringList only = Ffmpeg::inputRestrictions("file");
        // Besides the restrictions there are nine arguments: two "-i path" pairs, two codec pairs
        // and the output. The output is a merge temporary, not the target name, so an unfinished
        // mux never appears as clip.mp4.
        QCOMPARE(ffmpeg.at(0).at(1).toStringList(),
                 (only + QStringList{"-i", folder + sep + *item->videoTempName()} + only
                  + QStringList{"-i", folder + sep + *item->audioTempName(), "-c:v", "copy", "-c:a", "copy",
                                mergeTemp(item, folder)}));
        double seconds = 0;
        QStringList streams;
        QVERIFY(TestMedia::probe(folder + QLatin1Char('/') + target, &seconds, &streams));
        QCOMPARE(streams, (QStringList{"video", "audio"}));
        QVERIFY2(qAbs(seconds - TestMedia::get().streamSeconds) < 0.3, qPrintable(QString::number(seconds)));

        // The item reports the bytes transferred, that is both streams added together, not the
        // size of the merged file.
        const qint64 sum = QFileInfo(TestMedia::get().videoOnly).size() + QFileInfo(TestMedia::get().audioOnly).size();
        QCOMPARE(item->dataSize(), sum);
        QCOMPARE(item->downSize(), sum);
        QCOMPARE(item->progress(), 1.0);
        QVERIFY(item->endTaskTimestamp().has_value());
        QVERIFY(!item->isSpeedTimerActive());

        // The stated headers go with both requests, and none where none were stated.
        for (const QString &path : {video, audio}) {
            const QMap<QString, QString> h = m_server.lastHeaders(path);
            const bool bili = platform == QLatin1String("bilibili");
            QCOMPARE(h.value(QStringLiteral("origin")), bili ? MediaServer::bilibiliOrigin() : QString());
            QCOMPARE(h.value(QStringLiteral("referer")), bili ? MediaServer::bilibiliOrigin() + "/" : QString());
            // Other platforms may still send some default user agent, so only a match with
            // Bilibili's is tested, not an empty value.
            QCOMPARE(h.value(QStringLiteral("user-agent")) == MediaServer::bilibiliUserAgent(), bili);
        }
        // Polled, because the temporary streams may be removed shortly after the final status is
        // set.
        QTRY_COMPARE_WITH_TIMEOUT(QDir(folder).entryList(QDir::Files).filter(tempName), QStringList(), 2000);
        if (existing)
            QCOMPARE(readAll(folder + QStringLiteral("/clip.mp4")), QByteArray("old"));
    }

    // "error" stands for a stream that could not be fetched, "merge_error" for two streams that
    // arrived but could not be muxed.
    void failuresLeaveNothing_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("status");
        // The same paths succeed for "bilibili"; here task() adds no headers, so the server
        // refuses.
        QTest::newRow("generic variant refused (403)") << "youtube" << pair("/bili/video.mp4", "/bili/audio.m4a") << "error";
        QTest::newRow("one address only") << "bilibili" << m_server.url("/bili/video.mp4") << "error";
        QTest::newRow("audio 404") << "youtube" << pair("/open/video.mp4", "/status/404") << "error";
        QTest::newRow("video dropped") << "youtube" << pair("/drop/3000000", "/open/audio.m4a") << "error";
        QTest::newRow("ffmpeg cannot read them") << "youtube" << pair("/garbage/50000", "/garbage/40000") << "merge_error";
        // A "stream" that is a playlist naming a media file on this disk is not read.
        QTest::newRow("video is a playlist of a local file") << "youtube" << pair("/local.m3u8", "/open/audio.m4a")
                                                             << "merge_error";
        QTest::newRow("audio is a playlist of a local file") << "bilibili" << pair("/bili/video.mp4", "/local.m3u8")
                                                             << "merge_error";
    }

    void failuresLeaveNothing()
    {
        QFETCH(QString, platform);
        QFETCH(QString, source);
        QFETCH(QString, status);
        const QString folder = newFolder();
        int downed = 0;
        DownerItem *item = task(folder, platform, source, &downed);
        item->startTask();
        QVERIFY(waitFinal(item));
        QCOMPARE(item->status(), status);
        QCOMPARE(downed, 0);
        QVERIFY(!item->isSpeedTimerActive());
        // Streams that arrived stay for 重试 (a failed mux runs again) until the task is
        // removed; the target name never holds a partial file.
        QTRY_VERIFY(item->isSettled());
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/clip.mp4")));
        // Comes after the task has settled and the target was checked, so the empty folder below
        // is the result of this call.
        item->discardPartials();
        QTRY_COMPARE_WITH_TIMEOUT(filesUnder(folder), QStringList(), 2000);
    }

    // "本地下载" pressed twice: two identical tasks merge at the same moment. Each gets a
    // file of its own, both end "downed" and both are kept in the history.
    void identicalTasksAtOnce()
    {
        const QString folder = newFolder();
        // Kept in the root, outside the case folder, so the closing file list holds only
        // downloads.
        DatabaseHelper history(m_root.filePath(QStringLiteral("history%1.db").arg(m_cases)));
        QList<DownerItem *> finished;
        int downed = 0;
        QList<DownerItem *> items;
        for (int i = 0; i < 2; ++i) {
            items << task(folder, QStringLiteral("youtube"), pair("/open/video.mp4", "/open/audio.m4a"), &downed);
            items.last()->setOnDowned([&finished](DownerItem *t) { finished << t; });
        }
        QSignalSpy first(items.at(0), &DownerItem::ffmpegStarted);
        QSignalSpy second(items.at(1), &DownerItem::ffmpegStarted);
        // Both are started before either is waited for, otherwise the first could finish and the
        // name clash would never be simultaneous.
        for (DownerItem *item : items)
            item->startTask();
        for (DownerItem *item : items)
            QVERIFY(waitFinal(item));
        QCOMPARE(items.at(0)->status(), QStringLiteral("downed"));
        QCOMPARE(items.at(1)->status(), QStringLiteral("downed"));
        QCOMPARE(finished.size(), 2);
        // One FFmpeg run each, no retry.
        QCOMPARE(first.size(), 1);
        QCOMPARE(second.size(), 1);
        // Compared as sets, since either task may get the plain name.
        QCOMPARE(QSet<QString>({items.at(0)->fileName(), items.at(1)->fileName()}),
                 QSet<QString>({QStringLiteral("clip.mp4"), QStringLiteral("clip(1).mp4")}));
        // The two records differ in little more than the file name, and both must be accepted
        // rather than treated as duplicates.
        for (DownerItem *item : std::as_const(finished)) {
            auto insert = history.insertRecord(item->toRecord());
            QVERIFY(QCoro::waitFor(insert) > 0);
        }
        auto query = history.queryRecords();
        const QList<DownerRecord> records = QCoro::waitFor(query);
        QCOMPARE(records.size(), 2);
        // Files are opened by the stored name, so a record with the wrong name fails here even if
        // both files exist.
        for (const DownerRecord &r : records) {
            QStringList kinds;
            QVERIFY2(TestMedia::probe(folder + QLatin1Char('/') + r.fileName, nullptr, &kinds), qPrintable(r.fileName));
            QCOMPARE(kinds, (QStringList{"video", "audio"}));
        }
        // "(" sorts before ".", hence the order. The exact list also shows that no temporary
        // stream is left.
        QTRY_COMPARE_WITH_TIMEOUT(filesUnder(folder), (QStringList{"clip(1).mp4", "clip.mp4"}), 2000);
    }

    void cancelStopsBothStreams()
    {
        const QString folder = newFolder();
        int downed = 0;
        // Large, slow streams, so that both are still running when the cancel comes.
        DownerItem *item = task(folder, QStringLiteral("youtube"), pair("/slow/40000000", "/slow/30000000"), &downed);
        item->startTask();
        QTRY_VERIFY_WITH_TIMEOUT(item->downSize() > 0, 10000);
        QCOMPARE(filesUnder(folder).size(), 2);
        item->cancelTask();
        QTRY_COMPARE_WITH_TIMEOUT(item->status(), QStringLiteral("error"), 2000);
        // Checked without waiting: the partial files must be gone by the time the status reads
        // "error". A cancelled task keeps nothing for a retry, unlike a failed one.
        QCOMPARE(filesUnder(folder), QStringList());
        QCOMPARE(downed, 0);
    }

    // 8 MB of video and 2 MB of audio, reports interleaved.
    void combinedProgress()
    {
        DownerItem *item = task(newFolder(), QStringLiteral("bilibili"), QString(), nullptr);
        const qint64 mb = 1 << 20;
        QList<double> seen;
        qint64 v = 0, a = 0;
        item->checkBilibiliProgress({.videoTotal = 8 * mb, .videoNSize = 0});
        // Four rounds: video reaches 3, 6, 8, 8 MB and audio 0.5, 1, 1.5, 2 MB. Each report fills
        // in one stream only, so the item has to remember the other's figures.
        while (v < 8 * mb || a < 2 * mb) {
            v = std::min(v + 3 * mb, 8 * mb);
            item->checkBilibiliProgress({.videoTotal = 8 * mb, .videoNSize = v});
            seen << item->progress();
            a = std::min(a + mb / 2, 2 * mb);
            item->checkBilibiliProgress({.audioNsize = a, .audioTotal = 2 * mb});
            seen << item->progress();
        }
        // A plain ratio of the totals known so far would step back when the audio total arrives: 3
        // of 8 MB is 0.375, then 3.5 of 10 MB is 0.35. The reported progress must never fall like
        // that.
        for (int i = 1; i < seen.size(); ++i)
            QVERIFY2(seen.at(i) >= seen.at(i - 1), qPrintable(QString::number(i)));
        QCOMPARE(seen.last(), 1.0);
        // At this point the video is complete but the audio stands at 1.5 of 2 MB, 9.5 of 10 MB
        // together.
        QVERIFY(seen.at(seen.size() - 2) < 1.0);   // 1.0 only once both are complete
        QCOMPARE(item->dataSize(), 10 * mb);
        QCOMPARE(item->downSize(), 10 * mb);
        // The end time comes from the completed progress alone, as this task was never started.
        QVERIFY(item->endTaskTimestamp().has_value());
    }
};

// The guiless main creates a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestDownloadTwoStream)
#include "tst_download_twostream.moc"
