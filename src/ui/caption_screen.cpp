#include "ui/caption_screen.h"

#include <QActionGroup>
#include <QMenu>

#include "ui/caption_window.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include <algorithm>

namespace {
// C++ division rounds toward zero, this rounds down: -7 / 2 gives -3 with a remainder of unlike
// sign, so the result becomes -4. Coordinates left of or above the main display are negative.
int floor_div(int a, int b) {
    int q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}
// The operator just pressed Screen: the caption window comes to the front with the keyboard,
// so Escape closes it rather than the application.
void bring_forward(QWidget* win) {
    win->raise();
    win->activateWindow();
}
} // namespace

QString captions_on_display_status(int index, int total) {
    return QStringLiteral("🖥 Captions on display %1/%2 — press 🖥 again to move, ESC to close")
        .arg(index + 1)
        .arg(total);
}

// A display 1080 high gets 90 points; below a height of 336 the minimum of 28 takes over.
int caption_font_points(int display_height) {
    return std::max(28, floor_div(display_height, 12));
}

// Leaves 160 free across the width: 1920 gives 1760.
int caption_wrap_width(int display_width) {
    return display_width - 160;
}

QPoint operator_window_centre(const std::optional<QRect>& window_rect) {
    if (!window_rect) {
        return {0, 0};
    }
    return {window_rect->x() + floor_div(window_rect->width(), 2),
            window_rect->y() + floor_div(window_rect->height(), 2)};
}

// The right and bottom edges are exclusive: with two displays 1920 wide side by side, x = 1920
// belongs to the second. Where displays overlap the first match wins, and a point outside them all
// counts as display 0.
int home_display_index(const DisplayList& displays, QPoint centre) {
    for (std::size_t i = 0; i < displays.size(); ++i) {
        const DisplayRect& d = displays[i];
        // 64-bit sums: x + width of an odd rectangle cannot overflow.
        const long long cx = centre.x();
        const long long cy = centre.y();
        if (d.x <= cx && cx < static_cast<long long>(d.x) + d.width && d.y <= cy &&
            cy < static_cast<long long>(d.y) + d.height) {
            return static_cast<int>(i);
        }
    }
    return 0;
}

// The bar's left end a window kept at its size stays off where it can: the brand, Start,
// Stop, Clear and Mute, the LIVE light and the head of the status.
constexpr int KEEP_CLEAR_OF_BAR = 480;

