/*
 * Builds the settings window from a snapshot of the configuration and turns its widgets back into
 * a settings record. The constructor builds the tabs, then takes a baseline with mark_saved;
 * has_unsaved_changes later compares a fresh build_result with it to decide whether closing must
 * ask. Secrets take another path: they are read in the background, shown by show_stored_keys and
 * written by store_credentials, which compares the boxes with the last loaded values. File and key
 * writes are queued and answer through futures, so their callbacks must allow for a dialog that
 * has already closed.
 */
#include "settings/settings_dialog.h"

#include "common/when_finished.h"

#include "common/lan_addresses.h"

#include "common/look.h"
#include "common/message_box.h"
#include "common/picker_guard.h"
#include "common/vendor_urls.h"
#include "settings/credentials_store.h"
#include "settings/language_catalogue.h"
#include "settings/language_scripts.h"
#include "settings/settings_keys.h"
#include "settings/settings_store.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHash>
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

namespace {

constexpr int DIALOG_WIDTH = 720;
constexpr int DIALOG_HEIGHT = 700;
constexpr int DIALOG_MIN_WIDTH = 640;
constexpr int DIALOG_MIN_HEIGHT = 620;
constexpr int HINT_WRAP_PX = 520;
// Upper end of the threshold slider. set_gate_threshold clamps to it, so a stored 0.9 shows at the
// end of the slider and the next save stores that lower value.
constexpr double GATE_MAX = 0.6;
// Floor for a number that could be read: 5 is stored as 20. Text that is no whole number takes the
// key's default instead, see read_max_chars.
constexpr int MAX_CHARS_MIN = 20;

namespace keys = settings_keys;
// What the entries show for a key the file does not hold, and what an emptied entry stores.
const QString DEFAULT_PP_PORT = QString::number(keys::PP_PORT.fallback);
const QString DEFAULT_OBS_PORT = QString::number(keys::OBS_PORT.fallback);

// The overlay's address for what the port entry holds: the default port while it is empty (as
// saving stores it), "<port>" while it holds no usable port number.
QString port_text(const QString& typed) {
    const QString text = typed.trimmed();
    // An empty entry counts as usable from the start, so toInt is not asked and ok stays true.
    // "70000" parses but fails the range below, and "80a" does not parse; both give the
    // placeholder.
    bool ok = text.isEmpty();
    const int port = ok ? keys::OBS_PORT.fallback : text.toInt(&ok);
    return ok && port >= 1 && port <= 65535 ? QString::number(port) : QStringLiteral("<port>");
}

QString overlay_url_text(const QString& typed) {
    return QStringLiteral("Overlay URL: http://localhost:%1/").arg(port_text(typed));
}

// The address phones open, with this computer's network address as they reach it.
QString audience_url_text(const QString& typed) {
    // The list of addresses can be empty, and value() then gives the placeholder instead of
    // reading past its end. With several addresses the first one is shown. The lookup runs again
    // for each change of the port entry.
    const QString address = lan_addresses().value(0, QStringLiteral("<this computer>"));
    return QStringLiteral("📱 Audience page for phones: http://%1:%2/live — the 📱 Audience button in the main "
                          "window shows its address and a QR code to project.")
        .arg(address, port_text(typed));
}

const QString HINT_L1 = QStringLiteral(
    "Applied on top of the built-in per-language filter. \"Open file…\" edits the list in your text editor.");
const QString HINT_A1 = QStringLiteral(
    "Best results come from your mixer/audio interface, not the built-in mic. A clean speech signal (no "
    "music) translates best.");
const QString HINT_A2 = QStringLiteral(
    "Raise the threshold until quiet background noise stops triggering it, but the speaker still comes "
    "through. Watch the 🎙 meter in the main window while you talk.");
const QString HINT_A3 = QStringLiteral(
    "Send the spoken translation to headphones, a PA zone, or a virtual audio device (e.g. BlackHole) to "
    "route it into OBS.");
const QString HINT_P1 = QStringLiteral(
    "ProPresenter: create a Prop, insert a Web object (globe icon) with the URL and stretch it to cover the "
    "full slide — clearing the Prop keeps it cleared. OBS: add the URL as a Browser Source. Test in any "
    "browser; add ?text=Hello for sample text (see ? Help for styling).");
const QString HINT_P3 = QStringLiteral(
    "Needed for the STAGE display (any method), or as an alternative to the web overlay via an audience "
    "Message named \"Translation\". Note: new captions re-show a cleared Message — the web overlay above "
    "doesn't have that problem. Not sure? The 🖥 Screen button puts captions on a second display without "
    "any "
    "ProPresenter setup.");

// A function rather than a constant like its neighbours, so vendor_service_host is asked when the
// tab is built and not during static initialisation.
QString hint_p2() {
    return QStringLiteral("Sends the live caption to ") + vendor_service_host() +
           QStringLiteral(" so your personal overlay link (portal → Caption link) works from anywhere — no "
                          "same-network setup needed for ProPresenter or OBS on other computers.");
}

// A path in the home folder as "~/…", the way the manual names the files.
QString home_relative(const QString& path) {
#ifdef Q_OS_WIN
    return QDir::toNativeSeparators(path);
#else
    const QString home = QDir::homePath();
    return path.startsWith(home + QLatin1Char('/')) ? QStringLiteral("~") + path.mid(home.size()) : path;
#endif
}

// A future of its own with the answer of `future`: a QFuture takes one continuation, and the
// newest keys write may be waited on by several presses of Save.
QFuture<bool> own_copy(const QFuture<bool>& future) {
    // A finished future needs no watcher. A cancelled one finishes without a result, so
    // resultCount is asked before result, and such a write counts as failed.
    if (future.isFinished()) {
        return QtFuture::makeReadyFuture(future.resultCount() > 0 && future.result());
    }
    // QPromise cannot be copied, so the lambda holds it through a shared pointer, which also keeps
    // it alive until the answer arrives.
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    // The application is the parent, not a dialog, so the copy is still answered after the dialog
    // that asked for it has been deleted. The watcher deletes itself once it has passed the answer
    // on.
    auto* watcher = new QFutureWatcher<bool>(QCoreApplication::instance());
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, promise] {
        const QFuture<bool> done = watcher->future();
        promise->addResult(done.resultCount() > 0 && done.result());
        promise->finish();
        watcher->deleteLater();
    });
    // Set after the connection is made: a future that finishes in between could otherwise signal
    // before anyone listens, and the copy would stay unanswered.
    watcher->setFuture(future);
    return promise->future();
}

QString settings_not_saved_text(const QString& path) {
    return QStringLiteral("The settings could not be saved to %1; they apply until Vannor Live is closed. "
                          "A settings file that could not be read is left as it is.")
        .arg(QDir::toNativeSeparators(path));
}

const QString API_KEY_HINT_START = QStringLiteral(
    "Your key for the Gemini API, from Google AI Studio (aistudio.google.com → Get API key). ");

// Until the keychain has answered.
QString api_key_hint_reading() {
    return API_KEY_HINT_START + QStringLiteral("Reading the stored keys…");
}

QString api_key_hint(const CredentialsStore::StartReport& store) {
    QString hint = API_KEY_HINT_START;
    // The place named is the one the credentials store reported at start, so the hint follows
    // where the keys really went on this computer and not what the platform usually offers.
    if (store.keychain) {
        hint += QStringLiteral("Kept only on this computer, in the system keychain.");
    } else {
        hint += QStringLiteral("Kept only on this computer, in %1, readable by you alone.")
                    .arg(home_relative(credentials_file_path()));
    }
    if (store.permissions_fixed) {
        hint += QStringLiteral(" That file was readable by other users; it was made readable by you alone "
                               "(0600) when Vannor Live started.");
    }
    return hint;
}

QString relay_key_hint() {
    return QStringLiteral("From your %1 portal (portal → Caption link). Needed only for \"Publish captions "
                          "online\".")
        .arg(vendor_service_host());
}

