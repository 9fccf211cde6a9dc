/*
 * Reads TDLib chat and message objects and reduces them to the small maps, colours and flags that
 * the views draw. Nothing is stored between calls, so the same input gives the same result.
 * chatPreview() and messageEntry() both start from an "other" entry and overwrite it for the
 * content types they know. messageEntry() names files by id only; messageFile() and
 * messageThumbFile() return the matching file objects.
 */
#include "telegram/tgformat.h"

#include "telegram/tdvalues.h"

#include <QCryptographicHash>
#include <QJsonArray>

using namespace TdValues;

namespace TgFormat {

QColor colorFromName(const QString &name)
{
    // MD5 serves only to spread names over colours. Unlike a seeded hash, it gives a name the same
    // colour in every run.
    const QByteArray digest = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Md5);
    // The bytes are plain char, which may be signed: 0xFF would become -1, outside QColor's range,
    // without the cast to 0–255.
    return QColor(quint8(digest.at(0)), quint8(digest.at(1)), quint8(digest.at(2)));
}

QString firstCharacter(const QString &title)
{
    if (title.isEmpty())
        return QString();
    // QString counts UTF-16 units, so an emoji at the start takes two: cutting after one would
    // leave half a character. "Abc" gives "A"; a title that is just a lone high surrogate gives
    // that one unit.
    return title.left(title.at(0).isHighSurrogate() && title.size() > 1 ? 2 : 1);
}

bool isChannel(const QJsonObject &chat)
{
    const QJsonObject type = objectOf(chat, "type");
    // TDLib uses the supergroup type for large groups as well as channels, so the flag has to be
    // checked too.
    return typeOf(type) == QLatin1String("chatTypeSupergroup") && type.value(QLatin1String("is_channel")).toBool();
}

bool canSendBasicMessages(const QJsonObject &chat)
{
    // A missing flag reads as false, so sending counts as not allowed.
    return objectOf(chat, "permissions").value(QLatin1String("can_send_basic_messages")).toBool();
}

QVariantMap chatPreview(const QJsonObject &chat)
{
    const QJsonObject last = objectOf(chat, "last_message");
    const QJsonObject content = objectOf(last, "content");
    const QString type = typeOf(content);
    // These defaults stay for any content type not handled below. The text is the Chinese for
    // "other message".
    QVariantMap preview{{QStringLiteral("kind"), QStringLiteral("other")},
                        {QStringLiteral("text"), QStringLiteral("其他消息")},
                        {QStringLiteral("messageId"), idOf(last)},
                        {QStringLiteral("thumbData"), QString()}};
    if (type == QLatin1String("messageText")) {
        preview.insert(QStringLiteral("kind"), QStringLiteral("text"));
        preview.insert(QStringLiteral("text"), formattedText(content, "text"));
    } else if (type == QLatin1String("messagePhoto") || type == QLatin1String("messageVideo")) {
        const bool photo = type == QLatin1String("messagePhoto");
        const QJsonObject media = objectOf(content, photo ? "photo" : "video");
        preview.insert(QStringLiteral("kind"), photo ? QStringLiteral("photo") : QStringLiteral("video"));
        preview.insert(QStringLiteral("text"), formattedText(content, "caption"));
        // Still the base64 text from the JSON, not image bytes; TgFiles::miniThumb() decodes such
        // data.
        preview.insert(QStringLiteral("thumbData"), objectOf(media, "minithumbnail").value(QLatin1String("data")).toString());
    } else if (type == QLatin1String("messageCustomServiceAction")) {
        preview.insert(QStringLiteral("kind"), QStringLiteral("service"));
        preview.insert(QStringLiteral("text"), QStringLiteral("系统消息"));
    }
    // Previews are one line: the row cuts them, a line break would hide the rest.
    preview.insert(QStringLiteral("text"), preview.value(QStringLiteral("text")).toString().replace(QLatin1Char('\n'), QLatin1Char(' ')));
    return preview;
}

bool isOwnMessage(const QJsonObject &message, qint64 myUserId)
{
    const QJsonObject sender = objectOf(message, "sender_id");
    // An id of 0 means the user is not known yet, as in TgSession before sign-in, and must not
    // match a sender without an id. A message sent in the name of a chat has another sender type
    // and is not counted as own.
    return typeOf(sender) == QLatin1String("messageSenderUser") && myUserId != 0
        && idOf(sender, "user_id") == myUserId;
}

