/*
 * Pulls chosen files out of a zip archive into one flat folder and marks them executable.
 * Utils::unzipFfmpeg runs unpack() on a pool thread and awaits its error text, so the calling
 * thread's event loop keeps running; an empty text becomes true. The archive is deleted on a timer
 * after success and failure alike, so a caller cannot count on retrying with the same file.
 */
#include "utils/utils.h"

#include <QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <zip.h>

namespace {
// Runs on a worker thread. Returns an error text, empty on success.
QString unpack(const QString &archivePath, const QString &folder, const QStringList &entries)
{
    int errorCode = 0;
    zip_t *archive = zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &errorCode);
    if (!archive) {
        // zip_open gives only a code; the error object turns it into text. That text belongs to
        // the object, so it is copied into a QString before zip_error_fini releases it.
        zip_error_t error;
        zip_error_init_with_code(&error, errorCode);
        const QString text = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        return QStringLiteral("cannot open archive: ") + text;
    }
    const auto closeArchive = qScopeGuard([archive]() { zip_discard(archive); });

    const zip_int64_t count = zip_get_num_entries(archive, 0);
    // One block of 1 << 20 = 1048576 bytes serves all entries. It needs no clearing, because only
    // the n bytes zip_fread has just filled are written out.
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *rawName = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!rawName)
            continue;
        const QString name = QString::fromUtf8(rawName);
        if (!entries.contains(name))
            continue;
        // Only the entry's last component is used; nothing can point outside `folder`.
        const QString base = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
        // A folder entry such as "a/bin/" has an empty last component and is skipped. A backslash
        // is refused because Windows reads it as a separator.
        if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String("..")
            || base.contains(QLatin1Char('\\')))
            continue;
        if (!QDir().mkpath(folder))
            return QStringLiteral("cannot create ") + folder;
        const QString outPath = QDir(folder).filePath(base);
        zip_file_t *entry = zip_fopen_index(archive, zip_uint64_t(i), 0);
        if (!entry)
            return QStringLiteral("cannot read entry ") + name;
        const auto closeEntry = qScopeGuard([entry]() { zip_fclose(entry); });
        QFile out(outPath);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QStringLiteral("cannot write %1: %2").arg(outPath, out.errorString());
        for (;;) {
            const zip_int64_t n = zip_fread(entry, buffer.data(), zip_uint64_t(buffer.size()));
            if (n < 0) {
                // A cut-off program must not stay behind; files already finished for earlier
                // entries do stay.
                out.remove();
                return QStringLiteral("corrupt entry ") + name;
            }
            if (n == 0)
                break;
            if (out.write(buffer.constData(), n) != n) {
                out.remove();
                return QStringLiteral("cannot write %1: %2").arg(outPath, out.errorString());
            }
        }
        out.close();
        // They are programs.
        out.setPermissions(out.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
    }
    return {};
}
} // namespace

QCoro::Task<bool> Utils::unzipFfmpeg(QString archivePath, QString folder, QStringList entries)
{
    QFuture<QString> work = QtConcurrent::run(unpack, archivePath, folder, entries);
    const QString error = co_await work;
    if (!error.isEmpty())
        qDebug() << "unzipFfmpeg === " << error;
    // The archive is not needed any more, whatever happened; a failed delete is ignored.
    QTimer::singleShot(1000, [archivePath]() { QFile::remove(archivePath); });
    co_return error.isEmpty();
}
