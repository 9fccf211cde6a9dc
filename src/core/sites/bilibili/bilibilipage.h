#pragma once

#include "download/downloadrequest.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>

// What a Bilibili video page says: the play information the page embeds for its own
// player, read with the page's own patterns, and the download variants it offers.
namespace BilibiliPage {

// The three headers every request of the parse screen sends ("Cookie" is added while a
// Bilibili cookie is in use).
QVariantMap initialHeaders(const QString &origin);
QString userAgent();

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
};
Read read(const QString &page);

// One line of the variant list.
struct Variant
{
    QString resolution;   // width " X " height and one space
    QString rate;         // "码率:" and the whole-number part of the frame rate
    QString videoUrl;
    QString audioUrl;     // the first audio stream, the same for every line
};
// Every video stream in page order; nullopt (and why in `error`) when the list cannot be read.
std::optional<QList<Variant>> variants(const QVariantMap &info, QString *error = nullptr);
// "29.412" and 29.412 give "29", 30 gives "30".
QString frameRateText(const QVariant &rate);

// The two-stream task of one line, with the site's three headers for the stream servers
// of `origin` (no cookie). The title becomes a file name only after cleaning.
DownloadRequest downloadRequest(const QVariantMap &info, const QString &thumbnailUrl, const QString &videoUrl,
                                const QString &audioUrl, const QString &origin);

} // namespace BilibiliPage