QRect frame_beside_operator(const OperatorPlace& place, const QRect& available, const QSize& wanted,
                            const QSize& minimum, ShortRoom short_room) {
    const QRect op = place.frame;
    // The free strips around the operator window, each as a rectangle of the screen.
    struct Strip {
        QRect area;
        bool beside;
    };
    const Strip strips[] = {
        {QRect(QPoint(op.right() + 1, available.top()), available.bottomRight()), true},
        {QRect(available.topLeft(), QPoint(op.left() - 1, available.bottom())), true},
        {QRect(QPoint(available.left(), op.bottom() + 1), available.bottomRight()), false},
        {QRect(available.topLeft(), QPoint(available.right(), op.top() - 1)), false},
    };
    // The roomiest strip that takes the window at its minimum; failing that, the roomiest
    // strip at all.
    QRect best;
    long long best_area = 0;
    for (const bool at_minimum : {true, false}) {
        for (const Strip& strip : strips) {
            const QRect area = strip.area.intersected(available);
            const int w = std::min(wanted.width(), area.width());
            const int h = std::min(wanted.height(), area.height());
            if (w < 1 || h < 1 || (at_minimum && (w < minimum.width() || h < minimum.height()))) {
                continue;
            }
            // Level with the operator window where the strip allows.
            const int x =
                strip.beside ? area.left() : std::clamp(op.left(), area.left(), area.right() - w + 1);
            const int y = strip.beside ? std::clamp(op.top(), area.top(), area.bottom() - h + 1) : area.top();
            if (static_cast<long long>(w) * h > best_area) {
                best_area = static_cast<long long>(w) * h;
                best = QRect(x, y, w, h);
            }
        }
        if (!best.isNull()) {
            break;
        }
    }
    // Over the caption area (and what is above it), ending above the control bar, when that
    // holds more of the window (the operator window fills the screen, or nearly).
    const int top = available.top();
    const int bottom = std::min(place.control_bar_top - 1, available.bottom());
    const int h = std::clamp(bottom - top + 1, 1, std::max(1, wanted.height()));
    const int w = std::clamp(std::min(op.width(), available.width()), 1, std::max(1, wanted.width()));
    const int x = std::clamp(op.left() + (op.width() - w) / 2, available.left(),
                             std::max(available.left(), available.right() - w + 1));
    const QRect over(x, top, w, h);
    const bool best_fits = best.width() >= minimum.width() && best.height() >= minimum.height();
    const bool over_fits = w >= minimum.width() && h >= minimum.height() && bottom >= top;
    if (short_room == ShortRoom::KeepSize && !best_fits && !over_fits) {
        // Too little room clear of the bar for the window to be usable: its own size, at the
        // top of the screen and as far as it goes from the bar's left end, where Start, Stop,
        // Clear, Mute and the status are.
        const int kw = std::min(wanted.width(), available.width());
        const int kh = std::min(wanted.height(), available.height());
        // At the right edge, unless the left edge keeps the bar's left end clear and the right
        // one does not.
        const int right = available.right() - kw + 1;
        const bool left_clears = available.left() + kw <= op.left();
        const int kx = right - op.left() >= KEEP_CLEAR_OF_BAR || !left_clears ? right : available.left();
        return {kx, available.top(), kw, kh};
    }
    if (!best.isNull() && (best_fits || (!over_fits && static_cast<long long>(w) * h <= best_area))) {
        return best;
    }
    return over;
}

QRect small_caption_window_frame(const OperatorPlace& place, const QRect& available) {
    return frame_beside_operator(place, available, SMALL_CAPTION_WINDOW.size(), SMALL_CAPTION_MINIMUM);
}

// With three displays and the operator on display 0, successive presses give 1, 2, then close;
// with the operator on display 2 they give 0, 1, 2, then close. On a single display the small
// window opens first, has no index and so moves on to display 0, then closes.
CaptionScreenStep next_caption_screen_step(const DisplayList& displays, bool open,
                                           std::optional<int> current_index, QPoint operator_centre) {
    using Kind = CaptionScreenStep::Kind;
    const int total = static_cast<int>(displays.size());
    if (!open) {
        if (total <= 1) {
            return {Kind::OpenSmall, 0};
        }
        const int home = home_display_index(displays, operator_centre);
        return {Kind::Place, home == 0 ? 1 : 0};
    }
    const int next = current_index ? *current_index + 1 : 0;
    if (total == 0 || next >= total) {
        return {Kind::Close, 0};
    }
    return {Kind::Place, next};
}

CaptionScreen::CaptionScreen(const RunState& run, const LiveCaption& caption, QObject* parent)
    : QObject(parent), run_(run), caption_(caption) {
    mirror_.setInterval(MIRROR_MS);
    connect(&mirror_, &QTimer::timeout, this, &CaptionScreen::_pump_caption_screen);
}

// The window is created without a parent, so nothing else deletes it. After a close the pointer is
// already null and this does nothing.
CaptionScreen::~CaptionScreen() {
    delete _capwin.data();
}

