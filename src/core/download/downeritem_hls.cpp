// HLS: the playlist's segments one after another over one client, joined by FFmpeg.
#include "download/canceltoken.h"
#include "download/downeritem.h"
#include "download/ffmpeg.h"
#include "download/pathsafety.h"
#include "download/transfer.h"

#include <QCoroTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QUrl>
#include <QFileInfo>
#include <QThreadPool>
#include <chrono>

using namespace std::chrono_literals;

namespace {
// 16 MiB, or 16,777,216 bytes; a longer playlist makes fetchBytes fail instead of filling memory.
constexpr qint64 kMaxPlaylistBytes = 16 << 20;

bool isAbsoluteHttp(const QString &line)
{
    return line.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || line.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// Removes the temporary folder off the UI thread; "tmp" itself goes when it is empty.
void removeTempFolder(const QString &folder)
{
    // `folder` is captured by value because the job may run after this function has returned.
    QThreadPool::globalInstance()->start([folder]() {
        QDir(folder).removeRecursively();
        QDir parent = QFileInfo(folder).dir();
        QDir().rmdir(parent.absolutePath());   // fails, harmlessly, while other tasks use it
    });
}
} // namespace

QString DownerItem::hlsBaseUrl(const QString &playlistUrl)
{
    static const QRegularExpression re(QStringLiteral("(.*.mp4(\\.urlset)?).*"));
    const QRegularExpressionMatch m = re.match(playlistUrl);
    if (!m.hasMatch())
        return playlistUrl;
    QString out = playlistUrl;
    out.replace(m.capturedStart(0), m.capturedLength(0), m.captured(1));
    return out;
}

QString DownerItem::hlsSegmentUrl(const QString &base, const QString &line)
{
    if (isAbsoluteHttp(line))
        return line;
    return base + QLatin1Char('/') + line;
}

QString DownerItem::hlsSegmentFileName(const QString &line, const QSet<QString> &taken)
{
    QString s = line;
    if (isAbsoluteHttp(s))
        s = QUrl(s).path();
    // The query goes before the search for the last slash, since it may contain slashes itself:
    // "a/seg-1.ts?p=x/y" has to give "seg-1", not "y".
    const int query = int(s.indexOf(QRegularExpression(QStringLiteral("[?#]"))));
    if (query >= 0)
        s.truncate(query);
    // Only the last component of the line names the file: "../" and "\" lead nowhere.
    const int slash = int(std::max(s.lastIndexOf(QLatin1Char('/')), s.lastIndexOf(QLatin1Char('\\'))));
    if (slash >= 0)
        s = s.mid(slash + 1);
    const int dot = int(s.indexOf(QLatin1Char('.')));
    if (dot >= 0)
        s.truncate(dot);
    const QString stem = PathSafety::component(s, QStringLiteral("segment"));
    // Lines that agree up to their first "." still get files of their own (case-blind,
    // as on Windows).
    QString name = stem;
    // `taken` holds lower-case names, and the caller must add each result in that form. After
    // "seg-1.v1.ts" has taken "seg-1", the line "seg-1.v2.ts" gets "seg-1_2".
    for (int n = 2; taken.contains(name.toLower()); ++n)
        name = stem + QLatin1Char('_') + QString::number(n);
    return name;
}

// Only finds a free name: if "Show" exists it tries "Show(1)", then "Show(2)". The folder is not
// created here, so the caller has to make it before it suspends, or two tasks could pick the same
// one.
QString DownerItem::hlsTempFolder() const
{
    const QDir tmp(QDir(m_savePath).filePath(QStringLiteral("tmp")));
    const QString name = PathSafety::component(m_title, QStringLiteral("hls"));
    QString candidate = name;
    for (int n = 1; tmp.exists(candidate); ++n)
        candidate = name + QLatin1Char('(') + QString::number(n) + QLatin1Char(')');
    return tmp.filePath(candidate);
}

// Errors are gathered in one string instead of returning early, so success, failure and a
// destroyed item all reach the clean-up at the end. Segments are fetched strictly in playlist
// order, which is also the order of the join.
QCoro::Task<> DownerItem::downM3u8(QString url)
{
    QPointer<DownerItem> self(this);
    std::shared_ptr<CancelToken> token = newCancelToken();
    auto client = std::unique_ptr<QNetworkAccessManager, Transfer::DeleteLater>(new QNetworkAccessManager);
    // Made now, so a second task of the same title picks another folder.
    const QString tempFolder = hlsTempFolder();
    QDir().mkpath(tempFolder);
    QString error;

    const QNetworkRequest playlistRequest = Transfer::makeRequest(QUrl(url));
    auto fetch = Transfer::fetchBytes(client.get(), playlistRequest, token, kMaxPlaylistBytes);
    const Transfer::BytesResult playlist = co_await fetch;
    if (!playlist.result.ok)
        error = QStringLiteral("playlist: ") + playlist.result.error;

    QStringList lines;
    if (error.isEmpty() && self) {
        const QString text = QString::fromUtf8(playlist.body);
        qDebug().noquote() << "m3u8 === " << text.left(4096);
        for (QString line : text.split(QLatin1Char('\n'))) {
            // The "\r" has to go before the empty test, or a blank CRLF line would count as a
            // segment. Lines starting with "#" are tags or comments, and what remains is taken as
            // a segment address.
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);   // playlists written with CRLF
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                continue;
            lines << line;
        }
        if (lines.isEmpty())
            error = QStringLiteral("playlist lists no segments");
    }

