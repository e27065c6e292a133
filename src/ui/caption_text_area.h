#pragma once

#include <QTextEdit>

class QLabel;

inline const QString CAPTIONS_OFF_BANNER = QStringLiteral("CAPTIONS OFF — press ▷ Show");
inline const QString MUTED_BANNER = QStringLiteral("MUTED — nothing is translated · press 🔴 Unmute (F6)");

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
    // Muted: a red banner across the top (below the captions-off one when both apply).
    void set_muted(bool muted);
    bool muted() const { return muted_; }
    QLabel* mute_banner() const { return mute_banner_; }
    // While no connection is open the last caption is old news: the text is dimmed and `note`
    // says so across the foot of the area. Empty: the caption is live.
    void set_stale(const QString& note);
    bool stale() const { return !stale_note_text_.isEmpty(); }
    QLabel* stale_note() const { return stale_note_; }
    // The content in code points (a line end counts as one).
    qsizetype code_point_count() const;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void place_banner();

    void update_look();
    // Where the last line starts, in document coordinates.
    int end_line_top() const;

    QLabel* banner_ = nullptr;
    QLabel* mute_banner_ = nullptr;
    QLabel* stale_note_ = nullptr;
    bool captions_off_ = false;
    bool muted_ = false;
    QString stale_note_text_;
};

// UTF-16 units to delete from the front of `content` so that the newest KEEP code points
// remain, when it holds CUT_AT code points or more; 0 otherwise.
qsizetype caption_cut_units(const QString& content);
