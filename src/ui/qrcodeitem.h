#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <vector>

// A QR code of `text` (libqrencode: automatic version, level L, 8-bit), scaled to the
// item. Square modules; `roundEyes` draws the three finder patterns as rounded rings with
// a round centre. The ground is `background` (transparent by default) and `margin` pixels
// of it stay free on every side.
class QrCodeItem : public QQuickPaintedItem
{
    Q_OBJECT
    QML_NAMED_ELEMENT(QrCode)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY appearanceChanged)
    Q_PROPERTY(QColor background READ background WRITE setBackground NOTIFY appearanceChanged)
    Q_PROPERTY(qreal margin READ margin WRITE setMargin NOTIFY appearanceChanged)
    Q_PROPERTY(bool roundEyes READ roundEyes WRITE setRoundEyes NOTIFY appearanceChanged)
    // Modules per side; 0 while there is no code (empty text or a text too long to encode).
    Q_PROPERTY(int modules READ modules NOTIFY textChanged)

public:
    explicit QrCodeItem(QQuickItem *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    QColor color() const { return m_color; }
    void setColor(const QColor &c);
    QColor background() const { return m_background; }
    void setBackground(const QColor &c);
    qreal margin() const { return m_margin; }
    void setMargin(qreal m);
    bool roundEyes() const { return m_roundEyes; }
    void setRoundEyes(bool v);
    int modules() const { return m_size; }

    void paint(QPainter *painter) override;

    // The module matrix (row-major, true = dark) of a text; empty when it cannot be encoded.
    static std::vector<bool> encode(const QString &text, int *size);

signals:
    void textChanged();
    void appearanceChanged();

private:
    QString m_text;
    QColor m_color = Qt::black;
    QColor m_background = Qt::transparent;
    qreal m_margin = 0;
    bool m_roundEyes = false;
    int m_size = 0;
    std::vector<bool> m_bits;
};
