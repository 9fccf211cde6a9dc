// HLS against a loopback server and Debian's FFmpeg: segments in order over one client,
// the exact concat call, the merged file checked with ffprobe, clean-up in every case;
// and the stated headers with every request of every method.
#include "app/notifier.h"
#include "download/downeritem.h"
#include "download/ffmpeg.h"
#include "enginetestutil.h"
#include "mediaserver.h"

#include <QCoroTask>
#include <QLoggingCategory>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace EngineTest;

// Lets a DownloadRequest travel in a QVariant, which the test table of
// credentialsStayWithTheMediaOrigin needs for its column. The macro has to stand outside any
// namespace, before the class uses the type.
Q_DECLARE_METATYPE(DownloadRequest)

class TestDownloadHls : public QObject
{
    Q_OBJECT

    MediaServer m_server;
    MediaServer m_cdn;   // another origin (another port): segments and streams of another host
    QTemporaryDir m_root;
    Notifier m_notifier;   // where the tasks' toasts go
    int m_cases = 0;
    EngineTasks m_tasks{this};
    // Root of the current case, set by newFolder() and read by engine(). A test must call
    // newFolder() first, or its settings point at the previous case's program folder.
    QString m_caseRoot;

    QString newFolder()
    {
        m_caseRoot = m_root.filePath(QStringLiteral("case%1").arg(++m_cases));
        const QString path = m_caseRoot + QStringLiteral("/dl");
        QDir().mkpath(path);
        return path;
    }

    // With the default name FFmpeg comes from the search path. A name that does not exist sends
    // the lookup to appDir, where some tests place a script at ffmpeg/ffmpeg, and failing that to
    // the archive, which this server does not have.
    EngineSettings engine(const QString &program = QStringLiteral("ffmpeg"))
    {
        EngineSettings e;
        e.allowLocalMediaHosts = true;   // the media server is on loopback
        e.notifier = &m_notifier;
        e.ffmpegProgram = program;
        e.appDir = m_caseRoot + QStringLiteral("/app");
        e.ffmpegArchiveUrl = m_server.url(QStringLiteral("/ffmpeg.zip"));   // answers 404
        e.ffmpegArchiveEntries = {QStringLiteral("bin/ffmpeg")};
        return e;
    }

    DownerItem *task(const QString &folder, const QString &playlist, EngineSettings e, int *downed,
                     const QString &title = QStringLiteral("clip"), const QString &fileName = QStringLiteral("clip.mp4"))
    {
        DownerItemOptions o = m_tasks.options(downed);
        o.engine = std::move(e);
        return m_tasks.make(title, folder, fileName, m_server.url(playlist), QStringLiteral("other"), std::move(o));
    }

    // After the method's own pause the temporary folder is gone and the timer stopped.
    void verifyCleanedUp(DownerItem *item, const QString &folder)
    {
        // Both conditions are polled because the clean-up may come after the final status: up to 4
        // s for the folder, then the macro's default for the timer. A failure here leaves only
        // this helper; the calling test goes on, already marked as failed.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(folder + QStringLiteral("/tmp")), 4000);
        QTRY_VERIFY(!item->isSpeedTimerActive());
    }

private slots:
    // Both servers start before setSegmentHost() because the second one's address, with its port,
    // is known only then. The sample media is checked last, and a failure there stops the suite
    // with its message.
    void initTestCase()
    {
        QVERIFY(m_server.start());
        QVERIFY(m_cdn.start());
        m_server.setSegmentHost(m_cdn.baseUrl());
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
        // All five lines have the stem part, so the later ones get the counters 2 to 5 instead of
        // overwriting the first file.
        QTest::newRow("lines alike up to the first dot")
            << "/hls/dup.mp4/index.m3u8" << QStringList{"part", "part_2", "part_3", "part_4", "part_5"};
        // Addresses the "mp4" rule does not fit: lines are resolved against the playlist.
        QTest::newRow("no mp4 in the address") << "/hls/index.m3u8" << seg;
        QTest::newRow("no mp4, with a query") << "/hls/plain/index.m3u8?token=a.b" << seg;
        // Only the highest-bandwidth variant holds media; the others would fail the merge.
        QTest::newRow("master playlist") << "/hls/master/index.m3u8" << seg;
    }

