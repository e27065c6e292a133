#pragma once

#include <QCursor>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QAbstractScrollArea;
class QWidget;

inline const QString OVERLAY_UNSUPPORTED = QStringLiteral("overlay not supported on this OS");
// F2 where the system has no overlay mode: a passing amber note, not an error.
inline const QString OVERLAY_UNAVAILABLE_STATUS = QStringLiteral("🟡 Overlay mode is not available on this system");
// "🔴 Transparency not supported: {e}"
QString transparency_failed_status(const QString& error);

// The per-system part of the overlay switch: makes the operator window see-through (entering)
// or opaque again (leaving). Gives the failure's text, or nothing when it worked.
using TransparencyStep =
    std::function<std::optional<QString>(QWidget* window, QAbstractScrollArea* caption_area, bool entering)>;

// The step for the system this build runs on: a transparent window on macOS, black as the
// colour key on Windows, OVERLAY_UNSUPPORTED anywhere else.
TransparencyStep platform_transparency_step();
// Called once before the window is first shown, on systems whose transparency needs the
// window to be created for it (macOS: an alpha channel). Harmless elsewhere.
void prepare_window_for_overlay(QWidget* window);

// Overlay mode (F2) and fullscreen (F11) of the operator window.
class WindowModes : public QObject {
    Q_OBJECT
  public:
    WindowModes(QWidget* window, QAbstractScrollArea* caption_area, QWidget* control_bar,
                TransparencyStep transparency = platform_transparency_step(), QObject* parent = nullptr);

    void toggle_overlay();
    void toggle_fullscreen();
    bool overlay_mode() const { return overlay_mode_; }

  Q_SIGNALS:
    // The overlay switch failed; the text is for the status line.
    void status_changed(const QString& text);

  private:
    void apply_overlay_look(bool entering);
    void set_stays_on_top(bool on);

    QPointer<QWidget> window_;
    QPointer<QAbstractScrollArea> caption_area_;
    QPointer<QWidget> control_bar_;
    bool overlay_mode_ = false;
    TransparencyStep transparency_;
    // The caption area's pointer before overlay mode hid it.
    std::optional<QCursor> saved_cursor_;
};
