// Continuing downloads against real loopback servers: a transfer cut by the server goes on
// from its bytes on disk (Range/If-Range), servers that ignore ranges, change the file or
// answer another range never leave a corrupt file; pause and continue for every method;
// backup addresses; the reason a failed task shows; the task kept for the queue store.
#include "download/downeritem.h"
#include "enginetestutil.h"
#include "gzipped.h"
#include "mediaserver.h"
#include "rawserver.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <mutex>

using namespace EngineTest;

namespace {
constexpr qint64 kSize = 3000000;
constexpr qint64 kCut = 1000000;

QByteArray digest(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The file's bytes before and after the server "changed" it.
QByteArray original()
{
    static const QByteArray b = MediaServer::pattern(kSize);
    return b;
}
QByteArray changed()
{
    static const QByteArray b(kSize, 'z');
    return b;
}
} // namespace

class TestDownloadResume : public QObject
{
    Q_OBJECT

    MediaServer m_media;
    // Scripted like a CDN (head lines as nginx sends them for a static file): the first
    // answer is cut after kCut bytes; what follows depends on m_mode.
    RawServer m_raw;
    std::mutex m_mutex;
    QString m_mode;
    QStringList m_log;   // "Range|If-Range" of every request, in order
    QTemporaryDir m_root;
    int m_folders = 0;
    QString m_caseRoot;

    QString newFolder()
    {
        m_caseRoot = m_root.filePath(QStringLiteral("case%1").arg(++m_folders));
        const QString path = m_caseRoot + QStringLiteral("/dl");
        QDir().mkpath(path);
        return path;
    }

    EngineTasks m_tasks{this};

    DownerItemOptions options() const { return m_tasks.options(); }

    DownerItem *task(const QString &folder, DownloadRequest request) { return task(folder, std::move(request), options()); }
    DownerItem *task(const QString &folder, DownloadRequest request, DownerItemOptions o)
    {
        request.title = QStringLiteral("clip");
        if (request.fileName.isEmpty())
            request.fileName = QStringLiteral("clip.mp4");
        request.platform = QStringLiteral("test");
        return m_tasks.make(std::move(request), folder, std::move(o));
    }

    static DownloadRequest direct(const QString &url, QStringList backups = {})
    {
        DownloadRequest r;
        r.method = DownloadRequest::Method::Direct;
        r.mediaUrl = url;
        r.mediaBackupUrls = std::move(backups);
        return r;
    }

    // A started two-stream task whose join goes through a wrapper in the program folder: it
    // creates `marker` as it starts, waits `delaySeconds`, then runs Debian's FFmpeg.
    DownerItem *startTwoStreamsWithSlowMerge(const QString &folder, const QString &marker, int delaySeconds)
    {
        const QString wrapper = m_caseRoot + QStringLiteral("/app/ffmpeg/ffmpeg");
        writeFile(wrapper, QStringLiteral("#!/bin/sh\n: > '%1'\nsleep %2\nexec /usr/bin/ffmpeg \"$@\"\n")
                               .arg(marker)
                               .arg(delaySeconds)
                               .toUtf8());
        QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        DownerItemOptions o = options();
        o.engine.ffmpegProgram = QStringLiteral("velk-no-such-ffmpeg");
        o.engine.appDir = m_caseRoot + QStringLiteral("/app");
        DownloadRequest r;
        r.method = DownloadRequest::Method::TwoStream;
        r.mediaUrl = m_media.url(QStringLiteral("/open/video.mp4"));
        r.audioUrl = m_media.url(QStringLiteral("/open/audio.m4a"));
        DownerItem *item = task(folder, r, std::move(o));
        item->startTask();
        return item;
    }

    static bool waitStatus(DownerItem *item, TaskStatus::Value status, int ms = 30000)
    {
        return QTest::qWaitFor([&]() { return item->statusKind() == status && item->isSettled(); }, ms);
    }

    // Files of the folder other than the target: the task's partial data.
    static QStringList partials(const QString &folder, const QString &target)
    {
        QStringList files = filesUnder(folder);
        files.removeAll(target);
        return files;
    }

