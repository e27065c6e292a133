// The settings dialog's shell: its window, the tabs in order, the bottom bar, and what Start,
// Save and Close store. Each tab is built in a file of its own (settings_*_tab.cpp).
#include "ui/settings_dialog.h"

#include "common/look.h"
#include "common/message_box.h"
#include "common/picker_guard.h"
#include "common/when_finished.h"
#include "settings/credentials_store.h"
#include "settings/settings_keys.h"
#include "settings/settings_store.h"
#include "ui/settings_dialog_parts.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFrame>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPromise>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

using namespace settings_dialog_parts;

namespace {

constexpr int DIALOG_WIDTH = 720;
constexpr int DIALOG_HEIGHT = 700;
constexpr int DIALOG_MIN_WIDTH = 640;
constexpr int DIALOG_MIN_HEIGHT = 620;
constexpr int HINT_WRAP_PX = 520;
constexpr int MAX_CHARS_MIN = 20;

// What the entries show for a key the file does not hold, and what an emptied entry stores.
const QString DEFAULT_PP_PORT = QString::number(keys::PP_PORT.fallback);
const QString DEFAULT_OBS_PORT = QString::number(keys::OBS_PORT.fallback);

// A future of its own with the answer of `future`: a QFuture takes one continuation, and the
// newest keys write may be waited on by several presses of Save.
QFuture<bool> own_copy(const QFuture<bool>& future) {
    if (future.isFinished()) {
        return QtFuture::makeReadyFuture(future.resultCount() > 0 && future.result());
    }
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    auto* watcher = new QFutureWatcher<bool>(QCoreApplication::instance());
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, promise] {
        const QFuture<bool> done = watcher->future();
        promise->addResult(done.resultCount() > 0 && done.result());
        promise->finish();
        watcher->deleteLater();
    });
    watcher->setFuture(future);
    return promise->future();
}

QString settings_not_saved_text(const QString& path) {
    return QStringLiteral("The settings could not be saved to %1; they apply until Vannor Live is closed. "
                          "A settings file that could not be read is left as it is.")
        .arg(QDir::toNativeSeparators(path));
}

} // namespace

int read_max_chars(const QString& entry_text) {
    static const QRegularExpression whole(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    const QString text = entry_text.trimmed();
    if (!whole.match(text).hasMatch()) {
        return keys::PP_MAX_CHARS.fallback;
    }
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok) {
        // Too many digits for any number type: a huge positive number is simply "no limit to
        // speak of", a huge negative one is below the minimum.
        return text.startsWith(QLatin1Char('-')) ? MAX_CHARS_MIN : INT_MAX;
    }
    return static_cast<int>(std::clamp<qlonglong>(value, MAX_CHARS_MIN, INT_MAX));
}

std::shared_ptr<const DeviceLists> system_device_lists() {
    static const auto lists = std::make_shared<const SystemDeviceLists>();
    return lists;
}

