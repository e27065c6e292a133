// The settings dialog's "ProPresenter / OBS" tab: the caption server and its overlay, the relay,
// the transcripts, ProPresenter, and the broadcast outputs (OBS stream captions, the vMix title).
#include "ui/settings_dialog.h"

#include "common/lan_addresses.h"
#include "common/language_catalogue.h"
#include "common/language_scripts.h"
#include "common/message_box.h"
#include "common/vendor_urls.h"
#include "common/when_finished.h"
#include "settings/settings_keys.h"
#include "settings/settings_store.h"
#include "ui/settings_dialog_parts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace settings_dialog_parts;

namespace {

// The overlay's address for what the port entry holds: the default port while it is empty (as
// saving stores it), "<port>" while it holds no usable port number.
QString port_text(const QString& typed) {
    // Trimmed first, so an entry of blanks counts as empty and gives the default port.
    const QString text = typed.trimmed();
    // `ok` starts true only for empty text; otherwise toInt sets it. " 8080 " gives "8080"; "abc"
    // fails in toInt, and "70000" parses but is over 65535, so both give "<port>".
    bool ok = text.isEmpty();
    const int port = ok ? keys::OBS_PORT.fallback : text.toInt(&ok);
    return ok && port >= 1 && port <= 65535 ? QString::number(port) : QStringLiteral("<port>");
}

// Makes the label's text both when the tab is built and after each edit of the port.
QString overlay_url_text(const QString& typed) {
    return QStringLiteral("Overlay URL: http://localhost:%1/").arg(port_text(typed));
}

// The address phones open, with this computer's network address as they reach it.
QString audience_url_text(const QString& typed) {
    // The first address listed, or "<this computer>" when there is none. The list is asked for on
    // each call, so an edit of the port also picks up a changed network address.
    const QString address = lan_addresses().value(0, QStringLiteral("<this computer>"));
    // The two-argument arg fills %1 and %2 in one pass, so nothing inside the address can be taken
    // for a placeholder.
    return QStringLiteral("📱 Audience page for phones: http://%1:%2/live — the 📱 Audience button in the main "
                          "window shows its address and a QR code to project.")
        .arg(address, port_text(typed));
}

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

// A function rather than a constant like the other hints: the host is asked for when the tab is
// built, not during static initialisation, whose order across source files is not fixed.
QString hint_p2() {
    return QStringLiteral("Sends the live caption to ") + vendor_service_host() +
           QStringLiteral(" so your personal overlay link (portal → Caption link) works from anywhere — no "
                          "same-network setup needed for ProPresenter or OBS on other computers.");
}

} // namespace

// Builds the tab from top to bottom out of config_data; the order of the calls is the order on
// screen. The port entry drives two labels, the overlay address and the audience address, and the
// broadcast block is added to the same layout at the end. The language tab must exist by then,
// because that block uses lang_combo.
QWidget* SettingsDialog::build_outputs_tab() {
    QWidget* tab = new_tab();
    QVBoxLayout* layout = tab_layout(tab);

    // The doubled && shows as one ampersand; a single one would be taken as the mark of a keyboard
    // shortcut.
    obs_chk = new QCheckBox(QStringLiteral("Caption web overlay — ProPresenter Prop && OBS (recommended)"));
    obs_chk->setChecked(saved_flag(config_data, keys::OBS_ENABLED));
    place(layout, obs_chk, PADX, 16, PADX, 4);

    auto* obs_row = new QWidget;
    auto* obs_box = new QHBoxLayout(obs_row);
    obs_box->setContentsMargins(PADX, 2, PADX, 2);
    obs_box->setSpacing(0);
    obs_box->addWidget(new QLabel(QStringLiteral("Port:")));
    // A port stored as a number and one stored as a string show alike; a missing one shows the
    // key's default.
    obs_port_entry = new QLineEdit(saved_text(config_data, keys::OBS_PORT));
    set_entry_chars(obs_port_entry, 7);
    obs_box->addSpacing(4);
    obs_box->addWidget(obs_port_entry);
    obs_box->addSpacing(12);
    // Filled here from the entry, since the connection below reports only later edits.
    obs_url_label = new QLabel(overlay_url_text(obs_port_entry->text()));
    // Plain text, because "<port>" could otherwise be taken for a markup tag and not be shown.
    obs_url_label->setTextFormat(Qt::PlainText);
    // The label is the connection's context object, so the connection ends when the label is
    // destroyed.
    connect(obs_port_entry, &QLineEdit::textChanged, obs_url_label,
            [this](const QString& typed) { obs_url_label->setText(overlay_url_text(typed)); });
    obs_box->addWidget(obs_url_label);
    obs_box->addStretch(1);
    layout->addWidget(obs_row);
    _hint(tab, HINT_P1);
    // Phones reach the same server, at this computer's network address; the main window's
    // 📱 Audience shows it as a QR code to project.
    audience_url_label = _hint(tab, audience_url_text(obs_port_entry->text()));
    // A second listener on the same entry, so both addresses follow the port as it is typed.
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
    // Shown as stored, and any text can be typed, as no validator is set; read_max_chars decides
    // which number it stands for.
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
    // The width comes from the minimum contents length instead of the longest item. 28 leaves room
    // for the longest target, "Stage only (speaker screen)", which has 27 characters.
    pp_target_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    pp_target_combo->setMinimumContentsLength(28);
    // A saved target that matches none of PP_TARGETS exactly shows as the first, "Audience +
    // Stage".
    select_or(pp_target_combo, saved_text(config_data, keys::PP_TARGET), 0);
    target_box->addSpacing(4);
    target_box->addWidget(pp_target_combo);
    target_box->addSpacing(4);
    target_box->addStretch(1);
    layout->addWidget(target_row);
    _hint(tab, HINT_P3);
    // Added before the final stretch, which takes the spare height below and keeps the rows
    // together at the top.
    build_broadcast_outputs(tab, layout);
    layout->addStretch(1);
    return tab;
}