void CaptionScreen::toggle_caption_screen(const DisplayList& displays, const OperatorView& view) {
    if (!_capwin) {
        // Also a window destroyed from outside that the mirror has not noticed yet.
        forget_window();
    }
    view_ = view;
    const CaptionScreenStep step =
        next_caption_screen_step(displays, !_capwin.isNull(), _capwin_idx, operator_window_centre(view.rect));
    switch (step.kind) {
    case CaptionScreenStep::Kind::OpenSmall:
        _open_caption_screen(std::nullopt, displays);
        Q_EMIT status_changed(view.place ? CAPTION_WINDOW_OPENED_STATUS_BESIDE
                                         : CAPTION_WINDOW_OPENED_STATUS);
        break;
    case CaptionScreenStep::Kind::Place:
        _open_caption_screen(step.index, displays);
        break;
    case CaptionScreenStep::Kind::Close:
        close_caption_screen();
        break;
    }
}

void CaptionScreen::create_window() {
    auto* win = new CaptionWindow;
    connect(win, &CaptionWindow::close_requested, this, &CaptionScreen::close_caption_screen);
    // Right-click: which language this screen shows, when more than one is running.
    win->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(win, &QWidget::customContextMenuRequested, this, [this, win](const QPoint& at) {
        if (languages_.size() < 2) {
            return;
        }
        std::unique_ptr<QMenu> menu = language_menu();
        menu->exec(win->mapToGlobal(at));
    });
    connect(win, &CaptionWindow::qr_requested, this, &CaptionScreen::qr_code_wanted);
    _capwin = win;
    _capwin_label = win->label();
    // The first mirror runs now and starts the 200 ms timer.
    _pump_caption_screen();
    mirror_.start();
}

void CaptionScreen::_open_caption_screen(std::optional<int> idx, const DisplayList& displays) {
    // An index outside the list changes nothing: no window is created and an open one stays where
    // it is.
    if (idx && (*idx < 0 || *idx >= static_cast<int>(displays.size()))) {
        return;
    }
    if (!_capwin) {
        create_window();
    }
    CaptionWindow* win = _capwin;
    _capwin_idx = idx;
    // Leaves fullscreen before any move, so that the new geometry applies to a normal window.
    win->setWindowState(win->windowState() & ~Qt::WindowFullScreen);
    if (!idx) {
        last_placement_.reset();
        const std::optional<OperatorPlace>& place = view_.place;
        QScreen* screen = place ? QGuiApplication::screenAt(place->frame.center()) : nullptr;
        if (!screen) {
            screen = QGuiApplication::primaryScreen();
        }
        if (place && screen) {
            // Placed by its frame, sized by its inside: the decorations are taken to be those
            // the operator window has.
            const QRect frame = small_caption_window_frame(*place, screen->availableGeometry());
            // With a title bar of 30 and no other borders, a frame 300 high becomes an inside 270
            // high that starts 30 lower.
            win->setGeometry(frame.marginsRemoved(place->decorations));
        } else {
            win->setGeometry(SMALL_CAPTION_WINDOW);
        }
        win->set_caption_font(SMALL_CAPTION_FONT);
        win->set_wrap_width(SMALL_CAPTION_WRAP);
        win->show();
        bring_forward(win);
        return;
    }
    const DisplayRect& d = displays[static_cast<std::size_t>(*idx)];
    const QRect target = d.rect();
    // Fullscreen follows the screen the window sits on, so put it on that display's screen
    // first, then at the display's corner with its size.
    if (QScreen* screen = QGuiApplication::screenAt(target.center())) {
        win->setScreen(screen);
    }
    win->setGeometry(target);
    last_placement_ = target;
    win->show();
    win->setWindowState(win->windowState() | Qt::WindowFullScreen);
    win->set_caption_font(caption_font_points(d.height));
    win->set_wrap_width(caption_wrap_width(d.width));
    bring_forward(win);
    Q_EMIT status_changed(captions_on_display_status(*idx, static_cast<int>(displays.size())));
}

void CaptionScreen::show_qr_code(const QString& address, const DisplayList& displays,
                                 const OperatorView& view) {
    if (!_capwin) {
        toggle_caption_screen(displays, view);
    }
    if (!_capwin) {
        return;
    }
    _capwin->show_qr(address);
    bring_forward(_capwin);
    Q_EMIT status_changed(QR_ON_SCREEN_STATUS);
}