SettingsDialog::SettingsDialog(QWidget* parent, const SettingsRecord& config,
                               std::shared_ptr<const DeviceLists> devices)
    : QDialog(parent), config_data(config.snapshot()), devices_(std::move(devices)) {
    setWindowTitle(APP_NAME + QStringLiteral(" — Settings"));
    apply_dark_look(this);
    resize(DIALOG_WIDTH, DIALOG_HEIGHT);
    setMinimumSize(DIALOG_MIN_WIDTH, DIALOG_MIN_HEIGHT);
    setAttribute(Qt::WA_DeleteOnClose);
    setSizeGripEnabled(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The bottom bar is built first so the Start button exists before any tab and stays in
    // view at every window size; the layout puts it at the foot.
    QWidget* bottom = build_bottom_bar();

    tabs = new QTabWidget;
    auto* tabs_holder = new QWidget;
    auto* tabs_box = new QVBoxLayout(tabs_holder);
    tabs_box->setContentsMargins(12, 12, 12, 6);
    tabs_box->addWidget(tabs);
    layout->addWidget(tabs_holder, 1);
    layout->addWidget(bottom, 0);

    // "&&": a single "&" would mark a keyboard mnemonic.
    tabs->addTab(build_language_tab(), QStringLiteral("Language && AI"));
    tabs->addTab(build_audio_tab(), QStringLiteral("Audio"));
    tabs->addTab(build_outputs_tab(), QStringLiteral("ProPresenter / OBS"));
    tabs->addTab(build_platforms_tab(), QStringLiteral("Stream && meeting"));
    tabs->addTab(build_account_tab(), QStringLiteral("Account"));
    tabs->addTab(build_remote_tab(), QStringLiteral("Remote"));
    tabs->setCurrentIndex(0);

    // Transient for the operator window (its parent) but modeless: Clear, Mute and Stop must
    // keep working during an event while the operator looks something up here.
    setWindowModality(Qt::NonModal);
    mark_saved();
    // A wheel tick on its way past a picker must not change it.
    PickerGuard::guard_window(this);
}

QWidget* SettingsDialog::build_bottom_bar() {
    auto* bar = new QWidget;
    auto* box = new QVBoxLayout(bar);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(separator());
    start_btn = new QPushButton(QStringLiteral("▶  Start Translation"));
    // Return in an entry must never start a run.
    start_btn->setAutoDefault(false);
    start_btn->setDefault(false);
    connect(start_btn, &QPushButton::clicked, this, &SettingsDialog::start);
    close_btn = new QPushButton(QStringLiteral("Close"));
    close_btn->setAutoDefault(false);
    connect(close_btn, &QPushButton::clicked, this, &SettingsDialog::close_dialog);
    save_btn = new QPushButton(QStringLiteral("Save"));
    save_btn->setAutoDefault(false);
    connect(save_btn, &QPushButton::clicked, this, &SettingsDialog::save);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(PADX, 12, PADX, 12);
    row->addWidget(close_btn);
    row->addStretch(1);
    row->addWidget(save_btn);
    row->addSpacing(8);
    row->addWidget(start_btn);
    box->addLayout(row);
    return bar;
}

QWidget* SettingsDialog::_field(QWidget* parent, const QString& label_text, int widthlabel) {
    auto* row = new QWidget;
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(PADX, ROWPAD, PADX, 0);
    box->setSpacing(0);
    auto* label = new QLabel(label_text);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setFixedWidth(char_width(label) * widthlabel);
    box->addWidget(label);
    auto* holder = new QWidget;
    auto* inner = new QHBoxLayout(holder);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    box->addWidget(holder, 1);
    tab_layout(parent)->addWidget(row);
    return holder;
}

QLabel* SettingsDialog::_hint(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setMaximumWidth(HINT_WRAP_PX);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(MUTED)));
    // No alignment on the layout item: that would cut the label's height-for-width and clip
    // the wrapped lines. The maximum width keeps it to the wrap length at the left.
    QWidget* holder = place(tab_layout(parent), label, PADX, 2, PADX, 0);
    static_cast<QHBoxLayout*>(holder->layout())->addStretch(0);
    return label;
}

