#pragma once

#include <QPalette>
#include <QString>

class QWidget;

// Names, colours and faces shared by every window of the product.
inline const QString APP_NAME = QStringLiteral("Vannor Live");
inline const QString APP_VERSION = QStringLiteral(VANNOR_APP_VERSION);

inline const char* const BAR_BG = "#14141f";
inline const char* const BRAND_ACCENT = "#8b5cf6";
inline const char* const GREY_DIM = "#8888a0";
inline const char* const GREY_LIGHT = "#ccccdd";
inline const char* const GREY_TROUGH = "#26263a";
inline const char* const STATE_GREEN = "#22c55e";
inline const char* const STATE_AMBER = "#f59e0b";
inline const char* const STATE_RED = "#ef4444";
// The dialogs' fields and text on the bar's dark ground.
inline const char* const FIELD_BG = "#1d1d2c";
inline const char* const TEXT_LIGHT = "#ececf4";
inline const char* const TEXT_DISABLED = "#5c5c72";

// The operator window's dark look for the windows it opens (settings, messages, help): the
// bar's ground, light text, dark fields, the brand colour for selections. A window does not
// take its parent's palette, so each one is given it.
QPalette dark_palette();
// The palette, and dark popups (keep_popups_dark).
void apply_dark_look(QWidget* window);
// A combo box's open list is a window of its own, and the style gives it the menus' (light)
// palette each time it opens; in `window` it is given the dark palette as it opens.
void keep_popups_dark(QWidget* window);

// Captions are set in Helvetica on macOS and Windows. On Linux "Helvetica" is whatever the
// installed fonts alias to it (it changed when a font package arrived): there the face is
// DejaVu Sans (Latin, Greek, Cyrillic, Arabic, Hebrew), a dependency of the package, with Noto
// Sans CJK (also a dependency) taking Chinese, Japanese and Korean through fontconfig.
#if defined(Q_OS_MACOS) || defined(Q_OS_WIN)
inline const QString CAPTION_FACE = QStringLiteral("Helvetica");
#else
inline const QString CAPTION_FACE = QStringLiteral("DejaVu Sans");
#endif
#ifdef Q_OS_MACOS
inline const QString MONO_FONT = QStringLiteral("Menlo");
#else
inline const QString MONO_FONT = QStringLiteral("Consolas");
#endif

// F2 is advertised only where overlay mode exists.
#if defined(__APPLE__) || defined(_WIN32)
inline const QString READY_STATUS =
    QStringLiteral("⚪ Ready — press ▶ Start (F9) | F1 settings | F2 overlay | F11 fullscreen | ESC quit");
#else
inline const QString READY_STATUS =
    QStringLiteral("⚪ Ready — press ▶ Start (F9) | F1 settings | F11 fullscreen | ESC quit");
#endif