void CaptionScreen::show_captions() {
    if (_capwin) {
        _capwin->show_captions();
    }
}

bool CaptionScreen::showing_qr() const {
    return _capwin && _capwin->showing_qr();
}

void CaptionScreen::_pump_caption_screen() {
    if (!_capwin || !_capwin_label) {
        // Gone without close_caption_screen (or never there): forget it, leave the status.
        forget_window();
        return;
    }
    // Hiding captions is the operator's switch for every output, whichever language is shown.
    const LiveCaption* shown =
        chosen_ > 0 && chosen_ < languages_.size() ? languages_[chosen_].caption : nullptr;
    if (shown && !caption_.captions_hidden()) {
        _capwin->set_caption(shown->output_text().trimmed());
    } else {
        _capwin->set_caption(caption_.output_text().trimmed());
    }
}

void CaptionScreen::forget_window() {
    mirror_.stop();
    _capwin = nullptr;
    _capwin_label = nullptr;
    _capwin_idx.reset();
}

void CaptionScreen::close_caption_screen() {
    // State first: whatever happens to the window, the caption screen counts as closed.
    QPointer<CaptionWindow> win = _capwin;
    forget_window();
    if (!win) {
        return;
    }
    win->hide();
    // Later, not now: the close may come from the window's own key or close event.
    win->deleteLater();
    if (const auto text = run_.restored_status()) {
        Q_EMIT status_changed(*text);
    }
}

void CaptionScreen::set_languages(std::vector<ShownLanguage> languages) {
    // The name must be read before the list is replaced, since positions may change: a language
    // chosen at index 2 may come back at index 1. If it is gone or has no caption, the choice
    // falls back to the main one.
    const QString chosen = language();
    languages_ = std::move(languages);
    chosen_ = 0;
    for (std::size_t i = 1; i < languages_.size(); ++i) {
        if (!chosen.isEmpty() && languages_[i].name == chosen && languages_[i].caption) {
            chosen_ = i;
        }
    }
    if (_capwin) {
        _pump_caption_screen();
    }
}

QStringList CaptionScreen::languages() const {
    QStringList names;
    for (const ShownLanguage& language : languages_) {
        names.append(language.name);
    }
    return names;
}

QString CaptionScreen::language() const {
    return chosen_ > 0 && chosen_ < languages_.size() ? languages_[chosen_].name : QString();
}

// The search starts at 1, so the main language's name is not found and gives 0, as does an unknown
// name or an entry without a caption.
void CaptionScreen::choose_language(const QString& name) {
    std::size_t chosen = 0;
    for (std::size_t i = 1; i < languages_.size(); ++i) {
        if (languages_[i].name == name && languages_[i].caption) {
            chosen = i;
        }
    }
    if (chosen == chosen_) {
        return;
    }
    chosen_ = chosen;
    // Shows the new language at once instead of at the next timer tick.
    if (_capwin) {
        _pump_caption_screen();
    }
}

std::unique_ptr<QMenu> CaptionScreen::language_menu() {
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName(QStringLiteral("caption_language_menu"));
    // An action group is exclusive by default, so one language is ticked at a time; as the menu's
    // child it goes with the menu.
    auto* group = new QActionGroup(menu.get());
    for (std::size_t i = 0; i < languages_.size(); ++i) {
        const QString name = languages_[i].name;
        QAction* action = menu->addAction(i == 0 ? name + QStringLiteral(" (main)") : name);
        action->setCheckable(true);
        action->setChecked(static_cast<std::size_t>(i) == chosen_);
        group->addAction(action);
        // Captures the name rather than the index, so the choice still fits if the list is
        // replaced while the menu is open. The name comes without the " (main)" suffix.
        connect(action, &QAction::triggered, this, [this, name] { choose_language(name); });
    }
    return menu;
}
