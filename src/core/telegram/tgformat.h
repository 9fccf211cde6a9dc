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
// A message entry: kind ("video", "photo", "text", "other"), own, text or caption and the
// files and sizes its kind draws.
QVariantMap messageEntry(const QJsonObject &message, qint64 myUserId);

} // namespace TgFormat
