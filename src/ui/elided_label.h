#pragma once

#include <QLabel>
#include <QString>

// A one-line label that never asks for more room than it is given: it shows as much of its
// text as fits, ending in "…", and shows more or less of it again whenever its width changes.
// The whole text is its tool tip and its accessible name; until it is first shown (and has a
// width) it holds the whole text. Its width comes from the layout alone (it can shrink to
// nothing), so no text, however long, widens the window it is in.
class ElidedLabel : public QLabel {
    Q_OBJECT
  public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void set_full_text(const QString& text);
    const QString& full_text() const { return full_text_; }
    // Whether what is shown now is cut short.
    bool elided() const { return text() != full_text_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void elide();

    QString full_text_;
};
