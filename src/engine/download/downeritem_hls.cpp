// HLS: the playlist's segments one after another over one client, joined by FFmpeg.
#include "net/canceltoken.h"
#include "download/downeritem.h"
#include "download/ffmpeg.h"
#include "utils/filenames.h"
#include "download/targetnames.h"
#include "download/transfer.h"

#include <QByteArrayView>
#include <QCoroFuture>
#include <QCoroTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QRegularExpression>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <chrono>

using namespace std::chrono_literals;

namespace {
// A media playlist of a long video is a few MiB at most; past this it is not one.
constexpr qint64 kMaxPlaylistBytes = 8 << 20;
// Ten hours in one-second segments is 36,000; a list far longer is hostile and would
// cost memory per line before the first segment is fetched.
constexpr qsizetype kMaxSegments = 100000;

bool isAbsoluteHttp(const QString &line)
{
    return line.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || line.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

bool isHttpUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// Removes the temporary folder off the UI thread; "tmp" itself goes when it is empty.
void removeTempFolder(const QString &folder)
{
    QThreadPool::globalInstance()->start([folder]() {
        QDir(folder).removeRecursively();
        QDir parent = QFileInfo(folder).dir();
        QDir().rmdir(parent.absolutePath());   // fails, harmlessly, while other tasks use it
    });
}

// The value of attribute `name` in a tag line such as #EXT-X-STREAM-INF:BANDWIDTH=5,...
QByteArrayView attribute(QByteArrayView line, QByteArrayView name)
{
    for (qsizetype from = 0;;) {
        const qsizetype at = line.indexOf(name, from);
        if (at < 0)
            return {};
        from = at + 1;
        const qsizetype eq = at + name.size();
        // AVERAGE-BANDWIDTH= is not BANDWIDTH=.
        if (at == 0 || (line.at(at - 1) != ':' && line.at(at - 1) != ',') || eq >= line.size() || line.at(eq) != '=')
            continue;
        QByteArrayView value = line.sliced(eq + 1);
        const qsizetype comma = value.indexOf(',');
        return comma < 0 ? value : value.first(comma);
    }
}

struct Playlist
{
    QStringList segments;
    QString keyMethod;     // set when the segments are encrypted
    bool isMaster = false;
    QString bestVariant;   // master: the line of the variant with the highest BANDWIDTH
    qint64 bestBandwidth = -1;
    bool tooManySegments = false;
};

// One pass over the bytes; only kept lines become strings (a body of empty lines
// costs nothing).
Playlist parsePlaylist(const QByteArray &body)
{
    Playlist p;
    bool variantNext = false;
    qint64 bandwidth = 0;
    const qsizetype size = body.size();
    for (qsizetype pos = 0; pos < size;) {
        qsizetype end = body.indexOf('\n', pos);
        if (end < 0)
            end = size;
        QByteArrayView line(body.constData() + pos, end - pos);
        pos = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);   // playlists written with CRLF
        if (line.isEmpty())
            continue;
        if (line.startsWith('#')) {
            if (line.startsWith("#EXT-X-STREAM-INF:")) {
                p.isMaster = true;
                variantNext = true;
                bandwidth = attribute(line, "BANDWIDTH").toByteArray().toLongLong();
            } else if (line.startsWith("#EXT-X-KEY:")) {
                const QString method = QString::fromUtf8(attribute(line, "METHOD")).trimmed();
                p.keyMethod = method.compare(QLatin1String("NONE"), Qt::CaseInsensitive) == 0 ? QString() : method;
            }
            continue;
        }
        if (variantNext) {
            variantNext = false;
            if (bandwidth > p.bestBandwidth) {
                p.bestBandwidth = bandwidth;
                p.bestVariant = QString::fromUtf8(line);
            }
            continue;
        }
        if (p.segments.size() >= kMaxSegments) {
            p.tooManySegments = true;
            break;
        }
        p.segments << QString::fromUtf8(line);
    }
    return p;
}

// Where the "<any char>mp4" cut of the playlist URL ends, when it ends a component of the
// URL's path (a cut in the host, the query or inside a name means the rule does not fit
// this address); -1 otherwise.
qsizetype mp4Cut(const QString &playlistUrl)
{
    static const QRegularExpression re(QStringLiteral("(.*.mp4(\\.urlset)?).*"));
    const QRegularExpressionMatch m = re.match(playlistUrl);
    if (!m.hasMatch())
        return -1;
    const qsizetype cut = m.capturedEnd(1);
    const qsizetype scheme = playlistUrl.indexOf(QLatin1String("://"));
    if (scheme < 0)
        return -1;
    const qsizetype pathStart = playlistUrl.indexOf(QLatin1Char('/'), scheme + 3);
    if (pathStart < 0 || cut <= pathStart)
        return -1;
    qsizetype pathEnd = playlistUrl.size();
    for (const QChar stop : {QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = playlistUrl.indexOf(stop, pathStart);
        if (at >= 0)
            pathEnd = std::min(pathEnd, at);
    }
    if (cut > pathEnd || (cut < pathEnd && playlistUrl.at(cut) != QLatin1Char('/')))
        return -1;
    return cut;
}

// The cleaned stem of a segment line's last path component, without query and extension.
QString segmentStem(const QString &line)
{
    QString s = isAbsoluteHttp(line) ? QUrl(line).path() : line;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s.at(i) == QLatin1Char('?') || s.at(i) == QLatin1Char('#')) {
            s.truncate(i);
            break;
        }
    }
    // Only the last component of the line names the file: "../" and "\" lead nowhere.
    const qsizetype slash = std::max(s.lastIndexOf(QLatin1Char('/')), s.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0)
        s = s.mid(slash + 1);
    const qsizetype dot = s.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        s.truncate(dot);
    return FileNames::safeComponent(s, QStringLiteral("segment"));
}

