/*
 * Builds a window with two panels: one with the QR code and the addresses while the caption server
 * has a port, the other with an explanation and a button while it has none. The constructor makes
 * both once; show_server then stores the port, refills the address list and switches between them.
 * Texts, code and button states are derived in show_address from that port and the list's current
 * entry, so a new server state and the operator's pick take the same path. Requests to start the
 * server or to project the code leave as signals.
 */
#include "ui/audience_window.h"

#include "common/look.h"
#include "ui/qr_code.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

// Both copy buttons carry the same visible text, so `name` is what tells them apart for a screen
// reader.
QPushButton* copy_button(QWidget* parent, const QString& name) {
    auto* b = new QPushButton(QStringLiteral("📋 Copy"), parent);
    b->setAccessibleName(name);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

} // namespace

QString audience_url(const QString& address, quint16 port) {
    return QStringLiteral("http://%1:%2/live").arg(address).arg(port);
}

QString overlay_url(const QString& address, quint16 port) {
    return QStringLiteral("http://%1:%2/").arg(address).arg(port);
}

AudienceWindow::AudienceWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("📱 Audience — %1").arg(APP_NAME));
    setObjectName(QStringLiteral("audience_window"));
    // The selector matches the object name set above, so the two must change together. The QLabel
    // colour is a default that audience_label and off_label override with their own style sheets.
    setStyleSheet(QStringLiteral("#audience_window{background:%1} QLabel{color:%2}").arg(BAR_BG, GREY_LIGHT));
    auto* layout = new QVBoxLayout(this);

    serving_ = new QWidget(this);
    auto* serving = new QVBoxLayout(serving_);
    serving->setContentsMargins(0, 0, 0, 0);
    auto* intro = new QLabel(
        QStringLiteral("Captions on the audience's own phones: scan the code, or open the address on a phone "
                       "on this network."),
        serving_);
    intro->setWordWrap(true);
    serving->addWidget(intro);
    qr_code = new QrCodeWidget(serving_);
    // The stretch gives the code the height that the other rows leave over.
    serving->addWidget(qr_code, 1);

    auto* audience_row = new QHBoxLayout();
    audience_label = new QLabel(serving_);
    audience_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    audience_label->setStyleSheet(QStringLiteral("font-size:18pt;font-weight:700;color:#fff"));
    copy_audience_btn = copy_button(serving_, QStringLiteral("Copy the audience address"));
    audience_row->addWidget(audience_label, 1);
    audience_row->addWidget(copy_audience_btn);
    serving->addLayout(audience_row);

    // Readable from the back of the room: the code and the address, full size on the caption
    // screen.
    qr_on_screen_btn =
        new QPushButton(QStringLiteral("🖥 Show the QR code on the caption screen"), serving_);
    qr_on_screen_btn->setObjectName(QStringLiteral("qr_on_screen_btn"));
    serving->addWidget(qr_on_screen_btn, 0, Qt::AlignLeft);

    // Several networks (wired and Wi-Fi, a VPN): the operator picks the one the audience is on.
    address_pick = new QComboBox(serving_);
    address_pick->setAccessibleName(QStringLiteral("Network address"));
    serving->addWidget(address_pick);

    auto* overlay_title =
        new QLabel(QStringLiteral("Overlay page for OBS and ProPresenter web objects:"), serving_);
    serving->addWidget(overlay_title);
    auto* overlay_row = new QHBoxLayout();
    overlay_label = new QLabel(serving_);
    overlay_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    copy_overlay_btn = copy_button(serving_, QStringLiteral("Copy the overlay address"));
    overlay_row->addWidget(overlay_label, 1);
    overlay_row->addWidget(copy_overlay_btn);
    serving->addLayout(overlay_row);
    layout->addWidget(serving_, 1);

    off_ = new QWidget(this);
    auto* off = new QVBoxLayout(off_);
    off_label =
        new QLabel(QStringLiteral("The caption server is off — turn it on so phones and OBS can reach "
                                  "the captions."),
                   off_);
    off_label->setWordWrap(true);
    off_label->setStyleSheet(QStringLiteral("font-size:14pt;color:%1").arg(STATE_AMBER));
    turn_on_btn = new QPushButton(QStringLiteral("Turn it on"), off_);
    off->addWidget(off_label);
    off->addWidget(turn_on_btn, 0, Qt::AlignLeft);
    off->addStretch(1);
    layout->addWidget(off_, 1);

    connect(turn_on_btn, &QPushButton::clicked, this, &AudienceWindow::turn_on_requested);
    connect(qr_on_screen_btn, &QPushButton::clicked, this, [this] {
        // Keeps the dereference of `port_` valid even if the signal fires without the button
        // having been disabled first.
        if (port_ && !current_address().isEmpty()) {
            Q_EMIT qr_on_screen_requested(audience_url(current_address(), *port_));
        }
    });
    connect(address_pick, &QComboBox::currentIndexChanged, this, [this] { show_address(); });
    // Copies the label as shown; show_address disables the button while the label holds the "No
    // network" message instead of an address.
    connect(copy_audience_btn, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(audience_label->text()); });
    connect(copy_overlay_btn, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(overlay_label->text()); });
    auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(close, &QShortcut::activated, this, &QWidget::close);
    resize(460, 640);
    // Starts in the off state. This has to come last, since it touches widgets of both panels.
    show_server(std::nullopt, {});
}