QFont text_box_font() {
    QFont font(CAPTION_FACE, 11);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// The digit zero serves as the unit of width. It is measured on the widget itself because the
// result depends on that widget's font.
int char_width(const QWidget* widget) {
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0'));
}

// An entry `chars` characters wide, the way the operator sees its width: room for that many
// digits plus the frame.
void set_entry_chars(QLineEdit* entry, int chars) {
    const QMargins text = entry->textMargins();
    // With an 8-pixel digit and no text margins, 7 characters give 7 * 8 + 12 = 68 pixels. The
    // width is fixed when this runs, so a font set on the entry afterwards would not change it.
    entry->setFixedWidth(char_width(entry) * chars + text.left() + text.right() + 12);
}

void set_text_box_lines(QPlainTextEdit* box, int lines) {
    const int frame = box->frameWidth() * 2;
    // The document margin is a fraction and counts at top and bottom, hence the rounding up. With
    // line spacing 16, frame width 1 and margin 4, two lines need 32 + 2 + 8 = 42 pixels. Only the
    // minimum is set; the layout may give the box more.
    const int margin = static_cast<int>(std::ceil(box->document()->documentMargin() * 2));
    box->setMinimumHeight(box->fontMetrics().lineSpacing() * lines + frame + margin);
}

// Places `widget` in `layout` with the given outside spacing (left, top, right, bottom).
QWidget* place(QVBoxLayout* layout, QWidget* widget, int left, int top, int right, int bottom,
               int stretch = 0, Qt::Alignment align = {}) {
    // The spacing belongs to this holder, not to the widget. To hide a widget together with its
    // spacing, hide the holder, as build_language_tab does with the blocked-words notice.
    auto* holder = new QWidget;
    auto* box = new QHBoxLayout(holder);
    box->setContentsMargins(left, top, right, bottom);
    box->setSpacing(0);
    box->addWidget(widget, 1, align);
    layout->addWidget(holder, stretch);
    return holder;
}

QVBoxLayout* tab_layout(QWidget* tab) {
    // Works for widgets from new_tab, which have a vertical layout. For another kind of layout the
    // cast gives null, and Q_ASSERT stops on that in debug builds alone.
    auto* layout = qobject_cast<QVBoxLayout*>(tab->layout());
    Q_ASSERT(layout);
    return layout;
}

// Margins and spacing are zero because the rows put into a tab bring their own.
QWidget* new_tab() {
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return tab;
}

QFrame* separator() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// A saved value as an entry shows it: strings as they are, numbers as written; anything else
// (null, true/false, a list) counts as absent.
QString entry_text(const Json& value, const QString& fallback) {
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    // Hand-written files may hold a port as a number, while build_result writes it as text. Both
    // show alike: 8080 and "8080" fill the entry with the same characters.
    if (value.is_number()) {
        return QString::fromStdString(value.dump());
    }
    return fallback;
}

QString saved_text(const Json& record, const char* key, const QString& fallback) {
    const auto it = record.find(key);
    return it == record.end() ? fallback : entry_text(*it, fallback);
}

// The fallback stands for a missing key alone. A stored value of any type, null included, is
// judged by json_truthy.
bool saved_flag(const Json& record, const char* key, bool fallback) {
    const auto it = record.find(key);
    return it == record.end() ? fallback : json_truthy(*it);
}

QString saved_text(const Json& record, const SettingKey<QString>& key) {
    return saved_text(record, key.name, key.fallback);
}

QString saved_text(const Json& record, const SettingKey<int>& key) {
    return saved_text(record, key.name, QString::number(key.fallback));
}

bool saved_flag(const Json& record, const SettingKey<bool>& key) {
    return saved_flag(record, key.name, key.fallback);
}

void select_or(QComboBox* combo, const QString& wanted, int fallback_index) {
    // The match is exact, so a saved name that is no longer listed moves the picker to the
    // fallback. Since mark_saved takes its baseline afterwards, that replacement does not count as
    // an unsaved change, but the next save stores it.
    const int at = combo->findText(wanted, Qt::MatchExactly | Qt::MatchCaseSensitive);
    combo->setCurrentIndex(at >= 0 ? at : fallback_index);
}

QComboBox* new_picker() {
    auto* combo = new QComboBox;
    combo->setEditable(false);
    return combo;
}

// A device picker shows the names alone; each item keeps its whole label ("3: USB Audio") as its
// data, so the index it was listed under is what is stored. A name listed again is numbered
// ("USB Audio (2)"), so two alike can be told apart.
void fill_picker(QComboBox* combo, const PickerSelection& selection) {
    combo->clear();
    QHash<QString, int> seen;
    for (const QString& label : selection.labels) {
        const DeviceLabelParts parts = parse_device_label(label);
        // operator[] starts an unseen name at zero, so the first use counts 1. Labels "3: USB
        // Audio" and "5: USB Audio" show as "USB Audio" and "USB Audio (2)", while their data
        // keeps the labels as given.
        const int times = ++seen[parts.name];
        combo->addItem(times == 1 ? parts.name : QStringLiteral("%1 (%2)").arg(parts.name).arg(times), label);
    }
    // Comes after the items because Qt may select the first one by itself when it is added to an
    // empty box. An index of -1 leaves nothing chosen.
    combo->setCurrentIndex(selection.selected);
}

DeviceLabelParts chosen_device(const QComboBox* combo) {
    // Parses the item's data, not its visible text, so a "(2)" added for display never becomes
    // part of the name. With nothing chosen the parts are empty, and callers test the index before
    // they use them.
    return combo->currentIndex() >= 0 ? parse_device_label(combo->currentData().toString()) : DeviceLabelParts{};
}

} // namespace

// Turns whatever was typed into a limit that can be stored: "80" gives 80, "5" gives the minimum
// 20, an empty or unreadable entry gives the default, and "99999999999" gives INT_MAX.
int read_max_chars(const QString& entry_text) {
    // The anchors cover the whole text, so "80.5" and "8 0" are refused rather than read as far as
    // they go. Being static, the expression is compiled once.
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
    // Clamped while still 64 bits wide: 3000000000 becomes INT_MAX here, where narrowing first
    // would have given a different number.
    return static_cast<int>(std::clamp<qlonglong>(value, MAX_CHARS_MIN, INT_MAX));
}

std::shared_ptr<const DeviceLists> system_device_lists() {
    // Made on the first call and shared by later ones, so dialogs opened one after another use the
    // same object. Initialising a local static is thread-safe.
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
    // The dialog deletes itself when it closes. Callbacks for queued work therefore use it as
    // their context, or hold it through a QPointer as store_credentials does.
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
    // Needs the language tab to exist already: build_broadcast_outputs connects to lang_combo and
    // reads its current language for the note on OBS captions.
    tabs->addTab(build_outputs_tab(), QStringLiteral("ProPresenter / OBS"));
    tabs->addTab(build_platforms_tab(), QStringLiteral("Stream && meeting"));
    // Starts the reading of the stored keys. The answer also fills boxes made by the outputs and
    // platforms tabs, and it comes on a later turn of the event loop, when these are in place.
    tabs->addTab(build_account_tab(), QStringLiteral("Account"));
    tabs->addTab(build_remote_tab(), QStringLiteral("Remote"));
    tabs->setCurrentIndex(0);

    // Transient for the operator window (its parent) but modeless: Clear, Mute and Stop must
    // keep working during an event while the operator looks something up here.
    setWindowModality(Qt::NonModal);
    // Runs after the last tab is built because build_result reads widgets from all of them. The
    // baseline comes from the widgets and not from the file, so a stored value that the dialog
    // shows differently is not taken for an edit.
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

// Adds a row with a fixed-width label to a tab and returns the empty holder beside it; the caller
// puts its widget into the holder's layout. widthlabel counts digit widths, so rows given the same
// number line up as long as their labels share a font. The holder's layout is horizontal, which
// the casts in build_remote_tab rely on.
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

// Returns the label so that its text can be changed later. The row around it, with its spacing, is
// the label's parent widget.
QLabel* SettingsDialog::_hint(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setMaximumWidth(HINT_WRAP_PX);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(MUTED)));
    // No alignment on the layout item: that would cut the label's height-for-width and clip
    // the wrapped lines. The maximum width keeps it to the wrap length at the left.
    QWidget* holder = place(tab_layout(parent), label, PADX, 2, PADX, 0);
    // Takes up the room to the right of the label's maximum width, so the label stays at the left.
    // The cast holds because place gives its holder a horizontal layout.
    static_cast<QHBoxLayout*>(holder->layout())->addStretch(0);
    return label;
}

