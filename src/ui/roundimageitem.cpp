/*
 * Decides which picture is shown, one read from a file or one handed over, and paints it clipped
 * to a shape. Files are read on the global thread pool; the result returns through the
 * application's event loop to show(), which alone sets the shown picture. A set source has
 * priority: an image set meanwhile is only kept, and appears when the source is cleared.
 */
#include "roundimageitem.h"

#include <QCoreApplication>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>

namespace {
// Pictures are shown at most this big; a large photo is read scaled down.
constexpr int kMaxSide = 1024;
} // namespace

RoundImageItem::RoundImageItem(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    // Radius and circle share this signal, so their setters need no update() of their own.
    connect(this, &RoundImageItem::appearanceChanged, this, [this] { update(); });
}

void RoundImageItem::setSource(const QString &path)
{
    if (m_source == path)
        return;
    m_source = path;
    emit sourceChanged();
    // Counted up for an empty path too: a read started as 1 and still under way finds 2 on its
    // return and is dropped, instead of covering `m_image`.
    const quint64 serial = ++m_loadSerial;
    if (path.isEmpty()) {
        show(m_image);
        return;
    }
    // The worker only carries this pointer along; it is looked into back on the application's
    // thread, as the item may be gone by then.
    QPointer<RoundImageItem> self(this);
    QThreadPool::globalInstance()->start([self, path, serial] {
        QImageReader reader(path);
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        // A photo of 4000 by 3000 is read as 1024 by 768. Where the format tells no size
        // beforehand, the picture is read in full.
        if (size.isValid() && (size.width() > kMaxSide || size.height() > kMaxSide))
            reader.setScaledSize(size.scaled(kMaxSide, kMaxSide, Qt::KeepAspectRatio));
        const QImage image = reader.read();
        QMetaObject::invokeMethod(
            qApp,
            [self, image, serial] {
                // Only the latest source counts.
                if (self && self->m_loadSerial == serial)
                    self->show(image);
            },
            Qt::QueuedConnection);
    });
}

void RoundImageItem::setImage(const QImage &image)
{
    if (m_image == image)
        return;
    m_image = image;
    emit imageChanged();
    if (m_source.isEmpty())
        show(image);
}

void RoundImageItem::setRadius(qreal r)
{
    if (qFuzzyCompare(m_radius, r))
        return;
    m_radius = r;
    emit appearanceChanged();
}

void RoundImageItem::setCircle(bool v)
{
    if (m_circle == v)
        return;
    m_circle = v;
    emit appearanceChanged();
}

void RoundImageItem::show(const QImage &image)
{
    // ready() is derived from m_shown, so the old answer must be taken before the assignment. A
    // failed read arrives as a null image and turns it false.
    const bool wasReady = ready();
    m_shown = image;
    if (wasReady != ready())
        emit readyChanged();
    update();
}

void RoundImageItem::paint(QPainter *painter)
{
    if (m_shown.isNull() || width() <= 0 || height() <= 0)
        return;
    const QRectF box(0, 0, width(), height());
    QPainterPath clip;
    if (m_circle)
        clip.addEllipse(box);
    else
        clip.addRoundedRect(box, m_radius, m_radius);
    // Cropped to the box's shape around the centre, never stretched.
    const QSizeF fitted = QSizeF(m_shown.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
    // A picture of 400 by 200 in a box of 100 by 100 is fitted to 200 by 100 and starts at x -50;
    // the clip cuts 50 off each side.
    const QRectF target(box.center().x() - fitted.width() / 2, box.center().y() - fitted.height() / 2,
                        fitted.width(), fitted.height());
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setClipPath(clip);
    painter->drawImage(target, m_shown);
}
