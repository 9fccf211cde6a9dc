/*
 * Turns TDLib file objects into download records, local paths and decoded previews. The show
 * methods and downloadVideo() create a record or look up a thumbnail path, then start fetch()
 * without waiting for it. Progress comes separately through onFileUpdate(), which changes only
 * files that already have a record. Thumbnails get no record here; their paths collect in
 * m_thumbPaths and are announced by thumbPathsChanged().
 */
#include "telegram/tgfiles.h"

#include "telegram/tdvalues.h"
#include "telegram/tgsession.h"
#include "utils/utils.h"

#include <QFileInfo>
#include <QPointer>

using namespace TdValues;

TgFiles::TgFiles(TgSession *session, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_records(new TgDownloadListModel(this))
{
}

QVariantMap TgFiles::recordFor(const QJsonObject &file, const QString &fileName,
                                                            const QString &fileType, std::optional<int> duration)
{
    // The first sight of a file decides its name, type and duration. A later call with the same id
    // returns the stored record and ignores its other arguments.
    const qint64 id = idOf(file);
    if (m_records->contains(id))
        return m_records->get(id);
    const QJsonObject local = objectOf(file, "local");
    const qint64 size = file.value(QLatin1String("size")).toInteger();
    const bool completed = local.value(QLatin1String("is_downloading_completed")).toBool();
    // A partly loaded file starts with downloadedSize 0; the next onFileUpdate() brings the real
    // count. A duration of 0 is stored as a number but gives an empty durationStr, while a missing
    // duration is stored as an invalid QVariant.
    QVariantMap record{
        {QStringLiteral("id"), id},
        {QStringLiteral("size"), size},
        {QStringLiteral("downloadedSize"), completed ? size : qint64(0)},
        {QStringLiteral("isDownloadingCompleted"), completed},
        {QStringLiteral("isDownloadingActive"), local.value(QLatin1String("is_downloading_active")).toBool()},
        {QStringLiteral("path"), local.value(QLatin1String("path")).toString()},
        {QStringLiteral("fileName"), fileName},
        {QStringLiteral("fileType"), fileType},
        {QStringLiteral("progress"), 0.0},
        {QStringLiteral("duration"), duration ? QVariant(*duration) : QVariant()},
        {QStringLiteral("durationStr"),
         duration && *duration >= 1 ? Utils::secondsToHMSTime(*duration) : QString()},
        {QStringLiteral("sizeStr"), Utils::formatBytes(size)},
    };
    m_records->append(record);
    return record;
}

// The file is taken by value because the coroutine can outlive the caller's object while it waits
// for TDLib.
QCoro::Task<QString> TgFiles::fetch(QJsonObject file)
{
    if (file.isEmpty())
        co_return QString();
    const QJsonObject local = objectOf(file, "local");
    const QString path = local.value(QLatin1String("path")).toString();
    // TDLib's word that the file is complete is not enough: it may have been deleted from disk
    // since. Only an existing path is returned at once; otherwise the file is requested again.
    if (local.value(QLatin1String("is_downloading_completed")).toBool() && !path.isEmpty()
        && QFileInfo::exists(path))
        co_return path;
    // The object may be destroyed during the wait. After it, the success path reads only the
    // reply, and the failure path checks this pointer first.
    QPointer<TgFiles> self(this);
    try {
        // With synchronous set, TDLib answers when the download ends rather than when it starts,
        // so the reply can carry the final path. Offset 0 and limit 0 ask for the whole file.
        auto send = m_session->request(td("downloadFile", {{QStringLiteral("file_id"), idOf(file)},
                                                {QStringLiteral("priority"), 1},
                                                {QStringLiteral("offset"), 0},
                                                {QStringLiteral("limit"), 0},
                                                {QStringLiteral("synchronous"), true}}),
                            QStringLiteral("file"));
        const std::optional<QJsonObject> done = co_await send;
        if (!done)
            co_return QString();
        co_return objectOf(*done, "local").value(QLatin1String("path")).toString();
    } catch (const TdError &e) {
        if (self)
            logFailure("downloadFile", e);
    }
    co_return QString();
}

void TgFiles::onFileUpdate(const QJsonObject &update)
{
    const QJsonObject file = objectOf(update, "file");
    const qint64 id = idOf(file);
    // Updates also arrive for files nobody recorded, such as thumbnails; they are dropped here.
    if (!m_records->contains(id))
        return;
    const QJsonObject local = objectOf(file, "local");
    const qint64 size = file.value(QLatin1String("size")).toInteger();
    const qint64 downloaded = local.value(QLatin1String("downloaded_size")).toInteger();
    // A size of 0 is not known yet: no fraction until it is.
    const double progress = size > 0 ? double(downloaded) / double(size) : 0.0;
    // With 50 of 200 bytes loaded, progress is 0.25. All keys go in one call, so the views get one
    // change for the row and never see a new progress beside an old path. Name, type and duration
    // are left out and keep their values.
    m_records->update(id, {
                                   {QStringLiteral("progress"), progress},
                                   {QStringLiteral("downloadedSize"), downloaded},
                                   {QStringLiteral("isDownloadingCompleted"),
                                    local.value(QLatin1String("is_downloading_completed")).toBool()},
                                   {QStringLiteral("isDownloadingActive"),
                                    local.value(QLatin1String("is_downloading_active")).toBool()},
                                   {QStringLiteral("path"), local.value(QLatin1String("path")).toString()},
                               });
}

// The returned record is a copy taken before the download moves on; later changes reach the views
// through the model's signals.
QVariantMap TgFiles::showChatPhoto(const QJsonObject &file)
{
    const QVariantMap record = recordFor(file, QString(), QStringLiteral("image"));
    if (!record.value(QStringLiteral("isDownloadingCompleted")).toBool())
        fetch(file);   // asked again at every build until it completes
    return record;
}

QVariantMap TgFiles::showMessagePhoto(const QJsonObject &file)
{
    const QVariantMap record = recordFor(file, QString(), QStringLiteral("image"));
    // The flags come from the stored record, which onFileUpdate() keeps current, and not from the
    // passed object, which may be older. A download already running is therefore not requested
    // again.
    if (!record.value(QStringLiteral("isDownloadingCompleted")).toBool()
        && !record.value(QStringLiteral("isDownloadingActive")).toBool())
        fetch(file);
    return record;
}

QString TgFiles::showVideoThumbnail(const QJsonObject &file)
{
    // The id becomes a string because QVariantMap keys are strings; loadThumbnail() must build the
    // same key.
    const QString key = QString::number(idOf(file));
    if (m_thumbPaths.contains(key))
        return m_thumbPaths.value(key).toString();
    const QJsonObject local = objectOf(file, "local");
    if (local.value(QLatin1String("is_downloading_completed")).toBool()) {
        const QString path = local.value(QLatin1String("path")).toString();
        m_thumbPaths.insert(key, path);
        emit thumbPathsChanged();
        return path;
    }
    // An empty result means "not yet": the path follows with thumbPathsChanged(), after which the
    // lookup above finds it.
    if (!local.value(QLatin1String("is_downloading_active")).toBool())
        loadThumbnail(file);
    return QString();
}

QCoro::Task<> TgFiles::loadThumbnail(QJsonObject file)
{
    QPointer<TgFiles> self(this);
    auto down = fetch(file);
    const QString path = co_await down;
    // self must be tested before any member is touched. An empty path is not stored, so a later
    // showVideoThumbnail() can try the download again.
    if (!self || path.isEmpty())
        co_return;
    m_thumbPaths.insert(QString::number(idOf(file)), path);
    emit thumbPathsChanged();
}

void TgFiles::downloadVideo(const QJsonObject &file, const QString &fileName, int duration)
{
    // The record must exist before the update() below, which ignores unknown ids.
    recordFor(file, fileName, QStringLiteral("video"), duration);
    fetch(file);   // without waiting; updateFile moves the ring
    m_records->update(idOf(file), {{QStringLiteral("isDownloadingCompleted"), false},
                                        {QStringLiteral("isDownloadingActive"), true}});
}

QByteArray TgFiles::miniThumb(qint64 messageId, const QString &base64Data)
{
    // Comparing with the end tells a cached empty result from a missing entry. The first data
    // given for a message id stays; data passed later for the same id is not looked at.
    auto it = m_miniThumbCache.constFind(messageId);
    if (it != m_miniThumbCache.constEnd())
        return it.value();
    const QByteArray bytes = QByteArray::fromBase64(base64Data.toLatin1());
    m_miniThumbCache.insert(messageId, bytes);
    return bytes;
}

QImage TgFiles::miniThumbImage(qint64 messageId, const QString &base64Data)
{
    auto it = m_miniThumbImages.constFind(messageId);
    if (it != m_miniThumbImages.constEnd())
        return it.value();
    // A broken picture is remembered as null, so it is not decoded again either.
    const QImage image = QImage::fromData(miniThumb(messageId, base64Data));
    m_miniThumbImages.insert(messageId, image);
    return image;
}
