// The settings dialog's "Remote" tab: the remote control and its token.
#include "ui/settings_dialog.h"

#include "common/message_box.h"
#include "common/when_finished.h"
#include "settings/credentials_store.h"
#include "settings/settings_keys.h"
#include "settings/settings_store.h"
#include "ui/settings_dialog_parts.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace settings_dialog_parts;

// Fills the tab from config_data at once, except for the token, which is read in the background
// and arrives in show_control_token after this method has returned.
QWidget* SettingsDialog::build_remote_tab() {
    QWidget* tab = new_tab();
    QVBoxLayout* layout = tab_layout(tab);

    control_chk =
        new QCheckBox(QStringLiteral("Let a remote control Vannor Live (Stream Deck, show control)"));
    control_chk->setChecked(saved_flag(config_data, keys::CONTROL_ENABLED));
    place(layout, control_chk, PADX, 16, PADX, 4);

    control_port_entry = new QLineEdit(saved_text(config_data, keys::CONTROL_PORT));
    set_entry_chars(control_port_entry, 7);
    _field(tab, QStringLiteral("Port (HTTP, WebSocket, OSC):"), 26)->layout()->addWidget(control_port_entry);
    // Made empty because show_url writes its text; it has to exist before the first call of
    // show_url below.
    control_url_label = _hint(tab, QString());
    // Captures only the dialog and reads the widgets anew at each call, so the copies held by the
    // two connections show the current port and network switch.
    const auto show_url = [this] {
        const QString port = control_port_entry->text().trimmed();
        control_url_label->setText(
            QStringLiteral(
                "Base address: http://%1:%2/api/ — state at /api/state, pushes at /api/events, OSC at "
                "/vannor/start, /vannor/stop, …")
                .arg(control_lan_chk && control_lan_chk->isChecked() ? QStringLiteral("<this computer>")
                                                                     : QStringLiteral("127.0.0.1"),
                     port.isEmpty() ? QString::number(keys::CONTROL_PORT.fallback) : port));
    };

    control_lan_chk =
        new QCheckBox(QStringLiteral("Open to the network (every request then needs the token below)"));
    control_lan_chk->setChecked(saved_flag(config_data, keys::CONTROL_LAN));
    place(layout, control_lan_chk, PADX, 12, PADX, 4);
    connect(control_port_entry, &QLineEdit::textChanged, this, show_url);
    connect(control_lan_chk, &QCheckBox::toggled, this, show_url);
    // The saved values were set before the signals were connected, so the first text has to be
    // asked for here.
    show_url();

    QStringList allowed;
    if (const auto stored = config_data.find(keys::CONTROL_OSC_ALLOW.name);
        stored != config_data.end() && stored->is_array()) {
        for (const auto& entry : *stored) {
            if (entry.is_string()) {
                allowed << QString::fromStdString(entry.get<std::string>());
            }
        }
    }
    control_osc_allow_entry = new QLineEdit(allowed.join(QStringLiteral(", ")));
    control_osc_allow_entry->setPlaceholderText(QStringLiteral("e.g. 192.168.1.30, 192.168.1.31"));
    _field(tab, QStringLiteral("OSC from (network):"), 26)->layout()->addWidget(control_osc_allow_entry);
    _hint(tab, QStringLiteral("OSC carries no token: on the network it is taken only from these addresses."));

    control_token_entry = new QLineEdit;
    // The token cannot be typed: the field changes only through the New token button or the read
    // at the end of this method.
    control_token_entry->setReadOnly(true);
    control_token_entry->setEchoMode(QLineEdit::Password);
    control_token_entry->setPlaceholderText(QStringLiteral("Reading…"));
    QWidget* token_row = _field(tab, QStringLiteral("Control token:"), 26);
    token_row->layout()->addWidget(control_token_entry);
    auto* show_token = new QCheckBox(QStringLiteral("Show"));
    connect(show_token, &QCheckBox::toggled, this, [this](bool on) {
        control_token_entry->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
    });
    // addSpacing belongs to the box layout and not to QLayout, hence the cast; it relies on _field
    // giving its row a QHBoxLayout.
    static_cast<QHBoxLayout*>(token_row->layout())->addSpacing(8);
    token_row->layout()->addWidget(show_token);
    control_new_token_btn = new QPushButton(QStringLiteral("New token"));
    // Push buttons in a dialog are auto-default unless told otherwise, and Return in a text field
    // could then press this one and replace a token that remotes still use.
    control_new_token_btn->setAutoDefault(false);
    static_cast<QHBoxLayout*>(token_row->layout())->addSpacing(8);
    token_row->layout()->addWidget(control_new_token_btn);
    // The new token is handed to the credentials queue first, then shown, then announced by the
    // signal. The result of the write is not awaited here, so the signal means that the token was
    // replaced in the dialog, not that it has been stored.
    connect(control_new_token_btn, &QPushButton::clicked, this, [this] {
        const QString token = make_secret_token();
        write_credentials_queued({{CONTROL_TOKEN, token}});
        control_token_entry->setText(token);
        Q_EMIT control_token_replaced();
    });
    _hint(tab,
          QStringLiteral("Send it as \"Authorization: Bearer <token>\" (or ?token=). Made on first use in "
                         "network mode and kept like the API key; a new token shuts out every remote "
                         "that has the old one."));
    layout->addStretch(1);
    when_finished(this, read_credential_queued(CONTROL_TOKEN), [this](const QFuture<CredentialRead>& token) {
        // A future that was cancelled holds no result, and result() may not be called on it; the
        // field then keeps its "Reading…" placeholder.
        if (token.resultCount() > 0) {
            show_control_token(token.result());
        }
    });
    return tab;
}

// Sets the text only when a token was found; in the other outcomes the field is left as it is, so
// a token made in the meantime stays visible.
void SettingsDialog::show_control_token(const CredentialRead& token) {
    if (token.outcome == CredentialRead::Outcome::Found) {
        control_token_entry->setText(token.value);
    }
    // Replaced in every outcome so that "Reading…" does not linger; it can be seen only while the
    // field is empty.
    control_token_entry->setPlaceholderText(token.outcome == CredentialRead::Outcome::Unreadable
                                                ? QStringLiteral("Could not be read — %1").arg(token.error)
                                                : QStringLiteral("Made when the network mode first starts"));
}