    // Runs one playlist to the end, then checks the exact FFmpeg call, the merged file, the task's
    // figures and the folder. Every row must give the same length and byte total, since the rows
    // differ in how segments are addressed and not in their content.
    void mergesSegmentsInOrder()
    {
        QFETCH(QString, playlist);
        QFETCH(QStringList, tempNames);
        const QString folder = newFolder();
        int downed = 0;
        DownerItem *item = task(folder, playlist, engine(), &downed);
        QSignalSpy ffmpeg(item, &DownerItem::ffmpegStarted);
        // The server counts connections for the whole run, so the difference is compared. Playlist
        // and five segments on connections of their own would need at least six; the limit is 2.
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
        // For two segments the input would read concat:dir/seg000|dir/seg001. The whole list is
        // compared, so a changed order fails, and order matters because concat joins the files as
        // listed. The streams are copied without re-encoding into a temporary name, and the video
        // reaches clip.mp4 only afterwards.
        QCOMPARE(args, (Ffmpeg::inputRestrictions("concat,file")
                        + QStringList{"-i", "concat:" + temps.join('|'), "-c", "copy", mergeTemp(item, folder)}));

        double seconds = 0;
        QStringList streams;
        QVERIFY(TestMedia::probe(folder + QStringLiteral("/clip.mp4"), &seconds, &streams));
        QCOMPARE(streams, (QStringList{"video", "audio"}));
        QVERIFY2(qAbs(seconds - TestMedia::get().segmentsSeconds) < 0.3, qPrintable(QString::number(seconds)));

        qint64 total = 0;
        // downSize() must equal the bytes of the segment files alone: neither the playlist nor the
        // merged output counts.
        for (const QString &s : TestMedia::get().segments)
            total += QFileInfo(s).size();
        QCOMPARE(item->downSize(), total);
        // A finished task reports progress 0.0 rather than a full value, and holds no
        // endTaskTimestamp().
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
        // The title turns into a folder name with each slash replaced by an underscore,
        // ../../outside becoming .._.._outside. The file name loses its slashes altogether:
        // ../../escape.mp4 ends as ....escape.mp4. Either way the dots that remain name no parent
        // folder.
        DownerItem *item = task(folder, QStringLiteral("/hls/evil.mp4/index.m3u8"), engine(), &downed,
                                QStringLiteral("../../outside"), QStringLiteral("../../escape.mp4"));
        QSignalSpy ffmpeg(item, &DownerItem::ffmpegStarted);
        item->startTask();
        QVERIFY(waitFinal(item));
        QCOMPARE(item->status(), QStringLiteral("downed"));
        const QStringList args = ffmpeg.last().at(1).toStringList();
        // mid(7) takes off the 7 characters of concat: and the rest splits into the temporary
        // paths at each bar.
        const QStringList temps = args.at(args.indexOf("-i") + 1).mid(7).split('|');
        QCOMPARE(temps.size(), 5);
        for (const QString &t : temps)
            QCOMPARE(QFileInfo(t).absolutePath(), folder + QStringLiteral("/tmp/.._.._outside"));
        verifyCleanedUp(item, folder);
        // Lists from the case root instead of the download folder, so a file that landed beside dl
        // would show as well.
        QCOMPARE(filesUnder(m_caseRoot), QStringList{QStringLiteral("dl/....escape.mp4")});
    }

    void failuresCleanUp_data()
    {
        QTest::addColumn<QString>("playlist");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("neverFetched");   // a segment the task must not ask for
        QTest::addColumn<QString>("logged");         // a line the failure must log
        QTest::newRow("segment 404") << "/hls/missing.mp4/index.m3u8" << "ffmpeg" << "error"
                                     << "/hls/missing.mp4/seg001.ts" << "";
        QTest::newRow("playlist 404") << "/hls/none.mp4/index.m3u8" << "ffmpeg" << "error" << "" << "";
        QTest::newRow("no segments") << "/hls/empty.mp4/index.m3u8" << "ffmpeg" << "error" << "" << "";
        // The segments arrive but FFmpeg cannot use them, so the failure belongs to the merge:
        // merge_error, not error.
        QTest::newRow("ffmpeg fails") << "/hls/garbage.mp4/index.m3u8" << "ffmpeg" << "merge_error" << "" << "";
        QTest::newRow("no ffmpeg anywhere") << "/hls/video.mp4/index.m3u8" << "velk-no-such-ffmpeg" << "merge_error"
                                            << "" << "";
        // The key tag is refused while reading the playlist, before the first segment is
        // requested. The brackets are escaped because the text is used as a regular expression.
        QTest::newRow("encrypted") << "/hls/key.mp4/index.m3u8" << "ffmpeg" << "error" << "/hls/key.mp4/seg000.ts"
                                   << "encrypted playlist \\(EXT-X-KEY METHOD=AES-128\\)";
        QTest::newRow("more than 100000 segments") << "/hls/lots.mp4/index.m3u8" << "ffmpeg" << "error"
                                                   << "/hls/lots.mp4/s0.ts" << "more than 100000 segments";
        // This playlist passes the size limit of 8388608 bytes (8 times 1024 times 1024) and fails
        // only because no segment line remains; the next row exceeds the limit itself.
        QTest::newRow("8 MiB of empty lines") << "/hls/blank.mp4/index.m3u8" << "ffmpeg" << "error" << ""
                                              << "lists no segments";
        QTest::newRow("playlist over 8 MiB") << "/hls/huge.mp4/index.m3u8" << "ffmpeg" << "error" << ""
                                             << "larger than 8388608 bytes";
        // A segment whose bytes are a playlist naming a media file on this disk: FFmpeg
        // must refuse it rather than copy the local file into the video.
        QTest::newRow("segment is a playlist of a local file")
            << "/hls/local.mp4/index.m3u8" << "ffmpeg" << "merge_error" << "" << "";
    }

