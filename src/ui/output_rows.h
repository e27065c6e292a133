#pragma once

#include "outputs/caption_outputs.h"

#include <QFrame>
#include <QList>

class QLabel;
class QVBoxLayout;
class StatusDot;

// The broadcast and platform caption outputs in the operator window, one compact row each under
// the language rows: the output's name, a dot (green: delivered or nothing to send, amber:
// retrying or waiting, red: refused, grey: off), what it is doing and when it last delivered.
// Beside the run's status, never in it. Hidden while no output is enabled.
class OutputRows : public QFrame {
    Q_OBJECT
  public:
    explicit OutputRows(QWidget* parent = nullptr);

    // The rows of the enabled outputs (CaptionOutputs::rows).
    void show_rows(const QList<OutputRow>& rows);

    int shown_rows() const { return static_cast<int>(shown_.size()); }
    const OutputRow& shown_row(int index) const { return shown_[index]; }
    // What a row's label says ("Retrying: OBS is not running … · last 07:05:09").
    QString row_text(int index) const;

  private:
    struct Widgets {
        QWidget* box = nullptr;
        StatusDot* dot = nullptr;
        QLabel* name = nullptr;
        QLabel* detail = nullptr;
    };
    Widgets& widgets(int index);

    QVBoxLayout* layout_ = nullptr;
    QList<Widgets> widgets_;
    QList<OutputRow> shown_;
};

// The line beside a row's name: its reason and the time of its last delivery.
QString output_row_detail(const OutputRow& row);
