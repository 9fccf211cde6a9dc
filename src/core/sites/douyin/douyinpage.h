#pragma once

#include "download/downloadrequest.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <optional>

// What a Douyin detail answer says, read once into a typed result: the texts of the table,
// the cover, and what can be downloaded (the video's variants, or an image note's pictures
// and its music). Pure functions; nothing here touches the page or the network.
namespace DouyinPage {

// The "type" the page script gives its capture.
inline constexpr const char *CaptureType = "douyin_detail";

// A link and the site's other addresses for the same bytes (the rest of "url_list").
struct Source
{
    QString url;
    QStringList backups;
};

// One variant of a video: "width X height  " and the size as formatBytes writes it.
struct Variant
{
    QString text;
    QString sizeText;
    Source source;
};

// One picture of an image note, numbered from 1.
struct Picture
{
    int number = 0;
    QString text;        // "图片 N"
    QString sizeText;    // "width X height" when the answer gives both, else ""
    QString extension;   // from the chosen link: jpg, png, webp, ...
    Source source;
};

struct Music
{
    QString text;        // "背景音乐：" title and author
    QString extension;   // mp3 unless the link says otherwise
    Source source;
};

struct Detail
{
    enum class Kind {
        Video,   // "bit_rate" variants, or "play_addr" when there are none
        Images,  // an image note: its pictures, and its music when present
    };
    Kind kind = Kind::Video;
    QString author;   // "author" → "nickname"
    QString title;    // "desc", shown
    QString name;     // the file's base name: "preview_title", else "desc", else "douyin_" + id, cleaned
    QString format;   // the video's extension: "format" when it is a plain one, else mp4
    QString cover;    // a web link or empty
    // Nothing when the video's list cannot be read (shown as "解析出错").
    std::optional<QList<Variant>> variants;
    QList<Picture> pictures;
    std::optional<Music> music;
    // The table's "解析出错": a video list that cannot be read, an image note without a picture.
    bool listError() const { return kind == Kind::Video ? !variants.has_value() : pictures.isEmpty(); }
};

// A share-page link of the app (www.<shareDomain>/share/video/ID/?…, /share/note/ID,
// /share/slides/ID) as the web site's page of the same item on www.<siteDomain>, the page
// that asks for the detail answer; every other link as it is.
QUrl pageUrl(const QUrl &link, const QString &shareDomain, const QString &siteDomain);

// The capture as read back from the page ({"type", "info"}); nothing when it is not a
// detail capture (another type, or no "aweme_detail" map in "info").
std::optional<Detail> read(const QVariantMap &capture);

// The tasks of a choice. orgData is the whole capture as JSON text, kept with the record.
DownloadRequest variantRequest(const Detail &detail, const Variant &variant, const QString &orgData);
// Named "name_N.ext".
DownloadRequest pictureRequest(const Detail &detail, const Picture &picture, const QString &orgData);
// Named "name_music.ext".
DownloadRequest musicRequest(const Detail &detail, const Music &music, const QString &orgData);

} // namespace DouyinPage
