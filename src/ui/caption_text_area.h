#pragma once

#include <QTextEdit>

// The operator window's running caption: white bold text on black. It never holds 800 code
// points after an append, so appends and scrolling stay cheap through hours of captions.
class CaptionTextArea : public QTextEdit {
    Q_OBJECT
  public:
    static constexpr qsizetype CUT_AT = 800;
    static constexpr qsizetype KEEP = 499;

    explicit CaptionTextArea(QWidget* parent = nullptr);

    void append_caption(const QString& text);
    // The content in code points (a line end counts as one).
    qsizetype code_point_count() const;
};

// UTF-16 units to delete from the front of `content` so that the newest KEEP code points
// remain, when it holds CUT_AT code points or more; 0 otherwise.
qsizetype caption_cut_units(const QString& content);