// Adds the OBS stream captions and the vMix title to the layout it is given. lang_combo must
// already be built: the OBS note depends on it, and a null pointer would be connected to and read
// here.
void SettingsDialog::build_broadcast_outputs(QWidget* tab, QVBoxLayout* layout) {
    place(layout, separator(), PADX, 16, PADX, 16);
    obs_captions_chk =
        new QCheckBox(QStringLiteral("Stream captions (OBS) — closed captions inside the stream"));
    obs_captions_chk->setChecked(saved_flag(config_data, keys::OBS_CAPTIONS_ENABLED));
    place(layout, obs_captions_chk, PADX, 0, PADX, 4);
    obs_websocket_url_entry = new QLineEdit(saved_text(config_data, keys::OBS_WEBSOCKET_URL));
    // The password is not filled from config_data like the fields around it: it belongs with the
    // stored secrets, which arrive later. Until then the box is empty and shows "Reading…".
    obs_password_entry = secret_entry();
    layout->addWidget(labelled_row({{QStringLiteral("OBS WebSocket:"), obs_websocket_url_entry},
                                    {QStringLiteral("Password:"), obs_password_entry}}));
    // The first item holds an empty string, which stands for the run's primary language. A saved
    // language that is not in the list also ends up there.
    obs_captions_lang_combo = output_language_picker(config_data, keys::OBS_CAPTIONS_LANGUAGE);
    layout->addWidget(labelled_row({{QStringLiteral("Language:"), obs_captions_lang_combo}}));
    // Starts empty, but must exist before the first update_obs_captions_note below, which writes
    // to it.
    obs_captions_note = _hint(tab, QString());
    _hint(tab, QStringLiteral("In OBS: Tools → WebSocket Server Settings → Enable WebSocket server; copy the "
                              "password from Show Connect Info. Finished lines only, Latin letters only (the "
                              "stream's caption channel carries no other script)."));
    // The note depends on two pickers: this one, and "Translate to:" on the language tab while
    // this one is set to follow it. Both are watched, or the note would go stale when only the
    // primary language changes.
    connect(obs_captions_lang_combo, &QComboBox::currentIndexChanged, this,
            [this] { update_obs_captions_note(); });
    connect(lang_combo, &QComboBox::currentIndexChanged, this, [this] { update_obs_captions_note(); });
    // The saved choices were set before the connections were made, so the first note needs a call
    // of its own.
    update_obs_captions_note();
    // Fires when the entry loses focus or Enter is pressed. The write is only queued, so leaving
    // the box does not wait for it; the returned future is dropped here.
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
    // The same kind of picker as for OBS, but its language is not checked for its script: the note
    // looks at the OBS choice alone.
    vmix_lang_combo = output_language_picker(config_data, keys::VMIX_LANGUAGE);
    layout->addWidget(labelled_row({{QStringLiteral("Language:"), vmix_lang_combo}}));
    _hint(tab, QStringLiteral(
                   "In vMix: Settings → Web Controller → enable it (port 8088). Add a title with a text "
                   "field named Message.Text and name the input Captions (or enter its name, number "
                   "or key above)."));
}

// Works out the language OBS would get and warns when its script is not Latin. With the OBS picker
// on "Same as" and Russian under "Translate to:", the empty choice is replaced by Russian and the
// note says that OBS cannot carry it; choosing Spanish in the OBS picker clears the note.
void SettingsDialog::update_obs_captions_note() {
    QString language = chosen_language(obs_captions_lang_combo);
    // Empty data is the "Same as" item, so the primary language as now shown is the one to check,
    // not the saved one.
    if (language.isEmpty()) {
        language = lang_combo->currentText();
    }
    // The text is set in both cases, so an earlier warning goes away once the language fits.
    obs_captions_note->setText(
        written_in_latin_letters(translation_code(language))
            ? QString()
            : QStringLiteral("OBS stream captions cannot carry %1; use the live-stream caption output.")
                  .arg(language));
}
