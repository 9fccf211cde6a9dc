#pragma once

#include "download/downloadrequest.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <optional>

// What Bilibili says about a video: the play information the page embeds for its own
// player (read with the page's own patterns), the answers of the web API that stand in
// when the page has none (view, player, bangumi season and player), and the download
// variants they offer. Pure functions; the requests are BilibiliApi's.
namespace BilibiliPage {

// The three headers every request of the parse screen sends ("Cookie" is added while a
// Bilibili cookie is in use).
QVariantMap initialHeaders(const QString &origin);
QString userAgent();

// What a link names.
struct Link
{
    enum class Kind {
        Video,     // /video/BV… or /video/av…, part `page` (?p=N, 1 when absent)
        Episode,   // /bangumi/play/ep…
        Season,    // /bangumi/play/ss…
        Unknown,
    };
    Kind kind = Kind::Unknown;
    QString bvid;
    qint64 aid = 0;
    int page = 1;
    qint64 epId = 0;
    qint64 seasonId = 0;
};
Link parseLink(const QUrl &url);

// One part of a multi-part video, or one episode of a season.
struct Part
{
    int number = 1;   // "P" number (episodes: their place in the season, from 1)
    QString name;     // escapes decoded
    qint64 cid = 0;
    qint64 epId = 0;   // episodes only
};
// A video's (or a season's) data from the view API, the page's initial state or the
// season API.
struct Video
{
    QString title;
    QString author;
    QString cover;
    QString bvid;
    qint64 aid = 0;
    QList<Part> parts;
};
// data of the view answer; videoData of the page's initial state.
std::optional<Video> readView(const QByteArray &body, QString *error = nullptr);
std::optional<Video> readInitialState(const QString &page);
// result of the season answer; episodes become parts.
std::optional<Video> readSeason(const QByteArray &body, QString *error = nullptr);

// A player answer (web player or bangumi player).
struct PlayAnswer
{
    enum class Outcome {
        Ok,        // playInfo = {"code": 0, "data": {…the answer's data or result…}}
        Refused,   // a signature the site did not take (code -403, or a v_voucher instead of streams)
        Failed,    // any other error
    };
    Outcome outcome = Outcome::Failed;
    QVariantMap playInfo;
    QString error;
};
PlayAnswer readPlayAnswer(const QByteArray &body);

// A JSON string's content (between its quotes) with its escapes decoded; as given when
// it is no valid JSON string content.
QString decodeJsonString(const QString &raw);

struct Read
{
    enum class Outcome {
        Ok,           // info holds the play information with "title", "author", "thumbnailUrl"
        NoPlayInfo,   // the page has no play information (yet): asked again
        Broken,       // play information that is no JSON object, or a missing title/author/thumbnail
    };
    Outcome outcome = Outcome::NoPlayInfo;
    QVariantMap info;
    QString error;   // for the log
    std::optional<Video> video;   // the page's initial state, when it could be read
};
// `part`: the part the link names (?p=N); its name becomes the title when the page
// lists the parts.
Read read(const QString &page, int part = 1);

// One line of the variant list.
struct Variant
{
    QString resolution;   // width " X " height and one space
    QString rate;         // "码率:" and the whole-number part of the frame rate
    QString codec;        // "AVC", "HEVC", "AV1", or empty when unknown
    QString videoUrl;
    QString audioUrl;     // the best audio stream, the same for every line; empty: no sound
    QStringList videoBackupUrls;
    QStringList audioBackupUrls;
    int quality = 0;      // the stream's quality id
    int codecId = 0;
    QString audioKind;    // "normal", "flac", "dolby", or empty without sound
};
// Every video stream, grouped by resolution in answer order and best first within a
// resolution; each with the best audio (the Hi-Res or Dolby stream only when
// `signedIn`). nullopt (and why in `error`) when the list cannot be read.
std::optional<QList<Variant>> variants(const QVariantMap &info, QString *error = nullptr, bool signedIn = false);
// "29.412" and 29.412 give "29", 30 gives "30".
QString frameRateText(const QVariant &rate);
// "AVC" for codecid 7 or codecs "avc1…", "HEVC" (12, hev1/hvc1), "AV1" (13, av01).
QString codecName(int codecId, const QString &codecs);

// The task of one line: two streams, or the video alone when it has no sound, with the
// site's three headers for the stream servers of `origin` (no cookie) and each stream's
// backup links. The title becomes a file name only after cleaning.
DownloadRequest downloadRequest(const QString &title, const QString &thumbnailUrl, const Variant &line,
                                const QString &origin);
DownloadRequest downloadRequest(const QVariantMap &info, const QString &thumbnailUrl, const QString &videoUrl,
                                const QString &audioUrl, const QString &origin);
// "title - Pn part name" for a part of a multi-part video.
QString partTitle(const QString &videoTitle, const Part &part);

} // namespace BilibiliPage
