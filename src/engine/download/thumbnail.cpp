/*
 * Shrinks an oversized picture by decoding it at a reduced size, then trying ever smaller JPEGs
 * until one fits.
 */
#include "download/thumbnail.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

namespace Thumbnail {

QByteArray capped(const QByteArray &bytes)
{
    // Small input is returned undecoded, so it need not be a picture.
    if (bytes.size() <= kMaxBytes)
        return bytes;
    QBuffer in;
    in.setData(bytes);
    QImageReader reader(&in);
    // A picture that claims a huge canvas is refused before it is allocated.
    reader.setAllocationLimit(256);
    // 4000x2000 is decoded at 1280x640; a size the reader cannot tell beforehand is left to the
    // loop below.
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > 1280 || size.height() > 1280))
        reader.setScaledSize(size.scaled(1280, 1280, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Up to six tries: 1280, 640, 320, 160, 80 and 40.
    for (int edge = 1280; edge >= 40; edge /= 2) {
        if (image.width() > edge || image.height() > edge)
            image = image.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        if (image.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", 85) && out.size() <= kMaxBytes)
            return out;
    }
    return {};
}

} // namespace Thumbnail
