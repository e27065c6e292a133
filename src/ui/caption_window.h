#pragma once

#include <QWidget>

class QLabel;
class QrCodeWidget;

// The caption screen's window: large white text on black with no pointer, the one label
// centred on the window whatever its size. Escape and the close request ask to close (the
// caption screen decides); a double-click of the first button flips its own fullscreen. Q
// asks for the audience QR code (qr_requested); Q or Escape while it shows go back to captions.
class CaptionWindow : public QWidget {
    Q_OBJECT
  public:
    explicit CaptionWindow(QWidget* parent = nullptr);

    QLabel* label() const { return label_; }
    // Font of the label, in points, bold.
    void set_caption_font(int points);
    // Lines break at this width (w − 160 on a display); the label never grows wider.
    void set_wrap_width(int pixels);
    int wrap_width() const { return wrap_width_; }
    void set_caption(const QString& text);

    // The audience page's QR code in place of the captions, as large as the window allows,
    // with its address under it in large type, for phones across the room; show_captions goes
    // back (the caption goes on being kept up to date meanwhile).
    void show_qr(const QString& address);
    void show_captions();
    bool showing_qr() const;
    QrCodeWidget* qr_code() const { return qr_; }
    QLabel* qr_address() const { return qr_address_; }

  Q_SIGNALS:
    void close_requested();
    // Q pressed while the captions show: the operator wants the QR code here.
    void qr_requested();

  protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void place_label();
    void place_qr();
    // Fullscreen, however it got there (a double-click too), the text is sized for the window
    // it fills, as on a display of that size; back in a window, as it was set.
    void fit_to_window();
    void apply_font(int points);

    QLabel* label_ = nullptr;
    QrCodeWidget* qr_ = nullptr;
    QLabel* qr_address_ = nullptr;
    int wrap_width_ = 800;
    int set_points_ = 48;
    int set_wrap_ = 800;
};