QWidget* SettingsDialog::build_language_tab() {
    QWidget* tab = new_tab();
    QVBoxLayout* layout = tab_layout(tab);

    from_combo = new_picker();
    from_combo->addItems(source_choices());
    select_or(from_combo, saved_text(config_data, keys::SOURCE_LANGUAGE), 0);
    _field(tab, QStringLiteral("Translate from:"))->layout()->addWidget(from_combo);

    lang_combo = new_picker();
    lang_combo->addItems(languages_sorted());
    select_or(lang_combo, saved_text(config_data, keys::TARGET_LANGUAGE), 0);
    _field(tab, QStringLiteral("Translate to:"))->layout()->addWidget(lang_combo);

    // Taken from the picker and not from the file, because extra_languages_value later compares it
    // with the picker again. A saved language that is not listed would otherwise look like a
    // change.
    loaded_primary_ = lang_combo->currentText();
    const auto stored_extras = config_data.find(keys::EXTRA_TARGET_LANGUAGES.name);
    // A missing key is passed on as a null value. The primary language goes along with it, so the
    // outcome depends on both; extra_languages_value takes that into account.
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
        // Pickers beyond the stored languages get row 0, the blank entry. With one stored language
        // the first picker shows it and the others stay blank. A name that findText does not know
        // gives -1, which the next line turns into the blank entry too.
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
    open_file_btn->setAutoDefault(false);
    connect(open_file_btn, &QPushButton::clicked, this, &SettingsDialog::open_blocklist_file);
    words_box->addWidget(open_file_btn);
    layout->addWidget(words_row);

    blocklist_text = new QPlainTextEdit;
    blocklist_text->setFont(text_box_font());
    blocklist_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab moves on to the next widget instead of typing a tab character, so the keyboard can leave
    // the box.
    blocklist_text->setTabChangesFocus(true);
    // load comes before the questions below: load_failed, load_error and read_as_latin1 report on
    // how this reading went.
    blocklist_text->setPlainText(blocklist_box_.load());
    set_text_box_lines(blocklist_text, 2);
    // Maximum and minimum are the same, so the box stays two lines high and scrolls. The spare
    // height of the tab goes to the rules box.
    blocklist_text->setMaximumHeight(blocklist_text->minimumHeight());
    // Connected after the loaded text is in: only the operator's own edits count.
    connect(blocklist_text, &QPlainTextEdit::textChanged, this, [this] { blocklist_box_.mark_edited(); });
    place(layout, blocklist_text, PADX, 0, PADX, 2);

    QString notice;
    // A failed read is reported ahead of the note on the encoding. With neither, the notice stays
    // empty and its row is hidden below.
    if (blocklist_box_.load_failed()) {
        notice = QStringLiteral("⚠ Your blocked-words file could not be read (%1); words typed here will not "
                                "replace it.")
                     .arg(blocklist_box_.load_error());
    } else if (blocklist_box_.read_as_latin1()) {
        notice = QStringLiteral("⚠ ") + BLOCKLIST_LATIN1_NOTICE;
    }
    blocklist_notice = _hint(tab, notice);
    // Hides the whole row through the label's parent. Hiding the label alone would leave the row's
    // margins as a gap.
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
        // A stored empty string shows as an empty box, which build_result turns into the default
        // rules when saving. A value that is neither text nor a number, such as a list, shows the
        // default.
        rules_text->setPlainText(entry_text(*rules, DEFAULT_RULES));
    }
    set_text_box_lines(rules_text, 8);
    // The stretch of 1 gives this box the spare height, so this tab needs no stretch at its end as
    // the others do.
    place(layout, rules_text, PADX, 0, PADX, 14, 1);
    return tab;
}

QWidget* SettingsDialog::build_audio_tab() {
    QWidget* tab = new_tab();
    QVBoxLayout* layout = tab_layout(tab);

    device_combo = new_picker();
    _field(tab, QStringLiteral("Microphone:"))->layout()->addWidget(device_combo);
    load_devices();
    _hint(tab, HINT_A1);

    gate_chk = new QCheckBox(QStringLiteral("Only pick up the speaker (noise gate)"));
    gate_chk->setChecked(saved_flag(config_data, keys::NOISE_GATE));
    place(layout, gate_chk, PADX, 12, PADX, 0);

    auto* gate_row = new QWidget;
    auto* gate_box = new QHBoxLayout(gate_row);
    gate_box->setContentsMargins(PADX, 4, PADX, 0);
    gate_box->setSpacing(0);
    auto* gate_label = new QLabel(QStringLiteral("Threshold:"));
    gate_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    gate_label->setFixedWidth(char_width(gate_label) * 12);
    gate_box->addWidget(gate_label);
    gate_scale = new QSlider(Qt::Horizontal);
    // A slider holds whole numbers, so the threshold is counted in steps: gate_threshold divides
    // by GATE_STEPS_PER_UNIT and set_gate_threshold multiplies by it.
    gate_scale->setRange(0, static_cast<int>(GATE_MAX * GATE_STEPS_PER_UNIT));
    // With a multiple of 1000 steps per unit, an arrow key moves the threshold by 0.001 and a page
    // key by 0.01. The divisions are whole-number ones, so fewer than 1000 steps would make the
    // arrow step zero.
    gate_scale->setSingleStep(GATE_STEPS_PER_UNIT / 1000);
    gate_scale->setPageStep(GATE_STEPS_PER_UNIT / 100);
    gate_box->addWidget(gate_scale, 1);
    gate_box->addSpacing(8);
    layout->addWidget(gate_row);
    const auto saved_gate = config_data.find(keys::GATE_THRESHOLD.name);
    // A missing key and a value that gives no number both fall back to the default. The range has
    // to be set before this, because the slider cuts a value down to the range it has at that
    // moment.
    set_gate_threshold(saved_gate == config_data.end()
                           ? keys::GATE_THRESHOLD.fallback
                           : json_number(*saved_gate).value_or(keys::GATE_THRESHOLD.fallback));
    // The threshold means nothing while the gate is off: it looks so (its value is kept).
    gate_row->setEnabled(gate_chk->isChecked());
    connect(gate_chk, &QCheckBox::toggled, gate_row, &QWidget::setEnabled);
    _hint(tab, HINT_A2);

    place(layout, separator(), PADX, 14, PADX, 14);

    aout_chk = new QCheckBox(QStringLiteral("Speak the translation with an AI voice"));
    aout_chk->setChecked(saved_flag(config_data, keys::AUDIO_OUT_ENABLED));
    place(layout, aout_chk, PADX, 0, PADX, 0);

    aout_combo = new_picker();
    _field(tab, QStringLiteral("Voice output:"))->layout()->addWidget(aout_combo);
    std::optional<int> saved_out;
    const auto out = config_data.find(keys::AUDIO_OUT_DEVICE.name);
    // Null, which build_result stores when no output is chosen, is no integer and leaves saved_out
    // empty, as does a missing key.
    if (out != config_data.end() && out->is_number_integer()) {
        const auto v = out->get<long long>();
        // A number outside int counts as no saved device. Narrowing it could turn it into the
        // index of some other device.
        if (v >= INT_MIN && v <= INT_MAX) {
            saved_out = static_cast<int>(v);
        }
    }
    load_output_devices(saved_out);
    _hint(tab, HINT_A3);
    layout->addStretch(1);
    return tab;
}

