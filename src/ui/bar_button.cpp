/*
 * Leaves an enabled button to Qt and paints a disabled one by way of an off-screen image whose
 * pixels are turned grey.
 */
#include "ui/bar_button.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

BarButton::BarButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

void BarButton::paintEvent(QPaintEvent* event) {
    if (isEnabled()) {
        QPushButton::paintEvent(event);
        return;
    }
    // The button as the style draws it, then every pixel turned to its own grey.
    const qreal ratio = devicePixelRatioF();
    // Sized in device pixels to stay sharp: at a ratio of 1.5, a 100 x 30 button gets 150 x 45.
    QImage image((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        QStyleOptionButton option;
        initStyleOption(&option);
        style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);
    }
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            // The channels are premultiplied, and their weighted mean cannot exceed the alpha, so
            // the grey pixel stays valid with its alpha unchanged.
            const int grey = qGray(pixel);
            line[x] = qRgba(grey, grey, grey, qAlpha(pixel));
        }
    }
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), image);
}
