/*
 * Turns Bilibili's pages and API answers into plain values; no request is made here, the caller
 * passes the text in. parseLink() tells what a URL names, read(), readView() and readSeason() give
 * the video with its parts, and read() and readPlayAnswer() give play information of one shape,
 * with the streams under "data" and "dash". variants() turns that into a sorted list of lines, and
 * downloadRequest() makes a job of one of them. What is missing or malformed comes back as an
 * empty optional, an outcome or an error text.
 */
#include "sites/bilibili/bilibilipage.h"

#include "net/http.h"
#include "utils/utils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QUrlQuery>
#include <algorithm>

namespace {
// The page's own patterns, as the page writes them: case-sensitive, "." stops at a line break.
const QRegularExpression &playInfoPattern()
{
    // The lazy group ends at the first closing script tag, so nothing of the following scripts is
    // taken in. Built once, on first use, like the patterns below.
    static const QRegularExpression re(QStringLiteral("<script>window.__playinfo__=(.*?)</script>"));
    return re;
}
const QRegularExpression &titlePattern()
{
    static const QRegularExpression re(QString::fromUtf8(R"re("part":"(.*?)",)re"));
    return re;
}
const QRegularExpression &authorPattern()
{
    static const QRegularExpression re(QStringLiteral("视频作者 (.*?),"));
    return re;
}
const QRegularExpression &thumbnailPattern()
{
    static const QRegularExpression re(QString::fromUtf8(R"re("thumbnailUrl":\["(.*?)")re"));
    return re;
}
// The page's state for its own app: a JSON object followed by the script that removes it.
const QRegularExpression &initialStatePattern()
{
    // The lazy group grows past inner closing braces until one is followed by ";(function" or the
    // closing script tag, so nested objects stay whole.
    static const QRegularExpression re(QStringLiteral(R"re(window\.__INITIAL_STATE__=(\{.*?\})(?:;\(function|</script>))re"));
    return re;
}

// No match and an empty match differ: read() treats only the first as missing.
std::optional<QString> firstGroup(const QRegularExpression &re, const QString &text)
{
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1);
}