    void serve(RawServer::Connection &c)
    {
        const QByteArray range = c.header("Range");
        const QByteArray ifRange = c.header("If-Range");
        QString mode;
        bool first = false;
        {
            std::lock_guard lock(m_mutex);
            m_log << QString::fromLatin1(range + '|' + ifRange);
            first = m_log.size() == 1;
            mode = m_mode;
        }
        const bool lmOnly = mode == QLatin1String("last-modified");
        const QByteArray validators = lmOnly ? QByteArray("Last-Modified: Tue, 15 Dec 2026 10:00:00 GMT\r\n")
                                             : QByteArray("ETag: \"e1\"\r\nLast-Modified: Tue, 15 Dec 2026 10:00:00 GMT\r\n");
        const auto whole = [&](const QByteArray &body, const QByteArray &lines) {
            c.send(RawServer::head(200, "Content-Length: " + QByteArray::number(body.size()) + "\r\n" + lines) + body);
        };
        if (first) {
            // Announces the whole file, sends a third, and the connection drops.
            c.send(RawServer::head(200, "Content-Length: " + QByteArray::number(kSize) + "\r\n" + validators)
                   + original().left(kCut));
            return;
        }
        if (mode == QLatin1String("ignore") || range.isEmpty()) {
            whole(original(), validators);
            return;
        }
        if (mode == QLatin1String("changed")) {
            // If-Range names the old version: the whole new file, as RFC 9110 13.1.5 says.
            whole(changed(), "ETag: \"e2\"\r\n");
            return;
        }
        const qint64 from = range.mid(6, range.indexOf('-') - 6).toLongLong();
        const QByteArray rangeOf = "Content-Range: bytes " + QByteArray::number(from) + '-' + QByteArray::number(kSize - 1) + '/'
                                 + QByteArray::number(kSize) + "\r\n";
        qsizetype ranged = 0;   // requests that asked for a range, this one included
        {
            std::lock_guard lock(m_mutex);
            ranged = std::count_if(m_log.cbegin(), m_log.cend(), [](const QString &l) { return l.startsWith(QLatin1String("bytes=")); });
        }
        if (mode == QLatin1String("slices") || (mode == QLatin1String("short-once") && ranged == 1)) {
            // A range of 1,024 bytes where the rest was asked for.
            const qint64 to = std::min(kSize - 1, from + 1023);
            c.send(RawServer::head(206, "Content-Length: " + QByteArray::number(to - from + 1) + "\r\nContent-Range: bytes "
                                            + QByteArray::number(from) + '-' + QByteArray::number(to) + '/'
                                            + QByteArray::number(kSize) + "\r\n" + validators)
                   + original().mid(from, to - from + 1));
            return;
        }
        if (mode == QLatin1String("gzip206")) {
            const QByteArray gz = gzipped(original().mid(from));
            c.send(RawServer::head(206, "Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(gz.size()) + "\r\n"
                                            + rangeOf + validators)
                   + gz);
            return;
        }
        if (mode.startsWith(QLatin1String("longer")) || mode.startsWith(QLatin1String("shorter"))) {
            // The range says "the rest"; the body is 4 KiB more or less than that, its length
            // announced, or ended by the connection's close.
            const QByteArray rest = original().mid(from);
            const QByteArray body = mode.startsWith(QLatin1String("longer")) ? rest + QByteArray(4096, 'J') : rest.chopped(4096);
            const QByteArray length = mode.endsWith(QLatin1String("close"))
                                          ? QByteArray("Connection: close\r\n")
                                          : "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
            c.send(RawServer::head(206, length + rangeOf + validators) + body);
            return;
        }
        if (mode == QLatin1String("wrong206")) {
            // A broken cache: 206 with the whole file as its "range".
            c.send(RawServer::head(206, "Content-Length: " + QByteArray::number(kSize) + "\r\nContent-Range: bytes 0-"
                                            + QByteArray::number(kSize - 1) + '/' + QByteArray::number(kSize) + "\r\n"
                                            + validators)
                   + original());
            return;
        }
        const QByteArray rest = original().mid(from);
        c.send(RawServer::head(206, "Content-Length: " + QByteArray::number(rest.size()) + "\r\nContent-Range: bytes "
                                        + QByteArray::number(from) + '-' + QByteArray::number(kSize - 1) + '/'
                                        + QByteArray::number(kSize) + "\r\n" + validators)
               + rest);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_media.start());
        m_raw.on("/file", [this](RawServer::Connection &c) { serve(c); });
        m_raw.on("/forbidden", [](RawServer::Connection &c) {
            c.send(RawServer::head(403, "Content-Length: 9\r\n") + "forbidden");
        });
        QVERIFY(m_raw.start());
        const TestMedia &media = TestMedia::get();
        QVERIFY2(media.ok, qPrintable(media.error));
    }

