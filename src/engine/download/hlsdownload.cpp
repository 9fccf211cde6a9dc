#include "download/hlsdownload.h"

#include "app/baselog.h"
#include "download/downeritem.h"
#include "download/enginelog.h"
#include "download/transfer.h"
#include "net/canceltoken.h"
#include "net/session.h"
#include "utils/filenames.h"

#include <QByteArrayView>
#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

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
// that is a noticeable moment even when linear. Segments from `start` on are asked for;
// the files before it are complete from an earlier run.
struct SegmentPlan
{
    QStringList paths;
    QList<Net::Request> requests;
    QList<std::shared_ptr<Net::Sink>> sinks;
    qsizetype start = 0;
    qint64 bytesBefore = 0;   // of the segments before `start`
    // Set when a line's address is not http(s); the segments before it are still fetched.
    QString badAddress;
};

SegmentPlan planSegments(const QString &playlistUrl, const QStringList &lines, const QString &folder,
                         const MediaRequests &requests, qsizetype done, bool sameList)
{
    SegmentPlan plan;
    const QStringList names = HlsDownload::segmentFileNames(lines);
    plan.paths.reserve(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i)
        plan.paths << folder + QLatin1Char('/') + names.at(i);
    // Continue at the first segment not complete: one counted done but gone, or the
    // first past those counted (a file there is a remnant of a stopped run).
    qsizetype start = sameList ? std::min(done, lines.size()) : 0;
    for (qsizetype i = 0; i < start; ++i) {
        const QFileInfo info(plan.paths.at(i));
        if (!info.isFile()) {
            start = i;
            break;
        }
        plan.bytesBefore += info.size();
    }
    plan.start = start;
    if (!sameList) {
        // Another list than the one the files were fetched under: none of them counts.
        const QFileInfoList old = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden);
        for (const QFileInfo &f : old)
            QFile::remove(f.absoluteFilePath());
    } else {
        for (qsizetype i = start; i < lines.size(); ++i)
            if (QFileInfo::exists(plan.paths.at(i)))
                QFile::remove(plan.paths.at(i));
    }
    plan.requests.reserve(lines.size() - start);
    plan.sinks.reserve(lines.size() - start);
    for (qsizetype i = start; i < lines.size(); ++i) {
        const QUrl url(HlsDownload::segmentUrl(playlistUrl, lines.at(i)));
        if (!isHttpUrl(url)) {
            plan.badAddress = QStringLiteral("segment address is not http(s): ") + Logging::linkForLog(lines.at(i));
            break;
        }
        plan.requests << requests.make(url);
        plan.sinks << std::make_shared<Net::FileSink>(plan.paths.at(i));
    }
    return plan;
}

// Digest of the segment lines: a continued run uses the files only under the same list.
QString listKeyOf(const QStringList &lines)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const QString &line : lines) {
        hash.addData(line.toUtf8());
        hash.addData(QByteArrayView("\n"));
    }
    return QString::fromLatin1(hash.result().toHex());
}
// Runs on a worker: appends the segment files byte by byte into `out` (what FFmpeg's
// concat protocol does), removing each once copied. Returns an error text, empty on success.
QString joinSegmentsImpl(const QStringList &paths, const QString &out)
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

QString HlsDownload::baseUrl(const QString &playlistUrl)
{
    static const QRegularExpression re(QStringLiteral("(.*.mp4(\\.urlset)?).*"));
    const QRegularExpressionMatch m = re.match(playlistUrl);
    if (!m.hasMatch())
        return playlistUrl;
    QString out = playlistUrl;
    out.replace(m.capturedStart(0), m.capturedLength(0), m.captured(1));
    return out;
}

QString HlsDownload::segmentUrl(const QString &playlistUrl, const QString &line)
{
    if (isAbsoluteHttp(line))
        return line;
    const qsizetype cut = mp4Cut(playlistUrl);
    if (cut >= 0)
        return playlistUrl.left(cut) + QLatin1Char('/') + line;
    // Any other address: relative to the playlist, as browsers and players resolve it.
    return QUrl(playlistUrl).resolved(QUrl(line)).toString();
}

QStringList HlsDownload::segmentFileNames(const QStringList &lines)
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


QString HlsDownload::joinSegments(const QStringList &paths, const QString &out)
{
    return joinSegmentsImpl(paths, out);
}

