#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <zip.h>

// The libzip steps both unpackers share. Each returns an error text, empty on success.
namespace ZipUtil {

// No archive we unpack (the program's update, FFmpeg's three programs) comes near this.
constexpr quint64 kMaxUnpackedBytes = quint64(2) << 30;

// Opens an archive for reading; on failure `archive` is null and the text says why.
QString open(const QString &path, zip_t **archive);
// The unpacked size the archive declares for entry `index`, or -1 when it declares none.
qint64 declaredSize(zip_t *archive, zip_uint64_t index);
// Refuses, before anything is written, entries whose declared sizes add up past
// kMaxUnpackedBytes or past the free space where `folder` is (or would be).
QString checkRoom(zip_t *archive, const QList<zip_uint64_t> &indices, const QString &folder);
// Writes entry `index` to `outPath` (replacing it), through `buffer`; a half-written file is
// removed. An entry that unpacks to more than it declared is refused.
QString extract(zip_t *archive, zip_uint64_t index, const QString &outPath, QByteArray &buffer);

} // namespace ZipUtil