QWidget* SettingsDialog::build_outputs_tab() {
    QWidget* tab = new_tab();
    QVBoxLayout* layout = tab_layout(tab);

    obs_chk = new QCheckBox(QStringLiteral("Caption web overlay — ProPresenter Prop && OBS (recommended)"));
    obs_chk->setChecked(saved_flag(config_data, keys::OBS_ENABLED));
    place(layout, obs_chk, PADX, 16, PADX, 4);

    auto* obs_row = new QWidget;
    auto* obs_box = new QHBoxLayout(obs_row);
    obs_box->setContentsMargins(PADX, 2, PADX, 2);
    obs_box->setSpacing(0);
    obs_box->addWidget(new QLabel(QStringLiteral("Port:")));
    obs_port_entry = new QLineEdit(saved_text(config_data, keys::OBS_PORT));
    set_entry_chars(obs_port_entry, 7);
    obs_box->addSpacing(4);
    obs_box->addWidget(obs_port_entry);
    obs_box->addSpacing(12);
    obs_url_label = new QLabel(overlay_url_text(obs_port_entry->text()));
    // The text may contain "<port>". Left to guess the format, the label could take that for
    // markup and not show it.
    obs_url_label->setTextFormat(Qt::PlainText);
    // textChanged reports later edits only, so the label got its first text from the entry when it
    // was made above. The label is the context of the connection, which therefore ends with it.
    connect(obs_port_entry, &QLineEdit::textChanged, obs_url_label,
            [this](const QString& typed) { obs_url_label->setText(overlay_url_text(typed)); });
    obs_box->addWidget(obs_url_label);
    obs_box->addStretch(1);
    layout->addWidget(obs_row);
    _hint(tab, HINT_P1);
    // Phones reach the same server, at this computer's network address; the main window's
    // 📱 Audience shows it as a QR code to project.
    audience_url_label = _hint(tab, audience_url_text(obs_port_entry->text()));
    connect(obs_port_entry, &QLineEdit::textChanged, audience_url_label,
            [this](const QString& typed) { audience_url_label->setText(audience_url_text(typed)); });
    transcripts_chk = new QCheckBox(
        QStringLiteral("Save transcripts and subtitles (.txt, .srt, .vtt) in Documents/Vannor Live"));
    transcripts_chk->setChecked(saved_flag(config_data, keys::TRANSCRIPTS_ENABLED));
    place(layout, transcripts_chk, PADX, 8, PADX, 4);

    cloud_chk =
        new QCheckBox(QStringLiteral("Publish captions online (hosted overlay link — see the portal)"));
    cloud_chk->setChecked(saved_flag(config_data, keys::CLOUD_OVERLAY_ENABLED));
    place(layout, cloud_chk, PADX, 8, PADX, 4);
    _hint(tab, hint_p2());

    place(layout, separator(), PADX, 16, PADX, 16);

    pp_chk = new QCheckBox(QStringLiteral("Send captions to ProPresenter (Messages / stage display)"));
    pp_chk->setChecked(saved_flag(config_data, keys::PP_ENABLED));
    place(layout, pp_chk, PADX, 0, PADX, 4);

    auto* pp_row = new QWidget;
    auto* pp_box = new QHBoxLayout(pp_row);
    pp_box->setContentsMargins(PADX, 2, PADX, 2);
    pp_box->setSpacing(0);
    pp_box->addWidget(new QLabel(QStringLiteral("Host:")));
    pp_host_entry = new QLineEdit(saved_text(config_data, keys::PP_HOST));
    set_entry_chars(pp_host_entry, 16);
    pp_box->addSpacing(4);
    pp_box->addWidget(pp_host_entry);
    pp_box->addSpacing(12);
    pp_box->addWidget(new QLabel(QStringLiteral("Port:")));
    pp_port_entry = new QLineEdit(saved_text(config_data, keys::PP_PORT));
    set_entry_chars(pp_port_entry, 7);
    pp_box->addSpacing(4);
    pp_box->addWidget(pp_port_entry);
    pp_box->addSpacing(12);
    pp_box->addWidget(new QLabel(QStringLiteral("Max chars:")));
    // Shows what was typed without correcting it. read_max_chars settles on a number when
    // build_result runs, so an entry of 5 stays visible while 20 is what gets stored.
    pp_max_entry = new QLineEdit(saved_text(config_data, keys::PP_MAX_CHARS));
    set_entry_chars(pp_max_entry, 5);
    pp_box->addSpacing(4);
    pp_box->addWidget(pp_max_entry);
    pp_box->addSpacing(4);
    pp_box->addStretch(1);
    layout->addWidget(pp_row);

    auto* target_row = new QWidget;
    auto* target_box = new QHBoxLayout(target_row);
    target_box->setContentsMargins(PADX, 4, PADX, 0);
    target_box->setSpacing(0);
    target_box->addWidget(new QLabel(QStringLiteral("Send to:")));
    pp_target_combo = new_picker();
    pp_target_combo->addItems(PP_TARGETS);
    // Together with the minimum length below, this fixes the width at about 28 characters, so a
    // long target name does not widen the row.
    pp_target_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    pp_target_combo->setMinimumContentsLength(28);
    select_or(pp_target_combo, saved_text(config_data, keys::PP_TARGET), 0);
    target_box->addSpacing(4);
    target_box->addWidget(pp_target_combo);
    target_box->addSpacing(4);
    target_box->addStretch(1);
    layout->addWidget(target_row);
    _hint(tab, HINT_P3);
    // Adds its rows to this same tab, so the stretch that keeps the rows at the top has to come
    // after it.
    build_broadcast_outputs(tab, layout);
    layout->addStretch(1);
    return tab;
}

QWidget* SettingsDialog::build_account_tab() {
    QWidget* tab = new_tab();
    QVBoxLayout* layout = tab_layout(tab);

    auto masked_entry = [] {
        auto* entry = new QLineEdit;
        // Password mode also refuses copy, cut and drag, so the key cannot leave the box.
        entry->setEchoMode(QLineEdit::Password);
        entry->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                   Qt::ImhNoAutoUppercase);
        // Stands until show_stored_keys replaces it with the outcome of the read. While it shows,
        // an empty box says nothing about whether a key is stored.
        entry->setPlaceholderText(QStringLiteral("Reading…"));
        return entry;
    };
    // The stored keys come from the credentials worker: the keychain may take seconds to
    // answer, and the dialog works meanwhile. A key typed before they arrive stays.
    api_key_entry = masked_entry();
    _field(tab, QStringLiteral("Gemini API key:"), 18)->layout()->addWidget(api_key_entry);
    api_key_hint_label = _hint(tab, api_key_hint_reading());

    relay_key_entry = masked_entry();
    _field(tab, QStringLiteral("Caption relay key:"), 18)->layout()->addWidget(relay_key_entry);
    _hint(tab, relay_key_hint());

    // Stored as soon as the entry is left: a key typed is never lost to a refused Start.
    connect(api_key_entry, &QLineEdit::editingFinished, this, [this] { store_credentials(); });
    connect(relay_key_entry, &QLineEdit::editingFinished, this, [this] { store_credentials(); });

    auto* check_row = new QWidget;
    auto* check_box = new QHBoxLayout(check_row);
    check_box->setContentsMargins(PADX, 10, PADX, 0);
    check_key_btn = new QPushButton(QStringLiteral("Check key"));
    check_key_btn->setAutoDefault(false);
    connect(check_key_btn, &QPushButton::clicked, this, [this] {
        // The key is queued for storing, but the check uses the text in the box and does not wait
        // for that write. The answer comes back through show_key_check_result, which replaces the
        // text set here.
        store_credentials();
        key_check_label->setText(QStringLiteral("Checking the key…"));
        Q_EMIT check_key_requested(api_key_entry->text());
    });
    check_box->addWidget(check_key_btn);
    check_box->addSpacing(10);
    key_check_label = new QLabel;
    key_check_label->setObjectName(QStringLiteral("key_check_label"));
    // The answer shown here is outside text, so it is displayed character for character and not
    // read as markup.
    key_check_label->setTextFormat(Qt::PlainText);
    check_box->addWidget(key_check_label, 1);
    layout->addWidget(check_row);

    layout->addSpacing(10);
    _hint(tab,
          QStringLiteral("The keys are stored as soon as you leave their box or press a button, never in "
                         "the settings file. Empty a box to remove its key."));
    layout->addStretch(1);
    // Always on a later turn of the loop, also when the keys are already there: the dialog is
    // whole before they are shown, and a dialog closed first gets nothing.
    when_finished(this, read_stored_keys_queued(), [this](const QFuture<StoredKeys>& keys) {
        // Without a result keys_read_ stays false and the boxes keep their "Reading…".
        // store_credentials then does not take an empty box for a key to remove.
        if (keys.resultCount() > 0) {
            show_stored_keys(keys.result());
        }
    });
    return tab;
}

// Brings the stored keys and what was typed meanwhile together. If "A" was stored and the box is
// empty, it is filled with "A" and nothing is written. If "B" was typed, the loaded value becomes
// "A", the box keeps "B", and the call to store_credentials at the end writes it.
void SettingsDialog::show_stored_keys(const StoredKeys& keys) {
    keys_read_ = true;
    const auto take = [](QLineEdit* entry, QString& loaded, const CredentialRead& read) {
        // For a key that could not be read the loaded value is empty, like the untouched box. The
        // two are equal, so failing to read a key does not lead to its removal.
        loaded = read.outcome == CredentialRead::Outcome::Found ? read.value : QString();
        entry->setPlaceholderText(read.outcome == CredentialRead::Outcome::Unreadable
                                      ? QStringLiteral("Could not be read — %1").arg(read.error)
                                      : QStringLiteral("Not set"));
        // Typed while the keys were read: the operator's text stays, and is stored below.
        if (entry->text().trimmed().isEmpty()) {
            // Setting the text does not emit editingFinished, so filling the boxes stores nothing
            // by itself.
            entry->setText(loaded);
        }
    };
    take(api_key_entry, loaded_api_key_, keys.gemini_api_key);
    take(relay_key_entry, loaded_relay_key_, keys.relay_key);
    // Has to come before store_credentials, which compares these boxes with their loaded values as
    // well and by now treats an empty one as a removal.
    show_output_secrets(keys);
    api_key_hint_label->setText(api_key_hint(keys.report));
    store_credentials();
    Q_EMIT stored_keys_shown();
}

