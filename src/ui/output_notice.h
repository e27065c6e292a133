#pragma once

#include <QFrame>
#include <QString>
#include <QTimer>

#include <chrono>

class QLabel;

// A notice under the status text for trouble with an output (ProPresenter): shown once when the
// trouble begins, replaced by a short all-clear when it ends, gone when the run ends. It has a
// place of its own so that the running status and "Stopped" always stay readable above it.
// Two lines, each whole (wrapped, never cut): what went wrong, and what to check.
class OutputNotice : public QFrame {
    Q_OBJECT
  public:
    static constexpr std::chrono::milliseconds ALL_CLEAR_SHOWN{6000};

    explicit OutputNotice(QWidget* parent = nullptr);

    // Amber, until the all-clear or hide_notice; `what_to_check` on the line under it.
    void show_trouble(const QString& text, const QString& what_to_check);
    // Green for ALL_CLEAR_SHOWN, then gone; an empty text hides the notice at once.
    void show_all_clear(const QString& text);
    void hide_notice() { show_all_clear(QString()); }

    // What the notice says now (the whole text); empty while hidden.
    QString notice_text() const { return isHidden() ? QString() : full_text_; }
    // Its second line; empty while hidden or when there is nothing to check.
    QString notice_hint() const { return isHidden() ? QString() : hint_; }

  private:
    void show_text(const QString& text, const QString& hint, const char* colour);

    QLabel* reason_ = nullptr;
    QLabel* hint_label_ = nullptr;
    QString full_text_;
    QString hint_;
    QTimer hide_timer_;
};
