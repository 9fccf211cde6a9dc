/*
 * Encodes a text into a square matrix of modules and paints it centred in the item. setText()
 * encodes once and keeps matrix and size in step; the other setters change only the look, so a
 * repaint never encodes again. paint() lays down the ground, then the modules, and with round eyes
 * on draws the three corner patterns that the module loop left out.
 */
#include "qrcodeitem.h"

#include <QPainter>
#include <QPainterPath>
#include <qrencode.h>

QrCodeItem::QrCodeItem(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

std::vector<bool> QrCodeItem::encode(const QString &text, int *size)
{
    *size = 0;
    if (text.isEmpty())
        return {};
    const QByteArray utf8 = text.toUtf8();
    // Null comes back when the text fits no version; `*size` is still 0 then, matching the empty
    // matrix.
    QRcode *code = QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_L);
    if (!code)
        return {};
    const int n = code->width;
    std::vector<bool> bits(size_t(n) * size_t(n));
    // The lowest bit of each byte is the colour, 1 for dark; the higher bits are libqrencode's own
    // marks and are masked off.
    for (int i = 0; i < n * n; ++i)
        bits[size_t(i)] = code->data[i] & 1;
    QRcode_free(code);
    *size = n;
    return bits;
}

void QrCodeItem::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    m_bits = encode(m_text, &m_size);
    emit textChanged();
    update();
}

void QrCodeItem::setColor(const QColor &c)
{
    if (c == m_color)
        return;
    m_color = c;
    emit appearanceChanged();
    update();
}

void QrCodeItem::setBackground(const QColor &c)
{
    if (c == m_background)
        return;
    m_background = c;
    emit appearanceChanged();
    update();
}

void QrCodeItem::setMargin(qreal m)
{
    if (qFuzzyCompare(m, m_margin))
        return;
    m_margin = m;
    emit appearanceChanged();
    update();
}

void QrCodeItem::setRoundEyes(bool v)
{
    if (v == m_roundEyes)
        return;
    m_roundEyes = v;
    emit appearanceChanged();
    update();
}

void QrCodeItem::paint(QPainter *painter)
{
    const QRectF all = boundingRect();
    if (m_background.alpha() > 0)
        painter->fillRect(all, m_background);
    if (m_size == 0)
        return;
    // An item of 200 by 300 with margin 10 leaves a side of 180; 45 modules then get cells of 4
    // pixels, starting at x 10, y 60.
    const qreal side = qMin(all.width(), all.height()) - 2 * m_margin;
    if (side <= 0)
        return;
    const qreal cell = side / m_size;
    const QPointF origin(all.center().x() - side / 2, all.center().y() - side / 2);
    const auto inEye = [this](int x, int y) {
        // Finder patterns are 7 modules wide and stand in every corner but the bottom right. With
        // 21 modules `far` is 14, so the right one covers columns 14 to 20.
        const int far = m_size - 7;
        return (x < 7 && y < 7) || (x >= far && y < 7) || (x < 7 && y >= far);
    };

    // Whole-pixel module edges: neighbouring squares meet without hairline seams.
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(Qt::NoPen);
    painter->setBrush(m_color);
    for (int y = 0; y < m_size; ++y) {
        for (int x = 0; x < m_size; ++x) {
            if (!m_bits[size_t(y) * size_t(m_size) + size_t(x)] || (m_roundEyes && inEye(x, y)))
                continue;
            const QPointF a(origin.x() + x * cell, origin.y() + y * cell);
            // Computed like the near edge of the next module, so both round down to the same
            // pixel. Cells of 3.5 from 0 have edges 0, 3, 7, 10: widths vary, gaps do not appear.
            const QPointF b(origin.x() + (x + 1) * cell, origin.y() + (y + 1) * cell);
            painter->drawRect(QRectF(QPointF(qFloor(a.x()), qFloor(a.y())), QPointF(qFloor(b.x()), qFloor(b.y()))));
        }
    }
    if (!m_roundEyes)
        return;

    painter->setRenderHint(QPainter::Antialiasing, true);
    const int far = m_size - 7;
    for (const QPoint corner : {QPoint(0, 0), QPoint(far, 0), QPoint(0, far)}) {
        const QRectF outer(origin.x() + corner.x() * cell, origin.y() + corner.y() * cell, 7 * cell, 7 * cell);
        QPainterPath ring;
        ring.addRoundedRect(outer, 2.2 * cell, 2.2 * cell);
        ring.addRoundedRect(outer.adjusted(cell, cell, -cell, -cell), 1.5 * cell, 1.5 * cell);
        // Odd-even filling leaves the inner shape empty: 7 modules outside, 5 inside, a ring one
        // module thick. The centre circle is 3 across.
        ring.setFillRule(Qt::OddEvenFill);
        painter->drawPath(ring);
        painter->drawEllipse(outer.adjusted(2 * cell, 2 * cell, -2 * cell, -2 * cell));
    }
}