Json SettingsDialog::build_result() const {
    const DeviceLabelParts mic = chosen_device(device_combo);
    Json record = Json::object();
    // Without a device (Save with an empty picker) the saved choice is left as it is.
    if (mic.index) {
        record[keys::DEVICE_INDEX.name] = *mic.index;
        record[keys::AUDIO_IN_DEVICE.name] = *mic.index;
        record[keys::AUDIO_IN_NAME.name] = mic.name.toStdString();
    }
    record[keys::SOURCE_LANGUAGE.name] = from_combo->currentText().toStdString();
    record[keys::TARGET_LANGUAGE.name] = lang_combo->currentText().toStdString();
    record[keys::PROFANITY_FILTER.name] = profanity_chk->isChecked();
    const QString rules = rules_text->toPlainText().trimmed();
    record[keys::RULES.name] = (rules.isEmpty() ? DEFAULT_RULES : rules).toStdString();
    record[keys::PP_ENABLED.name] = pp_chk->isChecked();
    const QString host = pp_host_entry->text().trimmed();
    record[keys::PP_HOST.name] = (host.isEmpty() ? keys::PP_HOST.fallback : host).toStdString();
    const QString pp_port = pp_port_entry->text().trimmed();
    record[keys::PP_PORT.name] = (pp_port.isEmpty() ? DEFAULT_PP_PORT : pp_port).toStdString();
    record[keys::PP_MAX_CHARS.name] = read_max_chars(pp_max_entry->text());
    record[keys::PP_TARGET.name] = pp_target_combo->currentText().toStdString();
    record[keys::OBS_ENABLED.name] = obs_chk->isChecked();
    const QString obs_port = obs_port_entry->text().trimmed();
    record[keys::OBS_PORT.name] = (obs_port.isEmpty() ? DEFAULT_OBS_PORT : obs_port).toStdString();
    record[keys::CLOUD_OVERLAY_ENABLED.name] = cloud_chk->isChecked();
    record[keys::TRANSCRIPTS_ENABLED.name] = transcripts_chk->isChecked();
    record[keys::AUDIO_OUT_ENABLED.name] = aout_chk->isChecked();
    const DeviceLabelParts out = chosen_device(aout_combo);
    record[keys::AUDIO_OUT_DEVICE.name] =
        (aout_combo->currentIndex() >= 0 && out.index) ? Json(*out.index) : Json();
    record[keys::NOISE_GATE.name] = gate_chk->isChecked();
    record[keys::GATE_THRESHOLD.name] = std::round(gate_threshold() * 1000.0) / 1000.0;
    // Newest key last, so files written before it keep their order.
    record[keys::EXTRA_TARGET_LANGUAGES.name] = extra_languages_value();
    record[keys::CONTROL_ENABLED.name] = control_chk->isChecked();
    const QString control_port = control_port_entry->text().trimmed();
    record[keys::CONTROL_PORT.name] =
        (control_port.isEmpty() ? QString::number(keys::CONTROL_PORT.fallback) : control_port).toStdString();
    record[keys::CONTROL_LAN.name] = control_lan_chk->isChecked();
    Json allow = Json::array();
    for (const QString& address : control_osc_allow_entry->text().split(
             QRegularExpression(QStringLiteral("[,;\\s]+")), Qt::SkipEmptyParts)) {
        allow.push_back(address.toStdString());
    }
    record[keys::CONTROL_OSC_ALLOW.name] = allow;
    add_caption_outputs_result(record);
    return record;
}

Json SettingsDialog::extra_languages_value() const {
    QStringList chosen;
    for (const QComboBox* combo : extra_lang_combos) {
        const QString name = combo->currentText();
        if (!name.isEmpty() && name != lang_combo->currentText() && !chosen.contains(name)) {
            chosen << name;
        }
    }
    // Unchanged pickers keep what the file holds, hand-written entries included.
    const auto stored = config_data.find(keys::EXTRA_TARGET_LANGUAGES.name);
    if (stored != config_data.end() && chosen == loaded_extra_languages_ &&
        lang_combo->currentText() == loaded_primary_) {
        return *stored;
    }
    Json value = Json::array();
    for (const QString& name : chosen) {
        value.push_back(name.toStdString());
    }
    return value;
}

SettingsDialog::~SettingsDialog() {
    // The entries lose focus while the widgets below are torn down, and leaving an entry
    // stores the keys: by then this object is a SettingsDialog no more. Closing has stored
    // them already.
    for (QLineEdit* entry : {api_key_entry, relay_key_entry, obs_password_entry, stream_captions_url_entry,
                             meeting_captions_url_entry}) {
        if (entry) {
            QObject::disconnect(entry, nullptr, this, nullptr);
        }
    }
}

