/*
 * Wraps libzip for unpacking: opening an archive, reading declared sizes, weighing them against a
 * fixed cap and the free disk space, and streaming one entry to a file. The declared size links
 * the steps, since checkRoom adds it up beforehand and extract then holds the real data to it. A
 * caller opens first, checks next and extracts last, and closes the archive itself.
 */
#include "utils/ziputil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStorageInfo>

namespace ZipUtil {

QString open(const QString &path, zip_t **archive)
{
    int errorCode = 0;
    *archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &errorCode);
    if (*archive)
        return {};
    // The message belongs to the error object, so it is copied into a QString before
    // zip_error_fini releases it.
    zip_error_t error;
    zip_error_init_with_code(&error, errorCode);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return QStringLiteral("cannot open archive: ") + text;
}

qint64 declaredSize(zip_t *archive, zip_uint64_t index)
{
    zip_stat_t st;
    zip_stat_init(&st);
    // Sizes above INT64_MAX count as undeclared, or the cast below would turn them negative.
    if (zip_stat_index(archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size > quint64(INT64_MAX))
        return -1;
    return qint64(st.size);
}

QString checkRoom(zip_t *archive, const QList<zip_uint64_t> &indices, const QString &folder)
{
    quint64 total = 0;
    for (const zip_uint64_t i : indices) {
        const qint64 size = declaredSize(archive, i);
        if (size < 0)
            return QStringLiteral("an entry declares no size");
        total += quint64(size);
        // Checked after each addition: the sum before it is at most 2 GiB and a size at most
        // INT64_MAX, so `total` cannot wrap around.
        if (total > kMaxUnpackedBytes)
            return QStringLiteral("entries would unpack to more than %1 bytes").arg(kMaxUnpackedBytes);
    }
    // The nearest folder that exists tells which disk the files go to.
    QString existing = QFileInfo(folder).absoluteFilePath();
    // With only "/a" present, "/a/b/c" climbs to "/a". The root is its own parent, which ends the
    // loop.
    while (!QFileInfo(existing).isDir() && QFileInfo(existing).dir().absolutePath() != existing)
        existing = QFileInfo(existing).dir().absolutePath();
    const QStorageInfo disk(existing);
    if (disk.isValid() && disk.bytesAvailable() >= 0 && total > quint64(disk.bytesAvailable()))
        return QStringLiteral("entries need %1 bytes, the disk has %2 free").arg(total).arg(disk.bytesAvailable());
    return {};
}

QString extract(zip_t *archive, zip_uint64_t index, const QString &outPath, QByteArray &buffer)
{
    const qint64 declared = declaredSize(archive, index);
    if (declared < 0)
        return QStringLiteral("no size declared for ") + outPath;
    zip_file_t *entry = zip_fopen_index(archive, index, 0);
    if (!entry)
        return QStringLiteral("cannot read the entry for ") + outPath;
    const auto closeEntry = qScopeGuard([entry]() { zip_fclose(entry); });
    QFile out(outPath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("cannot write %1: %2").arg(outPath, out.errorString());
    qint64 written = 0;
    for (;;) {
        // The buffer must not be empty: a read of zero bytes returns 0, which counts as the end
        // below.
        const zip_int64_t n = zip_fread(entry, buffer.data(), zip_uint64_t(buffer.size()));
        if (n < 0) {
            out.remove();
            return QStringLiteral("corrupt entry for ") + outPath;
        }
        if (n == 0)
            return {};
        written += n;
        // Tested before the write, so the excess never reaches the disk: with 10 bytes declared
        // and chunks of 4, the third chunk is refused.
        if (written > declared) {
            out.remove();
            return QStringLiteral("entry for %1 is larger than it declares").arg(outPath);
        }
        if (out.write(buffer.constData(), n) != n) {
            const QString text = QStringLiteral("cannot write %1: %2").arg(outPath, out.errorString());
            out.remove();
            return text;
        }
    }
}

} // namespace ZipUtil