bool isNumber(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

QString numberText(const QVariant &v)
{
    return QString::number(v.toDouble(), 'g', 16);
}

QString nonEmptyString(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

// A number that may come as JSON number or as text ("cid" of some answers).
qint64 idOf(const QJsonValue &v)
{
    // 0 stands for a missing or unreadable id; parts are kept only with ids above it.
    if (v.isDouble())
        return qint64(v.toDouble());
    bool ok = false;
    const qint64 n = v.toString().toLongLong(&ok);
    return ok ? n : 0;
}

bool isWeb(const QString &url)
{
    return !url.isEmpty() && Net::isWebUrl(QUrl(url, QUrl::StrictMode));
}

// Shared by the view answer and the page's state. Gives a video only if it has a part with a cid
// and is named by a bvid or an aid; the text fields may be empty.
std::optional<BilibiliPage::Video> videoOf(const QJsonObject &data)
{
    BilibiliPage::Video v;
    v.title = data.value(QLatin1String("title")).toString();
    v.author = data.value(QLatin1String("owner")).toObject().value(QLatin1String("name")).toString();
    v.cover = data.value(QLatin1String("pic")).toString();
    v.bvid = data.value(QLatin1String("bvid")).toString();
    v.aid = idOf(data.value(QLatin1String("aid")));
    const QJsonArray pages = data.value(QLatin1String("pages")).toArray();
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const QJsonObject p = pages.at(i).toObject();
        BilibiliPage::Part part;
        // Without a "page" field the position counts, also across dropped entries: cids 11, 0 and
        // 33 give parts 1 and 3.
        part.number = p.contains(QLatin1String("page")) ? int(idOf(p.value(QLatin1String("page")))) : int(i + 1);
        part.name = p.value(QLatin1String("part")).toString();
        part.cid = idOf(p.value(QLatin1String("cid")));
        if (part.cid > 0)
            v.parts << part;
    }
    // A video without a page list still has its own cid (the first part).
    if (v.parts.isEmpty() && idOf(data.value(QLatin1String("cid"))) > 0)
        v.parts << BilibiliPage::Part{1, v.title, idOf(data.value(QLatin1String("cid"))), 0};
    if (v.parts.isEmpty() || (v.bvid.isEmpty() && v.aid <= 0))
        return std::nullopt;
    return v;
}

// A stream of a player answer: its link, backup links and numbers.
struct Stream
{
    QString url;
    QStringList backups;
    qint64 bandwidth = 0;
    int id = 0;
};

QStringList stringsOf(const QVariant &v)
{
    QStringList out;
    if (v.typeId() != QMetaType::QVariantList)
        return out;
    for (const QVariant &one : v.toList())
        if (one.typeId() == QMetaType::QString)
            out << one.toString();
    return out;
}

// Reads either spelling of the keys, baseUrl or base_url; the snake_case backups are tried when
// the first list gives none. The base link is not checked here: loudest() and variants() do that,
// since they treat a non-web link differently.
Stream streamOf(const QVariantMap &m)
{
    Stream s;
    s.url = nonEmptyString(m, QStringLiteral("baseUrl"));
    if (s.url.isEmpty())
        s.url = nonEmptyString(m, QStringLiteral("base_url"));
    QStringList backups = stringsOf(m.value(QStringLiteral("backupUrl")));
    if (backups.isEmpty())
        backups = stringsOf(m.value(QStringLiteral("backup_url")));
    // Only web links, each once, never the base link again.
    for (const QString &b : backups)
        if (isWeb(b) && b != s.url && !s.backups.contains(b))
            s.backups << b;
    // A missing bandwidth counts as 0, so such a stream wins in loudest() only when none has more.
    s.bandwidth = isNumber(m.value(QStringLiteral("bandwidth"))) ? m.value(QStringLiteral("bandwidth")).toLongLong() : 0;
    s.id = isNumber(m.value(QStringLiteral("id"))) ? m.value(QStringLiteral("id")).toInt() : 0;
    return s;
}

// The stream of highest bandwidth among `list` (maps with a web link), the first on a tie.
std::optional<Stream> loudest(const QVariantList &list, bool *sawOther)
{
    // `sawOther` is raised but never lowered, so one flag can collect over several calls. It tells
    // "no stream" from "streams, but without a web link", which variants() turns into a silent
    // video or an error.
    std::optional<Stream> best;
    for (const QVariant &v : list) {
        if (v.typeId() != QMetaType::QVariantMap)
            continue;
        const Stream s = streamOf(v.toMap());
        if (s.url.isEmpty())
            continue;
        if (!isWeb(s.url)) {
            *sawOther = true;
            continue;
        }
        if (!best || s.bandwidth > best->bandwidth)
            best = s;
    }
    return best;
}
} // namespace

namespace BilibiliPage {

QString userAgent()
{
    return QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                          "Chrome/116.0.0.0 Safari/537.36");
}

QVariantMap initialHeaders(const QString &origin)
{
    // `origin` must come without a closing slash, as the Referer adds one.
    return {
        {QStringLiteral("Origin"), origin},
        {QStringLiteral("Referer"), QString(origin + QLatin1Char('/'))},
        {QStringLiteral("User-Agent"), userAgent()},
    };
}

// Looks at the path and the "p" query value only, not at the host. "/video/BV1ab?p=3" gives the
// bvid and page 3, "/bangumi/play/ss12" season 12; a path that fits neither pattern leaves the
// link as constructed.
Link parseLink(const QUrl &url)
{
    Link link;
    const QString path = url.path();
    // The closing "(?:/|$)" makes the id fill its path segment, so "/video/av12x" is no match.
    static const QRegularExpression video(QStringLiteral(R"re(/video/(?:(BV[0-9A-Za-z]+)|av(\d+))(?:/|$))re"));
    static const QRegularExpression bangumi(QStringLiteral(R"re(/bangumi/play/(ep|ss)(\d+)(?:/|$))re"));
    if (const auto m = video.match(path); m.hasMatch()) {
        link.kind = Link::Kind::Video;
        // Only one of the two groups can match, so the other field ends up empty or 0.
        link.bvid = m.captured(1);
        link.aid = m.captured(2).toLongLong();
        bool ok = false;
        const int p = QUrlQuery(url).queryItemValue(QStringLiteral("p")).toInt(&ok);
        // A missing, zero, negative or non-numeric "p" means the first page.
        link.page = ok && p > 0 ? p : 1;
    } else if (const auto b = bangumi.match(path); b.hasMatch()) {
        if (b.captured(1) == QLatin1String("ep")) {
            link.kind = Link::Kind::Episode;
            link.epId = b.captured(2).toLongLong();
        } else {
            link.kind = Link::Kind::Season;
            link.seasonId = b.captured(2).toLongLong();
        }
    }
    return link;
}

