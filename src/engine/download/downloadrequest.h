#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

// What whoever resolved a link hands to the queue: everything a task needs, with the
// download method stated rather than guessed from the platform or the link.
struct DownloadRequest
{
    enum class Method {
        Direct,      // one file over one transfer
        Hls,         // an HLS playlist: segments, then joined
        TwoStream,   // separate video and audio streams, then muxed
    };

    QString title;
    QString fileName;                    // without folder; cleaned again by the task
    QString platform;                    // shown text, also the history's platform
    QString thumbUrl;                    // a picture link, or empty
    std::optional<QString> thumbBase64;  // the picture itself, when the resolver has it
    std::optional<QString> orgData;      // the resolver's raw answer, kept with the record
    QVariantMap headers;                 // sent with every media request (cookies among them)
    Method method = Method::Direct;
    QString mediaUrl;                    // the file, the playlist or the video stream
    QString audioUrl;                    // the audio stream of a two-stream download
    // Other addresses of the same bytes, tried in turn when the main one fails (a
    // connection error, 403/404, a stall) before the task fails.
    QStringList mediaBackupUrls;
    QStringList audioBackupUrls;

    // The form a task stores and shows: "video|||audio" for two streams.
    QString sourceUrl() const
    {
        return method == Method::TwoStream ? mediaUrl + QStringLiteral("|||") + audioUrl : mediaUrl;
    }

    // The method an old-style task (and a stored record) implies by its platform and link.
    static Method impliedMethod(const QString &platform, const QString &sourceUrl)
    {
        if (platform == QLatin1String("bilibili") || platform.toLower() == QLatin1String("youtube")
            || sourceUrl.contains(QLatin1String("|||")))
            return Method::TwoStream;
        if (sourceUrl.contains(QLatin1String(".m3u8")))
            return Method::Hls;
        return Method::Direct;
    }

    // A request from the stored/shown source form.
    static DownloadRequest fromSource(QString title, QString fileName, const QString &sourceUrl, QString platform,
                                      QString thumbUrl)
    {
        DownloadRequest r;
        r.title = std::move(title);
        r.fileName = std::move(fileName);
        r.method = impliedMethod(platform, sourceUrl);
        r.platform = std::move(platform);
        r.thumbUrl = std::move(thumbUrl);
        if (r.method == Method::TwoStream) {
            const qsizetype cut = sourceUrl.indexOf(QLatin1String("|||"));
            r.mediaUrl = cut < 0 ? sourceUrl : sourceUrl.left(cut);
            r.audioUrl = cut < 0 ? QString() : sourceUrl.mid(cut + 3);
        } else {
            r.mediaUrl = sourceUrl;
        }
        return r;
    }
};