// The segments' files, requests and sinks, made on a worker: for a list of 100,000 lines
// that is a noticeable moment even when linear.
struct SegmentPlan
{
    QStringList paths;
    QList<Net::Request> requests;
    QList<std::shared_ptr<Net::Sink>> sinks;
    // Set when a line's address is not http(s); the segments before it are still fetched.
    QString badAddress;
};

SegmentPlan planSegments(const QString &playlistUrl, const QStringList &lines, const QString &folder,
                         const QVariantMap &headers)
{
    SegmentPlan plan;
    const QStringList names = DownerItem::hlsSegmentFileNames(lines);
    plan.paths.reserve(lines.size());
    plan.requests.reserve(lines.size());
    plan.sinks.reserve(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QUrl url(DownerItem::hlsSegmentUrl(playlistUrl, lines.at(i)));
        if (!isHttpUrl(url)) {
            plan.badAddress = QStringLiteral("segment address is not http(s): ") + lines.at(i);
            break;
        }
        plan.paths << folder + QLatin1Char('/') + names.at(i);
        plan.requests << DownerItem::requestFor(headers, url);
        plan.sinks << std::make_shared<Net::FileSink>(plan.paths.constLast());
    }
    return plan;
}

// Runs on a worker: appends the segment files byte by byte into `out` (what FFmpeg's
// concat protocol does), removing each once copied. Returns an error text, empty on success.
QString joinSegments(const QStringList &paths, const QString &out)
{
    QFile target(out);
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return QStringLiteral("cannot create %1: %2").arg(out, target.errorString());
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (const QString &path : paths) {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly)) {
            target.remove();
            return QStringLiteral("cannot read %1: %2").arg(path, in.errorString());
        }
        for (;;) {
            const qint64 n = in.read(buffer.data(), buffer.size());
            if (n == 0)
                break;
            if (n < 0 || target.write(buffer.constData(), n) != n) {
                const QString why = n < 0 ? in.errorString() : target.errorString();
                target.remove();
                return QStringLiteral("cannot join %1: %2").arg(path, why);
            }
        }
        in.close();
        QFile::remove(path);   // the disk holds each byte once, not twice
    }
    if (!target.flush()) {
        const QString why = target.errorString();
        target.remove();
        return QStringLiteral("cannot write %1: %2").arg(out, why);
    }
    return {};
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

