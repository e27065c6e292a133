/*
 * Turns text into a QR matrix and draws it, either into an image at a given scale or into a widget
 * at the largest whole scale that fits. Both drawings take their modules from encode_qr and add
 * the same white border.
 */
#include "ui/qr_code.h"

#include <QPainter>

#include <qrencode.h>

#include <memory>

namespace {

constexpr int QUIET_ZONE = 4;

} // namespace

// Returns nothing for empty text or when the library fails, for instance because the text is too
// long for a QR code.
std::optional<QrMatrix> encode_qr(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty()) {
        return std::nullopt;
    }
    // Version 0 lets the library pick the smallest size that holds the data. The unique_ptr frees
    // the result on each return path.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(bytes.size()),
                          reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0) {
        return std::nullopt;
    }
    QrMatrix matrix;
    matrix.size = code->width;
    matrix.dark.resize(static_cast<std::size_t>(code->width) * code->width);
    for (std::size_t i = 0; i < matrix.dark.size(); ++i) {
        // The lowest bit of each byte is the module; the others tell what part it belongs to.
        matrix.dark[i] = (code->data[i] & 1) != 0;
    }
    return matrix;
}

QImage qr_image(const QString& text, int scale) {
    const std::optional<QrMatrix> matrix = encode_qr(text);
    if (!matrix || scale <= 0) {
        return {};
    }
    // The border counts on both sides: 21 modules at scale 4 give (21 + 8) * 4 = 116 pixels.
    const int side = (matrix->size + 2 * QUIET_ZONE) * scale;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < matrix->size; ++y) {
        for (int x = 0; x < matrix->size; ++x) {
            if (matrix->at(x, y)) {
                painter.fillRect((x + QUIET_ZONE) * scale, (y + QUIET_ZONE) * scale, scale, scale, Qt::black);
            }
        }
    }
    return image;
}

QrCodeWidget::QrCodeWidget(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAccessibleName(QStringLiteral("QR code"));
}

void QrCodeWidget::set_text(const QString& text) {
    if (text == text_) {
        return;
    }
    text_ = text;
    // Encoded here once per change, so repaints reuse the matrix.
    matrix_ = encode_qr(text);
    setAccessibleDescription(text);
    update();
}

void QrCodeWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!matrix_) {
        return;
    }
    const int modules = matrix_->size + 2 * QUIET_ZONE;
    // A whole scale keeps modules equally large. For 25 modules in 300 by 200 pixels, 200 / 33
    // gives 6, so the side is 198, with 51 left over at the left and 1 at the top.
    const int scale = std::max(1, std::min(width(), height()) / modules);
    const int side = modules * scale;
    const int left = (width() - side) / 2;
    const int top = (height() - side) / 2;
    painter.fillRect(left, top, side, side, Qt::white);
    for (int y = 0; y < matrix_->size; ++y) {
        for (int x = 0; x < matrix_->size; ++x) {
            if (matrix_->at(x, y)) {
                painter.fillRect(left + (x + QUIET_ZONE) * scale, top + (y + QUIET_ZONE) * scale, scale,
                                 scale, Qt::black);
            }
        }
    }
}
