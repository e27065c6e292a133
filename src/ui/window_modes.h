#pragma once

#include <QCursor>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QAbstractScrollArea;
class QWidget;

inline const QString OVERLAY_UNSUPPORTED = QStringLiteral("overlay not supported on this OS");
// F2 where the system has no overlay mode: a passing amber note, not an error.
inline const QString OVERLAY_UNAVAILABLE_STATUS =
    QStringLiteral("🟡 Overlay mode is not available on this system");
// "🔴 Transparency not supported: {e}"
QString transparency_failed_status(const QString& error);

// The per-system part of the overlay switch.
class OverlayTransparency {
  public:
    virtual ~OverlayTransparency() = default;
    // Makes the operator window see-through (entering) or opaque again (leaving). Gives the
    // failure's text, or nothing when it worked.
    virtual std::optional<QString> apply(QWidget* window, QAbstractScrollArea* caption_area,
                                         bool entering) = 0;
};

// The step for the system this build runs on: a transparent window on macOS, black as the
// colour key on Windows, OVERLAY_UNSUPPORTED anywhere else.
std::unique_ptr<OverlayTransparency> platform_transparency();
// Called once before the window is first shown, on systems whose transparency needs the
// window to be created for it (macOS: an alpha channel). Harmless elsewhere.
void prepare_window_for_overlay(QWidget* window);

// Overlay mode (F2) and fullscreen (F11) of the operator window.
class WindowModes : public QObject {
    Q_OBJECT
  public:
    WindowModes(QWidget* window, QAbstractScrollArea* caption_area, QWidget* control_bar,
                std::unique_ptr<OverlayTransparency> transparency = platform_transparency(),
                QObject* parent = nullptr);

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
    // Never null: the system's own when none is given.
    std::unique_ptr<OverlayTransparency> transparency_;
    // The caption area's pointer before overlay mode hid it.
    std::optional<QCursor> saved_cursor_;
};