QString decodeJsonString(const QString &raw)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[\"") + raw.toUtf8() + "\"]", &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return raw;
    return doc.array().at(0).toString();
}

std::optional<Video> readView(const QByteArray &body, QString *error)
{
    const QJsonObject root = QJsonDocument::fromJson(body).object();
    // toInt(-1) makes a missing or non-numeric code an error instead of a 0. A body that is no
    // JSON ends here too, as an empty object.
    if (root.value(QLatin1String("code")).toInt(-1) != 0 || !root.value(QLatin1String("data")).isObject()) {
        if (error)
            *error = QStringLiteral("view answer %1: %2").arg(root.value(QLatin1String("code")).toInt(-1)).arg(root.value(QLatin1String("message")).toString());
        return std::nullopt;
    }
    auto v = videoOf(root.value(QLatin1String("data")).toObject());
    if (!v && error)
        *error = QStringLiteral("view answer without parts");
    return v;
}

std::optional<Video> readInitialState(const QString &page)
{
    const std::optional<QString> state = firstGroup(initialStatePattern(), page);
    if (!state)
        return std::nullopt;
    const QJsonObject root = QJsonDocument::fromJson(state->toUtf8()).object();
    return videoOf(root.value(QLatin1String("videoData")).toObject());
}

// Builds the same Video type as a view answer, but with an epId on each part and neither bvid nor
// aid. Episodes are numbered by position, so a skipped one leaves a gap.
std::optional<Video> readSeason(const QByteArray &body, QString *error)
{
    const QJsonObject root = QJsonDocument::fromJson(body).object();
    const QJsonObject result = root.value(QLatin1String("result")).toObject();
    if (root.value(QLatin1String("code")).toInt(-1) != 0 || result.isEmpty()) {
        if (error)
            *error = QStringLiteral("season answer %1: %2").arg(root.value(QLatin1String("code")).toInt(-1)).arg(root.value(QLatin1String("message")).toString());
        return std::nullopt;
    }
    Video v;
    v.title = result.value(QLatin1String("season_title")).toString();
    if (v.title.isEmpty())
        v.title = result.value(QLatin1String("title")).toString();
    v.author = result.value(QLatin1String("up_info")).toObject().value(QLatin1String("uname")).toString();
    v.cover = result.value(QLatin1String("cover")).toString();
    const QJsonArray episodes = result.value(QLatin1String("episodes")).toArray();
    for (qsizetype i = 0; i < episodes.size(); ++i) {
        const QJsonObject e = episodes.at(i).toObject();
        Part p;
        p.number = int(i + 1);
        p.name = QString(e.value(QLatin1String("title")).toString() + QLatin1Char(' ') + e.value(QLatin1String("long_title")).toString()).trimmed();
        p.cid = idOf(e.value(QLatin1String("cid")));
        // "id" is read only where "ep_id" is absent; an unreadable "ep_id" gives 0 and drops the
        // episode.
        p.epId = e.contains(QLatin1String("ep_id")) ? idOf(e.value(QLatin1String("ep_id"))) : idOf(e.value(QLatin1String("id")));
        if (p.cid > 0 && p.epId > 0)
            v.parts << p;
    }
    if (v.parts.isEmpty()) {
        if (error)
            *error = QStringLiteral("season without episodes");
        return std::nullopt;
    }
    return v;
}

