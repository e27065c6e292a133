#pragma once

#include <QWidget>

class QLabel;

// The caption screen's window: large white text on black with no pointer, the one label
// centred on the window whatever its size. Escape and the close request ask to close (the
// caption screen decides); a double-click of the first button flips its own fullscreen.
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

  Q_SIGNALS:
    void close_requested();

  protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void place_label();
    // Fullscreen, however it got there (a double-click too), the text is sized for the window
    // it fills, as on a display of that size; back in a window, as it was set.
    void fit_to_window();
    void apply_font(int points);

    QLabel* label_ = nullptr;
    int wrap_width_ = 800;
    int set_points_ = 48;
    int set_wrap_ = 800;
};