void SettingsDialog::load_devices() {
    // Stays empty when listing the devices fails, and fill_picker then clears the picker.
    // build_result leaves out the microphone keys in that case.
    PickerSelection selection;
    try {
        selection = devices_->inputs(config_data);
        // Clears the reason that an earlier failed attempt may have left in the picker.
        device_combo->setPlaceholderText(QString());
    } catch (const AudioDeviceError& e) {
        // Left empty, so Start asks for a device; the reason shows in the picker.
        device_combo->setPlaceholderText(
            QStringLiteral("Audio devices unavailable: %1").arg(QString::fromUtf8(e.what())));
    }
    fill_picker(device_combo, selection);
}

void SettingsDialog::load_output_devices(std::optional<int> saved_index) {
    PickerSelection selection;
    try {
        // Other than the microphone list, which gets the whole configuration, this one is given
        // just the saved index; empty means that no usable one was stored.
        selection = devices_->outputs(saved_index);
        aout_combo->setPlaceholderText(QString());
    } catch (const AudioDeviceError& e) {
        aout_combo->setPlaceholderText(
            QStringLiteral("Audio devices unavailable: %1").arg(QString::fromUtf8(e.what())));
    }
    fill_picker(aout_combo, selection);
}

double SettingsDialog::gate_threshold() const {
    // The cast makes this a division of doubles; between whole numbers, the thresholds below 1
    // would come out as 0.
    return static_cast<double>(gate_scale->value()) / GATE_STEPS_PER_UNIT;
}

void SettingsDialog::set_gate_threshold(double value) {
    const double clamped = std::clamp(value, 0.0, GATE_MAX);
    // Rounds to the nearest step. A product that lands just below a whole number through binary
    // fractions would otherwise be cut to the step beneath, and the threshold could creep down
    // from one save to the next.
    gate_scale->setValue(static_cast<int>(std::lround(clamped * GATE_STEPS_PER_UNIT)));
}

// Reads the widgets and changes nothing. start and save store its record, while mark_saved and
// has_unsaved_changes compare two of them, so the same widget state has to give the same record.
// Emptied host and port entries take their defaults here, so emptying a port that held the default
// is no change.
Json SettingsDialog::build_result() const {
    const DeviceLabelParts mic = chosen_device(device_combo);
    Json record = Json::object();
    // Without a device (Save with an empty picker) the saved choice is left as it is.
    if (mic.index) {
        // The index goes under two keys and the name beside them. The three are written together
        // or not at all, so they describe the same device.
        record[keys::DEVICE_INDEX.name] = *mic.index;
        record[keys::AUDIO_IN_DEVICE.name] = *mic.index;
        record[keys::AUDIO_IN_NAME.name] = mic.name.toStdString();
    }
    record[keys::SOURCE_LANGUAGE.name] = from_combo->currentText().toStdString();
    record[keys::TARGET_LANGUAGE.name] = lang_combo->currentText().toStdString();
    record[keys::PROFANITY_FILTER.name] = profanity_chk->isChecked();
    const QString rules = rules_text->toPlainText().trimmed();
    // An emptied box stores the default rules and not an empty text. The box itself is left empty
    // until the dialog is opened again.
    record[keys::RULES.name] = (rules.isEmpty() ? DEFAULT_RULES : rules).toStdString();
    record[keys::PP_ENABLED.name] = pp_chk->isChecked();
    const QString host = pp_host_entry->text().trimmed();
    record[keys::PP_HOST.name] = (host.isEmpty() ? keys::PP_HOST.fallback : host).toStdString();
    const QString pp_port = pp_port_entry->text().trimmed();
    // Kept as text, just as it was typed; only an empty entry is replaced.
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
    // Unlike the microphone, which is left out of the record, a missing output choice is written
    // as null.
    record[keys::AUDIO_OUT_DEVICE.name] =
        (aout_combo->currentIndex() >= 0 && out.index) ? Json(*out.index) : Json();
    record[keys::NOISE_GATE.name] = gate_chk->isChecked();
    // Cut to three decimals, so 0.0123 is stored as 0.012 and the file holds a short number.
    record[keys::GATE_THRESHOLD.name] = std::round(gate_threshold() * 1000.0) / 1000.0;
    // Newest key last, so files written before it keep their order.
    record[keys::EXTRA_TARGET_LANGUAGES.name] = extra_languages_value();
    record[keys::CONTROL_ENABLED.name] = control_chk->isChecked();
    const QString control_port = control_port_entry->text().trimmed();
    record[keys::CONTROL_PORT.name] =
        (control_port.isEmpty() ? QString::number(keys::CONTROL_PORT.fallback) : control_port).toStdString();
    record[keys::CONTROL_LAN.name] = control_lan_chk->isChecked();
    Json allow = Json::array();
    // Commas, semicolons and white space separate in any mixture: "a, b;c" gives three entries.
    // Empty parts from leading or trailing separators are dropped, and an empty box stores an
    // empty list.
    for (const QString& address :
         control_osc_allow_entry->text().split(QRegularExpression(QStringLiteral("[,;\\s]+")), Qt::SkipEmptyParts)) {
        allow.push_back(address.toStdString());
    }
    record[keys::CONTROL_OSC_ALLOW.name] = allow;
    // Completes the record with the caption outputs of the broadcast and platforms sections.
    // Without it, edits there would neither be saved nor count as changes.
    add_caption_outputs_result(record);
    return record;
}

Json SettingsDialog::extra_languages_value() const {
    QStringList chosen;
    for (const QComboBox* combo : extra_lang_combos) {
        const QString name = combo->currentText();
        // Blank pickers, the primary language and repeats are passed over. With German as primary,
        // the choices French, blank, French and German leave just French, in the order of the
        // pickers.
        if (!name.isEmpty() && name != lang_combo->currentText() && !chosen.contains(name)) {
            chosen << name;
        }
    }
    // Unchanged pickers keep what the file holds, hand-written entries included.
    const auto stored = config_data.find(keys::EXTRA_TARGET_LANGUAGES.name);
    // The primary language must be unchanged too, since the loaded list was read with it in mind.
    // After a change the stored list could name the new primary language, so it is built afresh
    // from the pickers.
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
            // The two null arguments cover all signals of the entry and all slots of this dialog.
            // The widgets are destroyed by the base class after this body, so the connections are
            // gone in time.
            QObject::disconnect(entry, nullptr, this, nullptr);
        }
    }
}

