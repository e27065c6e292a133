#pragma once

#include "engine/live_caption.h"
#include "engine/run_state.h"
#include "ui/displays.h"

#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>

#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class CaptionWindow;
class QLabel;
class QMenu;

inline const QString CAPTION_WINDOW_OPENED_STATUS = QStringLiteral(
    "🖥 Caption window opened — drag it to the right screen, double-click for fullscreen, ESC closes");
inline const QString CAPTIONS_ON_DISPLAY_PREFIX = QStringLiteral("🖥 Captions on display ");
// "🖥 Captions on display {n}/{total} — press 🖥 again to move, ESC to close"
QString captions_on_display_status(int index, int total);
inline const QString QR_ON_SCREEN_STATUS = QStringLiteral(
    "📱 The audience QR code is on the caption screen — Q or ESC there brings the captions back");
inline const QString QR_NO_SERVER_STATUS = QStringLiteral(
    "🟡 No audience address to show: turn the caption server on in 📱 Audience, on the venue's network");

// The small caption window, when no display list is to be had: this size where the screen
// has room, never smaller than the minimum unless even that does not fit.
inline const QRect SMALL_CAPTION_WINDOW{120, 120, 960, 540};
inline const QSize SMALL_CAPTION_MINIMUM{320, 180};
inline const QString CAPTION_WINDOW_OPENED_STATUS_BESIDE = QStringLiteral(
    "🖥 Caption window opened beside this one — drag it by its title bar to the screen you want, "
    "double-click for fullscreen, ESC closes");

// Where the operator window sits: its frame on the desktop, and the top edge of its control
// bar in the same coordinates.
struct OperatorPlace {
    QRect frame;
    int control_bar_top = 0;
    // What the window manager adds around the inside (title bar, borders).
    QMargins decorations;
};
// The small caption window's frame on one display (`available` being that screen's free
// area): beside the operator window or below or above it where there is room, the roomiest
// first; where there is none, over its caption area and what is above it. Never over its
// control bar.
QRect small_caption_window_frame(const OperatorPlace& place, const QRect& available);
// The same for any window of the `wanted` frame size (the settings dialog): in the roomiest
// strip beside, below or above the operator window that takes `minimum`; else over its
// caption area (and above it) where that takes `minimum`. Where nothing does: with Shrink, in
// whichever of those holds more, cut to the room there is, so it never covers the control bar;
// with KeepSize, at its wanted size at the top of the screen, as far from the bar's left end
// (Start, Stop, Clear, Mute, the status) as the screen allows.
enum class ShortRoom { Shrink, KeepSize };
QRect frame_beside_operator(const OperatorPlace& place, const QRect& available, const QSize& wanted,
                            const QSize& minimum, ShortRoom short_room = ShortRoom::Shrink);
inline constexpr int SMALL_CAPTION_FONT = 40;
inline constexpr int SMALL_CAPTION_WRAP = 800;

// Font and wrap width of the caption screen on a display of that size.
int caption_font_points(int display_height); // max(28, h ÷ 12 rounded down)
int caption_wrap_width(int display_width);   // w − 160

// The centre of the operator window, (left + width ÷ 2, top + height ÷ 2); (0, 0) when its
// place cannot be read.
QPoint operator_window_centre(const std::optional<QRect>& window_rect);
// The display that holds `centre`, first in list order; the first display when none does.
int home_display_index(const DisplayList& displays, QPoint centre);

// What one press of the Screen button does, given the list of that moment.
struct CaptionScreenStep {
    enum class Kind { OpenSmall, Place, Close } kind = Kind::Close;
    int index = 0; // for Place
};
// `open` and `current_index` describe the caption window now (index absent for the small one).
CaptionScreenStep next_caption_screen_step(const DisplayList& displays, bool open,
                                           std::optional<int> current_index, QPoint operator_centre);

// The operator window at the moment of a press.
struct OperatorView {
    // Its place on the desktop, if it can be read: the home display is the one holding its centre.
    std::optional<QRect> rect;
    // Its frame and control bar, for placing the small caption window clear of the controls.
    std::optional<OperatorPlace> place;
};

// A language the caption screen can show: its name and its live caption, owned by its run,
// which lives as long as the application object.
struct ShownLanguage {
    QString name;
    const LiveCaption* caption = nullptr;
};

// The caption screen: a caption window that each press of the Screen button moves to the
// next display, closing after the last; it mirrors the live caption every 200 ms.
class CaptionScreen : public QObject {
    Q_OBJECT
  public:
    static constexpr int MIRROR_MS = 200;

    // `run` says what the status line goes back to when the window closes; `caption` is what
    // the window shows (the primary's live caption, empty while captions are hidden) unless
    // another running language is chosen from its menu.
    CaptionScreen(const RunState& run, const LiveCaption& caption, QObject* parent = nullptr);
    ~CaptionScreen() override;

    // The Screen button: acts on the displays and the operator window of that moment (the
    // caller lists them afresh at every press).
    void toggle_caption_screen(const DisplayList& displays, const OperatorView& view = {});
    void _open_caption_screen(std::optional<int> idx, const DisplayList& displays);
    void _pump_caption_screen();
    void close_caption_screen();

    // The audience page's QR code and address on the caption screen in place of the captions;
    // a closed screen is opened first, as the Screen button would. show_captions goes back.
    void show_qr_code(const QString& address, const DisplayList& displays, const OperatorView& view = {});
    void show_captions();
    bool showing_qr() const;

    bool mirror_running() const { return mirror_.isActive(); }
    // Where the window was put on a display (before it went fullscreen).
    std::optional<QRect> last_placement() const { return last_placement_; }

    // The languages the window can show, the primary first (what the right-click menu offers).
    // A chosen language that is no longer among them falls back to the primary.
    void set_languages(std::vector<ShownLanguage> languages);
    QStringList languages() const;
    // The language the window shows; empty: the primary.
    QString language() const;
    void choose_language(const QString& name);
    // The right-click menu: one checkable entry per language. The caller owns it.
    std::unique_ptr<QMenu> language_menu();

    // Caption screen state; absent (null / nothing) while closed.
    QPointer<CaptionWindow> _capwin;
    QPointer<QLabel> _capwin_label;
    std::optional<int> _capwin_idx;

  Q_SIGNALS:
    // A status for the status line (opened, moved, closed).
    void status_changed(const QString& text);
    // Q on the caption screen: the operator wants the QR code there (show_qr_code).
    void qr_code_wanted();

  private:
    void create_window();
    void forget_window();

    const RunState& run_;
    const LiveCaption& caption_;
    // The operator window as the last press found it.
    OperatorView view_;
    // What the window can show, the primary first; chosen_ indexes it (0: the primary).
    std::vector<ShownLanguage> languages_;
    std::size_t chosen_ = 0;
    QTimer mirror_;
    std::optional<QRect> last_placement_;
};
