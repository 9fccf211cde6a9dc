#pragma once

#include <QColor>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

// What the Telegram views draw, decided from TDLib's objects alone: no client, no state.
namespace TgFormat {

// Opaque colour of the first three bytes of the MD5 of the name's UTF-8.
QColor colorFromName(const QString &name);
// First character of a title (a whole surrogate pair), empty for an empty title.
QString firstCharacter(const QString &title);
bool isChannel(const QJsonObject &chat);
bool canSendBasicMessages(const QJsonObject &chat);
// A chat row's second line: kind ("text", "photo", "video", "service", "other"), text, and
// for photos and videos the message id and minithumbnail data, if any.
QVariantMap chatPreview(const QJsonObject &chat);
bool isOwnMessage(const QJsonObject &message, qint64 myUserId);
// A message entry: kind ("video", "photo", "text", "other"), own, text or caption, the
// message id, and the ids of the files its kind draws ("fileId", and "thumbFileId" for a
// video; 0 when absent) with their sizes, name and duration.
QVariantMap messageEntry(const QJsonObject &message, qint64 myUserId);
// The TDLib file a photo or video message shows (the photo's largest size, the video), and a
// video's thumbnail file; empty when the message has none.
QJsonObject messageFile(const QJsonObject &message);
QJsonObject messageThumbFile(const QJsonObject &message);

} // namespace TgFormat