    // The server drops the connection after a third: the task fails saying why and keeps
    // the third; continuing asks for the rest only and the file comes out whole, whatever
    // the server then does with the range.
    void cutThenContinue_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("log");   // Range|If-Range of the requests
        QTest::addColumn<QByteArray>("final");
        const QString asked = QStringLiteral("bytes=%1-|");   // %1: the bytes kept
        QTest::newRow("206 of the rest (ETag)") << "honour" << QStringList{"|", asked + "\"e1\""} << original();
        QTest::newRow("206 of the rest (Last-Modified)")
            << "last-modified" << QStringList{"|", asked + "Tue, 15 Dec 2026 10:00:00 GMT"} << original();
        QTest::newRow("range ignored: 200 from zero") << "ignore" << QStringList{"|", asked + "\"e1\""} << original();
        QTest::newRow("file changed: 200 of the new one") << "changed" << QStringList{"|", asked + "\"e1\""} << changed();
        QTest::newRow("206 of another range: asked again whole")
            << "wrong206" << QStringList{"|", asked + "\"e1\"", "|"} << original();
    }

    void cutThenContinue()
    {
        QFETCH(QString, mode);
        QFETCH(QStringList, log);
        QFETCH(QByteArray, final);
        {
            std::lock_guard lock(m_mutex);
            m_mode = mode;
            m_log.clear();
        }
        const QString folder = newFolder();
        int downed = 0;
        DownerItemOptions o = options();
        o.onDowned = [&downed](DownerItem *) { ++downed; };
        DownerItem *item = task(folder, direct(m_raw.url(QStringLiteral("/file"))), std::move(o));
        item->startTask();
        QVERIFY(waitStatus(item, TaskStatus::Error));
        // Qt hears the close either as a reset or as a body shorter than announced.
        const QStringList reasons = {QStringLiteral("连接被重置"), QStringLiteral("文件长度与服务器声明的不符")};
        QVERIFY2(reasons.contains(item->failReason()), qPrintable(item->failReason()));
        QCOMPARE(item->statusText(), QStringLiteral("下载失败：") + item->failReason());
        // Nothing under the target name; the third is kept beside it.
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/clip.mp4")));
        const QStringList parts = partials(folder, QStringLiteral("clip.mp4"));
        QCOMPARE(parts.size(), 1);
        const QByteArray kept = readAll(folder + QLatin1Char('/') + parts.first());
        QVERIFY(kept.size() > 0 && kept.size() <= kCut);
        QCOMPARE(kept, original().left(kept.size()));
        for (QString &line : log)
            if (line.contains(QLatin1String("%1")))
                line = line.arg(kept.size());

        // Qt itself may send the first GET again when the connection went before a byte
        // was read; every request of the first run asked for the whole file.
        qsizetype firstRun = 0;
        {
            std::lock_guard lock(m_mutex);
            firstRun = m_log.size();
            QCOMPARE(m_log, QStringList(firstRun, QStringLiteral("|")));
        }
        item->resume();
        QCOMPARE(item->statusKind(), TaskStatus::Waiting);
        QCOMPARE(item->failReason(), QString());
        item->startTask();
        QVERIFY(waitStatus(item, TaskStatus::Downed));
        QCOMPARE(downed, 1);
        {
            std::lock_guard lock(m_mutex);
            QVERIFY2(m_log.mid(firstRun) == log.mid(1), qPrintable(m_log.join(QLatin1String(" ; "))));
        }
        QCOMPARE(filesUnder(folder), QStringList{QStringLiteral("clip.mp4")});
        QCOMPARE(digest(readAll(folder + QStringLiteral("/clip.mp4"))), digest(final));
        QCOMPARE(item->downSize(), kSize);
        QCOMPARE(item->progress(), 1.0);
    }

    // The continue answer is written only when it is the range asked, as stored, with a
    // body of exactly that range; the file is whole only at exactly its length. Nothing
    // short or long ever takes the target's name.
    void continueAnswerChecked_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("reason");   // empty: ends downed with the original bytes
        QTest::addColumn<int>("requests");     // of the continuing run; 0: not checked
        QTest::newRow("206 ends before the file, then the rest") << "short-once" << "" << 2;
        QTest::newRow("every 206 a 1,024-byte slice") << "slices" << "服务器每次只发送文件的一小段" << 256;
        QTest::newRow("206 gzip-coded") << "gzip206" << "" << 2;
        QTest::newRow("206 body 4 KiB longer than its range") << "longer" << "" << 2;
        QTest::newRow("206 body 4 KiB longer, ended by close") << "longer-close" << "" << 2;
        QTest::newRow("206 body 4 KiB shorter than its range") << "shorter" << "" << 2;
        QTest::newRow("206 body 4 KiB shorter, ended by close") << "shorter-close" << "文件长度与服务器声明的不符" << 1;
    }

    void continueAnswerChecked()
    {
        QFETCH(QString, mode);
        QFETCH(QString, reason);
        QFETCH(int, requests);
        {
            std::lock_guard lock(m_mutex);
            m_mode = mode;
            m_log.clear();
        }
        const QString folder = newFolder();
        const QString target = folder + QStringLiteral("/clip.mp4");
        DownerItem *item = task(folder, direct(m_raw.url(QStringLiteral("/file"))));
        item->startTask();
        QVERIFY(waitStatus(item, TaskStatus::Error));
        qsizetype firstRun = 0;
        {
            std::lock_guard lock(m_mutex);
            firstRun = m_log.size();
        }
        item->resume();
        item->startTask();
        QVERIFY(QTest::qWaitFor([&]() { return item->isSettled() && (item->statusKind() == TaskStatus::Downed
                                                                     || item->statusKind() == TaskStatus::Error); },
                                60000));
        const QByteArray saved = readAll(target);
        const QStringList parts = partials(folder, QStringLiteral("clip.mp4"));
        const QByteArray part = parts.size() == 1 ? readAll(folder + QLatin1Char('/') + parts.first()) : QByteArray();
        const QString seen = QStringLiteral("%1, %2 bytes at the target, %3 in %4 partial file(s)")
                                 .arg(item->statusText())
                                 .arg(QFileInfo::exists(target) ? QString::number(saved.size()) : QStringLiteral("no file"))
                                 .arg(part.size())
                                 .arg(parts.size());
        qInfo().noquote() << mode << "->" << seen;
        if (reason.isEmpty()) {
            QVERIFY2(item->statusKind() == TaskStatus::Downed, qPrintable(seen));
            QVERIFY2(saved.size() == kSize && saved == original(), qPrintable(seen));
            QCOMPARE(parts, QStringList());
        } else {
            QVERIFY2(item->statusKind() == TaskStatus::Error, qPrintable(seen));
            QCOMPARE(item->failReason(), reason);
            QVERIFY2(!QFileInfo::exists(target), qPrintable(seen));
            // What is kept is the file's own beginning, ready to continue.
            QCOMPARE(parts.size(), 1);
            QVERIFY(part.size() > 0 && part.size() < kSize);
            QVERIFY(part == original().left(part.size()));
        }
        if (requests > 0) {
            // Qt itself sends a request again when its connection closed before an answer.
            std::lock_guard lock(m_mutex);
            QStringList asked;
            for (const QString &r : m_log.mid(firstRun))
                if (asked.isEmpty() || asked.last() != r)
                    asked << r;
            QVERIFY2(asked.size() == requests, qPrintable(m_log.join(QLatin1String(" ; "))));
        }
    }

    // The row says why, after "下载失败"; nothing retries by itself.
    void failReasons_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("text");
        QTest::newRow("403") << m_raw.url(QStringLiteral("/forbidden")) << "下载失败：服务器返回 403";
        QTest::newRow("404") << m_media.url(QStringLiteral("/status/404")) << "下载失败：服务器返回 404";
        QTest::newRow("refused") << QStringLiteral("http://127.0.0.1:%1/x").arg(LoopbackServer::refusedPort())
                                 << "下载失败：服务器拒绝连接";
    }

    void failReasons()
    {
        QFETCH(QString, url);
        QFETCH(QString, text);
        const QString folder = newFolder();
        const int hits = m_raw.hits("/forbidden");
        DownerItem *item = task(folder, direct(url));
        QSignalSpy changes(item, &DownerItem::statusChanged);
        item->startTask();
        QVERIFY(waitStatus(item, TaskStatus::Error));
        QCOMPARE(item->statusText(), text);
        QTest::qWait(300);
        QCOMPARE(item->statusKind(), TaskStatus::Error);   // no retry
        QVERIFY(m_raw.hits("/forbidden") - hits <= 1);
        QCOMPARE(filesUnder(folder), QStringList());        // nothing arrived, nothing kept
    }

    // The main address answers 403 (or is gone): each backup is tried in turn.
    void backupAddresses_data()
    {
        QTest::addColumn<int>("method");
        QTest::addColumn<QString>("main");
        QTest::addColumn<QStringList>("backups");
        QTest::addColumn<QString>("audio");
        QTest::addColumn<QStringList>("audioBackups");
        const QString forbidden = m_raw.url(QStringLiteral("/forbidden"));
        QTest::newRow("direct") << int(DownloadRequest::Method::Direct) << forbidden
                                << QStringList{m_media.url(QStringLiteral("/status/404")), m_media.url(QStringLiteral("/bytes/5000"))}
                                << QString() << QStringList();
        QTest::newRow("hls playlist") << int(DownloadRequest::Method::Hls) << forbidden
                                      << QStringList{m_media.url(QStringLiteral("/hls/video.mp4/index.m3u8"))} << QString()
                                      << QStringList();
        QTest::newRow("two streams, each stream") << int(DownloadRequest::Method::TwoStream) << forbidden
                                                  << QStringList{m_media.url(QStringLiteral("/open/video.mp4"))} << forbidden
                                                  << QStringList{m_media.url(QStringLiteral("/open/audio.m4a"))};
    }

    void backupAddresses()
    {
        QFETCH(int, method);
        QFETCH(QString, main);
        QFETCH(QStringList, backups);
        QFETCH(QString, audio);
        QFETCH(QStringList, audioBackups);
        const QString folder = newFolder();
        DownloadRequest r;
        r.method = DownloadRequest::Method(method);
        r.mediaUrl = main;
        r.mediaBackupUrls = backups;
        r.audioUrl = audio;
        r.audioBackupUrls = audioBackups;
        const int before = m_raw.hits("/forbidden");
        DownerItem *item = task(folder, r);
        item->startTask();
        QVERIFY(waitStatus(item, TaskStatus::Downed));
        QCOMPARE(m_raw.hits("/forbidden") - before, audio.isEmpty() ? 1 : 2);
        if (r.method == DownloadRequest::Method::Direct) {
            QCOMPARE(readAll(folder + QStringLiteral("/clip.mp4")), MediaServer::pattern(5000));
        } else {
            QStringList kinds;
            QVERIFY(TestMedia::probe(folder + QStringLiteral("/clip.mp4"), nullptr, &kinds));
            kinds.removeDuplicates();
            kinds.sort();
            QCOMPARE(kinds, (QStringList{"audio", "video"}));
        }
        QTRY_COMPARE(filesUnder(folder), QStringList{QStringLiteral("clip.mp4")});
    }

    // Direct: paused mid-way, the bytes stay in the task's own file; continuing asks for
    // the rest only.
    void pauseAndContinueDirect()
    {
        const QString folder = newFolder();
        const QString path = QStringLiteral("/slow/2000000");
        DownerItem *item = task(folder, direct(m_media.url(path)));
        item->startTask();
        QTRY_VERIFY_WITH_TIMEOUT(item->downSize() > 100000, 10000);
        QSignalSpy settled(item, &DownerItem::settled);
        item->pause();
        QVERIFY(waitStatus(item, TaskStatus::Paused, 5000));
        QCOMPARE(settled.size(), 1);
        QCOMPARE(item->statusText(), QStringLiteral("已暂停"));
        QVERIFY(!item->isSpeedTimerActive());
        const QStringList parts = partials(folder, QStringLiteral("clip.mp4"));
        QCOMPARE(parts.size(), 1);
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/clip.mp4")));
        const qint64 kept = QFileInfo(folder + QLatin1Char('/') + parts.first()).size();
        QVERIFY(kept > 0);
        QTest::qWait(200);
        QCOMPARE(item->statusKind(), TaskStatus::Paused);   // stays paused

        item->resume();
        item->startTask();
        QVERIFY(waitStatus(item, TaskStatus::Downed));
        QCOMPARE(m_media.lastHeaders(path).value(QStringLiteral("range")), QStringLiteral("bytes=%1-").arg(kept));
        QCOMPARE(readAll(folder + QStringLiteral("/clip.mp4")), MediaServer::pattern(2000000));
        QCOMPARE(filesUnder(folder), QStringList{QStringLiteral("clip.mp4")});
    }

    // HLS: stopped while segment 3 is in flight, continuing fetches segment 3 again and
    // nothing before it.
    void pauseAndContinueHls()
    {
        const QString folder = newFolder();
        DownloadRequest r;
        r.method = DownloadRequest::Method::Hls;
        r.mediaUrl = m_media.url(QStringLiteral("/hls/gated.mp4/index.m3u8"));
        DownerItem *item = task(folder, r);
        item->startTask();
        QTRY_COMPARE_WITH_TIMEOUT(m_media.hits("/hls/gated.mp4/seg003.ts"), 1, 10000);
        item->pause();
        QVERIFY(waitStatus(item, TaskStatus::Paused, 5000));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/clip.mp4")));
        QCOMPARE(filesUnder(folder + QStringLiteral("/tmp")).size(), 3);   // segments 0, 1, 2
        m_media.openGate("hls");
        item->resume();
        item->startTask();
        QVERIFY(waitStatus(item, TaskStatus::Downed));
        const int segments = int(TestMedia::get().segments.size());
        for (int i = 0; i < segments; ++i) {
            const std::string seg = QStringLiteral("/hls/gated.mp4/seg%1.ts").arg(i, 3, 10, QLatin1Char('0')).toStdString();
            QCOMPARE(m_media.hits(seg), i == 3 ? 2 : 1);
        }
        double seconds = 0;
        QVERIFY(TestMedia::probe(folder + QStringLiteral("/clip.mp4"), &seconds, nullptr));
        QVERIFY2(qAbs(seconds - TestMedia::get().segmentsSeconds) < 0.5, qPrintable(QString::number(seconds)));
        QTRY_COMPARE(filesUnder(folder), QStringList{QStringLiteral("clip.mp4")});
    }

    // Two streams: each continues from its own bytes; the mux runs once both are whole.
    void pauseAndContinueTwoStream()
    {
        const QString folder = newFolder();
        DownloadRequest r;
        r.method = DownloadRequest::Method::TwoStream;
        r.mediaUrl = m_media.url(QStringLiteral("/paced/video.mp4"));
        r.audioUrl = m_media.url(QStringLiteral("/paced/audio.m4a"));
        DownerItem *item = task(folder, r);
        QSignalSpy ffmpeg(item, &DownerItem::ffmpegStarted);
        item->startTask();
        QTRY_VERIFY_WITH_TIMEOUT(item->downSize() > 20000, 10000);
        item->pause();
        QVERIFY(waitStatus(item, TaskStatus::Paused, 5000));
        QCOMPARE(ffmpeg.size(), 0);
        const qint64 videoKept = QFileInfo(folder + QLatin1Char('/') + item->videoTempName().value_or(QString())).size();
        const qint64 audioKept = QFileInfo(folder + QLatin1Char('/') + item->audioTempName().value_or(QString())).size();
        QVERIFY(videoKept > 0 || audioKept > 0);
        item->resume();
        item->startTask();
        QVERIFY(waitStatus(item, TaskStatus::Downed));
        QCOMPARE(ffmpeg.size(), 1);
        const QMap<QString, QString> video = m_media.lastHeaders(QStringLiteral("/paced/video.mp4"));
        if (videoKept > 0) {
            QCOMPARE(video.value(QStringLiteral("range")), QStringLiteral("bytes=%1-").arg(videoKept));
            QCOMPARE(video.value(QStringLiteral("if-range")), QStringLiteral("\"v-1\""));
        }
        QStringList kinds;
        QVERIFY(TestMedia::probe(folder + QStringLiteral("/clip.mp4"), nullptr, &kinds));
        kinds.sort();
        QCOMPARE(kinds, (QStringList{"audio", "video"}));
        QTRY_COMPARE(filesUnder(folder), QStringList{QStringLiteral("clip.mp4")});
    }

    // A pause while FFmpeg joins the streams waits for the join: the task ends downed.
    void pauseDuringMergeWaits()
    {
        const QString folder = newFolder();
        const QString marker = m_caseRoot + QStringLiteral("/ffmpeg-started");
        DownerItem *item = startTwoStreamsWithSlowMerge(folder, marker, 1);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 10000);
        QCOMPARE(item->statusKind(), TaskStatus::Merge);
        item->pause();
        QCOMPARE(item->statusKind(), TaskStatus::Merge);
        QVERIFY(waitStatus(item, TaskStatus::Downed));
        QVERIFY(QFileInfo(folder + QStringLiteral("/clip.mp4")).size() > 0);
    }

    // Leaving the program during the join: FFmpeg is stopped, nothing stands under the
    // target name, the streams stay, and continuing joins them without fetching again.
    // FFmpeg writes beside the target; what a join killed with the program left there is
    // cleared before the next one, and only a whole join takes the target's name.
    void exitDuringMergeKeepsStreams()
    {
        const QString folder = newFolder();
        const QString marker = m_caseRoot + QStringLiteral("/ffmpeg-started");
        DownerItem *item = startTwoStreamsWithSlowMerge(folder, marker, 2);
        QSignalSpy ffmpeg(item, &DownerItem::ffmpegStarted);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 10000);
        QCOMPARE(item->statusKind(), TaskStatus::Merge);
        QCOMPARE(ffmpeg.size(), 1);
        const QString output = ffmpeg.first().at(1).toStringList().last();
        QCOMPARE(QFileInfo(output).absolutePath(), folder);
        QVERIFY2(QFileInfo(output).fileName() != QStringLiteral("clip.mp4"), qPrintable(output));
        QVERIFY(output.endsWith(QStringLiteral(".mp4")));
        const int videoHits = m_media.hits("/open/video.mp4");
        const int audioHits = m_media.hits("/open/audio.m4a");
        item->stopForExit();
        QVERIFY(waitStatus(item, TaskStatus::Paused));
        QTRY_VERIFY_WITH_TIMEOUT(item->isSettled(), 10000);
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/clip.mp4")));
        QVERIFY(QFileInfo(folder + QLatin1Char('/') + item->videoTempName().value_or(QString())).size() > 0);
        QVERIFY(QFileInfo(folder + QLatin1Char('/') + item->audioTempName().value_or(QString())).size() > 0);

        QVERIFY(!QFileInfo::exists(output));

        // As if the program had been killed in the middle of the join.
        writeFile(output, QByteArray(5000, 'p'));
        QFile::remove(marker);
        item->resume();
        item->startTask();
        QVERIFY(waitStatus(item, TaskStatus::Downed));
        QCOMPARE(m_media.hits("/open/video.mp4"), videoHits);
        QCOMPARE(m_media.hits("/open/audio.m4a"), audioHits);
        QCOMPARE(item->fileName(), QStringLiteral("clip.mp4"));
        QStringList kinds;
        QVERIFY(TestMedia::probe(folder + QStringLiteral("/clip.mp4"), nullptr, &kinds));
        kinds.sort();
        QCOMPARE(kinds, (QStringList{"audio", "video"}));
        QTRY_COMPARE(filesUnder(folder), QStringList{QStringLiteral("clip.mp4")});
    }

    // While the task is paused (or the program closed), something else takes the part's
    // place: continuing never opens, writes or removes it, and starts a file of its own.
    void foreignPartLeftAlone_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("viaQueueFile");   // the task read back from toQueueJson
        QTest::newRow("link to another file") << "symlink" << false;
        QTest::newRow("link to another file, read back") << "symlink" << true;
        QTest::newRow("another file of the same size") << "replaced" << true;
        QTest::newRow("shortened") << "shortened" << true;
        QTest::newRow("changed in place, same size") << "rewritten" << false;
    }

    void foreignPartLeftAlone()
    {
        QFETCH(QString, change);
        QFETCH(bool, viaQueueFile);
        const QString folder = newFolder();
        const QString path = QStringLiteral("/slow/2000000");
        DownerItem *item = task(folder, direct(m_media.url(path)));
        item->startTask();
        QTRY_VERIFY_WITH_TIMEOUT(item->downSize() > 100000, 10000);
        item->pause();
        QVERIFY(waitStatus(item, TaskStatus::Paused, 5000));
        const QStringList parts = partials(folder, QStringLiteral("clip.mp4"));
        QCOMPARE(parts.size(), 1);
        const QString part = folder + QLatin1Char('/') + parts.first();
        const QByteArray kept = readAll(part);
        QVERIFY(kept.size() > 0);

        const QString outside = m_caseRoot + QStringLiteral("/passwd");
        const QByteArray outsideBytes = "root:x:0:0:root:/root:/bin/bash\n";
        QByteArray expected;   // what must stand under the part's name afterwards
        if (change == QLatin1String("symlink")) {
            writeFile(outside, outsideBytes);
            QVERIFY(QFile::remove(part));
            QVERIFY(QFile::link(outside, part));
        } else if (change == QLatin1String("replaced")) {
            expected = QByteArray(kept.size(), 'u');
            QVERIFY(QFile::remove(part));
            writeFile(part, expected);
        } else if (change == QLatin1String("shortened")) {
            expected = kept.left(kept.size() / 2);
            QVERIFY(QFile::resize(part, expected.size()));
        } else {
            QFile f(part);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.write(QByteArray(16, 'w')) == 16);
            QVERIFY(f.flush());
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
            f.close();
            expected = QByteArray(16, 'w') + kept.mid(16);
        }
        DownerItem *again = item;
        if (viaQueueFile) {
            const QJsonObject json = item->toQueueJson();
            delete item;
            again = DownerItem::fromQueueJson(json, options().engine, this);
            if (change == QLatin1String("symlink")) {
                // Read back, a link where the part should be is refused with its row.
                QVERIFY(!again);
                QCOMPARE(readAll(outside), outsideBytes);
                QCOMPARE(QFileInfo(part).symLinkTarget(), outside);
                return;
            }
            QVERIFY(again);
        }
        again->resume();
        again->startTask();
        QVERIFY(waitStatus(again, TaskStatus::Downed));
        // Started again from the first byte, in a file of its own.
        QVERIFY(!m_media.lastHeaders(path).contains(QStringLiteral("range")));
        QCOMPARE(readAll(folder + QStringLiteral("/clip.mp4")), MediaServer::pattern(2000000));
        if (change == QLatin1String("symlink")) {
            QCOMPARE(readAll(outside), outsideBytes);
            QVERIFY(QFileInfo(part).isSymLink());
            QCOMPARE(QFileInfo(part).symLinkTarget(), outside);
            QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden).size(), 2);
        } else {
            QCOMPARE(readAll(part), expected);
            QCOMPARE(filesUnder(folder), (QStringList{QStringLiteral("clip.mp4"), parts.first()}));
        }
    }

    // The program ends without a last word while bytes arrive: the queue file's record
    // was taken mid-transfer and the part has grown since. It continues from the bytes
    // recorded (the rest is cut), not from zero and not from what it cannot vouch for.
    void recordTakenWhileWritingContinues()
    {
        const QString folder = newFolder();
        const QString path = QStringLiteral("/slow/2000000");
        DownerItem *item = task(folder, direct(m_media.url(path)));
        item->startTask();
        QTRY_VERIFY_WITH_TIMEOUT(item->downSize() > 100000, 10000);
        const QJsonObject json = item->toQueueJson();
        const QJsonObject stream = json.value(QStringLiteral("resume")).toObject().value(QStringLiteral("streams")).toArray().at(0).toObject();
        const qint64 recorded = stream.value(QStringLiteral("partSize")).toInteger();
        QVERIFY(recorded > 0);
        QTRY_VERIFY_WITH_TIMEOUT(item->downSize() > recorded + 20000, 10000);
        const QString part = stream.value(QStringLiteral("part")).toString();
        delete item;
        QTest::qWait(300);
        QVERIFY(QFileInfo(part).size() > recorded);

        DownerItem *back = DownerItem::fromQueueJson(json, options().engine, this);
        QVERIFY(back);
        back->resume();
        back->startTask();
        QVERIFY(waitStatus(back, TaskStatus::Downed));
        QCOMPARE(m_media.lastHeaders(path).value(QStringLiteral("range")), QStringLiteral("bytes=%1-").arg(recorded));
        QCOMPARE(readAll(folder + QStringLiteral("/clip.mp4")), MediaServer::pattern(2000000));
        QCOMPARE(filesUnder(folder), QStringList{QStringLiteral("clip.mp4")});
    }

    // A part recorded before its file was made: a file that stands under that name now is
    // someone's own and is never opened, cut or renamed.
    void newPartIsCreatedExclusively()
    {
        const QString folder = newFolder();
        const QString path = QStringLiteral("/bytes/300000");
        DownerItem *item = task(folder, direct(m_media.url(path)));
        QJsonObject json = item->toQueueJson();
        delete item;
        const QString name = QStringLiteral("clip.mp4.%1%2.part")
                                 .arg(QString::number(json.value(QStringLiteral("createTaskTimestamp")).toInteger(), 36))
                                 .arg(1);
        writeFile(folder + QLatin1Char('/') + name, "mine");
        QJsonObject resume = json.value(QStringLiteral("resume")).toObject();
        QJsonObject stream;
        stream.insert(QStringLiteral("part"), QString(folder + QLatin1Char('/') + name));
        resume.insert(QStringLiteral("streams"), QJsonArray{stream, QJsonObject()});
        json.insert(QStringLiteral("resume"), resume);
        DownerItem *back = DownerItem::fromQueueJson(json, options().engine, this);
        QVERIFY(back);
        back->resume();
        back->startTask();
        QVERIFY(waitStatus(back, TaskStatus::Downed));
        QCOMPARE(readAll(folder + QLatin1Char('/') + name), QByteArray("mine"));
        QCOMPARE(readAll(folder + QStringLiteral("/clip.mp4")), MediaServer::pattern(300000));
        QCOMPARE(filesUnder(folder), (QStringList{QStringLiteral("clip.mp4"), name}));
    }

    // The task for the queue store: never a credential in it; read back it is paused,
    // takes its credentials again and continues from its bytes.
    void queueJsonContinues()
    {
        const QString folder = newFolder();
        const QString path = QStringLiteral("/slow/1500000");
        DownloadRequest r = direct(m_media.url(path), {QStringLiteral("https://backup.example/x")});
        r.headers = {{QStringLiteral("Cookie"), QStringLiteral("SESSDATA=secret1")},
                     {QStringLiteral("authorization"), QStringLiteral("Bearer secret2")},
                     {QStringLiteral("Referer"), QStringLiteral("https://site.example/")}};
        DownerItem *item = task(folder, r);
        item->startTask();
        QTRY_VERIFY_WITH_TIMEOUT(item->downSize() > 100000, 10000);
        item->pause();
        QVERIFY(waitStatus(item, TaskStatus::Paused, 5000));
        const QJsonObject json = item->toQueueJson();
        const QByteArray text = QJsonDocument(json).toJson();
        QVERIFY(!text.contains("secret"));
        QVERIFY(text.contains("https://backup.example/x"));
        const QVariantMap credentials = item->credentialHeaders();
        QCOMPARE(credentials.size(), 2);
        const qint64 kept = item->downSize();
        delete item;

        DownerItem *back = DownerItem::fromQueueJson(json, options().engine, this);
        QVERIFY(back);
        QCOMPARE(back->statusKind(), TaskStatus::Paused);
        QCOMPARE(back->request().mediaBackupUrls, QStringList{QStringLiteral("https://backup.example/x")});
        QCOMPARE(back->downSize(), kept);
        back->setCredentialHeaders(credentials);
        back->resume();
        back->startTask();
        QVERIFY(waitStatus(back, TaskStatus::Downed));
        const QMap<QString, QString> sent = m_media.lastHeaders(path);
        QVERIFY(sent.value(QStringLiteral("range")).startsWith(QStringLiteral("bytes=")));
        QVERIFY(sent.value(QStringLiteral("range")) != QStringLiteral("bytes=0-"));
        QCOMPARE(sent.value(QStringLiteral("cookie")), QStringLiteral("SESSDATA=secret1"));
        QCOMPARE(sent.value(QStringLiteral("referer")), QStringLiteral("https://site.example/"));
        QCOMPARE(readAll(folder + QStringLiteral("/clip.mp4")), MediaServer::pattern(1500000));

        // A partial file that vanished: the task starts from zero.
        QJsonObject gone = json;
        QFile::remove(folder + QStringLiteral("/clip.mp4"));
        DownerItem *again = DownerItem::fromQueueJson(gone, options().engine, this);
        QVERIFY(again);
        QCOMPARE(again->downSize(), qint64(0));
        again->resume();
        again->startTask();
        QVERIFY(waitStatus(again, TaskStatus::Downed));
        QVERIFY(!m_media.lastHeaders(path).contains(QStringLiteral("range")));
        QCOMPARE(readAll(folder + QLatin1Char('/') + again->fileName()), MediaServer::pattern(1500000));

        QVERIFY(!DownerItem::fromQueueJson(QJsonObject{{QStringLiteral("version"), 1}}, options().engine, this));
    }

    // Removing a failed task takes its partial data along, never the target of another.
    void discardPartialsRemovesOnlyTemporaries()
    {
        {
            std::lock_guard lock(m_mutex);
            m_mode = QStringLiteral("honour");
            m_log.clear();
        }
        const QString folder = newFolder();
        writeFile(folder + QStringLiteral("/clip.mp4"), "someone else's");
        DownerItem *item = task(folder, direct(m_raw.url(QStringLiteral("/file"))));
        item->startTask();
        QVERIFY(waitStatus(item, TaskStatus::Error));
        QCOMPARE(filesUnder(folder).size(), 2);
        item->discardPartials();
        QCOMPARE(filesUnder(folder), QStringList{QStringLiteral("clip.mp4")});
        QCOMPARE(readAll(folder + QStringLiteral("/clip.mp4")), QByteArray("someone else's"));
    }
};

QTEST_GUILESS_MAIN(TestDownloadResume)
#include "tst_download_resume.moc"