QString DownerItem::hlsSegmentUrl(const QString &playlistUrl, const QString &line)
{
    if (isAbsoluteHttp(line))
        return line;
    const qsizetype cut = mp4Cut(playlistUrl);
    if (cut >= 0)
        return playlistUrl.left(cut) + QLatin1Char('/') + line;
    // Any other address: relative to the playlist, as browsers and players resolve it.
    return QUrl(playlistUrl).resolved(QUrl(line)).toString();
}

QStringList DownerItem::hlsSegmentFileNames(const QStringList &lines)
{
    QStringList names;
    names.reserve(lines.size());
    QSet<QString> taken;   // lower case: names differing only in case clash on Windows
    taken.reserve(lines.size());
    // Per stem, the next counter to try: every smaller one is already taken, so a run of
    // lines of one name costs one step each, not a search from 2 every time.
    QHash<QString, int> next;
    for (const QString &line : lines) {
        const QString stem = segmentStem(line);
        const QString key = stem.toLower();
        QString name = stem;
        if (taken.contains(key)) {
            int &n = next[key];
            n = std::max(n, 2);
            for (;; ++n) {
                name = stem + QLatin1Char('_') + QString::number(n);
                if (!taken.contains(name.toLower()))
                    break;
            }
            ++n;
        }
        taken.insert(name.toLower());
        names << name;
    }
    return names;
}

QString DownerItem::hlsTempFolder() const
{
    const QDir tmp(QDir(m_savePath).filePath(QStringLiteral("tmp")));
    const QString name = FileNames::safeComponent(m_request.title, QStringLiteral("hls"));
    QString candidate = name;
    for (int n = 1; tmp.exists(candidate); ++n)
        candidate = name + QLatin1Char('(') + QString::number(n) + QLatin1Char(')');
    return tmp.filePath(candidate);
}

