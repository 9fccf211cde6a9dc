#include "sites/douyin/douyinpage.h"

#include "net/http.h"
#include "utils/filenames.h"
#include "utils/utils.h"

#include <QRegularExpression>
#include <QUrl>

namespace DouyinPage {

namespace {
QVariantMap mapAt(const QVariantMap &map, const QString &key)
{
    return map.value(key).toMap();
}

QString textAt(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

bool isWebLink(const QString &link)
{
    return Net::isWebUrl(QUrl(link, QUrl::StrictMode));
}

// The web links of a "url_list", in answer order; the answer comes from the page, so
// anything else (another scheme, a non-string) is left out.
QStringList webLinks(const QVariant &urlList)
{
    QStringList out;
    if (urlList.typeId() != QMetaType::QVariantList)
        return out;
    for (const QVariant &v : urlList.toList()) {
        if (v.typeId() == QMetaType::QString && isWebLink(v.toString()))
            out.append(v.toString());
    }
    return out;
}

std::optional<Source> sourceOf(const QStringList &links)
{
    if (links.isEmpty())
        return std::nullopt;
    return Source{links.constFirst(), links.mid(1)};
}

// A number of the answer: absent or null reads 0; a number or a numeric string its value.
std::optional<qint64> numberAt(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    if (!v.isValid() || v.isNull())
        return qint64(0);
    bool ok = false;
    double d = 0;
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return qint64(v.toDouble());
    case QMetaType::QString:
        d = v.toString().toDouble(&ok);
        return ok ? std::optional<qint64>(qint64(d)) : std::nullopt;
    default:
        return std::nullopt;
    }
}

// The extension a link's path ends with, lower case; "" when it has none we know.
QString extensionOf(const QString &link, const QStringList &known)
{
    const QString path = QUrl(link).path().toLower();
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || path.indexOf(QLatin1Char('/'), dot) >= 0)
        return QString();
    QString ext = path.mid(dot + 1);
    if (ext == QLatin1String("jpeg"))
        ext = QStringLiteral("jpg");
    return known.contains(ext) ? ext : QString();
}

std::optional<Variant> variantOf(const QVariantMap &addr)
{
    const auto width = numberAt(addr, QStringLiteral("width"));
    const auto height = numberAt(addr, QStringLiteral("height"));
    const auto size = numberAt(addr, QStringLiteral("data_size"));
    if (!width || !height || !size)
        return std::nullopt;
    const auto source = sourceOf(webLinks(addr.value(QStringLiteral("url_list"))));
    if (!source)
        return std::nullopt;
    return Variant{QString::number(*width) + QStringLiteral(" X ") + QString::number(*height) + QStringLiteral("  "),
                   Utils::formatBytes(*size), *source};
}

// The variants: one per "bit_rate" entry in answer order; the video's own "play_addr" as
// the one line when "bit_rate" is absent, null or empty (or lists no web link).
std::optional<QList<Variant>> readVariants(const QVariantMap &video)
{
    const QVariant bitRate = video.value(QStringLiteral("bit_rate"));
    QList<Variant> out;
    if (bitRate.typeId() == QMetaType::QVariantList) {
        for (const QVariant &entry : bitRate.toList()) {
            if (entry.typeId() != QMetaType::QVariantMap)
                return std::nullopt;
            const QVariant playAddr = entry.toMap().value(QStringLiteral("play_addr"));
            if (playAddr.typeId() != QMetaType::QVariantMap)
                return std::nullopt;
            const QVariantMap addr = playAddr.toMap();
            const QVariant urlList = addr.value(QStringLiteral("url_list"));
            if (urlList.typeId() != QMetaType::QVariantList || urlList.toList().isEmpty())
                return std::nullopt;
            const auto variant = variantOf(addr);
            if (!variant) {
                // A number of the wrong kind makes the list unreadable; a list with no web
                // link only drops its own line.
                if (webLinks(urlList).isEmpty())
                    continue;
                return std::nullopt;
            }
            out.append(*variant);
        }
    } else if (bitRate.isValid() && !bitRate.isNull()) {
        return std::nullopt;
    }
    if (!out.isEmpty())
        return out;
    const QVariant playAddr = video.value(QStringLiteral("play_addr"));
    if (playAddr.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const auto variant = variantOf(playAddr.toMap());
    if (!variant)
        return std::nullopt;
    return QList<Variant>{*variant};
}

const QStringList &pictureExtensions()
{
    static const QStringList list{QStringLiteral("jpg"), QStringLiteral("png"), QStringLiteral("webp"),
                                  QStringLiteral("heic"), QStringLiteral("gif")};
    return list;
}

// An image note's pictures. Each "url_list" mixes formats (webp first, a jpeg among them):
// the first jpeg link is taken, else the first link; the backups are the links of the same format.
QList<Picture> readPictures(const QVariantList &images)
{
    QList<Picture> out;
    for (qsizetype i = 0; i < images.size(); ++i) {
        if (images.at(i).typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap image = images.at(i).toMap();
        const QStringList links = webLinks(image.value(QStringLiteral("url_list")));
        if (links.isEmpty())
            continue;
        QString chosen = links.constFirst();
        for (const QString &link : links) {
            if (extensionOf(link, pictureExtensions()) == QLatin1String("jpg")) {
                chosen = link;
                break;
            }
        }
        QString ext = extensionOf(chosen, pictureExtensions());
        QStringList backups;
        for (const QString &link : links) {
            if (link != chosen && extensionOf(link, pictureExtensions()) == ext)
                backups.append(link);
        }
        if (ext.isEmpty())
            ext = QStringLiteral("jpg");
        Picture p;
        p.number = int(i + 1);
        p.text = QStringLiteral("图片 %1").arg(p.number);
        const auto width = numberAt(image, QStringLiteral("width"));
        const auto height = numberAt(image, QStringLiteral("height"));
        if (width && height && *width > 0 && *height > 0)
            p.sizeText = QStringLiteral("%1 X %2").arg(*width).arg(*height);
        p.extension = ext;
        p.source = {chosen, backups};
        out.append(p);
    }
    return out;
}

std::optional<Music> readMusic(const QVariantMap &detail)
{
    const QVariantMap music = mapAt(detail, QStringLiteral("music"));
    const auto source = sourceOf(webLinks(mapAt(music, QStringLiteral("play_url")).value(QStringLiteral("url_list"))));
    if (!source)
        return std::nullopt;
    const QString title = textAt(music, QStringLiteral("title")).trimmed();
    const QString author = textAt(music, QStringLiteral("author")).trimmed();
    QString text = QStringLiteral("背景音乐");
    if (!title.isEmpty() || !author.isEmpty())
        text += QStringLiteral("：") + title
            + (!title.isEmpty() && !author.isEmpty() ? QStringLiteral(" - ") : QString()) + author;
    static const QStringList audio{QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("aac")};
    QString ext = extensionOf(source->url, audio);
    if (ext.isEmpty())
        ext = QStringLiteral("mp3");
    return Music{text, ext, *source};
}

QString coverOf(const QVariantMap &video)
{
    for (const char *key : {"cover_original_scale", "cover", "origin_cover"}) {
        const QStringList links = webLinks(mapAt(video, QString::fromLatin1(key)).value(QStringLiteral("url_list")));
        if (!links.isEmpty())
            return links.constFirst();
    }
    return QString();
}

DownloadRequest baseRequest(const Detail &detail, const QString &title, const QString &fileName, const Source &source,
                            const QString &orgData)
{
    DownloadRequest r;
    r.title = title;
    r.fileName = fileName;
    r.platform = QStringLiteral("douyin");
    r.thumbUrl = detail.cover;
    r.orgData = orgData;
    r.method = DownloadRequest::Method::Direct;
    r.mediaUrl = source.url;
    r.mediaBackupUrls = source.backups;
    return r;
}
} // namespace

QUrl pageUrl(const QUrl &link, const QString &shareDomain, const QString &siteDomain)
{
    const QString host = link.host().toLower();
    const QString share = shareDomain.toLower();
    if (share.isEmpty() || siteDomain.isEmpty() || (host != share && !host.endsWith(QLatin1Char('.') + share)))
        return link;
    static const QRegularExpression sharePath(QStringLiteral("^/share/(video|note|slides)/(\\d+)(/|$)"));
    const auto m = sharePath.match(link.path());
    if (!m.hasMatch())
        return link;
    const QString kind = m.captured(1) == QLatin1String("video") ? QStringLiteral("video") : QStringLiteral("note");
    return QUrl(QStringLiteral("https://www.%1/%2/%3").arg(siteDomain.toLower(), kind, m.captured(2)));
}

std::optional<Detail> read(const QVariantMap &capture)
{
    if (capture.value(QStringLiteral("type")).toString() != QLatin1String(CaptureType))
        return std::nullopt;
    const QVariant detailValue = mapAt(capture, QStringLiteral("info")).value(QStringLiteral("aweme_detail"));
    if (detailValue.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap detail = detailValue.toMap();
    const QVariantMap video = mapAt(detail, QStringLiteral("video"));

    Detail d;
    d.author = textAt(mapAt(detail, QStringLiteral("author")), QStringLiteral("nickname"));
    d.title = textAt(detail, QStringLiteral("desc"));
    QString name = textAt(detail, QStringLiteral("preview_title")).trimmed();
    if (name.isEmpty())
        name = d.title.trimmed();
    if (name.isEmpty())
        name = QStringLiteral("douyin_") + detail.value(QStringLiteral("aweme_id")).toString();
    d.name = Utils::sanitizeWindowsFilename(name);
    // The extension comes from the answer too: a video container we know, else mp4.
    d.format = textAt(video, QStringLiteral("format")).toLower();
    if (!FileNames::videoExtensions().contains(d.format))
        d.format = QStringLiteral("mp4");
    d.cover = coverOf(video);

    // An image note lists "images"; its "video" (when there is one) is only its music.
    const QVariant images = detail.value(QStringLiteral("images"));
    const qint64 awemeType = numberAt(detail, QStringLiteral("aweme_type")).value_or(0);
    const bool imageNote = (images.typeId() == QMetaType::QVariantList && !images.toList().isEmpty())
        || awemeType == 2 || awemeType == 68;
    if (imageNote) {
        d.kind = Detail::Kind::Images;
        d.pictures = readPictures(images.toList());
        d.music = readMusic(detail);
        if (d.cover.isEmpty() && !d.pictures.isEmpty())
            d.cover = d.pictures.constFirst().source.url;
    } else {
        d.variants = readVariants(video);
    }
    return d;
}

DownloadRequest variantRequest(const Detail &detail, const Variant &variant, const QString &orgData)
{
    return baseRequest(detail, detail.name, detail.name + QLatin1Char('.') + detail.format, variant.source, orgData);
}

DownloadRequest pictureRequest(const Detail &detail, const Picture &picture, const QString &orgData)
{
    const QString title = detail.name + QLatin1Char('_') + QString::number(picture.number);
    return baseRequest(detail, title, title + QLatin1Char('.') + picture.extension, picture.source, orgData);
}

DownloadRequest musicRequest(const Detail &detail, const Music &music, const QString &orgData)
{
    const QString title = detail.name + QStringLiteral("_music");
    return baseRequest(detail, title, title + QLatin1Char('.') + music.extension, music.source, orgData);
}

} // namespace DouyinPage
