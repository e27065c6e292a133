#pragma once

#include "ui/displays.h"
#include "engine/run_state.h"

#include <QObject>
#include <QMargins>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class CaptionWindow;
class QLabel;
class QMenu;

inline const QString CAPTION_WINDOW_OPENED_STATUS = QStringLiteral(
    "🖥 Caption window opened — drag it to the right screen, double-click for fullscreen, ESC closes");
inline const QString CAPTIONS_ON_DISPLAY_PREFIX = QStringLiteral("🖥 Captions on display ");
// "🖥 Captions on display {n}/{total} — press 🖥 again to move, ESC to close"
QString captions_on_display_status(int index, int total);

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
// first; where there is none, over the top of its caption area. Never over its control bar.
QRect small_caption_window_frame(const OperatorPlace& place, const QRect& available);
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

struct CaptionScreenHooks {
    // The displays now; get_displays by default. Asked afresh at every press.
    std::function<DisplayList()> list_displays;
    // What every caption output shows (the live caption, empty while hidden).
    std::function<QString()> caption_text;
    // The operator window's place on the desktop, if it can be read.
    std::function<std::optional<QRect>()> operator_rect;
    // Its frame and control bar, for placing the small caption window clear of the controls.
    std::function<std::optional<OperatorPlace>()> operator_place;
    std::function<void(const QString&)> set_status;
};

// The caption screen: a caption window that each press of the Screen button moves to the
// next display, closing after the last; it mirrors the live caption every 200 ms.
class CaptionScreen : public QObject {
    Q_OBJECT
  public:
    static constexpr int MIRROR_MS = 200;

    // `run` says what the status line goes back to when the window closes.
    CaptionScreen(const RunState& run, CaptionScreenHooks hooks, QObject* parent = nullptr);
    ~CaptionScreen() override;

    // The Screen button: lists the displays and acts on that list.
    void toggle_caption_screen();
    void toggle_caption_screen(const DisplayList& displays);
    void _open_caption_screen(std::optional<int> idx, const DisplayList& displays);
    void _pump_caption_screen();
    void close_caption_screen();

    bool mirror_running() const { return mirror_.isActive(); }
    // Where the window was put on a display (before it went fullscreen).
    std::optional<QRect> last_placement() const { return last_placement_; }
    CaptionScreenHooks& hooks() { return hooks_; }

    // The languages the window can show, the primary first (what the right-click menu offers).
    // A chosen language that is no longer among them falls back to the primary.
    void set_languages(const QStringList& names);
    QStringList languages() const { return languages_; }
    // The language the window shows; empty: the primary.
    QString language() const { return language_; }
    void choose_language(const QString& name);
    // The right-click menu: one checkable entry per language. The caller owns it.
    std::unique_ptr<QMenu> language_menu();

    // Caption screen state; absent (null / nothing) while closed.
    QPointer<CaptionWindow> _capwin;
    QPointer<QLabel> _capwin_label;
    std::optional<int> _capwin_idx;

  private:
    void create_window();
    void forget_window();
    void set_status(const QString& text);

    const RunState& run_;
    CaptionScreenHooks hooks_;
    QStringList languages_;
    QString language_;
    QTimer mirror_;
    std::optional<QRect> last_placement_;
};