QFuture<bool> SettingsDialog::store_credentials() {
    QMap<QString, QString> changed;
    const QString api_key = api_key_entry->text().trimmed();
    const QString relay_key = relay_key_entry->text().trimmed();
    // Before the stored keys are known, only a key typed is a change: an empty box is not yet
    // a key to remove.
    if (api_key != loaded_api_key_ && (keys_read_ || !api_key.isEmpty())) {
        changed.insert(GEMINI_API_KEY, api_key);
    }
    if (relay_key != loaded_relay_key_ && (keys_read_ || !relay_key.isEmpty())) {
        changed.insert(RELAY_KEY, relay_key);
    }
    QMap<QString, QString> previous_output_secrets;
    add_changed_output_secrets(changed, previous_output_secrets);
    if (changed.isEmpty()) {
        return own_copy(last_keys_write_);
    }
    const QString previous_api_key = loaded_api_key_;
    const QString previous_relay_key = loaded_relay_key_;
    if (changed.contains(GEMINI_API_KEY)) {
        loaded_api_key_ = api_key;
    }
    if (changed.contains(RELAY_KEY)) {
        loaded_relay_key_ = relay_key;
    }
    // Also after the dialog has gone (Start closes it at once), the answer is taken on the UI
    // thread.
    const QPointer<SettingsDialog> self(this);
    last_keys_write_ = write_credentials_queued(changed);
    when_finished(QCoreApplication::instance(), last_keys_write_,
                  [self, changed, previous_api_key, previous_relay_key,
                   previous_output_secrets](const QFuture<bool>& written) {
                      const bool stored = written.resultCount() > 0 && written.result();
                      if (!stored && self) {
                          // Not stored: the next store tries again, and Start or Save says so.
                          if (changed.contains(GEMINI_API_KEY) &&
                              self->loaded_api_key_ == changed.value(GEMINI_API_KEY)) {
                              self->loaded_api_key_ = previous_api_key;
                          }
                          if (changed.contains(RELAY_KEY) &&
                              self->loaded_relay_key_ == changed.value(RELAY_KEY)) {
                              self->loaded_relay_key_ = previous_relay_key;
                          }
                          self->forget_unstored_output_secrets(changed, previous_output_secrets);
                      }
                  });
    return own_copy(last_keys_write_);
}

QFuture<bool> SettingsDialog::save_blocklist_queued(const QString& typed_words) {
    QFuture<bool> written = blocklist_box_.save_queued(typed_words);
    when_finished(this, written, [this, typed_words](const QFuture<bool>& done) {
        if (done.resultCount() > 0 && done.result()) {
            blocklist_box_.saved(typed_words);
        }
    });
    return written;
}

QFuture<QStringList> SettingsDialog::store_result(const Json& result, QFuture<bool> keys_stored) {
    const QString typed_words = blocklist_text->toPlainText();
    // Words the operator typed are never dropped without a word about it.
    const QString words_not_saved =
        blocklist_box_.edited(typed_words)
            ? QStringLiteral("Your blocked words could not be saved to %1; the run uses the file as it is.")
                  .arg(QDir::toNativeSeparators(blocklist_box_.path()))
            : QString();
    // The blocked words and then the settings file go to the settings writer, the keys to the
    // credentials worker; the problems are known once all have answered.
    const QString settings_path = config_file_path();
    QFuture<bool> words_written = save_blocklist_queued(typed_words);
    QList<QFuture<bool>> writes{merge_write_config_queued(result, settings_path), keys_stored, words_written};
    // Gathered on the UI thread as each write answers (QtFuture::whenAll in Qt 6.4 attaches its
    // continuations without a context, racing writers that finish on their own threads). The
    // application object outlives the dialog, so the answer comes even after it has closed.
    struct Gathered {
        QList<QFuture<bool>> done;
        qsizetype left = 0;
        QPromise<QStringList> problems;
    };
    auto gathered = std::make_shared<Gathered>();
    gathered->done = writes;
    gathered->left = writes.size();
    gathered->problems.start();
    QFuture<QStringList> answer = gathered->problems.future();
    for (qsizetype i = 0; i < writes.size(); ++i) {
        when_finished(
            QCoreApplication::instance(), writes.at(i),
            [gathered, i, words_not_saved, settings_path](const QFuture<bool>& finished) {
                gathered->done[i] = finished;
                if (--gathered->left > 0) {
                    return;
                }
                const auto ok = [](const QFuture<bool>& f) { return f.resultCount() > 0 && f.result(); };
                QStringList problems;
                if (!ok(gathered->done.at(0))) {
                    problems << settings_not_saved_text(settings_path);
                }
                if (!ok(gathered->done.at(2)) && !words_not_saved.isEmpty()) {
                    problems << words_not_saved;
                }
                if (!ok(gathered->done.at(1))) {
                    problems << QStringLiteral("The keys could not be saved to the system keychain or to %1.")
                                    .arg(QDir::toNativeSeparators(credentials_file_path()));
                }
                gathered->problems.addResult(problems);
                gathered->problems.finish();
            });
    }
    return answer;
}

