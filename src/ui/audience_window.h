#pragma once

#include "common/lan_addresses.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QPushButton;
class QrCodeWidget;

// "http://192.168.1.20:8899/live" and "http://192.168.1.20:8899/".
QString audience_url(const QString& address, quint16 port);
QString overlay_url(const QString& address, quint16 port);

// "📱 Audience": the address of the audience page as a QR code large enough to project, in
// text with a copy button, and the overlay page's address for OBS. While the caption server is
// off it says so and offers to turn it on. Not modal; one for the operator window.
class AudienceWindow : public QWidget {
    Q_OBJECT
  public:
    explicit AudienceWindow(QWidget* parent = nullptr);

    // What to show: the server's port (nothing while it is off) and this computer's addresses;
    // `start_error`, when it is on but could not start, says why (its port is taken, say).
    void show_server(std::optional<quint16> port, const QStringList& addresses,
                     const QString& start_error = {});
    QString current_address() const;

    QrCodeWidget* qr_code = nullptr;
    QComboBox* address_pick = nullptr;
    QLabel* audience_label = nullptr;
    QPushButton* copy_audience_btn = nullptr;
    QLabel* overlay_label = nullptr;
    QPushButton* copy_overlay_btn = nullptr;
    // The code and the address full size on the caption screen.
    QPushButton* qr_on_screen_btn = nullptr;
    QLabel* off_label = nullptr;
    QPushButton* turn_on_btn = nullptr;

  Q_SIGNALS:
    // "Turn it on": the operator asks for the caption server.
    void turn_on_requested();
    // "Show on caption screen": the audience address shown (current_address) as a QR code on
    // the caption screen.
    void qr_on_screen_requested(const QString& audience_address);

  private:
    void show_address();

    std::optional<quint16> port_;
    QWidget* serving_ = nullptr;
    QWidget* off_ = nullptr;
};