    if (error.isEmpty() && self) {
        const QString base = hlsBaseUrl(url);
        startSpeedTimer();
        QStringList paths;
        QSet<QString> taken;
        for (const QString &line : std::as_const(lines)) {
            const QString name = hlsSegmentFileName(line, taken);
            taken.insert(name.toLower());
            const QString path = tempFolder + QLatin1Char('/') + name;
            paths << path;
            const QNetworkRequest request = Transfer::makeRequest(QUrl(hlsSegmentUrl(base, line)));
            // No progress callback is passed, so the downloaded size grows by whole segments,
            // added below after each success.
            auto transfer = Transfer::downloadToFile(client.get(), request, path, token, {});
            const Transfer::Result result = co_await transfer;
            // Leaves the loop instead of the coroutine, so the temporary folder is still removed
            // when the item is gone.
            if (!self)
                break;
            if (!result.ok) {
                error = QStringLiteral("segment %1: %2").arg(line, result.error);
                break;
            }
            setDownSize(m_downSize + result.received);
        }
        if (self && error.isEmpty()) {
            // The result can be dropped because the failures checkMergeM3u8 detects set the status
            // there.
            auto merge = checkMergeM3u8(paths);
            co_await merge;
        }
    }

    if (self && !error.isEmpty()) {
        qDebug() << "m3u8 download failed === " << error;
        setStatus(QStringLiteral("error"));
    }
    auto pause = QCoro::sleepFor(1500ms);
    co_await pause;
    // The merge has been awaited by now, so the segments are no longer needed. The path is a local
    // of this coroutine and stays valid without the item.
    removeTempFolder(tempFolder);
    if (self)
        stopSpeedTimer();
}

QCoro::Task<bool> DownerItem::checkMergeM3u8(QStringList paths)
{
    QPointer<DownerItem> self(this);
    setStatus(QStringLiteral("merge"));
    // The search-path check (a run of FFmpeg) goes on during the pause.
    Ffmpeg::lookAhead(m_engine);
    auto pause = QCoro::sleepFor(500ms);
    co_await pause;
    if (!self)
        co_return false;
    // Cancellation is checked again after each wait, before the next step starts. It ends as
    // "error", while a missing FFmpeg ends as "merge_error".
    if (isCancelled()) {
        setStatus(QStringLiteral("error"));
        co_return false;
    }
    auto locate = getFfmpegPath();
    const std::optional<QString> program = co_await locate;
    if (!self)
        co_return false;
    if (isCancelled()) {
        setStatus(QStringLiteral("error"));
        co_return false;
    }
    if (!program) {
        setStatus(QStringLiteral("merge_error"));
        co_return false;
    }
    setFileName(checkFileExistAndRename());
    const QString output = m_savePath + QLatin1Char('/') + m_fileName;
    // FFmpeg's concat protocol reads the files as one stream, as in
    // "concat:/s/tmp/Show/seg-1|/s/tmp/Show/seg-2", so no path may contain "|". "-c copy"
    // repackages the streams without encoding them again.
    const QStringList arguments = {QStringLiteral("-i"), QStringLiteral("concat:") + paths.join(QLatin1Char('|')),
                                   QStringLiteral("-c"), QStringLiteral("copy"), output};
    auto run = finishWithFfmpeg(*program, arguments, output);
    const bool ok = co_await run;
    co_return ok;
}
