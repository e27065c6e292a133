#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

// The modules of a QR code: `size` × `size`, row by row, true for dark.
struct QrMatrix {
    int size = 0;
    std::vector<bool> dark;
    bool at(int x, int y) const { return dark[static_cast<std::size_t>(y) * size + x]; }
};

// The QR code of `text` (byte mode, error correction M: a projected code survives glare and
// a partial view). Nothing when the text does not fit or the encoder fails.
std::optional<QrMatrix> encode_qr(const QString& text);

// The code as a black on white picture, `scale` pixels a module, with the four-module quiet
// zone that readers need. A null image when nothing could be encoded.
QImage qr_image(const QString& text, int scale);

// Shows the QR code of a text, as large as the widget allows, in whole pixels per module so
// that the code stays sharp on a projector.
class QrCodeWidget : public QWidget {
    Q_OBJECT
  public:
    explicit QrCodeWidget(QWidget* parent = nullptr);
    void set_text(const QString& text);
    QString text() const { return text_; }
    bool has_code() const { return matrix_.has_value(); }
    QSize sizeHint() const override { return {360, 360}; }
    QSize minimumSizeHint() const override { return {180, 180}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString text_;
    std::optional<QrMatrix> matrix_;
};
