/*
 * Draws live captions, or a QR code with its address, centred on a black window, and turns keys
 * and close requests into signals for its owner to act on. Two layouts share the window, and
 * whether the QR widget is hidden says which one is current. Font and wrap width come from the
 * setters while windowed and from the window's own size in fullscreen. Resizes, state changes and
 * setter calls all lead to fit_to_window, which ends in place_label.
 */
#include "ui/caption_window.h"

#include "common/look.h"
#include "ui/caption_screen.h"
#include "ui/qr_code.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

#include <algorithm>

CaptionWindow::CaptionWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("%1 — captions").arg(APP_NAME));
    setObjectName(QStringLiteral("capwin"));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    setCursor(Qt::BlankCursor);

    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("capwin_label"));
    label_->setTextFormat(Qt::PlainText);
    label_->setAlignment(Qt::AlignCenter);
    label_->setWordWrap(true);
    label_->setPalette(pal);
    label_->setCursor(Qt::BlankCursor);
    // Double-clicks go to the window, wherever they land.
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Runs before the QR widgets exist, so apply_font and place_label may touch label_ only.
    apply_font(set_points_);

    qr_ = new QrCodeWidget(this);
    qr_->setObjectName(QStringLiteral("capwin_qr"));
    qr_->setAttribute(Qt::WA_TransparentForMouseEvents);
    qr_->hide();
    qr_address_ = new QLabel(this);
    qr_address_->setObjectName(QStringLiteral("capwin_qr_address"));
    qr_address_->setTextFormat(Qt::PlainText);
    qr_address_->setAlignment(Qt::AlignCenter);
    qr_address_->setPalette(pal);
    qr_address_->setAttribute(Qt::WA_TransparentForMouseEvents);
    qr_address_->hide();
}

void CaptionWindow::show_qr(const QString& address) {
    qr_->set_text(address);
    qr_address_->setText(address);
    qr_address_->setAccessibleName(address);
    label_->hide();
    qr_->show();
    qr_address_->show();
    // Must follow the show calls: place_qr returns early while the code counts as hidden.
    place_qr();
}

void CaptionWindow::show_captions() {
    qr_->hide();
    qr_address_->hide();
    label_->show();
    place_label();
}

bool CaptionWindow::showing_qr() const {
    // isHidden, not isVisible: the answer holds even while the window itself is not on show.
    return !qr_->isHidden();
}

void CaptionWindow::place_qr() {
    if (!showing_qr()) {
        return;
    }
    // The address in type that reads from the back of the room and still fits on one line;
    // the code takes the rest of the height, square.
    const int margin = std::max(8, height() / 24);
    int points = std::max(14, height() / 16);
    QFont font(CAPTION_FACE, points, QFont::Bold);
    font.setStyleHint(QFont::SansSerif);
    while (points > 8 && QFontMetrics(font).horizontalAdvance(qr_address_->text()) > width() - 2 * margin) {
        font.setPointSize(--points);
    }
    qr_address_->setFont(font);
    const int text_height = QFontMetrics(font).height();
    // Three margins: above the code, between code and address, and below. At 1920 × 1080 with text
    // 100 high, margin is 45, side is 1080 − 135 − 100 = 845 and top is 45, so the address ends at
    // 1035.
    const int side = std::max(1, std::min(width() - 2 * margin, height() - 3 * margin - text_height));
    const int top = std::max(0, (height() - side - margin - text_height) / 2);
    qr_->setGeometry((width() - side) / 2, top, side, side);
    qr_address_->setGeometry(margin, top + side + margin, std::max(1, width() - 2 * margin), text_height);
}

void CaptionWindow::set_caption_font(int points) {
    // Kept apart from the label's font, so a size set during fullscreen takes effect on return to
    // a window.
    set_points_ = points;
    apply_font(points);
    fit_to_window();
}

void CaptionWindow::apply_font(int points) {
    if (label_->font().pointSize() == points && label_->font().family() == CAPTION_FACE) {
        return;
    }
    QFont font(CAPTION_FACE, points, QFont::Bold);
    font.setStyleHint(QFont::SansSerif);
    label_->setFont(font);
    place_label();
}

void CaptionWindow::set_wrap_width(int pixels) {
    set_wrap_ = pixels;
    wrap_width_ = pixels;
    fit_to_window();
    place_label();
}

void CaptionWindow::fit_to_window() {
    if (isFullScreen()) {
        // On 1920 × 1080 this gives 90 points and a wrap width of 1760.
        apply_font(caption_font_points(height()));
        wrap_width_ = caption_wrap_width(width());
    } else {
        apply_font(set_points_);
        wrap_width_ = set_wrap_;
    }
    place_label();
}

void CaptionWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        fit_to_window();
    }
}

void CaptionWindow::set_caption(const QString& text) {
    // The mirror timer calls in several times a second; unchanged text costs no new layout.
    if (label_->text() == text) {
        return;
    }
    label_->setText(text);
    place_label();
}

void CaptionWindow::place_label() {
    // Lines wrap at the wrap width (or the window's width, if that is less) and the block of
    // text sits with its centre on the window's centre.
    int width = wrap_width_ > 0 ? std::min(wrap_width_, this->width()) : this->width();
    width = std::max(width, 1);
    const int height = std::max(label_->heightForWidth(width), label_->sizeHint().height());
    // Text taller than the window gets a negative top and overflows equally at both ends: 1280
    // high in 1080 starts at −100.
    label_->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

void CaptionWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fit_to_window();
    place_qr();
}

void CaptionWindow::closeEvent(QCloseEvent* event) {
    // The window stays open until the receiver of the signal closes it.
    event->ignore();
    Q_EMIT close_requested();
}

void CaptionWindow::keyPressEvent(QKeyEvent* event) {
    // Comes first so that Escape leaves the QR code before a second Escape asks to close.
    if (showing_qr() && (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Q)) {
        show_captions();
        return;
    }
    if (event->key() == Qt::Key_Q && event->modifiers() == Qt::NoModifier) {
        Q_EMIT qr_requested();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        Q_EMIT close_requested();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CaptionWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Flips the fullscreen bit alone, so a maximized state survives; the resulting state
        // change refits the text through changeEvent.
        setWindowState(windowState() ^ Qt::WindowFullScreen);
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}
