#pragma once

#include "ui/elided_label.h"

#include <QWidget>

class CaptionTextArea;
class LanguageRows;
class OutputRows;
class LevelMeter;
class OnAirLight;
class OutputNotice;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class StatusDot;

// The operator window's widgets: the caption text area above a control bar of three rows
// (buttons, audio, status). It only builds and lays them out; TranslationDisplay wires them.
// Its minimum size is where every label and button of the bar still has the room its text
// needs and the caption area shows a line; no status text, however long, widens it.
class OperatorWindow : public QWidget {
    Q_OBJECT
  public:
    explicit OperatorWindow(QWidget* parent = nullptr);

    CaptionTextArea* text_display = nullptr;
    QFrame* controls = nullptr;
    QLabel* brand = nullptr;
    QPushButton* start_btn = nullptr;
    QPushButton* stop_btn = nullptr;
    QPushButton* clear_btn = nullptr;
    QPushButton* mute_btn = nullptr;
    QPushButton* screen_btn = nullptr;
    QPushButton* audience_btn = nullptr;
    QPushButton* transcripts_btn = nullptr;
    QPushButton* settings_btn = nullptr;
    QPushButton* help_btn = nullptr;
    QPushButton* guide_btn = nullptr;
    QComboBox* lang_menu = nullptr;
    QCheckBox* speak_chk = nullptr;
    QLabel* gain_label = nullptr;
    QSlider* gain_scale = nullptr;
    LevelMeter* level_canvas = nullptr;
    // A line the operator types for every output, and the Test caption.
    QLineEdit* line_entry = nullptr;
    QPushButton* send_line_btn = nullptr;
    QPushButton* test_caption_btn = nullptr;
    // The extra target languages, a row each (hidden while there are none).
    LanguageRows* language_rows = nullptr;
    // The broadcast and platform caption outputs, under the language rows.
    OutputRows* output_rows = nullptr;
    // LIVE and the run timer, at the head of the status row.
    OnAirLight* on_air = nullptr;
    StatusDot* status_dot = nullptr;
    // As much of the status as fits, re-cut at every width; the whole of it on hover.
    ElidedLabel* status = nullptr;
    // Trouble with an output, under the status text (never in it): its reason and what to check.
    OutputNotice* output_notice = nullptr;

  Q_SIGNALS:
    void close_requested();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QWidget* build_button_row();
    QWidget* build_audio_row();
    QWidget* build_line_row();
    QWidget* build_status_row();
};

// Gain slider positions are tenths: 5 (0.5×) to 50 (5.0×).
int gain_to_slider(double gain);
double slider_to_gain(int position);
QString gain_label_text(double gain);