void SettingsDialog::mark_saved() {
    saved_result_ = build_result();
    saved_blocklist_ = blocklist_text->toPlainText();
}

bool SettingsDialog::has_unsaved_changes() const {
    return build_result() != saved_result_ || blocklist_text->toPlainText() != saved_blocklist_;
}

void SettingsDialog::start() {
    // The keys first: a refused Start must not lose a key just typed.
    QFuture<bool> keys_stored = store_credentials();
    if (!chosen_device(device_combo).index) {
        open_message_box(this, QMessageBox::Critical, QStringLiteral("Error"),
                         QStringLiteral("Please select an audio input device"));
        return;
    }
    result_ = build_result();
    // The run still starts with what was chosen; the operator learns, once the files have been
    // written, why something will not be there next time. The box belongs to the operator
    // window, since this one closes now.
    QWidget* owner = parentWidget();
    QObject* context = owner ? static_cast<QObject*>(owner) : QCoreApplication::instance();
    when_finished(context, store_result(*result_, keys_stored), [owner](const QFuture<QStringList>& stored) {
        const QStringList not_saved = stored.resultCount() > 0 ? stored.result() : QStringList();
        if (!not_saved.isEmpty()) {
            open_message_box(owner, QMessageBox::Warning, QStringLiteral("Settings not saved"),
                             not_saved.join(QStringLiteral("\n\n")));
        }
    });
    closing_confirmed_ = true;
    accept();
}

void SettingsDialog::save() {
    const Json result = build_result();
    when_finished(
        this, store_result(result, store_credentials()), [this](const QFuture<QStringList>& stored) {
            const QStringList not_saved = stored.resultCount() > 0 ? stored.result() : QStringList();
            if (!not_saved.isEmpty()) {
                open_message_box(this, QMessageBox::Warning, QStringLiteral("Settings not saved"),
                                 not_saved.join(QStringLiteral("\n\n")));
            }
        });
    mark_saved();
    Q_EMIT saved(result);
}

void SettingsDialog::close_dialog() {
    store_credentials();
    if (!has_unsaved_changes()) {
        closing_confirmed_ = true;
        reject();
        return;
    }
    open_message_box(this, QMessageBox::Question, QStringLiteral("Discard changes?"),
                     QStringLiteral("Close the settings and discard the changes you have not saved?"),
                     QMessageBox::Discard | QMessageBox::Cancel, [this](QMessageBox::StandardButton answer) {
                         if (answer == QMessageBox::Discard) {
                             closing_confirmed_ = true;
                             reject();
                         }
                     });
}

void SettingsDialog::show_key_check_result(bool accepted, const QString& text) {
    key_check_label->setText(accepted ? QStringLiteral("✔ ") + text : QStringLiteral("✖ ") + text);
}

void SettingsDialog::closeEvent(QCloseEvent* event) {
    // The window's close control is the Close button.
    store_credentials();
    if (closing_confirmed_ || !has_unsaved_changes()) {
        closing_confirmed_ = true;
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    close_dialog();
}

void SettingsDialog::keyPressEvent(QKeyEvent* event) {
    // Escape is the Close button (asking about unsaved changes); Return presses nothing, so
    // it never starts a run from an entry.
    switch (event->key()) {
    case Qt::Key_Escape:
        event->accept();
        close_dialog();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}
