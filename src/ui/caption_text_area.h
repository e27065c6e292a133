#pragma once

#include <QTextEdit>

class QLabel;

inline const QString CAPTIONS_OFF_BANNER = QStringLiteral("CAPTIONS OFF — press ▷ Show");

// The operator window's running caption: white bold text on black. It never holds 800 code
// points after an append, so appends and scrolling stay cheap through hours of captions.
class CaptionTextArea : public QTextEdit {
    Q_OBJECT
  public:
    static constexpr qsizetype CUT_AT = 800;
    static constexpr qsizetype KEEP = 499;

    explicit CaptionTextArea(QWidget* parent = nullptr);

    void append_caption(const QString& text);
    // While the outputs are blanked the operator still follows the speech: the text stays,
    // dimmed, below a banner across the top that cannot be missed.
    void set_captions_off(bool off);
    bool captions_off() const { return captions_off_; }
    QLabel* banner() const { return banner_; }
    // The content in code points (a line end counts as one).
    qsizetype code_point_count() const;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void place_banner();

    QLabel* banner_ = nullptr;
    bool captions_off_ = false;
};

// UTF-16 units to delete from the front of `content` so that the newest KEEP code points
// remain, when it holds CUT_AT code points or more; 0 otherwise.
qsizetype caption_cut_units(const QString& content);