void AudienceWindow::show_server(std::optional<quint16> port, const QStringList& addresses,
                                 const QString& start_error) {
    port_ = port;
    // These texts belong to the off panel, so `start_error` is seen only when `port` is empty.
    if (start_error.isEmpty()) {
        off_label->setText(
            QStringLiteral("The caption server is off — turn it on so phones and OBS can reach "
                           "the captions."));
        turn_on_btn->setText(QStringLiteral("Turn it on"));
    } else {
        off_label->setText(QStringLiteral("The caption server is on but could not start (%1). Choose another "
                                          "port in the settings (F1 → ProPresenter / OBS), or try again.")
                               .arg(start_error));
        turn_on_btn->setText(QStringLiteral("Try again"));
    }
    // Read before the list is cleared, so that the operator's pick survives a refresh: with B
    // picked and a new list of C and B, indexOf gives 1 and B stays current. If B is gone it gives
    // -1 and the first entry is taken.
    const QString was = current_address();
    {
        // Clearing and refilling change the current index, and each change would run show_address
        // on a half-updated list. The inner scope ends the blocking before the one deliberate call
        // below.
        const QSignalBlocker block(address_pick);
        address_pick->clear();
        address_pick->addItems(addresses);
        const int keep = addresses.indexOf(was);
        address_pick->setCurrentIndex(keep >= 0 ? keep : 0);
    }
    // A single address needs no choice, but the hidden list still holds it for current_address.
    address_pick->setVisible(addresses.size() > 1);
    serving_->setVisible(port.has_value());
    off_->setVisible(!port.has_value());
    // Needed even when the same address stays selected, because the port may have changed.
    show_address();
}

QString AudienceWindow::current_address() const {
    return address_pick->currentText();
}

// Needs both a port and an address; an empty list makes current_address return an empty string.
void AudienceWindow::show_address() {
    const QString address = current_address();
    const bool reachable = port_ && !address.isEmpty();
    copy_audience_btn->setEnabled(reachable);
    copy_overlay_btn->setEnabled(reachable);
    qr_on_screen_btn->setEnabled(reachable);
    if (!reachable) {
        qr_code->set_text(QString());
        // A port without an address means the server runs but no network was found, which the
        // operator is told; without a port this panel is hidden and the text is just cleared.
        audience_label->setText(
            port_ ? QStringLiteral("No network: connect this computer to the venue's network.") : QString());
        overlay_label->clear();
        return;
    }
    audience_label->setText(audience_url(address, *port_));
    overlay_label->setText(overlay_url(address, *port_));
    qr_code->set_text(audience_url(address, *port_));
}