PlayAnswer readPlayAnswer(const QByteArray &body)
{
    PlayAnswer a;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        a.error = QStringLiteral("player answer is no JSON object");
        return a;
    }
    const QJsonObject root = doc.object();
    const int code = root.value(QLatin1String("code")).toInt(-1);
    // The web player answers in "data", the bangumi player in "result".
    const QJsonObject data = root.value(QLatin1String("data")).isObject() ? root.value(QLatin1String("data")).toObject()
                                                                           : root.value(QLatin1String("result")).toObject();
    // Tested before the general code check: an answer with "v_voucher" counts as refused even if
    // its code is 0. Refused is kept apart from other errors so that the caller can tell when new
    // signing keys are worth a try.
    if (code == -403 || data.contains(QLatin1String("v_voucher"))) {
        a.outcome = PlayAnswer::Outcome::Refused;
        a.error = QStringLiteral("player refused the signature (%1)").arg(code);
        return a;
    }
    if (code != 0 || !data.value(QLatin1String("dash")).isObject()) {
        a.error = QStringLiteral("player answer %1: %2").arg(code).arg(root.value(QLatin1String("message")).toString());
        return a;
    }
    a.outcome = PlayAnswer::Outcome::Ok;
    // Rebuilt under "data" for both players, so variants() needs to know one shape only.
    a.playInfo = QVariantMap{{QStringLiteral("code"), 0}, {QStringLiteral("data"), data.toVariantMap()}};
    return a;
}

// Takes the play information from the page itself and adds title, author and thumbnail from the
// page's text or its state. The video is filled in on each way out when the state can be read, so
// a caller left without play information may still have the parts and cids.
Read read(const QString &page, int part)
{
    Read r;
    const std::optional<QString> playInfo = firstGroup(playInfoPattern(), page);
    if (!playInfo) {
        r.outcome = Read::Outcome::NoPlayInfo;
        r.error = QStringLiteral("no play information");
        r.video = readInitialState(page);
        return r;
    }
    // Set ahead, so that each early return below reports Broken; only the end changes it to Ok.
    r.outcome = Read::Outcome::Broken;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(playInfo->toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        r.error = QStringLiteral("play information is no JSON object: ") + parseError.errorString();
        r.video = readInitialState(page);
        return r;
    }
    r.video = readInitialState(page);
    std::optional<QString> title;
    if (r.video) {
        // The name of the wanted part goes first; without it, the first part name in the page's
        // text serves.
        for (const Part &p : r.video->parts)
            if (p.number == part)
                title = p.name;
    }
    if (!title)
        if (const auto first = firstGroup(titlePattern(), page))
            title = decodeJsonString(*first);
    std::optional<QString> author = firstGroup(authorPattern(), page);
    std::optional<QString> thumbnail = firstGroup(thumbnailPattern(), page);
    if (!author && r.video && !r.video->author.isEmpty())
        author = r.video->author;
    if (!thumbnail && r.video && !r.video->cover.isEmpty())
        thumbnail = r.video->cover;
    if (!title || !author || !thumbnail) {
        r.error = QStringLiteral("page without %1")
                      .arg(!title ? QStringLiteral("title") : !author ? QStringLiteral("author") : QStringLiteral("thumbnail"));
        return r;
    }
    // The three keys go beside "data" at the top level, where variants() looks for the streams and
    // the second downloadRequest() for the title.
    r.info = doc.object().toVariantMap();
    r.info.insert(QStringLiteral("title"), *title);
    r.info.insert(QStringLiteral("author"), *author);
    // A link from the pattern is still escaped. One from the state is decoded already and, having
    // no backslashes or quotes, passes through unchanged.
    r.info.insert(QStringLiteral("thumbnailUrl"), decodeJsonString(*thumbnail));
    r.outcome = Read::Outcome::Ok;
    return r;
}

QString frameRateText(const QVariant &rate)
{
    const QString text = rate.typeId() == QMetaType::QString ? rate.toString() : numberText(rate);
    // Cut, not rounded: "29.970" gives "29". A fraction such as "16000/656" has no point and stays
    // whole.
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    return dot < 0 ? text : text.left(dot);
}

