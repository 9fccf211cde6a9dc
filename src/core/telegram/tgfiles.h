#pragma once

#include "telegram/tgdownloadmodel.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <optional>

class TgSession;

// The Telegram screen's files: one download record per TDLib file id (progress from
// updateFile), the thumbnails of shown videos and the decoded minithumbnails of previews.
class TgFiles : public QObject
{
    Q_OBJECT

public:
    explicit TgFiles(TgSession *session, QObject *parent = nullptr);

    TgDownloadListModel *records() const { return m_records; }
    QVariantMap thumbPaths() const { return m_thumbPaths; }

    // The record of `file`, made on first sight with its name, type and duration.
    QVariantMap recordFor(const QJsonObject &file, const QString &fileName, const QString &fileType,
                          std::optional<int> duration = std::nullopt);
    // The file's local path once TDLib has it whole (asked for synchronously); empty when
    // there is no client or TDLib failed.
    QCoro::Task<QString> fetch(QJsonObject file);
    // An updateFile: a recorded file's progress.
    void onFileUpdate(const QJsonObject &update);

    // What the views start when they show a file.
    QVariantMap showChatPhoto(const QJsonObject &file);
    QVariantMap showMessagePhoto(const QJsonObject &file);
    QString showVideoThumbnail(const QJsonObject &file);
    void downloadVideo(const QJsonObject &file, const QString &fileName, int duration);

    // The decoded minithumbnail of a chat preview, kept per message id.
    QByteArray miniThumb(qint64 messageId, const QString &base64Data);
    // Decoded once per message id; null when there is nothing to decode.
    QImage miniThumbImage(qint64 messageId, const QString &base64Data);

signals:
    void thumbPathsChanged();

private:
    QCoro::Task<> loadThumbnail(QJsonObject file);

    TgSession *m_session;
    TgDownloadListModel *m_records;
    QVariantMap m_thumbPaths;
    QHash<qint64, QByteArray> m_miniThumbCache;
    QHash<qint64, QImage> m_miniThumbImages;
};
