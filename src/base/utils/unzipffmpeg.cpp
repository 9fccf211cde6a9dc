/*
 * Unpacks chosen entries of a zip archive into one folder on a worker thread and marks them
 * executable. unzipFfmpeg() awaits the error text of unpack(), logs it if there is one, and
 * returns true only when it is empty. unpack() first gathers the matching entries, then checks the
 * room, creates the folder and extracts.
 */
#include "utils/utils.h"

#include <QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include "app/baselog.h"
#include "utils/ziputil.h"

namespace {
// Runs on a worker thread. Returns an error text, empty on success.
QString unpack(const QString &archivePath, const QString &folder, const QStringList &entries)
{
    zip_t *archive = nullptr;
    if (const QString error = ZipUtil::open(archivePath, &archive); !error.isEmpty())
        return error;
    // Set up only once the archive is open; it closes it on each return below without writing
    // changes to it.
    const auto closeArchive = qScopeGuard([archive]() { zip_discard(archive); });

    struct Entry
    {
        zip_uint64_t index;
        QString outPath;
    };
    QList<Entry> wanted;
    QList<zip_uint64_t> indices;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *rawName = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!rawName)
            continue;
        const QString name = QString::fromUtf8(rawName);
        // The full name inside the archive has to match, case included: an entry "bin/ffmpeg" is
        // not found by "ffmpeg".
        if (!entries.contains(name))
            continue;
        // Only the entry's last component is used; nothing can point outside `folder`.
        const QString base = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
        // An entry name ending in "/" is a folder and leaves an empty base. A backslash is refused
        // because Windows reads it as a separator.
        if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String("..")
            || base.contains(QLatin1Char('\\')))
            continue;
        wanted.append({zip_uint64_t(i), QDir(folder).filePath(base)});
        indices.append(zip_uint64_t(i));
    }
    // An error only if nothing matched; entries that were found are unpacked even when others are
    // absent.
    if (wanted.isEmpty())
        return QStringLiteral("the archive holds none of ") + entries.join(QStringLiteral(", "));
    // Asked before anything is written, so that a lack of room is noticed before the first file is
    // started.
    if (const QString error = ZipUtil::checkRoom(archive, indices, folder); !error.isEmpty())
        return error;

    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot create ") + folder;
    // One buffer of 1 MiB (1 << 20 bytes) serves all entries in turn.
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (const Entry &e : std::as_const(wanted)) {
        // The first failure ends the work; files extracted before it stay in the folder.
        if (const QString error = ZipUtil::extract(archive, e.index, e.outPath, buffer); !error.isEmpty())
            return error;
        // They are programs.
        QFile::setPermissions(e.outPath, QFile::permissions(e.outPath) | QFileDevice::ExeOwner
                                             | QFileDevice::ExeGroup | QFileDevice::ExeOther);
    }
    return {};
}
} // namespace

// The parameters are taken by value because the coroutine still uses archivePath after it was
// suspended, when a caller's original could be gone.
QCoro::Task<bool> Utils::unzipFfmpeg(QString archivePath, QString folder, QStringList entries)
{
    QFuture<QString> work = QtConcurrent::run(unpack, archivePath, folder, entries);
    const QString error = co_await work;
    if (!error.isEmpty())
        qCWarning(lcBase) << "FFmpeg archive not unpacked ===" << error;
    // The archive is not needed any more, whatever happened; a failed delete is ignored.
    QTimer::singleShot(1000, [archivePath]() { QFile::remove(archivePath); });
    co_return error.isEmpty();
}