    void failuresCleanUp()
    {
        QFETCH(QString, playlist);
        QFETCH(QString, program);
        QFETCH(QString, status);
        QFETCH(QString, neverFetched);
        QFETCH(QString, logged);
        const QString folder = newFolder();
        int downed = 0;
        QSignalSpy toasts(&m_notifier, &Notifier::toast);
        const int fetchedBefore = m_server.hits(neverFetched.toStdString());
        // Must be registered before the task starts. The test then fails if no warning matches, so
        // this checks the stated reason of the failure as well as keeping the log quiet.
        if (!logged.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("download failed.*") + logged));
        DownerItem *item = task(folder, playlist, engine(program), &downed);
        QSignalSpy ffmpeg(item, &DownerItem::ffmpegStarted);
        item->startTask();
        QVERIFY(waitFinal(item));
        QCOMPARE(item->status(), status);
        QCOMPARE(downed, 0);
        QCOMPARE(m_server.hits(neverFetched.toStdString()), fetchedBefore);
        // Here error means that the download itself failed, so FFmpeg must not have been started;
        // only the merge_error rows get as far as the merge.
        if (status == QLatin1String("error"))
            QCOMPARE(ffmpeg.size(), 0);
        // Segments that arrived stay for 重试 until the task is removed.
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/clip.mp4")));
        // isSettled() may turn true only after the final status, hence the polling. Partial files
        // are discarded after that, and the folder must then be empty.
        QTRY_VERIFY(item->isSettled());
        item->discardPartials();
        verifyCleanedUp(item, folder);
        QCOMPARE(filesUnder(folder), QStringList());
        if (program != QLatin1String("ffmpeg")) {
            // Provisioning was tried (and failed): the user was told for 10 s.
            QCOMPARE(toasts.size(), 1);
            QCOMPARE(toasts.at(0).at(2).toInt(), 10000);
            QVERIFY(toasts.at(0).at(0).toString().startsWith(QStringLiteral("本机未检测到必须的FFMPEG组件")));
        }
    }

    // A failure's log lines name its links without their query or fragment (signed links
    // carry their credentials there).
    void signedLinksStayOutOfTheLog()
    {
        // The message handler must be a plain function pointer, so the lambda cannot capture
        // anything and writes to a static list; clearing it drops the lines of any earlier run.
        static QStringList lines;
        lines.clear();
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            lines << text;
        });
        // Turns on the debug lines too, so links in the quieter messages are checked and not only
        // those in warnings.
        QLoggingCategory::setFilterRules(QStringLiteral("velk.*.debug=true"));
        // A failed check returns from the test at once, so the guard is what puts the old handler
        // and the filter rules back for the tests that follow.
        const auto restore = qScopeGuard([previous]() {
            qInstallMessageHandler(previous);
            QLoggingCategory::setFilterRules(QString());
        });
        const QString folder = newFolder();
        int downed = 0;
        DownerItem *item = task(folder, QStringLiteral("/hls/signed.mp4/index.m3u8"), engine(), &downed);
        item->startTask();
        QVERIFY(waitFinal(item));
        QCOMPARE(item->status(), QStringLiteral("error"));
        QTRY_VERIFY(item->isSettled());
        // One failure gives one line, which must still name seg404.ts: the query and fragment go,
        // the path stays. Every captured line is then searched for the secret parts.
        const QStringList failed = lines.filter(QRegularExpression(QStringLiteral("^download failed")));
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed.first().contains(QStringLiteral("seg404.ts")), qPrintable(failed.first()));
        for (const QString &line : std::as_const(lines))
            QVERIFY2(!line.contains(QStringLiteral("SECRET")) && !line.contains(QStringLiteral("#frag")), qPrintable(line));
        item->discardPartials();
        verifyCleanedUp(item, folder);
    }

    // Cancelled while FFmpeg runs: FFmpeg is stopped, nothing is left, never "downed".
    void cancelDuringFfmpeg()
    {
        const QString folder = newFolder();
        // Created by the script as its first act, which shows that the process runs. The status
        // cannot show that, since it already reads merge while FFmpeg is being looked for.
        const QString marker = m_caseRoot + QStringLiteral("/ffmpeg-started");
        // The program folder's FFmpeg: the real one behind a slow start, so the cancel
        // lands while it runs.
        const QString wrapper = m_caseRoot + QStringLiteral("/app/ffmpeg/ffmpeg");
        // The colon with a redirect creates the empty marker file, then the script sleeps 3 s and
        // exec replaces the shell with the real FFmpeg, passing all arguments on unchanged.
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
        // The status must change within 1 s although the script sleeps for 3 s, so cancelling does
        // not wait for the process to end by itself.
        QTRY_COMPARE_WITH_TIMEOUT(item->status(), QStringLiteral("error"), 1000);
        QTest::qWait(3500);   // longer than the wrapper's pause: FFmpeg must not have run on
        QCOMPARE(downed, 0);
        QCOMPARE(item->status(), QStringLiteral("error"));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/clip.mp4")));
        // discardPartials() is not called here, unlike after a failure: a cancelled task removes
        // its segments itself.
        verifyCleanedUp(item, folder);
        QCOMPARE(filesUnder(folder), QStringList());
    }

    // The end of a merge is judged by the file, not only by FFmpeg's word, and a file
    // this task's FFmpeg did not write is never deleted.
    void mergeOutcomeFollowsTheFile_data()
    {
        // Each script stands in for FFmpeg. The loop for a; do last=$a; done leaves the last
        // argument in last, which is the output path, so a script can write to that file or find
        // the download folder through dirname.
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QByteArray>("leftAtTarget");   // empty: no file there
        QTest::addColumn<QString>("mergedAs");          // the merged file, when there is one
        QTest::newRow("FFmpeg reports success but writes nothing")
            << QStringLiteral("exit 0") << "merge_error" << QByteArray() << QString();
        // Someone outside the program takes the name after it was chosen: that file stays
        // as it is, and the merge takes the next free name.
        QTest::newRow("name taken meanwhile")
            << QStringLiteral("for a; do last=$a; done\nprintf other > \"$(dirname \"$last\")/clip.mp4\"\n"
                              "exec /usr/bin/ffmpeg \"$@\"")
            << "downed" << QByteArray("other") << "clip(1).mp4";
        // FFmpeg dies half-way through its output: nothing of it under the target name.
        QTest::newRow("FFmpeg fails after writing part")
            << QStringLiteral("for a; do last=$a; done\nprintf partial > \"$last\"\nexit 1") << "merge_error" << QByteArray()
            << QString();
    }

    void mergeOutcomeFollowsTheFile()
    {
        QFETCH(QString, script);
        QFETCH(QString, status);
        QFETCH(QByteArray, leftAtTarget);
        QFETCH(QString, mergedAs);
        const QString folder = newFolder();
        // The program folder's FFmpeg; without arguments it answers 1 like FFmpeg does.
        const QString wrapper = m_caseRoot + QStringLiteral("/app/ffmpeg/ffmpeg");
        writeFile(wrapper, QStringLiteral("#!/bin/sh\n[ $# -eq 0 ] && exit 1\n%1\n").arg(script).toUtf8());
        QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        int downed = 0;
        DownerItem *item = task(folder, QStringLiteral("/hls/video.mp4/index.m3u8"),
                                engine(QStringLiteral("velk-no-such-ffmpeg")), &downed);
        item->startTask();
        QVERIFY(waitFinal(item));
        QCOMPARE(item->status(), status);
        QCOMPARE(downed, status == QLatin1String("downed") ? 1 : 0);
        // The segments stay for 重试 (the merge runs again) until the task is removed.
        QTRY_VERIFY(item->isSettled());
        item->discardPartials();
        verifyCleanedUp(item, folder);
        const QString target = folder + QStringLiteral("/clip.mp4");
        // An empty leftAtTarget means that clip.mp4 must not exist. Otherwise the file must hold
        // the foreign bytes unchanged, even when the merge succeeded under another name.
        QCOMPARE(QFileInfo::exists(target), !leftAtTarget.isEmpty());
        if (!leftAtTarget.isEmpty())
            QCOMPARE(readAll(target), leftAtTarget);
        QStringList expected = leftAtTarget.isEmpty() ? QStringList() : QStringList{QStringLiteral("clip.mp4")};
        if (!mergedAs.isEmpty()) {
            QCOMPARE(item->fileName(), mergedAs);
            QVERIFY(TestMedia::probe(folder + QLatin1Char('/') + mergedAs, nullptr, nullptr));
            expected << mergedAs;
        }
        // The list is compared exactly, so order counts: the bracket sorts before the dot, which
        // puts clip(1).mp4 ahead of clip.mp4 although it was added later.
        expected.sort();
        QCOMPARE(filesUnder(folder), expected);
    }

    // The rows fix the rule: the address is cut at the first slash after its last mp4, and stays
    // whole when it has no mp4. So video.mp4.urlset/master.m3u8?t=1 keeps video.mp4.urlset, losing
    // file name and query.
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
    }

    // Two rules meet here. Where the path has a fitting mp4 component, the line is appended to
    // that component; otherwise it is resolved as a relative reference against the playlist.
    // Absolute lines pass through unchanged under both.
    void segmentAddress_data()
    {
        QTest::addColumn<QString>("playlist");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("segment");
        // The "mp4" rule where the cut ends a component of the path.
        QTest::newRow("mp4 folder") << "http://h/x/video.mp4/index.m3u8" << "s1.ts" << "http://h/x/video.mp4/s1.ts";
        QTest::newRow("urlset") << "http://h/x/video.mp4.urlset/master.m3u8?t=1" << "s1.ts"
                                << "http://h/x/video.mp4.urlset/s1.ts";
        // The folder b is dropped: the line joins a.mp4, where ordinary resolution would give
        // a.mp4/b/s1.ts.
        QTest::newRow("mp4 folder, deeper playlist") << "http://h/a.mp4/b/index.m3u8" << "s1.ts" << "http://h/a.mp4/s1.ts";
        // Ordinary resolution would replace v.mp4 by the line; this rule treats it as a folder and
        // puts s1.ts below it.
        QTest::newRow("mp4 file, m3u8 in the query") << "http://h/v.mp4?f=.m3u8" << "s1.ts" << "http://h/v.mp4/s1.ts";
        // Everything else: resolved against the playlist's address.
        QTest::newRow("plain folder") << "http://h/hls/index.m3u8" << "seg000.ts" << "http://h/hls/seg000.ts";
        // The playlist's query is not handed on to the segment, while in the next row the line's
        // own query stays.
        QTest::newRow("query dropped") << "https://h/hls/index.m3u8?token=abc" << "seg000.ts" << "https://h/hls/seg000.ts";
        QTest::newRow("line with a query") << "http://h/hls/index.m3u8" << "s.ts?sig=1" << "http://h/hls/s.ts?sig=1";
        QTest::newRow("root-relative line") << "http://h/hls/index.m3u8" << "/media/s.ts" << "http://h/media/s.ts";
        QTest::newRow("parent folder") << "http://h/hls/v/index.m3u8" << "../s.ts" << "http://h/hls/s.ts";
        QTest::newRow("sub folder") << "http://h/hls/index.m3u8" << "720p/s.ts" << "http://h/hls/720p/s.ts";
        // Only the path may trigger the mp4 rule; here and in the row with name=a.mp4 the letters
        // lie outside it, so ordinary resolution applies.
        QTest::newRow("mp4 only in the host") << "http://mp4.example/hls/index.m3u8" << "s.ts"
                                              << "http://mp4.example/hls/s.ts";
        QTest::newRow("mp4 only in the query") << "http://h/hls/index.m3u8?name=a.mp4" << "s.ts" << "http://h/hls/s.ts";
        QTest::newRow("mp4 inside a name") << "http://h/hls/xmp4video/index.m3u8" << "s.ts"
                                           << "http://h/hls/xmp4video/s.ts";
        QTest::newRow("absolute line") << "http://h/x/index.m3u8" << "https://cdn/s1.ts" << "https://cdn/s1.ts";
        QTest::newRow("absolute line under mp4") << "http://h/x.mp4/index.m3u8" << "https://cdn/s1.ts"
                                                 << "https://cdn/s1.ts";
        // Not http(s): the method refuses these before fetching.
        QTest::newRow("file line") << "http://h/hls/index.m3u8" << "file:///etc/passwd" << "file:///etc/passwd";
    }

    void segmentAddress()
    {
        QFETCH(QString, playlist);
        QFETCH(QString, line);
        QFETCH(QString, segment);
        QCOMPARE(DownerItem::hlsSegmentUrl(playlist, line), segment);
    }

    // Each line gets a file of its own, in the playlist's order: a stem met again takes the
    // next free counter, also past a line that already bears that counter's name.
    void segmentFileNames_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("names");
        // Query and fragment go first, then everything from the first dot of the last component,
        // so seg001.ts?sig=a.b gives seg001.
        QTest::newRow("distinct") << QStringList{"seg000.ts", "seg001.ts?sig=a.b", "http://h/x/seg002.ts#t"}
                                  << QStringList{"seg000", "seg001", "seg002"};
        QTest::newRow("one name again and again") << QStringList{"s.ts", "s.ts", "s.ts", "s.ts"}
                                                  << QStringList{"s", "s_2", "s_3", "s_4"};
        // Traced: a.ts is a, the next a.ts is a_2, and a_3.ts is a_3. a.1.ts has the stem a and
        // finds 3 taken, so it becomes a_4. a_2.ts finds its own stem taken and becomes a_2_2, and
        // the last a.ts gets a_5.
        QTest::newRow("a line bears a counter's name")
            << QStringList{"a.ts", "a.ts", "a_3.ts", "a.1.ts", "a_2.ts", "a.ts"}
            << QStringList{"a", "a_2", "a_3", "a_4", "a_2_2", "a_5"};
        // Names that differ only in case count as equal, because they would be one file on a file
        // system that ignores case. Each name keeps the letters of its own line, as in PART_3.
        QTest::newRow("case-blind") << QStringList{"Part.ts", "part.ts", "PART.ts", "part_2.ts"}
                                    << QStringList{"Part", "part_2", "PART_3", "part_2_2"};
        // A backslash separates folders just as a slash does, so ..\s.ts also has the stem s.
        QTest::newRow("folders and queries ignored") << QStringList{"a/s.ts?x=1", "b/s.ts#f", "..\\s.ts", "/s"}
                                                     << QStringList{"s", "s_2", "s_3", "s_4"};
        QTest::newRow("nothing usable") << QStringList{"?", ".ts", "https://h/"}
                                        << QStringList{"segment", "segment_2", "segment_3"};
    }

    void segmentFileNames()
    {
        QFETCH(QStringList, lines);
        QFETCH(QStringList, names);
        QCOMPARE(DownerItem::hlsSegmentFileNames(lines), names);
    }

    // A playlist at the cap: lines of one name among distinct ones, all kept apart and in order.
    void segmentFileNamesAtTheCap()
    {
        QStringList lines;
        // Nine lines in ten are same.ts, told apart only by the query, which the names ignore:
        // 90000 of one stem, the last being same_90000. A counter search that began at 2 for every
        // line would need about four billion tries.
        for (int i = 0; i < 100000; ++i)
            lines << (i % 10 == 9 ? QStringLiteral("u%1.ts").arg(i) : QStringLiteral("same.ts?n=%1").arg(i));
        const QStringList names = DownerItem::hlsSegmentFileNames(lines);
        QCOMPARE(names.size(), lines.size());
        QSet<QString> seen;
        int same = 0;
        for (int i = 0; i < names.size(); ++i) {
            QVERIFY2(!seen.contains(names.at(i).toLower()), qPrintable(names.at(i)));
            seen.insert(names.at(i).toLower());
            if (i % 10 == 9) {
                QCOMPARE(names.at(i), QStringLiteral("u%1").arg(i));
            } else {
                ++same;
                QCOMPARE(names.at(i), same == 1 ? QStringLiteral("same") : QStringLiteral("same_%1").arg(same));
            }
        }
    }

    // The headers the resolver stated go with every request of every method: a server that
    // wants the page's Referer answers 403 to any request without it.
    void resolverHeadersGoWithEveryRequest_data()
    {
        // The method travels as an int, so the enum needs no metatype of its own, and the test
        // casts it back.
        QTest::addColumn<int>("method");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("withHeaders");
        QTest::addColumn<QString>("status");
        // A two-stream source holds both addresses in one string, video first, joined by three
        // bars.
        const QString two = m_server.url(QStringLiteral("/open/video.mp4")) + QStringLiteral("|||")
                          + m_server.url(QStringLiteral("/open/audio.m4a"));
        const int direct = int(DownloadRequest::Method::Direct);
        const int hls = int(DownloadRequest::Method::Hls);
        const int twoStream = int(DownloadRequest::Method::TwoStream);
        QTest::newRow("direct") << direct << m_server.url(QStringLiteral("/bytes/5000")) << true << "downed";
        QTest::newRow("hls: playlist and every segment")
            << hls << m_server.url(QStringLiteral("/hls/video.mp4/index.m3u8")) << true << "downed";
        QTest::newRow("hls: master, variant and segments")
            << hls << m_server.url(QStringLiteral("/hls/master/index.m3u8")) << true << "downed";
        QTest::newRow("two-stream: both streams") << twoStream << two << true << "downed";
        // The server does refuse what comes without them.
        QTest::newRow("direct, none stated") << direct << m_server.url(QStringLiteral("/bytes/5000")) << false << "error";
        QTest::newRow("hls, none stated") << hls << m_server.url(QStringLiteral("/hls/video.mp4/index.m3u8")) << false
                                          << "error";
        QTest::newRow("two-stream, none stated") << twoStream << two << false << "error";
    }

    void resolverHeadersGoWithEveryRequest()
    {
        QFETCH(int, method);
        QFETCH(QString, source);
        QFETCH(bool, withHeaders);
        QFETCH(QString, status);
        const QString referer = QStringLiteral("https://video.example/watch?v=1");
        // From here the shared server refuses requests without this Referer. The guard lifts the
        // condition even when a check returns early; otherwise the following tests would get 403.
        m_server.requireHeader("Referer", referer.toStdString());
        const auto lift = qScopeGuard([this]() { m_server.requireHeader({}, {}); });
        const QString folder = newFolder();
        DownerItemOptions o = m_tasks.options();
        o.engine = engine();
        o.method = DownloadRequest::Method(method);
        if (withHeaders)
            o.httpHeaders = {{QStringLiteral("Referer"), referer}, {QStringLiteral("User-Agent"), QStringLiteral("Agent/1")}};
        auto *item = m_tasks.make(QStringLiteral("clip"), folder, QStringLiteral("clip.mp4"), source,
                                  QStringLiteral("other"), std::move(o));
        item->startTask();
        QVERIFY(waitFinal(item));
        QCOMPARE(item->status(), status);
        if (withHeaders) {
            QVERIFY(QFileInfo(folder + QStringLiteral("/clip.mp4")).size() > 0);
            QTRY_VERIFY(item->isSettled());
        } else {
            // No request was accepted, so nothing may have been stored and the folder must be
            // empty without a call to discardPartials().
            QTRY_VERIFY_WITH_TIMEOUT(item->isSettled(), 4000);
            QCOMPARE(filesUnder(folder), QStringList());
        }
    }

    // Credentials the resolver stated (Cookie, Authorization, Proxy-Authorization) go only to
    // the origin of the media address; a segment, stream or backup on another host (a second
    // server here) gets the other headers without them.
    void credentialsStayWithTheMediaOrigin_data()
    {
        QTest::addColumn<DownloadRequest>("request");
        QTest::addColumn<QString>("originPath");   // asked of the media origin
        QTest::addColumn<QString>("otherPath");    // asked of the other host

        // The playlist comes from the media server and names its segments on the second one, as
        // set by setSegmentHost(). seg004 is the last of the five, so the withholding is checked
        // at the end of the list.
        DownloadRequest hls;
        hls.method = DownloadRequest::Method::Hls;
        hls.mediaUrl = m_server.url(QStringLiteral("/hls/cdn.mp4/index.m3u8"));
        QTest::newRow("hls: segments on another host")
            << hls << QStringLiteral("/hls/cdn.mp4/index.m3u8") << QStringLiteral("/hls/video.mp4/seg004.ts");

        // The main address answers 404, which makes the task go on to the backup.
        DownloadRequest direct;
        direct.method = DownloadRequest::Method::Direct;
        direct.mediaUrl = m_server.url(QStringLiteral("/status/404"));
        direct.mediaBackupUrls = {m_cdn.url(QStringLiteral("/bytes/5000"))};
        QTest::newRow("direct: backup on another host")
            << direct << QStringLiteral("/status/404") << QStringLiteral("/bytes/5000");

        DownloadRequest two;
        two.method = DownloadRequest::Method::TwoStream;
        two.mediaUrl = m_server.url(QStringLiteral("/open/video.mp4"));
        two.audioUrl = m_cdn.url(QStringLiteral("/open/audio.m4a"));
        QTest::newRow("two-stream: audio on another host")
            << two << QStringLiteral("/open/video.mp4") << QStringLiteral("/open/audio.m4a");
    }

    void credentialsStayWithTheMediaOrigin()
    {
        QFETCH(DownloadRequest, request);
        QFETCH(QString, originPath);
        QFETCH(QString, otherPath);
        const QString folder = newFolder();
        // QFETCH gives a copy of the row's request, so the fields common to all rows can be filled
        // in here.
        request.title = QStringLiteral("clip");
        request.fileName = QStringLiteral("clip.mp4");
        request.platform = QStringLiteral("other");
        request.headers = {{QStringLiteral("Cookie"), QStringLiteral("SESSDATA=secret")},
                           {QStringLiteral("Authorization"), QStringLiteral("Bearer secret")},
                           {QStringLiteral("Proxy-Authorization"), QStringLiteral("Basic c2VjcmV0")},
                           {QStringLiteral("Referer"), QStringLiteral("https://video.example/watch?v=1")},
                           {QStringLiteral("User-Agent"), QStringLiteral("Agent/1")}};
        DownerItemOptions o = m_tasks.options();
        o.engine = engine();
        DownerItem *item = m_tasks.make(request, folder, std::move(o));
        item->startTask();
        QVERIFY(waitFinal(item));
        QCOMPARE(item->status(), QStringLiteral("downed"));
        QTRY_VERIFY(item->isSettled());

        // The recorded names are looked up in lower case, since HTTP header names do not depend on
        // case.
        const QMap<QString, QString> origin = m_server.lastHeaders(originPath);
        const QMap<QString, QString> other = m_cdn.lastHeaders(otherPath);
        // Checked first, because with no recorded request the checks for absent headers would pass
        // without proving anything.
        QVERIFY2(!other.isEmpty(), "the other host was not asked");
        QCOMPARE(origin.value(QStringLiteral("cookie")), QStringLiteral("SESSDATA=secret"));
        QCOMPARE(origin.value(QStringLiteral("authorization")), QStringLiteral("Bearer secret"));
        QCOMPARE(origin.value(QStringLiteral("proxy-authorization")), QStringLiteral("Basic c2VjcmV0"));
        for (const char *name : {"cookie", "authorization", "proxy-authorization"})
            QVERIFY2(!other.contains(QLatin1String(name)), name);
        for (const QMap<QString, QString> &sent : {origin, other}) {
            QCOMPARE(sent.value(QStringLiteral("referer")), QStringLiteral("https://video.example/watch?v=1"));
            QCOMPARE(sent.value(QStringLiteral("user-agent")), QStringLiteral("Agent/1"));
        }
    }

    // Past the command-line limit the segments are joined into one file first; the video
    // is the same. One TS packet per segment gives hundreds of tiny segments.
    void longPlaylistJoinsOutsideTheCommandLine()
    {
        const QString folder = newFolder();
        // The title becomes a folder in every segment's path, with spaces turned into underscores,
        // so its length counts once per segment and helps to pass the command-line limit.
        const QString title = QStringLiteral("a rather long title for a video of very many segments");
        int downed = 0;
        DownerItem *item = task(folder, QStringLiteral("/hls/many.mp4/index.m3u8"), engine(), &downed, title);
        QSignalSpy ffmpeg(item, &DownerItem::ffmpegStarted);
        item->startTask();
        QVERIFY(waitFinal(item, 120000));
        QCOMPARE(item->status(), QStringLiteral("downed"));
        QCOMPARE(downed, 1);

        const QString temp = folder + QStringLiteral("/tmp/a_rather_long_title_for_a_video_of_very_many_segments");
        // The check that follows guards the test itself: should the sample media yield too few
        // segments, the task could take the ordinary concat way and the joining would go untested.
        const int segments = int(MediaServer::tsChunks().size());
        // The concat: argument would not have fitted.
        QVERIFY2(segments * (temp.size() + 7) > Ffmpeg::kMaxCommandLine, qPrintable(QString::number(segments)));
        QCOMPARE(ffmpeg.size(), 1);
        // FFmpeg gets a single ordinary file, so only the file protocol is allowed and not concat.
        QCOMPARE(ffmpeg.at(0).at(1).toStringList(),
                 (Ffmpeg::inputRestrictions("file")
                  + QStringList{"-i", temp + "/joined.ts", "-c", "copy", mergeTemp(item, folder)}));
        double seconds = 0;
        QStringList streams;
        QVERIFY(TestMedia::probe(folder + QStringLiteral("/clip.mp4"), &seconds, &streams));
        QCOMPARE(streams, (QStringList{"video", "audio"}));
        QVERIFY2(qAbs(seconds - TestMedia::get().segmentsSeconds) < 0.3, qPrintable(QString::number(seconds)));
        qint64 total = 0;
        for (const QString &s : TestMedia::get().segments)
            total += QFileInfo(s).size();
        // Same total as for the five whole segments: cutting them into packets changes no byte,
        // and joining them is not counted as download.
        QCOMPARE(item->downSize(), total);
        verifyCleanedUp(item, folder);
        QCOMPARE(filesUnder(folder), QStringList{QStringLiteral("clip.mp4")});
    }
};

QTEST_GUILESS_MAIN(TestDownloadHls)
#include "tst_download_hls.moc"
