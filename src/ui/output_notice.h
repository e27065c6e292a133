#pragma once

#include <QLabel>
#include <QString>
#include <QTimer>

#include <chrono>

// A small notice beside the status text for trouble with an output (ProPresenter): shown once
// when the trouble begins, replaced by a short all-clear when it ends. It has a place of its own
// so that the running status and "Stopped" always stay readable beside it.
class OutputNotice : public QLabel {
    Q_OBJECT
  public:
    static constexpr std::chrono::milliseconds ALL_CLEAR_SHOWN{6000};
    static constexpr int MAX_WIDTH_PX = 340;

    explicit OutputNotice(QWidget* parent = nullptr);

    // Amber, until the all-clear; a long text is elided, the whole of it is the tool tip.
    void show_trouble(const QString& text);
    // Green for ALL_CLEAR_SHOWN, then gone; an empty text hides the notice at once.
    void show_all_clear(const QString& text);

    // What the notice says now (the whole text, not elided); empty while hidden.
    QString notice_text() const { return isHidden() ? QString() : full_text_; }

  private:
    void show_text(const QString& text, const char* colour);

    QString full_text_;
    QTimer hide_timer_;
};
