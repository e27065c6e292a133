/*
 * Builds the operator's window once, from top to bottom, and holds no run logic of its own. The
 * constructor stacks the caption area over a dark control bar and fills that bar by calling one
 * build method per row, with the language rows and output rows between the line row and the status
 * row. The build methods store their widgets in public members, which are null until the
 * constructor has run; outside code reads and connects them. A close request leaves as a signal
 * instead of closing the window. The free gain functions translate between a gain, its slider
 * position and its label.
 */
#include "ui/operator_window.h"

#include "common/language_catalogue.h"
#include "common/look.h"
#include "common/picker_guard.h"
#include "settings/settings_record.h"
#include "ui/bar_button.h"
#include "ui/caption_text_area.h"
#include "ui/elided_label.h"
#include "ui/language_rows.h"
#include "ui/level_meter.h"
#include "ui/on_air_light.h"
#include "ui/output_notice.h"
#include "ui/output_rows.h"
#include "ui/status_dot.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Space outside a widget, as left/right and top/bottom pixels.
QWidget* padded(QWidget* widget, int left, int right, int top, int bottom) {
    // The box starts without a parent and belongs to the caller until a layout takes it; its own
    // layout makes it the parent of the widget. Hiding the inner widget later leaves the box and
    // its margins in the row.
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    // Qt takes left, top, right, bottom, while this helper takes left, right, top, bottom:
    // padded(w, 12, 8, 6, 2) has 6 above and 8 to the right.
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(0);
    layout->addWidget(widget);
    return box;
}

// The style hint makes Qt fall back to a sans-serif face where CAPTION_FACE is not installed.
QFont helvetica(int points, bool bold = false) {
    QFont font(CAPTION_FACE, points, bold ? QFont::Bold : QFont::Normal);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QLabel* bar_label(const QString& text, const char* colour, const QFont& font) {
    auto* label = new QLabel(text);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; }").arg(colour, BAR_BG));
    return label;
}

// A child frame does not paint its palette's Window colour unless auto-fill is on, so the colour
// and the flag are needed together. Using the palette avoids a style sheet here that would cascade
// into the row's children.
QFrame* bar_frame() {
    auto* frame = new QFrame;
    frame->setAutoFillBackground(true);
    QPalette pal = frame->palette();
    pal.setColor(QPalette::Window, QColor(BAR_BG));
    frame->setPalette(pal);
    return frame;
}

} // namespace

// Rounds to the nearest tenth inside the slider's range: 1.26 gives 13, 0.2 is raised to 0.5 and
// gives 5, and 9.0 is cut to 5.0 and gives 50.
int gain_to_slider(double gain) {
    // Limit first: a huge stored gain must not overflow the rounding.
    if (!std::isfinite(gain)) {
        // NaN would pass through the clamp and infinity would land on an end of the range, so both
        // become 1.0× instead.
        return 10;
    }
    return static_cast<int>(std::lround(std::clamp(gain, 0.5, 5.0) * 10.0));
}

// The inverse of gain_to_slider for positions 5 to 50: 13 gives 1.3. Dividing by 10.0 keeps the
// tenths that an integer division would drop. There is no clamp here; the range comes from the
// slider.
double slider_to_gain(int position) {
    return position / 10.0;
}

// One decimal matches the slider's step of a tenth, so 1.0 reads "Mic gain 1.0×" and neighbouring
// positions never share a label.
QString gain_label_text(double gain) {
    return QStringLiteral("Mic gain %1×").arg(gain, 0, 'f', 1);
}

OperatorWindow::OperatorWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(APP_NAME);
    setObjectName(QStringLiteral("root"));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    setAutoFillBackground(true);
    resize(1200, 400);

    // Widgets are created without a parent here and below; adding them to an installed layout
    // hands them to the window, which then deletes them with itself.
    text_display = new CaptionTextArea;
    text_display->setObjectName(QStringLiteral("text_display"));

    controls = bar_frame();
    controls->setObjectName(QStringLiteral("controls"));
    auto* rows = new QVBoxLayout(controls);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // The order of these calls is the order on screen.
    rows->addWidget(build_button_row());
    rows->addWidget(build_audio_row());
    rows->addWidget(build_line_row());
    language_rows = new LanguageRows(MAX_EXTRA_TARGET_LANGUAGES);
    rows->addWidget(language_rows);
    output_rows = new OutputRows;
    rows->addWidget(output_rows);
    rows->addWidget(build_status_row());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Stretch 1 against 0 gives extra height to the captions, while the bar keeps the height its
    // rows ask for.
    layout->addWidget(text_display, 1);
    layout->addWidget(controls, 0);
    // The window is never made smaller than what the bar's labels and buttons need.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    // A stray wheel tick must not change the show; the target language takes a click and a
    // choice, since a change restarts the run.
    PickerGuard::guard_window(this);
    // This has to follow the row building, since lang_menu is null until build_audio_row has run.
    PickerGuard::choice_only(lang_menu);
}