// The largest size by area; TDLib lists them smallest first, but that is not promised.
static QJsonObject largestPhotoSize(const QJsonObject &content)
{
    QJsonObject best;
    // Starting below zero lets even a size without width or height be chosen, so the result is
    // empty only when the list is.
    qint64 bestArea = -1;
    for (const QJsonValue &v : objectOf(content, "photo").value(QLatin1String("sizes")).toArray()) {
        const QJsonObject size = v.toObject();
        const qint64 area = size.value(QLatin1String("width")).toInteger() * size.value(QLatin1String("height")).toInteger();
        // 90x90 gives 8100 and 320x320 gives 102400, so the second wins whatever the order. With
        // equal areas the later one is taken.
        if (area >= bestArea) {
            best = size;
            bestArea = area;
        }
    }
    return best;
}

QJsonObject messageFile(const QJsonObject &message)
{
    const QJsonObject content = objectOf(message, "content");
    const QString type = typeOf(content);
    if (type == QLatin1String("messagePhoto"))
        return objectOf(largestPhotoSize(content), "photo");
    if (type == QLatin1String("messageVideo"))
        return objectOf(objectOf(content, "video"), "video");
    return {};
}

QJsonObject messageThumbFile(const QJsonObject &message)
{
    const QJsonObject content = objectOf(message, "content");
    if (typeOf(content) != QLatin1String("messageVideo"))
        return {};
    return objectOf(objectOf(objectOf(content, "video"), "thumbnail"), "file");
}

QVariantMap messageEntry(const QJsonObject &message, qint64 myUserId)
{
    const QJsonObject content = objectOf(message, "content");
    const QString type = typeOf(content);
    // Unlike chatPreview(), a caption has its own key and line breaks are kept. The file keys are
    // added only for photos and videos, so a reader should look at the kind first.
    QVariantMap entry{{QStringLiteral("kind"), QStringLiteral("other")},
                      {QStringLiteral("own"), isOwnMessage(message, myUserId)},
                      {QStringLiteral("text"), QStringLiteral("其他消息")},
                      {QStringLiteral("caption"), QString()},
                      {QStringLiteral("messageId"), idOf(message)}};
    if (type == QLatin1String("messageText")) {
        entry.insert(QStringLiteral("kind"), QStringLiteral("text"));
        entry.insert(QStringLiteral("text"), formattedText(content, "text"));
    } else if (type == QLatin1String("messagePhoto")) {
        // Chosen once, so the id, width and height belong to the same size. messageFile() picks
        // with the same function, so its file matches this fileId.
        const QJsonObject best = largestPhotoSize(content);
        entry.insert(QStringLiteral("kind"), QStringLiteral("photo"));
        entry.insert(QStringLiteral("text"), QString());
        entry.insert(QStringLiteral("caption"), formattedText(content, "caption"));
        entry.insert(QStringLiteral("fileId"), idOf(objectOf(best, "photo")));
        entry.insert(QStringLiteral("width"), best.value(QLatin1String("width")).toInt());
        entry.insert(QStringLiteral("height"), best.value(QLatin1String("height")).toInt());
    } else if (type == QLatin1String("messageVideo")) {
        const QJsonObject video = objectOf(content, "video");
        const QJsonObject thumbnail = objectOf(video, "thumbnail");
        entry.insert(QStringLiteral("kind"), QStringLiteral("video"));
        entry.insert(QStringLiteral("text"), QString());
        entry.insert(QStringLiteral("caption"), formattedText(content, "caption"));
        entry.insert(QStringLiteral("fileId"), idOf(objectOf(video, "video")));
        entry.insert(QStringLiteral("fileName"), video.value(QLatin1String("file_name")).toString());
        entry.insert(QStringLiteral("duration"), video.value(QLatin1String("duration")).toInt());
        entry.insert(QStringLiteral("thumbFileId"), idOf(objectOf(thumbnail, "file")));
        // For a video these are the measurements of the thumbnail, not of the video itself.
        entry.insert(QStringLiteral("width"), thumbnail.value(QLatin1String("width")).toInt());
        entry.insert(QStringLiteral("height"), thumbnail.value(QLatin1String("height")).toInt());
    }
    return entry;
}

} // namespace TgFormat
