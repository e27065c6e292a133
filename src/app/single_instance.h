#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// One Vannor Live per user and home folder: a second start hands the first a "raise" note
// over a local socket and leaves, instead of opening a second paid stream to the service.
class SingleInstance : public QObject {
    Q_OBJECT
  public:
    // The socket name for a home folder: different homes (test runs, other users) never meet.
    static QString server_name_for(const QString& home_path);

    explicit SingleInstance(QString server_name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the one instance and now listens for later starts; false when
    // another instance answered and was asked to come to the front (this process should leave).
    // A socket left behind by a crashed instance is taken over. `wait_ms` bounds each exchange.
    bool claim(int wait_ms = 1000);

  Q_SIGNALS:
    // A later start asked for the window.
    void raise_requested();

  private:
    bool notify_running_instance(int wait_ms);
    bool listen();
    void on_new_connection();

    QString server_name_;
    QLocalServer* server_ = nullptr;
};
