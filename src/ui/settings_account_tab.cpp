// The settings dialog's "Account" tab: the service key and the relay key.
#include "ui/settings_dialog.h"

#include "common/look.h"
#include "common/message_box.h"
#include "common/vendor_urls.h"
#include "common/when_finished.h"
#include "settings/credentials_store.h"
#include "settings/settings_keys.h"
#include "settings/settings_store.h"
#include "ui/settings_dialog_parts.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace settings_dialog_parts;

namespace {

// A path in the home folder as "~/…", the way the manual names the files.
QString home_relative(const QString& path) {
#ifdef Q_OS_WIN
    return QDir::toNativeSeparators(path);
#else
    const QString home = QDir::homePath();
    return path.startsWith(home + QLatin1Char('/')) ? QStringLiteral("~") + path.mid(home.size()) : path;
#endif
}

const QString API_KEY_HINT_START = QStringLiteral(
    "Your key for the Gemini API, from Google AI Studio (aistudio.google.com → Get API key). ");

// Until the keychain has answered.
QString api_key_hint_reading() {
    return API_KEY_HINT_START + QStringLiteral("Reading the stored keys…");
}

QString api_key_hint(const CredentialsStore::StartReport& store) {
    QString hint = API_KEY_HINT_START;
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

} // namespace

QWidget* SettingsDialog::build_account_tab() {
    QWidget* tab = new_tab();
    QVBoxLayout* layout = tab_layout(tab);

    auto masked_entry = [] {
        auto* entry = new QLineEdit;
        // Password mode also refuses copy, cut and drag, so the key cannot leave the box.
        entry->setEchoMode(QLineEdit::Password);
        entry->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                   Qt::ImhNoAutoUppercase);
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
        store_credentials();
        key_check_label->setText(QStringLiteral("Checking the key…"));
        Q_EMIT check_key_requested(api_key_entry->text());
    });
    check_box->addWidget(check_key_btn);
    check_box->addSpacing(10);
    key_check_label = new QLabel;
    key_check_label->setObjectName(QStringLiteral("key_check_label"));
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
        if (keys.resultCount() > 0) {
            show_stored_keys(keys.result());
        }
    });
    return tab;
}

void SettingsDialog::show_stored_keys(const StoredKeys& keys) {
    keys_read_ = true;
    const auto take = [](QLineEdit* entry, QString& loaded, const CredentialRead& read) {
        loaded = read.outcome == CredentialRead::Outcome::Found ? read.value : QString();
        entry->setPlaceholderText(read.outcome == CredentialRead::Outcome::Unreadable
                                      ? QStringLiteral("Could not be read — %1").arg(read.error)
                                      : QStringLiteral("Not set"));
        // Typed while the keys were read: the operator's text stays, and is stored below.
        if (entry->text().trimmed().isEmpty()) {
            entry->setText(loaded);
        }
    };
    take(api_key_entry, loaded_api_key_, keys.gemini_api_key);
    take(relay_key_entry, loaded_relay_key_, keys.relay_key);
    show_output_secrets(keys);
    api_key_hint_label->setText(api_key_hint(keys.report));
    store_credentials();
    Q_EMIT stored_keys_shown();
}