QWidget* OperatorWindow::build_button_row() {
    QFrame* row = bar_frame();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The name alone: a coloured dot here would read as a status light that never changes.
    brand = bar_label(QStringLiteral("VANNOR LIVE"), BRAND_ACCENT, helvetica(12, true));
    brand->setObjectName(QStringLiteral("brand"));
    layout->addWidget(padded(brand, 12, 8, 6, 2));

    // Taking the pointer by reference lets one call create the button, set the member and place
    // it. The object name repeats the member's name, so keep the two in step when adding a button.
    auto add_button = [&](QPushButton*& button, const char* name, const QString& text) {
        button = new BarButton(text);
        button->setObjectName(QString::fromLatin1(name));
        layout->addWidget(padded(button, 2, 2, 6, 2));
    };
    add_button(start_btn, "start_btn", QStringLiteral("▶ Start"));
    add_button(stop_btn, "stop_btn", QStringLiteral("⏹ Stop"));
    // Nothing in this class enables Stop again; the code that wires the buttons has to.
    stop_btn->setEnabled(false);
    add_button(clear_btn, "clear_btn", QStringLiteral("✕ Clear"));
    add_button(mute_btn, "mute_btn", QStringLiteral("🔇 Mute"));
    add_button(screen_btn, "screen_btn", QStringLiteral("🖥 Screen"));
    add_button(audience_btn, "audience_btn", QStringLiteral("📱 Audience"));
    add_button(transcripts_btn, "transcripts_btn", QStringLiteral("📄 Transcripts"));
    add_button(settings_btn, "settings_btn", QStringLiteral("⚙ Settings"));
    add_button(help_btn, "help_btn", QStringLiteral("? Help"));
    add_button(guide_btn, "guide_btn", QStringLiteral("📖 Guide"));
    // The stretch takes the spare width, which keeps the buttons together at the left.
    layout->addStretch(1);
    return row;
}

QWidget* OperatorWindow::build_audio_row() {
    QFrame* row = bar_frame();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    layout->addWidget(
        padded(bar_label(QStringLiteral("Translate to:"), GREY_DIM, helvetica(10)), 12, 4, 2, 4));

    lang_menu = new QComboBox;
    lang_menu->setObjectName(QStringLiteral("lang_menu"));
    lang_menu->setEditable(false);
    // Qt makes the first added entry current, so until outside code selects a language the menu
    // shows the first of the sorted names.
    lang_menu->addItems(languages_sorted());
    lang_menu->setMinimumContentsLength(12);
    // The width follows the 12-character minimum set above, not the longest language name, so a
    // long name cannot widen the bar.
    lang_menu->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    layout->addWidget(padded(lang_menu, 2, 2, 2, 4));

    speak_chk = new QCheckBox(QStringLiteral("🔊 Speak"));
    speak_chk->setObjectName(QStringLiteral("speak_chk"));
    // Without focus, clicking the box does not take the keyboard away from the widget that has it,
    // such as the line entry.
    speak_chk->setFocusPolicy(Qt::NoFocus);
    // The box drawn light on the dark bar: the style's own dark frame vanishes on it.
    speak_chk->setStyleSheet(
        QStringLiteral("QCheckBox { color: %1; background: %2; }"
                       "QCheckBox:hover { color: #fff; background: %2; }"
                       "QCheckBox::indicator { width: 12px; height: 12px; "
                       "border: 1px solid %1; background: %3; }"
                       "QCheckBox::indicator:checked { background: %4; border-color: #fff; }")
            .arg(GREY_LIGHT, BAR_BG, GREY_TROUGH, BRAND_ACCENT));
    layout->addWidget(padded(speak_chk, 10, 2, 2, 4));

    // Splits the row: language and speech stay left, gain and level meter move to the right edge.
    layout->addStretch(1);

    gain_label = bar_label(gain_label_text(1.0), GREY_LIGHT, helvetica(10));
    gain_label->setObjectName(QStringLiteral("gain_label"));
    layout->addWidget(padded(gain_label, 16, 2, 2, 4));

    gain_scale = new QSlider(Qt::Horizontal);
    gain_scale->setObjectName(QStringLiteral("gain_scale"));
    gain_scale->setRange(5, 50);
    gain_scale->setSingleStep(1);
    // Qt's default page step is 10, which would be a jump of a whole 1.0×; with 1, a page step
    // moves the gain by 0.1× as well.
    gain_scale->setPageStep(1);
    gain_scale->setFixedWidth(130);
    gain_scale->setFocusPolicy(Qt::NoFocus);
    // The negative margin lets the handle stand out 3 pixels above and below the 8-pixel groove: 8
    // + 3 + 3 makes it 14 high, as tall as it is wide.
    gain_scale->setStyleSheet(
        QStringLiteral(
            "QSlider { background: %1; border: none; }"
            "QSlider::groove:horizontal { background: %2; height: 8px; border: none; }"
            "QSlider::handle:horizontal { background: %3; width: 14px; margin: -3px 0; border: none; }"
            "QSlider::handle:horizontal:hover, QSlider::handle:horizontal:pressed { background: %4; }")
            .arg(BAR_BG, GREY_TROUGH, GREY_LIGHT, BRAND_ACCENT));
    layout->addWidget(padded(gain_scale, 4, 8, 0, 2));

    layout->addWidget(padded(bar_label(QStringLiteral("🎙"), GREY_DIM, helvetica(11)), 10, 2, 2, 4));

    level_canvas = new LevelMeter;
    level_canvas->setObjectName(QStringLiteral("level_canvas"));
    layout->addWidget(padded(level_canvas, 2, 12, 2, 4));
    return row;
}