QCoro::Task<HlsDownload::Result> HlsDownload::run(Job job, Progress progress, StateSink onState,
                                                  std::shared_ptr<CancelToken> token)
{
    Result out;
    // One session: the segments reuse its connections.
    Net::Session client;
    client.setLocalHostsRefused(!job.allowLocalHosts, job.trustedOrigin);
    QString playlistUrl;
    Playlist list;
    Outcome failed;
    bool haveList = false;

    // The main playlist, then its backups when it cannot be had (connection, 403/404, stall).
    for (qsizetype u = 0; u < job.playlistUrls.size() && !haveList; ++u) {
        playlistUrl = job.playlistUrls.at(u);
        failed = Outcome{};
        // A master playlist names variants: the one of the highest bandwidth is followed, once.
        for (int round = 0; round < 2 && failed.ok(); ++round) {
            auto fetch = Transfer::fetchBytes(&client, job.requests.make(QUrl(playlistUrl)), token,
                                              kMaxPlaylistBytes);
            const Transfer::BytesResult playlist = co_await fetch;
            if (!playlist.result.ok) {
                failed = Outcome::fromNet(playlist.result.net);
                failed.detail = QStringLiteral("playlist: ") + failed.detail;
                break;
            }
            qCDebug(lcEngine).noquote() << "m3u8 playlist of" << playlist.body.size() << "bytes";   // its lines may be signed links
            // Up to 8 MiB of lines: read on a worker, the window keeps drawing.
            QFuture<Playlist> reading = QtConcurrent::run(parsePlaylist, playlist.body);
            list = co_await reading;
            if (!list.isMaster) {
                haveList = true;
                break;
            }
            if (round > 0) {
                failed = Outcome::failure(Outcome::Kind::BadSource, QStringLiteral("播放列表无法使用"),
                                          QStringLiteral("a variant playlist is itself a master playlist"));
            } else if (list.bestVariant.isEmpty()) {
                failed = Outcome::failure(Outcome::Kind::BadSource, QStringLiteral("播放列表无法使用"),
                                          QStringLiteral("master playlist names no variant"));
            } else {
                playlistUrl = segmentUrl(playlistUrl, list.bestVariant);
                qCDebug(lcEngine).noquote() << "m3u8 master, variant of bandwidth" << list.bestBandwidth << "=== " << Logging::linkForLog(playlistUrl);
                if (!isHttpUrl(QUrl(playlistUrl)))
                    failed = Outcome::failure(Outcome::Kind::BadSource, QStringLiteral("播放列表无法使用"),
                                              QStringLiteral("variant address is not http(s): ") + Logging::linkForLog(playlistUrl));
            }
        }
        if (!haveList && !(failed.backupHelps() && u + 1 < job.playlistUrls.size()))
            break;
        if (!haveList)
            qCInfo(lcEngine).noquote() << "playlist failed:" << EngineLog::linksForLog(failed.detail) << "- trying backup address";
    }
    if (!haveList) {
        out.outcome = failed;
        co_return out;
    }
    if (!list.keyMethod.isEmpty()) {
        out.outcome = Outcome::failure(Outcome::Kind::BadSource, QStringLiteral("不支持加密的视频"),
                                       QStringLiteral("encrypted playlist (EXT-X-KEY METHOD=%1) is not supported").arg(list.keyMethod));
        co_return out;
    }
    if (list.tooManySegments) {
        out.outcome = Outcome::failure(Outcome::Kind::BadSource, QStringLiteral("播放列表的分段过多"),
                                       QStringLiteral("playlist lists more than %1 segments").arg(kMaxSegments));
        co_return out;
    }
    if (list.segments.isEmpty()) {
        out.outcome = Outcome::failure(Outcome::Kind::BadSource, QStringLiteral("播放列表是空的"),
                                       QStringLiteral("playlist lists no segments"));
        co_return out;
    }

    const QString key = listKeyOf(list.segments);
    const bool sameList = key == job.state.listKey;
    HlsResume state = job.state;
    QFuture<SegmentPlan> planning = QtConcurrent::run(planSegments, playlistUrl, list.segments, job.state.folder,
                                                      job.requests, job.state.done, sameList);
    SegmentPlan plan = co_await planning;
    state.listKey = key;
    state.done = plan.start;
    if (onState)
        onState(state);
    if (plan.start > 0)
        qCDebug(lcEngine).noquote() << "continuing HLS at segment" << plan.start << "of" << list.segments.size();
    out.paths = plan.paths;
    const qint64 base = plan.bytesBefore;
    if (progress)
        progress(base, -1);
    if (!plan.requests.isEmpty()) {
        // One after another on the transfer thread: no round trip here per segment.
        Transfer::Progress report = [progress, base](qint64 received, qint64) {
            if (progress)
                progress(base + received, -1);
        };
        auto transfers = Transfer::downloadFilesInOrder(&client, plan.requests, plan.sinks, token, report);
        const QList<Transfer::Result> results = co_await transfers;
        qint64 received = 0;
        qsizetype ok = 0;
        for (const Transfer::Result &r : results) {
            if (!r.ok)
                break;
            received += r.received;
            ++ok;
        }
        state.done = plan.start + ok;
        if (onState)
            onState(state);
        if (progress)
            progress(base + received, -1);
        if (ok < plan.requests.size()) {
            const qsizetype i = plan.start + ok;
            if (results.size() > ok) {
                out.outcome = Outcome::fromNet(results.at(ok).net);
                out.outcome.detail = QStringLiteral("segment %1: %2").arg(Logging::linkForLog(list.segments.value(i)), out.outcome.detail);
            } else {
                out.outcome = Outcome::failure(Outcome::Kind::Cancelled, QStringLiteral("已取消"), QStringLiteral("cancelled"));
            }
        }
    }
    if (out.outcome.ok() && !plan.badAddress.isEmpty())
        out.outcome = Outcome::failure(Outcome::Kind::BadSource, QStringLiteral("分段地址无法使用"), plan.badAddress);
    // Freeing 100,000 requests, sinks and lines takes a moment too: on a worker.
    QThreadPool::globalInstance()->start(
        [plan = std::move(plan), planning = std::move(planning), list = std::move(list)]() {});
    co_return out;
}
