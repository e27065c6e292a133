#pragma once

#include <QColor>
#include <QFrame>
#include <QString>

#include <vector>

class QLabel;
class StatusDot;

// The extra target languages in the operator window, one compact row each under the audio row:
// the language's name, a dot (green: live, amber: connecting, red: failed, grey: off) whose hover
// gives the reason, and the last line of its captions. A row without a language takes no room;
// with none the whole strip is hidden.
class LanguageRows : public QFrame {
    Q_OBJECT
  public:
    explicit LanguageRows(int rows, QWidget* parent = nullptr);

    void show_row(int index, const QString& name, const QColor& dot, const QString& reason,
                  const QString& last_line);
    void hide_row(int index);

    int row_count() const { return static_cast<int>(rows_.size()); }
    bool row_shown(int index) const;
    QString row_name(int index) const;
    QColor row_dot(int index) const;
    QString row_reason(int index) const;
    QString row_line(int index) const;

  private:
    struct Row {
        QWidget* box = nullptr;
        StatusDot* dot = nullptr;
        QLabel* name = nullptr;
        QLabel* line = nullptr;
        QString reason;
        bool shown = false;
    };
    const Row* row(int index) const;
    void update_visibility();

    std::vector<Row> rows_;
};
