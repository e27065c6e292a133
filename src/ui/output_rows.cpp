/*
 * Shows a list of output states as rows of dot, name and detail text. show_rows takes a complete
 * list each time and writes it into row widgets by position, creating missing ones through
 * widgets() and hiding the surplus. Row widgets are reused and not deleted when the list shrinks,
 * so widgets_ can be longer than shown_.
 */
#include "ui/output_rows.h"

#include "common/look.h"
#include "ui/status_dot.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
QLabel* row_label(const char* colour, bool bold) {
    auto* label = new QLabel;
    QFont font(CAPTION_FACE, 10, bold ? QFont::Bold : QFont::Normal);
    font.setStyleHint(QFont::SansSerif);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; }").arg(colour, BAR_BG));
    return label;
}

// Grey leaves the switch and shares the final return, which also covers a value outside the
// enumeration.
QColor dot_colour(OutputDot dot) {
    switch (dot) {
    case OutputDot::green:
        return QColor(STATE_GREEN);
    case OutputDot::amber:
        return QColor(STATE_AMBER);
    case OutputDot::red:
        return QColor(STATE_RED);
    case OutputDot::grey:
        break;
    }
    return QColor(GREY_DIM);
}
} // namespace

// Joins the parts that exist: a reason "Retrying" with a delivery at 07:05:09 gives "Retrying ·
// last 07:05:09", the time alone gives "last 07:05:09", and neither gives an empty string.
QString output_row_detail(const OutputRow& row) {
    QString detail = row.reason;
    if (row.last_delivery.isValid()) {
        const QString last =
            QStringLiteral("last %1").arg(row.last_delivery.toString(QStringLiteral("HH:mm:ss")));
        detail = detail.isEmpty() ? last : detail + QStringLiteral(" · ") + last;
    }
    return detail;
}

OutputRows::OutputRows(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("output_rows"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(BAR_BG));
    setPalette(pal);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(12, 2, 12, 2);
    layout_->setSpacing(2);
    hide();
}

// Fills the list up to the index, so asking for 2 on an empty list builds rows 0, 1 and 2. The
// index must not be negative. The returned reference holds only until a later call appends, which
// may move the entries.
OutputRows::Widgets& OutputRows::widgets(int index) {
    while (widgets_.size() <= index) {
        Widgets w;
        w.box = new QWidget;
        auto* h = new QHBoxLayout(w.box);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        w.dot = new StatusDot;
        // The size before the append is the new row's index, so the first dot is output_dot_0.
        w.dot->setObjectName(QStringLiteral("output_dot_%1").arg(widgets_.size()));
        w.name = row_label(GREY_LIGHT, true);
        w.detail = row_label(GREY_DIM, false);
        // A long reason never widens the window.
        w.detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        w.detail->setMinimumWidth(0);
        h->addWidget(w.dot, 0, Qt::AlignVCenter);
        h->addWidget(w.name, 0);
        h->addWidget(w.detail, 1);
        layout_->addWidget(w.box);
        widgets_.append(w);
    }
    return widgets_[index];
}

void OutputRows::show_rows(const QList<OutputRow>& rows) {
    shown_ = rows;
    for (int i = 0; i < rows.size(); ++i) {
        Widgets& w = widgets(i);
        const QString detail = output_row_detail(rows[i]);
        w.dot->set_colour(dot_colour(output_dot(rows[i].state)));
        w.name->setText(rows[i].name);
        w.detail->setText(detail);
        w.detail->setToolTip(detail);
        w.dot->setToolTip(rows[i].name + QStringLiteral(": ") + detail);
        w.box->show();
    }
    // Rows left from a longer earlier list are hidden with their old text still in them.
    for (qsizetype i = rows.size(); i < widgets_.size(); ++i) {
        widgets_[i].box->hide();
    }
    setVisible(!rows.isEmpty());
}

// Reads the label itself, so a hidden surplus row still returns its last text; an index without a
// widget gives an empty string.
QString OutputRows::row_text(int index) const {
    return index >= 0 && index < widgets_.size() ? widgets_[index].detail->text() : QString();
}