QWidget* OperatorWindow::build_line_row() {
    QFrame* row = bar_frame();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(
        padded(bar_label(QStringLiteral("Line for every screen:"), GREY_DIM, helvetica(10)), 12, 4, 0, 4));
    line_entry = new QLineEdit;
    line_entry->setObjectName(QStringLiteral("line_entry"));
    line_entry->setPlaceholderText(QStringLiteral("We'll be right back"));
    // Qt cuts longer typed or pasted text to this length, so readers of the entry get at most 200
    // characters.
    line_entry->setMaxLength(200);
    // Once the loop runs, after the window is mapped: the button's icon is a theme lookup that
    // loads every image format plugin (some 4 ms), and with the entry empty it is not drawn.
    QTimer::singleShot(0, line_entry, [entry = line_entry] { entry->setClearButtonEnabled(true); });
    line_entry->setStyleSheet(
        QStringLiteral("QLineEdit { color: #fff; background: %1; border: 1px solid %2; padding: 2px 4px; }")
            .arg(GREY_TROUGH, GREY_DIM));
    // The entry's stretch of 1 gives it the row's spare width, so this row needs no separate
    // stretch before its buttons.
    layout->addWidget(padded(line_entry, 2, 2, 0, 4), 1);
    auto add_button = [&](QPushButton*& button, const char* name, const QString& text) {
        button = new BarButton(text);
        button->setObjectName(QString::fromLatin1(name));
        layout->addWidget(padded(button, 2, 2, 0, 4));
    };
    add_button(send_line_btn, "send_line_btn", QStringLiteral("📣 Show line"));
    add_button(test_caption_btn, "test_caption_btn", QStringLiteral("🧪 Test caption"));
    layout->addSpacing(10);
    return row;
}

QWidget* OperatorWindow::build_status_row() {
    QFrame* row = bar_frame();
    // Two levels: the horizontal line with light, dot and status on top, and the output notice
    // below it across the full width.
    auto* lines = new QVBoxLayout(row);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(0);
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Attached before it is filled, so that widgets added to the inner layout get the row as their
    // parent straight away.
    lines->addLayout(layout);

    on_air = new OnAirLight;
    layout->addWidget(padded(on_air, 12, 4, 2, 5));

    status_dot = new StatusDot;
    status_dot->setObjectName(QStringLiteral("status_dot"));
    // The dot has no text of its own, so a screen reader needs this name.
    status_dot->setAccessibleName(QStringLiteral("Status"));
    layout->addWidget(padded(status_dot, 8, 4, 0, 5));

    status = new ElidedLabel;
    status->setObjectName(QStringLiteral("status"));
    status->setAccessibleDescription(QStringLiteral("Status message"));
    status->setFont(helvetica(10));
    status->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; }").arg(GREY_DIM, BAR_BG));
    status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A long error must never push the window wider than the screen: the label takes the room
    // the row leaves and cuts the text to it.
    layout->addWidget(padded(status, 0, 12, 0, 5), 1);

    // Under the status, never in it: the reason and what to check, each line whole.
    output_notice = new OutputNotice;
    output_notice->setFont(helvetica(10));
    // The notice hides itself when constructed, so it takes no height until there is something to
    // show.
    lines->addWidget(output_notice);
    return row;
}

// Whoever receives close_requested has to end the application; with nothing connected, a close
// request has no effect. A call of close() from code arrives here too and leaves the window open
// in the same way.
void OperatorWindow::closeEvent(QCloseEvent* event) {
    // The window manager's close request quits the app; the window itself stays until then.
    event->ignore();
    Q_EMIT close_requested();
}
