// The settings dialog's "Language & AI" tab: the languages, the blocked words and the rules.
#include "ui/settings_dialog.h"

#include "common/language_catalogue.h"
#include "common/look.h"
#include "common/message_box.h"
#include "common/when_finished.h"
#include "settings/credentials_store.h"
#include "settings/settings_keys.h"
#include "settings/settings_store.h"
#include "ui/settings_dialog_parts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace settings_dialog_parts;

namespace {

const QString HINT_L1 = QStringLiteral(
    "Applied on top of the built-in per-language filter. \"Open file…\" edits the list in your text editor.");

// The style hint matters when CAPTION_FACE is not installed: Qt then looks for another sans-serif
// family.
QFont text_box_font() {
    QFont font(CAPTION_FACE, 11);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// Sets the least height that shows `lines` whole lines. Frame and document margin count twice, for
// top and bottom, and the margin is rounded up so the last line is not clipped. With a line
// spacing of 18, a frame of 1 and a margin of 4, two lines need 36 + 2 + 8 = 46 pixels. The box
// must have its font first, since the line spacing is read from it.
void set_text_box_lines(QPlainTextEdit* box, int lines) {
    const int frame = box->frameWidth() * 2;
    const int margin = static_cast<int>(std::ceil(box->document()->documentMargin() * 2));
    box->setMinimumHeight(box->fontMetrics().lineSpacing() * lines + frame + margin);
}

} // namespace

// Fills each control from config_data and notes in loaded_primary_ and loaded_extra_languages_
// what the pickers start with. It has to run before build_broadcast_outputs, which connects to
// lang_combo and reads it.
QWidget* SettingsDialog::build_language_tab() {
    QWidget* tab = new_tab();
    QVBoxLayout* layout = tab_layout(tab);

    from_combo = new_picker();
    from_combo->addItems(source_choices());
    // The match is exact and case-sensitive; a saved language that is not in the list shows as the
    // first entry.
    select_or(from_combo, saved_text(config_data, keys::SOURCE_LANGUAGE), 0);
    _field(tab, QStringLiteral("Translate from:"))->layout()->addWidget(from_combo);

    lang_combo = new_picker();
    lang_combo->addItems(languages_sorted());
    select_or(lang_combo, saved_text(config_data, keys::TARGET_LANGUAGE), 0);
    _field(tab, QStringLiteral("Translate to:"))->layout()->addWidget(lang_combo);

    // Taken from the picker, not from config_data, so it is the language really shown even when
    // the saved one was not found.
    loaded_primary_ = lang_combo->currentText();
    // A missing key is passed on as null. The extras are read against the primary language the
    // picker shows.
    const auto stored_extras = config_data.find(keys::EXTRA_TARGET_LANGUAGES.name);
    loaded_extra_languages_ =
        read_extra_target_languages(stored_extras == config_data.end() ? Json() : *stored_extras,
                                    lang_combo->currentText(), languages_sorted());
    auto* extras_row = _field(tab, QStringLiteral("Also translate to:"));
    extras_row->layout()->setSpacing(6);
    for (std::size_t i = 0; i < extra_lang_combos.size(); ++i) {
        QComboBox* combo = new_picker();
        // The blank first entry is "no language here".
        combo->addItem(QString());
        combo->addItems(languages_sorted());
        // Pickers beyond the loaded languages stay on the blank row 0: with one extra stored, only
        // the first picker looks up a name. findText gives -1 for a name it lacks, and the max
        // below turns that into the blank row too.
        const int row = static_cast<int>(i) < loaded_extra_languages_.size()
                            ? combo->findText(loaded_extra_languages_[static_cast<int>(i)])
                            : 0;
        combo->setCurrentIndex(std::max(row, 0));
        extras_row->layout()->addWidget(combo);
        extra_lang_combos[i] = combo;
    }

    profanity_chk = new QCheckBox(QStringLiteral("Hide profanity in captions (recommended)"));
    profanity_chk->setChecked(saved_flag(config_data, keys::PROFANITY_FILTER));
    place(layout, profanity_chk, PADX, 12, PADX, 0);

    auto* words_row = new QWidget;
    auto* words_box = new QHBoxLayout(words_row);
    words_box->setContentsMargins(PADX, 10, PADX, 2);
    words_box->addWidget(new QLabel(QStringLiteral("Your own blocked words (one per line):")));
    words_box->addStretch(1);
    open_file_btn = new QPushButton(QStringLiteral("Open file…"));
    // Push buttons in a QDialog are auto-default, so without this Enter could press the button and
    // open the editor.
    open_file_btn->setAutoDefault(false);
    connect(open_file_btn, &QPushButton::clicked, this, &SettingsDialog::open_blocklist_file);
    words_box->addWidget(open_file_btn);
    layout->addWidget(words_row);

    blocklist_text = new QPlainTextEdit;
    blocklist_text->setFont(text_box_font());
    blocklist_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab moves to the next control instead of putting a tab character into a word.
    blocklist_text->setTabChangesFocus(true);
    // The load comes before the questions about it further down (load_failed, load_error,
    // read_as_latin1).
    blocklist_text->setPlainText(blocklist_box_.load());
    set_text_box_lines(blocklist_text, 2);
    // Equal minimum and maximum fix the box at two lines; a longer list scrolls.
    blocklist_text->setMaximumHeight(blocklist_text->minimumHeight());
    // Connected after the loaded text is in: only the operator's own edits count.
    connect(blocklist_text, &QPlainTextEdit::textChanged, this, [this] { blocklist_box_.mark_edited(); });
    place(layout, blocklist_text, PADX, 0, PADX, 2);

    QString notice;
    // One notice at most, and a failed read comes first, because then the typed words will not
    // reach the file.
    if (blocklist_box_.load_failed()) {
        notice = QStringLiteral("⚠ Your blocked-words file could not be read (%1); words typed here will not "
                                "replace it.")
                     .arg(blocklist_box_.load_error());
    } else if (blocklist_box_.read_as_latin1()) {
        notice = QStringLiteral("⚠ ") + BLOCKLIST_LATIN1_NOTICE;
    }
    blocklist_notice = _hint(tab, notice);
    // The label's parent is hidden with it, so an empty notice takes no room in the tab.
    blocklist_notice->parentWidget()->setVisible(!notice.isEmpty());

    _hint(tab, HINT_L1);

    place(layout, new QLabel(QStringLiteral("Instructions to the AI (context, tone, rules):")), PADX, 12,
          PADX, 2);

    rules_text = new QPlainTextEdit;
    rules_text->setFont(text_box_font());
    rules_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    rules_text->setTabChangesFocus(true);
    rules_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    const auto rules = config_data.find(keys::RULES.name);
    // The default shows only when nothing is stored; a run also uses it for an empty or
    // null value, so null shows it too.
    if (rules == config_data.end() || rules->is_null()) {
        rules_text->setPlainText(DEFAULT_RULES);
    } else {
        // A stored empty string shows as an empty box, not as the default; true, false or a list
        // shows the default.
        rules_text->setPlainText(entry_text(*rules, DEFAULT_RULES));
    }
    set_text_box_lines(rules_text, 8);
    // Stretch 1 and no maximum height: this box takes the height left over when the dialog grows.
    place(layout, rules_text, PADX, 0, PADX, 14, 1);
    return tab;
}

// Stores the keys first, as every button does, then queues the box's text for the file. The editor
// waits for that write so that it does not open on the old words.
void SettingsDialog::open_blocklist_file() {
    store_credentials();
    // The editor opens on the file once the box is in it, after the writes queued before.
    when_finished(this, save_blocklist_queued(blocklist_text->toPlainText()), [this](const QFuture<bool>&) {
        // A message comes back only when there is something to tell the operator.
        if (const auto message = start_blocklist_editor(blocklist_box_.path())) {
            open_message_box(this, QMessageBox::Information, BLOCKLIST_INFO_TITLE, *message);
        }
    });
}