// Queues just the secrets that differ from their loaded values and returns the answer of the
// newest write. With "A" loaded and "B" typed, "B" is queued and at once becomes the loaded value,
// so a second call before the answer finds no difference and waits for the same write. If the
// write fails, "A" is put back and the next call tries again.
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
    // Adds the other three secrets to the same write. It moves their loaded values forward itself
    // and hands back the earlier ones for the case of a failure.
    add_changed_output_secrets(changed, previous_output_secrets);
    if (changed.isEmpty()) {
        // Nothing new to write does not mean that everything is stored: leaving a box may have
        // queued a write just before Save was pressed. Its answer is passed on, so Save still
        // learns of a failure.
        return own_copy(last_keys_write_);
    }
    // Copied before the loaded values are overwritten below; the callback needs them if the write
    // fails.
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
    // Kept in a member so that later calls without changes can hand out its answer through
    // own_copy.
    last_keys_write_ = write_credentials_queued(changed);
    when_finished(QCoreApplication::instance(), last_keys_write_,
                  [self, changed, previous_api_key, previous_relay_key,
                   previous_output_secrets](const QFuture<bool>& written) {
                      const bool stored = written.resultCount() > 0 && written.result();
                      // self is null once the dialog has been deleted, and then there are no
                      // loaded values to put back.
                      if (!stored && self) {
                          // Not stored: the next store tries again, and Start or Save says so.
                          if (changed.contains(GEMINI_API_KEY) &&
                              self->loaded_api_key_ == changed.value(GEMINI_API_KEY)) {
                              // Put back only while the loaded value is still the one of this
                              // write. If "C" was queued after the failed "B", the loaded value is
                              // "C" and belongs to the newer write.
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
            // Passes the words that were written, not what the box holds by now, since the
            // operator may have typed on while the write was under way.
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
    // Called in a statement of its own because the order matters: inside the braced list below,
    // which is evaluated from left to right, the settings file would be queued ahead of the words.
    QFuture<bool> words_written = save_blocklist_queued(typed_words);
    // The continuation finds the answers by position: 0 is the settings file, 1 the keys, 2 the
    // blocked words. A new write belongs at the end.
    QList<QFuture<bool>> writes{merge_write_config_queued(result, settings_path), keys_stored, words_written};
    return QtFuture::whenAll(writes.begin(), writes.end())
        .then([words_not_saved, settings_path](const QList<QFuture<bool>>& done) {
            const auto ok = [](const QFuture<bool>& f) { return f.resultCount() > 0 && f.result(); };
            QStringList problems;
            if (!ok(done.at(0))) {
                problems << settings_not_saved_text(settings_path);
            }
            // A failed write of the words is reported only if they had been edited. Otherwise
            // nothing the operator typed is missing, and the prepared text is empty.
            if (!ok(done.at(2)) && !words_not_saved.isEmpty()) {
                problems << words_not_saved;
            }
            if (!ok(done.at(1))) {
                problems << QStringLiteral("The keys could not be saved to the system keychain or to %1.")
                                .arg(QDir::toNativeSeparators(credentials_file_path()));
            }
            // An empty list means there is nothing to tell the operator; start and save open a box
            // for a list with entries.
            return problems;
        });
}

void SettingsDialog::mark_saved() {
    // Two baselines are needed because the blocked words have a file of their own and are not part
    // of the record.
    saved_result_ = build_result();
    saved_blocklist_ = blocklist_text->toPlainText();
}

bool SettingsDialog::has_unsaved_changes() const {
    // Secrets are left out on purpose: the ways of closing store them first, so they are not among
    // the changes that can be discarded.
    return build_result() != saved_result_ || blocklist_text->toPlainText() != saved_blocklist_;
}

void SettingsDialog::start() {
    // The keys first: a refused Start must not lose a key just typed.
    QFuture<bool> keys_stored = store_credentials();
    // The microphone is the one choice a run cannot do without. The dialog stays open after this
    // message, with the settings still unsaved.
    if (!chosen_device(device_combo).index) {
        open_message_box(this, QMessageBox::Critical, QStringLiteral("Error"),
                         QStringLiteral("Please select an audio input device"));
        return;
    }
    // Set before accept, so the record is in place when whoever listens for the accepted dialog
    // looks for it.
    result_ = build_result();
    // The run still starts with what was chosen; the operator learns, once the files have been
    // written, why something will not be there next time. The box belongs to the operator
    // window, since this one closes now.
    QWidget* owner = parentWidget();
    // The callback uses the operator window, so that window is its context too. Without a parent
    // the application takes its place and the box opens without an owner.
    QObject* context = owner ? static_cast<QObject*>(owner) : QCoreApplication::instance();
    when_finished(context, store_result(*result_, keys_stored), [owner](const QFuture<QStringList>& stored) {
        const QStringList not_saved = stored.resultCount() > 0 ? stored.result() : QStringList();
        if (!not_saved.isEmpty()) {
            open_message_box(owner, QMessageBox::Warning, QStringLiteral("Settings not saved"),
                             not_saved.join(QStringLiteral("\n\n")));
        }
    });
    // accept may close the window by way of closeEvent. start does not call mark_saved, so without
    // this flag closeEvent could find changes and ask whether to discard them.
    closing_confirmed_ = true;
    accept();
}

void SettingsDialog::save() {
    // Built once, so the record sent to the file and the one handed out with the signal are the
    // same, even if a widget changes in between.
    const Json result = build_result();
    when_finished(
        this, store_result(result, store_credentials()), [this](const QFuture<QStringList>& stored) {
            const QStringList not_saved = stored.resultCount() > 0 ? stored.result() : QStringList();
            if (!not_saved.isEmpty()) {
                open_message_box(this, QMessageBox::Warning, QStringLiteral("Settings not saved"),
                                 not_saved.join(QStringLiteral("\n\n")));
            }
        });
    // The baseline moves at once, without waiting for the files, so Close right after Save does
    // not ask. A write that fails later is reported by the box above.
    mark_saved();
    // Emitted while the writes may still be queued. Listeners should take the settings from the
    // record passed here and not from the file.
    Q_EMIT saved(result);
}

void SettingsDialog::close_dialog() {
    // The keys are stored before the question is asked, so a key that was typed is kept even if
    // the answer is to discard.
    store_credentials();
    if (!has_unsaved_changes()) {
        closing_confirmed_ = true;
        reject();
        return;
    }
    // Returns before the question is answered; the lambda does the closing. With an answer other
    // than Discard the dialog stays open and the flag stays false, so the next attempt asks again.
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
    // The flag lets a close through that was decided elsewhere, by Start or by the answer Discard,
    // where the widgets still differ from the baseline.
    if (closing_confirmed_ || !has_unsaved_changes()) {
        closing_confirmed_ = true;
        QDialog::closeEvent(event);
        return;
    }
    // This close is refused and the question opened instead. If the operator discards, reject
    // closes the window later with the flag set. The keys are compared a second time in
    // close_dialog, which finds nothing new unless a write has failed.
    event->ignore();
    close_dialog();
}

void SettingsDialog::open_blocklist_file() {
    store_credentials();
    // The editor opens on the file once the box is in it, after the writes queued before.
    when_finished(this, save_blocklist_queued(blocklist_text->toPlainText()), [this](const QFuture<bool>&) {
        // The outcome of the write is not looked at, so the editor opens on the file even when the
        // words could not be written. A message appears only when start_blocklist_editor returns
        // one.
        if (const auto message = start_blocklist_editor(blocklist_box_.path())) {
            open_message_box(this, QMessageBox::Information, BLOCKLIST_INFO_TITLE, *message);
        }
    });
}

void SettingsDialog::keyPressEvent(QKeyEvent* event) {
    // Escape is the Close button (asking about unsaved changes); Return presses nothing, so
    // it never starts a run from an entry.
    switch (event->key()) {
    case Qt::Key_Escape:
        // Handled here because QDialog itself rejects on Escape, which would not put the question
        // about unsaved changes as such.
        event->accept();
        close_dialog();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Accepted without doing anything, so the key goes no further. The multi-line boxes take
        // Return themselves before it reaches the dialog, so new lines can still be typed there.
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

QWidget* SettingsDialog::build_remote_tab() {
    QWidget* tab = new_tab();
    QVBoxLayout* layout = tab_layout(tab);

    control_chk = new QCheckBox(QStringLiteral("Let a remote control Vannor Live (Stream Deck, show control)"));
    control_chk->setChecked(saved_flag(config_data, keys::CONTROL_ENABLED));
    place(layout, control_chk, PADX, 16, PADX, 4);

    control_port_entry = new QLineEdit(saved_text(config_data, keys::CONTROL_PORT));
    set_entry_chars(control_port_entry, 7);
    _field(tab, QStringLiteral("Port (HTTP, WebSocket, OSC):"), 26)->layout()->addWidget(control_port_entry);
    control_url_label = _hint(tab, QString());
    // Shared by both signals and the first call below. It reads the entry and the check box each
    // time, so either change gives a complete address. It has to run for the first time after
    // control_lan_chk is made, or the network setting would not be reflected.
    const auto show_url = [this] {
        const QString port = control_port_entry->text().trimmed();
        control_url_label->setText(
            QStringLiteral("Base address: http://%1:%2/api/ — state at /api/state, pushes at /api/events, OSC at "
                           "/vannor/start, /vannor/stop, …")
                .arg(control_lan_chk && control_lan_chk->isChecked() ? QStringLiteral("<this computer>")
                                                                     : QStringLiteral("127.0.0.1"),
                     port.isEmpty() ? QString::number(keys::CONTROL_PORT.fallback) : port));
    };

    control_lan_chk = new QCheckBox(QStringLiteral("Open to the network (every request then needs the token below)"));
    control_lan_chk->setChecked(saved_flag(config_data, keys::CONTROL_LAN));
    place(layout, control_lan_chk, PADX, 12, PADX, 4);
    connect(control_port_entry, &QLineEdit::textChanged, this, show_url);
    connect(control_lan_chk, &QCheckBox::toggled, this, show_url);
    // The hint was created empty, and the signals report later changes only, so this call gives it
    // its first text.
    show_url();

    QStringList allowed;
    if (const auto stored = config_data.find(keys::CONTROL_OSC_ALLOW.name);
        stored != config_data.end() && stored->is_array()) {
        for (const auto& entry : *stored) {
            // Entries that are not text are left out of the box. Since build_result makes the list
            // from the box, they are gone from the file after the next save.
            if (entry.is_string()) {
                allowed << QString::fromStdString(entry.get<std::string>());
            }
        }
    }
    // Joined with a separator that build_result splits at, so a list that is shown and saved
    // unedited comes back the same.
    control_osc_allow_entry = new QLineEdit(allowed.join(QStringLiteral(", ")));
    control_osc_allow_entry->setPlaceholderText(QStringLiteral("e.g. 192.168.1.30, 192.168.1.31"));
    _field(tab, QStringLiteral("OSC from (network):"), 26)->layout()->addWidget(control_osc_allow_entry);
    _hint(tab, QStringLiteral("OSC carries no token: on the network it is taken only from these addresses."));

    control_token_entry = new QLineEdit;
    // The token comes from the credentials or from the New token button and is not typed, so the
    // box has no part in store_credentials.
    control_token_entry->setReadOnly(true);
    control_token_entry->setEchoMode(QLineEdit::Password);
    control_token_entry->setPlaceholderText(QStringLiteral("Reading…"));
    QWidget* token_row = _field(tab, QStringLiteral("Control token:"), 26);
    token_row->layout()->addWidget(control_token_entry);
    auto* show_token = new QCheckBox(QStringLiteral("Show"));
    connect(show_token, &QCheckBox::toggled, this, [this](bool on) {
        // Changes how the box shows its text and nothing else; the token stays as it is.
        control_token_entry->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
    });
    static_cast<QHBoxLayout*>(token_row->layout())->addSpacing(8);
    token_row->layout()->addWidget(show_token);
    control_new_token_btn = new QPushButton(QStringLiteral("New token"));
    control_new_token_btn->setAutoDefault(false);
    static_cast<QHBoxLayout*>(token_row->layout())->addSpacing(8);
    token_row->layout()->addWidget(control_new_token_btn);
    connect(control_new_token_btn, &QPushButton::clicked, this, [this] {
        const QString token = make_secret_token();
        // Written directly, outside store_credentials, so no loaded value is kept and its outcome
        // is not looked at here. The signal follows once the box holds the new token, but it does
        // not wait for the write.
        write_credentials_queued({{CONTROL_TOKEN, token}});
        control_token_entry->setText(token);
        Q_EMIT control_token_replaced();
    });
    _hint(tab, QStringLiteral("Send it as \"Authorization: Bearer <token>\" (or ?token=). Made on first use in "
                              "network mode and kept like the API key; a new token shuts out every remote "
                              "that has the old one."));
    layout->addStretch(1);
    // The token is read on its own and not with the other stored keys, so its box can be filled
    // before or after theirs.
    when_finished(this, read_credential_queued(CONTROL_TOKEN), [this](const QFuture<CredentialRead>& token) {
        if (token.resultCount() > 0) {
            show_control_token(token.result());
        }
    });
    return tab;
}

void SettingsDialog::show_control_token(const CredentialRead& token) {
    if (token.outcome == CredentialRead::Outcome::Found) {
        control_token_entry->setText(token.value);
    }
    // Visible while the box is empty. It tells a token that could not be read from one that does
    // not exist yet; in both cases the text of the box is left alone.
    control_token_entry->setPlaceholderText(token.outcome == CredentialRead::Outcome::Unreadable
                                                ? QStringLiteral("Could not be read — %1").arg(token.error)
                                                : QStringLiteral("Made when the network mode first starts"));
}

// --- the caption outputs for the broadcast and the platforms ---

namespace {

// A language picker of a caption output: the run's primary language first, then every language.
QComboBox* output_language_picker(const Json& config, const SettingKey<QString>& key) {
    QComboBox* combo = new_picker();
    // The item's data is empty here, while the languages below carry their names. An empty stored
    // value thus means following the primary language, also when that one changes later.
    combo->addItem(QStringLiteral("Same as \u201cTranslate to\u201d"), QString());
    for (const QString& name : languages_sorted()) {
        combo->addItem(name, name);
    }
    const int at = combo->findData(saved_text(config, key));
    // A saved language that is no longer listed falls back to following the primary language.
    combo->setCurrentIndex(at < 0 ? 0 : at);
    return combo;
}

// A box for a secret: shown masked, never copied out.
QLineEdit* secret_entry() {
    auto* entry = new QLineEdit;
    entry->setEchoMode(QLineEdit::Password);
    entry->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                               Qt::ImhNoAutoUppercase);
    entry->setPlaceholderText(QStringLiteral("Reading…"));
    return entry;
}

QWidget* labelled_row(const QList<QPair<QString, QWidget*>>& fields) {
    auto* row = new QWidget;
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(SettingsDialog::PADX, 2, SettingsDialog::PADX, 2);
    box->setSpacing(0);
    for (const auto& [label, widget] : fields) {
        // The wide gap goes between two pairs and not ahead of the first. The entries share the
        // remaining width equally, since each has a stretch of 1.
        if (box->count() > 0) {
            box->addSpacing(12);
        }
        box->addWidget(new QLabel(label));
        box->addSpacing(4);
        box->addWidget(widget, 1);
    }
    return row;
}

QString chosen_language(const QComboBox* combo) {
    // Reads the data and not the visible text, so the first entry gives an empty string instead of
    // its caption.
    return combo->currentData().toString();
}

} // namespace

// Adds the OBS and vMix sections to the end of the given tab. lang_combo must exist by now,
// because the note on OBS captions follows it.
void SettingsDialog::build_broadcast_outputs(QWidget* tab, QVBoxLayout* layout) {
    place(layout, separator(), PADX, 16, PADX, 16);
    obs_captions_chk =
        new QCheckBox(QStringLiteral("Stream captions (OBS) — closed captions inside the stream"));
    obs_captions_chk->setChecked(saved_flag(config_data, keys::OBS_CAPTIONS_ENABLED));
    place(layout, obs_captions_chk, PADX, 0, PADX, 4);
    obs_websocket_url_entry = new QLineEdit(saved_text(config_data, keys::OBS_WEBSOCKET_URL));
    // Stays empty until show_output_secrets fills it, once the stored keys have been read.
    obs_password_entry = secret_entry();
    layout->addWidget(labelled_row({{QStringLiteral("OBS WebSocket:"), obs_websocket_url_entry},
                                    {QStringLiteral("Password:"), obs_password_entry}}));
    obs_captions_lang_combo = output_language_picker(config_data, keys::OBS_CAPTIONS_LANGUAGE);
    layout->addWidget(labelled_row({{QStringLiteral("Language:"), obs_captions_lang_combo}}));
    obs_captions_note = _hint(tab, QString());
    _hint(tab, QStringLiteral("In OBS: Tools → WebSocket Server Settings → Enable WebSocket server; copy the "
                              "password from Show Connect Info. Finished lines only, Latin letters only (the "
                              "stream's caption channel carries no other script)."));
    connect(obs_captions_lang_combo, &QComboBox::currentIndexChanged, this,
            [this] { update_obs_captions_note(); });
    // The note depends on this picker too: while the OBS language follows the primary one,
    // changing "Translate to" can make the note appear or go away.
    connect(lang_combo, &QComboBox::currentIndexChanged, this, [this] { update_obs_captions_note(); });
    update_obs_captions_note();
    connect(obs_password_entry, &QLineEdit::editingFinished, this, [this] { store_credentials(); });

    place(layout, separator(), PADX, 16, PADX, 16);
    vmix_chk = new QCheckBox(QStringLiteral("Send captions to a vMix title"));
    vmix_chk->setChecked(saved_flag(config_data, keys::VMIX_ENABLED));
    place(layout, vmix_chk, PADX, 0, PADX, 4);
    vmix_url_entry = new QLineEdit(saved_text(config_data, keys::VMIX_URL));
    vmix_input_entry = new QLineEdit(saved_text(config_data, keys::VMIX_INPUT));
    vmix_field_entry = new QLineEdit(saved_text(config_data, keys::VMIX_FIELD));
    layout->addWidget(labelled_row({{QStringLiteral("vMix web API:"), vmix_url_entry}}));
    layout->addWidget(labelled_row(
        {{QStringLiteral("Title input:"), vmix_input_entry}, {QStringLiteral("Field:"), vmix_field_entry}}));
    vmix_lang_combo = output_language_picker(config_data, keys::VMIX_LANGUAGE);
    layout->addWidget(labelled_row({{QStringLiteral("Language:"), vmix_lang_combo}}));
    _hint(tab, QStringLiteral(
                   "In vMix: Settings → Web Controller → enable it (port 8088). Add a title with a text "
                   "field named Message.Text and name the input Captions (or enter its name, number "
                   "or key above)."));
}

void SettingsDialog::update_obs_captions_note() {
    QString language = chosen_language(obs_captions_lang_combo);
    // With the first entry chosen the captions use the primary language, so that is the one to
    // test and to name in the note.
    if (language.isEmpty()) {
        language = lang_combo->currentText();
    }
    obs_captions_note->setText(
        written_in_latin_letters(translation_code(language))
            ? QString()
            : QStringLiteral("OBS stream captions cannot carry %1; use the live-stream caption output.")
                  .arg(language));
}

QWidget* SettingsDialog::build_platforms_tab() {
    QWidget* tab = new_tab();
    QVBoxLayout* layout = tab_layout(tab);

    stream_captions_chk = new QCheckBox(QStringLiteral("Live-stream captions (POST captions to URL)"));
    stream_captions_chk->setChecked(saved_flag(config_data, keys::STREAM_CAPTIONS_ENABLED));
    place(layout, stream_captions_chk, PADX, 16, PADX, 4);
    // A secret box although it holds an address: whoever has the address can send captions. It
    // goes to the credentials, and add_caption_outputs_result leaves it out of the record.
    stream_captions_url_entry = secret_entry();
    layout->addWidget(labelled_row({{QStringLiteral("Caption URL:"), stream_captions_url_entry}}));
    stream_captions_lang_combo = output_language_picker(config_data, keys::STREAM_CAPTIONS_LANGUAGE);
    layout->addWidget(labelled_row({{QStringLiteral("Language:"), stream_captions_lang_combo}}));
    _hint(tab,
          QStringLiteral("YouTube Studio → the stream's settings → Closed captions → POST captions to URL: "
                         "copy the ingestion URL here. One language per stream (the platform takes one "
                         "caption feed); any script."));

    place(layout, separator(), PADX, 16, PADX, 16);
    meeting_captions_chk = new QCheckBox(QStringLiteral("Meeting captions (caption API token)"));
    meeting_captions_chk->setChecked(saved_flag(config_data, keys::MEETING_CAPTIONS_ENABLED));
    place(layout, meeting_captions_chk, PADX, 0, PADX, 4);
    meeting_captions_url_entry = secret_entry();
    layout->addWidget(labelled_row({{QStringLiteral("API token:"), meeting_captions_url_entry}}));
    meeting_captions_lang_combo = output_language_picker(config_data, keys::MEETING_CAPTIONS_LANGUAGE);
    layout->addWidget(labelled_row({{QStringLiteral("Language:"), meeting_captions_lang_combo}}));
    _hint(tab,
          QStringLiteral("Zoom: Captions → Set up manual captioner → Copy the API token, and paste it here. "
                         "Captions show once the meeting has started."));
    _hint(tab,
          QStringLiteral("Both addresses are secrets: kept like the API key, never in the settings file."));
    // A further secret box needs this connection and also an entry in the destructor's list, in
    // show_output_secrets and in add_changed_output_secrets. Missing from one of these, it would
    // not be filled, stored or disconnected in time.
    connect(stream_captions_url_entry, &QLineEdit::editingFinished, this, [this] { store_credentials(); });
    connect(meeting_captions_url_entry, &QLineEdit::editingFinished, this, [this] { store_credentials(); });
    layout->addStretch(1);
    return tab;
}

// Adds to the record that build_result has begun. The password, the caption URL and the API token
// are absent here, since the record goes to the settings file.
void SettingsDialog::add_caption_outputs_result(Json& record) const {
    const auto text_or = [](const QLineEdit* entry, const SettingKey<QString>& key) {
        const QString typed = entry->text().trimmed();
        // An emptied entry stores the key's default, by the same rule build_result applies to host
        // and port.
        return (typed.isEmpty() ? key.fallback : typed).toStdString();
    };
    record[keys::OBS_CAPTIONS_ENABLED.name] = obs_captions_chk->isChecked();
    record[keys::OBS_WEBSOCKET_URL.name] = text_or(obs_websocket_url_entry, keys::OBS_WEBSOCKET_URL);
    // May be empty, and is stored that way: here empty is a choice, namely to follow the primary
    // language, and not a gap to fill with a default.
    record[keys::OBS_CAPTIONS_LANGUAGE.name] = chosen_language(obs_captions_lang_combo).toStdString();
    record[keys::VMIX_ENABLED.name] = vmix_chk->isChecked();
    record[keys::VMIX_URL.name] = text_or(vmix_url_entry, keys::VMIX_URL);
    record[keys::VMIX_INPUT.name] = text_or(vmix_input_entry, keys::VMIX_INPUT);
    record[keys::VMIX_FIELD.name] = text_or(vmix_field_entry, keys::VMIX_FIELD);
    record[keys::VMIX_LANGUAGE.name] = chosen_language(vmix_lang_combo).toStdString();
    record[keys::STREAM_CAPTIONS_ENABLED.name] = stream_captions_chk->isChecked();
    record[keys::STREAM_CAPTIONS_LANGUAGE.name] = chosen_language(stream_captions_lang_combo).toStdString();
    record[keys::MEETING_CAPTIONS_ENABLED.name] = meeting_captions_chk->isChecked();
    record[keys::MEETING_CAPTIONS_LANGUAGE.name] = chosen_language(meeting_captions_lang_combo).toStdString();
}

void SettingsDialog::show_output_secrets(const StoredKeys& keys) {
    // Ties each box to its credential name and to what was read for it. The pointers refer into
    // keys and are used within this call only.
    const QList<std::tuple<QLineEdit*, QString, const CredentialRead*>> secrets{
        {obs_password_entry, OBS_WEBSOCKET_PASSWORD, &keys.obs_websocket_password},
        {stream_captions_url_entry, STREAM_CAPTIONS_URL, &keys.stream_captions_url},
        {meeting_captions_url_entry, MEETING_CAPTIONS_URL, &keys.meeting_captions_url}};
    for (const auto& [entry, name, read] : secrets) {
        const QString loaded = read->outcome == CredentialRead::Outcome::Found ? read->value : QString();
        // Recorded before the box is looked at, even when empty. The store_credentials call in
        // show_stored_keys then compares against what is really stored, and text typed meanwhile
        // is written as a change.
        loaded_output_secrets_.insert(name, loaded);
        entry->setPlaceholderText(read->outcome == CredentialRead::Outcome::Unreadable
                                      ? QStringLiteral("Could not be read — %1").arg(read->error)
                                      : QStringLiteral("Not set"));
        if (entry->text().trimmed().isEmpty()) {
            entry->setText(loaded);
        }
    }
}

void SettingsDialog::add_changed_output_secrets(QMap<QString, QString>& changed,
                                                QMap<QString, QString>& previous) {
    const QList<QPair<QLineEdit*, QString>> secrets{{obs_password_entry, OBS_WEBSOCKET_PASSWORD},
                                                    {stream_captions_url_entry, STREAM_CAPTIONS_URL},
                                                    {meeting_captions_url_entry, MEETING_CAPTIONS_URL}};
    for (const auto& [entry, name] : secrets) {
        // A box that has not been made has nothing to compare, so its stored secret is left
        // untouched.
        if (!entry) {
            continue;
        }
        const QString typed = entry->text().trimmed();
        // Gives an empty string for a name not recorded yet, which is the case before the stored
        // keys have been read.
        const QString loaded = loaded_output_secrets_.value(name);
        // The same rule as for the API key: until the keys have been read, an empty box is not a
        // removal. Afterwards, emptying a box that held a secret queues an empty value for it.
        if (typed != loaded && (keys_read_ || !typed.isEmpty())) {
            changed.insert(name, typed);
            // Noted before the loaded value moves on in the next line;
            // forget_unstored_output_secrets needs it if the write fails.
            previous.insert(name, loaded);
            loaded_output_secrets_.insert(name, typed);
        }
    }
}

void SettingsDialog::forget_unstored_output_secrets(const QMap<QString, QString>& changed,
                                                    const QMap<QString, QString>& previous) {
    // Not stored: the next store tries again.
    for (auto it = previous.cbegin(); it != previous.cend(); ++it) {
        // With "A" loaded before and "B" in the failed write, "A" is put back while the loaded
        // value is still "B". If it has become "C" since, a newer write owns it and it stays.
        if (loaded_output_secrets_.value(it.key()) == changed.value(it.key())) {
            loaded_output_secrets_.insert(it.key(), it.value());
        }
    }
}