QCoro::Task<> DownerItem::downM3u8(QString url)
{
    QPointer<DownerItem> self(this);
    const Busy busy(this);
    std::shared_ptr<CancelToken> token = newCancelToken();
    // One session: the segments reuse its connections.
    Net::Session client;
    client.setLocalHostsRefused(!m_engine.allowLocalMediaHosts);
    // Made now, so a second task of the same title picks another folder.
    const QString tempFolder = hlsTempFolder();
    QDir().mkpath(tempFolder);
    QString error;
    QString playlistUrl = url;
    Playlist list;

    // A master playlist names variants: the one of the highest bandwidth is followed, once.
    for (int round = 0; round < 2 && error.isEmpty(); ++round) {
        auto fetch = Transfer::fetchBytes(&client, requestFor(QUrl(playlistUrl)), token, kMaxPlaylistBytes);
        const Transfer::BytesResult playlist = co_await fetch;
        if (!self) {
            removeTempFolder(tempFolder);
            co_return;
        }
        if (!playlist.result.ok) {
            error = QStringLiteral("playlist: ") + playlist.result.error;
            break;
        }
        qDebug().noquote() << "m3u8 === " << QString::fromUtf8(playlist.body.left(4096));
        // Up to 8 MiB of lines: read on a worker, the window keeps drawing.
        QFuture<Playlist> reading = QtConcurrent::run(parsePlaylist, playlist.body);
        list = co_await reading;
        if (!self) {
            removeTempFolder(tempFolder);
            co_return;
        }
        if (!list.isMaster)
            break;
        if (round > 0) {
            error = QStringLiteral("a variant playlist is itself a master playlist");
        } else if (list.bestVariant.isEmpty()) {
            error = QStringLiteral("master playlist names no variant");
        } else {
            playlistUrl = hlsSegmentUrl(playlistUrl, list.bestVariant);
            qDebug().noquote() << "m3u8 master, variant of bandwidth" << list.bestBandwidth << "=== " << playlistUrl;
            if (!isHttpUrl(QUrl(playlistUrl)))
                error = QStringLiteral("variant address is not http(s): ") + playlistUrl;
        }
    }
    if (error.isEmpty() && !list.keyMethod.isEmpty())
        error = QStringLiteral("encrypted playlist (EXT-X-KEY METHOD=%1) is not supported").arg(list.keyMethod);
    else if (error.isEmpty() && list.tooManySegments)
        error = QStringLiteral("playlist lists more than %1 segments").arg(kMaxSegments);
    else if (error.isEmpty() && list.segments.isEmpty())
        error = QStringLiteral("playlist lists no segments");

    if (error.isEmpty()) {
        startSpeedTimer();
        QFuture<SegmentPlan> planning =
            QtConcurrent::run(planSegments, playlistUrl, list.segments, tempFolder, m_request.headers);
        SegmentPlan plan = co_await planning;
        if (!self) {
            removeTempFolder(tempFolder);
            co_return;
        }
        const QStringList &paths = plan.paths;
        const QList<Net::Request> &requests = plan.requests;
        if (!requests.isEmpty()) {
            // One after another on the transfer thread: no round trip here per segment.
            const qint64 base = m_downSize;
            Transfer::Progress progress = [self, base](qint64 received, qint64) {
                if (self)
                    self->setDownSize(base + received);
            };
            auto transfers = Transfer::downloadFilesInOrder(&client, requests, plan.sinks, token, progress);
            const QList<Transfer::Result> results = co_await transfers;
            qint64 received = 0;
            for (const Transfer::Result &r : results)
                received += r.ok ? r.received : 0;
            if (self)
                setDownSize(base + received);
            if (results.size() < requests.size() || (!results.isEmpty() && !results.constLast().ok)) {
                const qsizetype i = std::max<qsizetype>(0, results.size() - 1);
                error = QStringLiteral("segment %1: %2")
                            .arg(list.segments.value(i), results.isEmpty() ? QStringLiteral("cancelled") : results.at(i).error);
            }
        }
        if (error.isEmpty())
            error = plan.badAddress;
        if (self && error.isEmpty()) {
            auto merge = checkMergeM3u8(paths);
            co_await merge;
        }
        // Freeing 100,000 requests, sinks and lines takes a moment too: on a worker.
        QThreadPool::globalInstance()->start(
            [plan = std::move(plan), planning = std::move(planning), list = std::move(list)]() {});
    }

    if (self && !error.isEmpty()) {
        qDebug() << "m3u8 download failed === " << error;
        setStatus(QStringLiteral("error"));
    }
    auto pause = QCoro::sleepFor(1500ms);
    co_await pause;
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
    TargetNames::Reservation reserved = reserveTarget();
    const QString output = m_savePath + QLatin1Char('/') + m_fileName;
    // FFmpeg reads the segments through the concat protocol and only as media.
    QStringList arguments = Ffmpeg::inputRestrictions(QStringLiteral("concat,file"));
    arguments << QStringLiteral("-i") << QStringLiteral("concat:") + paths.join(QLatin1Char('|')) << QStringLiteral("-c")
              << QStringLiteral("copy") << output;
    if (Ffmpeg::commandLineLength(*program, arguments) > Ffmpeg::kMaxCommandLine && !paths.isEmpty()) {
        // Too long for one command line (Windows stops at 32,767 characters): the same
        // byte-wise join, done here into one file.
        const QString joined = QFileInfo(paths.first()).absolutePath() + QStringLiteral("/joined.ts");
        qDebug() << "joining" << paths.size() << "segments into" << joined;
        QFuture<QString> work = QtConcurrent::run(joinSegments, paths, joined);
        const QString joinError = co_await work;
        if (!self)
            co_return false;
        if (isCancelled() || !joinError.isEmpty()) {
            qDebug() << "m3u8 join failed === " << joinError;
            setStatus(isCancelled() ? QStringLiteral("error") : QStringLiteral("merge_error"));
            co_return false;
        }
        arguments = Ffmpeg::inputRestrictions(QStringLiteral("file"));
        arguments << QStringLiteral("-i") << joined << QStringLiteral("-c") << QStringLiteral("copy") << output;
    }
    auto run = finishWithFfmpeg(*program, arguments, output);
    const bool ok = co_await run;
    co_return ok;
}
