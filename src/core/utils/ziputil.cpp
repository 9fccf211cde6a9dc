/*
 * Wraps two libzip steps for code that runs its own loop over entries: open() hands back a
 * read-only archive, extract() copies one entry of it to a file. The caller owns the zip_t and
 * closes it after the last extract(); it also makes the target folder beforehand, since extract()
 * does not.
 */
#include "utils/ziputil.h"

#include <QFile>
#include <QScopeGuard>

namespace ZipUtil {

QString open(const QString &path, zip_t **archive)
{
    int errorCode = 0;
    *archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &errorCode);
    if (*archive)
        return {};
    zip_error_t error;
    zip_error_init_with_code(&error, errorCode);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return QStringLiteral("cannot open archive: ") + text;
}

QString extract(zip_t *archive, zip_uint64_t index, const QString &outPath, QByteArray &buffer)
{
    zip_file_t *entry = zip_fopen_index(archive, index, 0);
    if (!entry)
        return QStringLiteral("cannot read the entry for ") + outPath;
    const auto closeEntry = qScopeGuard([entry]() { zip_fclose(entry); });
    QFile out(outPath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("cannot write %1: %2").arg(outPath, out.errorString());
    for (;;) {
        // The caller's buffer sets the block size; an empty one would read 0 bytes and look like
        // the end of the entry.
        const zip_int64_t n = zip_fread(entry, buffer.data(), zip_uint64_t(buffer.size()));
        if (n < 0) {
            out.remove();
            return QStringLiteral("corrupt entry for ") + outPath;
        }
        if (n == 0)
            return {};
        if (out.write(buffer.constData(), n) != n) {
            // Built before remove(), which closes the file and resets its error text.
            const QString text = QStringLiteral("cannot write %1: %2").arg(outPath, out.errorString());
            out.remove();
            return text;
        }
    }
}

} // namespace ZipUtil