QString codecName(int codecId, const QString &codecs)
{
    // The id decides first. The codecs text is asked only for other ids, such as the 0 that
    // variants() passes when there is none: "hvc1.1.6" gives HEVC. An empty name means unknown.
    switch (codecId) {
    case 7:
        return QStringLiteral("AVC");
    case 12:
        return QStringLiteral("HEVC");
    case 13:
        return QStringLiteral("AV1");
    default:
        break;
    }
    const QString c = codecs.toLower();
    if (c.startsWith(QLatin1String("avc")))
        return QStringLiteral("AVC");
    if (c.startsWith(QLatin1String("hev")) || c.startsWith(QLatin1String("hvc")))
        return QStringLiteral("HEVC");
    if (c.startsWith(QLatin1String("av01")))
        return QStringLiteral("AV1");
    return {};
}

// Picks one audio stream for all lines, then makes a line of each video stream and sorts them. A
// value of an unexpected type fails the whole call, while a video with a non-web link is only left
// out. `error` may be null and is written on failure alone.
std::optional<QList<Variant>> variants(const QVariantMap &info, QString *error, bool signedIn)
{
    const auto fail = [error](const QString &why) -> std::optional<QList<Variant>> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const QVariant data = info.value(QStringLiteral("data"));
    if (data.typeId() != QMetaType::QVariantMap)
        return fail(QStringLiteral("no data block"));
    const QVariant dash = data.toMap().value(QStringLiteral("dash"));
    if (dash.typeId() != QMetaType::QVariantMap)
        return fail(QStringLiteral("no dash block"));
    const QVariantMap dashMap = dash.toMap();
    const QVariant videos = dashMap.value(QStringLiteral("video"));
    if (videos.typeId() != QMetaType::QVariantList)
        return fail(QStringLiteral("no video list"));

    // The audio: Hi-Res, then Dolby, for a signed-in visitor; otherwise (or without
    // them) the ordinary stream of highest bandwidth. "audio": null is a silent video.
    bool sawOther = false;
    std::optional<Stream> audio;
    QString audioKind;
    if (signedIn) {
        // Missing steps give empty maps, so an absent block ends as an invalid value here. The
        // kind may be set without a stream being found; the next attempt overwrites it, and the
        // check after the last one clears it.
        const QVariant flac = dashMap.value(QStringLiteral("flac")).toMap().value(QStringLiteral("audio"));
        if (flac.typeId() == QMetaType::QVariantMap)
            audio = loudest({flac}, &sawOther), audioKind = QStringLiteral("flac");
        if (!audio) {
            audio = loudest(dashMap.value(QStringLiteral("dolby")).toMap().value(QStringLiteral("audio")).toList(), &sawOther);
            audioKind = QStringLiteral("dolby");
        }
    }
    if (!audio) {
        const QVariant audios = dashMap.value(QStringLiteral("audio"));
        // Any other type is an error, because toList() would make an empty list of it and the
        // video would pass for a silent one.
        if (!audios.isNull() && audios.typeId() != QMetaType::QVariantList)
            return fail(QStringLiteral("audio is neither a list nor null"));
        audio = loudest(audios.toList(), &sawOther);
        audioKind = QStringLiteral("normal");
    }
    // The flag also covers the Hi-Res and Dolby attempts, so a non-web link there is an error if
    // no ordinary stream is found either.
    if (!audio && sawOther)
        return fail(QStringLiteral("audio stream is not a web link"));
    if (!audio)
        audioKind.clear();

    struct Line
    {
        Variant v;
        qint64 bandwidth;
        QString group;
    };
    QList<Line> lines;
    QStringList groups;   // resolutions in answer order
    const QVariantList list = videos.toList();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).typeId() != QMetaType::QVariantMap)
            return fail(QStringLiteral("video %1 is no object").arg(i));
        const QVariantMap v = list.at(i).toMap();
        const Stream s = streamOf(v);
        const QVariant width = v.value(QStringLiteral("width"));
        const QVariant height = v.value(QStringLiteral("height"));
        const QVariant rate = v.contains(QStringLiteral("frameRate")) ? v.value(QStringLiteral("frameRate"))
                                                                      : v.value(QStringLiteral("frame_rate"));
        // Checked before the web test, so a malformed entry fails the call even if its link would
        // have been skipped.
        if (s.url.isEmpty() || !isNumber(width) || !isNumber(height)
            || !(isNumber(rate) || rate.typeId() == QMetaType::QString))
            return fail(QStringLiteral("video %1 has an unexpected value").arg(i));
        // Only web links are offered: the answer comes from the site, not from us.
        if (!isWeb(s.url))
            continue;
        Line line;
        // The text doubles as the group key, so streams of equal width and height fall together.
        line.v.resolution = numberText(width) + QStringLiteral(" X ") + numberText(height) + QLatin1Char(' ');
        line.v.rate = QStringLiteral("码率:") + frameRateText(rate);
        line.v.codecId = isNumber(v.value(QStringLiteral("codecid"))) ? v.value(QStringLiteral("codecid")).toInt() : 0;
        line.v.codec = codecName(line.v.codecId, v.value(QStringLiteral("codecs")).toString());
        line.v.videoUrl = s.url;
        line.v.videoBackupUrls = s.backups;
        line.v.quality = s.id;
        if (audio) {
            line.v.audioUrl = audio->url;
            line.v.audioBackupUrls = audio->backups;
        }
        line.v.audioKind = audioKind;
        line.bandwidth = s.bandwidth;
        line.group = line.v.resolution;
        if (!groups.contains(line.group))
            groups << line.group;
        lines << line;
    }
    // Within a resolution: the higher quality id, then the higher bandwidth first.
    std::stable_sort(lines.begin(), lines.end(), [&groups](const Line &a, const Line &b) {
        // Resolutions keep the order of their first appearance, not of their size. With 1080 lines
        // of quality 80 at bandwidths 3000 and 5000 and a 720 line between them, the result is
        // 1080 at 5000, 1080 at 3000, then 720. Full ties keep the answer's order, as the sort is
        // stable.
        const qsizetype ga = groups.indexOf(a.group), gb = groups.indexOf(b.group);
        if (ga != gb)
            return ga < gb;
        if (a.v.quality != b.v.quality)
            return a.v.quality > b.v.quality;
        return a.bandwidth > b.bandwidth;
    });
    // Also reached when each stream was left out for its link.
    if (lines.isEmpty())
        return fail(QStringLiteral("no video stream"));
    QList<Variant> out;
    for (const Line &l : lines)
        out << l.v;
    return out;
}

