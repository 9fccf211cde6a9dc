#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

// A picture cut to a rounded rectangle or a circle, filling the item (cropped, not
// stretched). From a local file (`source`, read off the UI thread) or a decoded image
// (`image`). Qt Quick 6.4 has no mask effect of its own for this.
class RoundImageItem : public QQuickPaintedItem
{
    Q_OBJECT
    QML_NAMED_ELEMENT(RoundImage)
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY appearanceChanged)
    Q_PROPERTY(bool circle READ circle WRITE setCircle NOTIFY appearanceChanged)
    // Whether there is a picture to show (the file was read, or `image` is set).
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)

public:
    explicit RoundImageItem(QQuickItem *parent = nullptr);

    QString source() const { return m_source; }
    void setSource(const QString &path);
    QImage image() const { return m_image; }
    void setImage(const QImage &image);
    qreal radius() const { return m_radius; }
    void setRadius(qreal r);
    bool circle() const { return m_circle; }
    void setCircle(bool v);
    bool ready() const { return !m_shown.isNull(); }

    void paint(QPainter *painter) override;

signals:
    void sourceChanged();
    void imageChanged();
    void appearanceChanged();
    void readyChanged();

private:
    void show(const QImage &image);

    QString m_source;
    QImage m_image;
    QImage m_shown;
    qreal m_radius = 0;
    bool m_circle = false;
    quint64 m_loadSerial = 0;
};
