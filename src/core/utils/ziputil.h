#pragma once

#include <QByteArray>
#include <QString>
#include <zip.h>

// The libzip steps both unpackers share. Each returns an error text, empty on success.
namespace ZipUtil {

// Opens an archive for reading; on failure `archive` is null and the text says why.
QString open(const QString &path, zip_t **archive);
// Writes entry `index` to `outPath` (replacing it), through `buffer`; a half-written file is removed.
QString extract(zip_t *archive, zip_uint64_t index, const QString &outPath, QByteArray &buffer);

} // namespace ZipUtil