QString partTitle(const QString &videoTitle, const Part &part)
{
    // "Trip", part 2 and "Day one" give "Trip - P2 Day one"; trimmed() takes off the space an
    // empty name leaves.
    return QStringLiteral("%1 - P%2 %3").arg(videoTitle).arg(part.number).arg(part.name).trimmed();
}

// The line decides both container and method: its audio kind picks the extension, and an audio
// link makes it a two-stream job.
DownloadRequest downloadRequest(const QString &title, const QString &thumbnailUrl, const Variant &line,
                                const QString &origin)
{
    DownloadRequest r;
    r.title = title;
    // FFmpeg (5.x) copies FLAC into Matroska but not into MP4.
    const QString extension = line.audioKind == QLatin1String("flac") ? QStringLiteral(".mkv") : QStringLiteral(".mp4");
    r.fileName = Utils::sanitizeWindowsFilename(title) + extension;
    r.platform = QStringLiteral("bilibili");
    r.thumbUrl = thumbnailUrl;
    // The stream servers answer only with the site's three headers; the cookie stays out.
    r.headers = initialHeaders(origin);
    r.mediaUrl = line.videoUrl;
    r.mediaBackupUrls = line.videoBackupUrls;
    if (line.audioUrl.isEmpty()) {
        r.method = DownloadRequest::Method::Direct;   // a video without sound: the stream is the file
    } else {
        r.method = DownloadRequest::Method::TwoStream;
        r.audioUrl = line.audioUrl;
        r.audioBackupUrls = line.audioBackupUrls;
    }
    return r;
}

DownloadRequest downloadRequest(const QVariantMap &info, const QString &thumbnailUrl, const QString &videoUrl,
                                const QString &audioUrl, const QString &origin)
{
    // Audio kind and backup links keep their defaults here, so the method depends on `audioUrl`
    // alone. The title comes from the key read() has put into `info`.
    Variant line;
    line.videoUrl = videoUrl;
    line.audioUrl = audioUrl;
    return downloadRequest(info.value(QStringLiteral("title")).toString(), thumbnailUrl, line, origin);
}

} // namespace BilibiliPage
