#pragma once

#include "engine/live_api_client.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>

inline const QString KEY_ACCEPTED_TEXT = QStringLiteral("Key accepted");
inline const QString KEY_CHECKING_TEXT = QStringLiteral("Checking the key…");

// "Check key": one connection to the service with the key typed, ended as soon as the service
// has answered the setup. Says KEY_ACCEPTED_TEXT, or the service's own reason for refusing.
class KeyCheck : public QObject {
    Q_OBJECT
  public:
    explicit KeyCheck(QObject* parent = nullptr);
    ~KeyCheck() override;

    // A check still under way is dropped for the new one.
    void start(const QString& base_url, const QString& key, const QByteArray& setup,
               std::chrono::milliseconds time_limit = std::chrono::seconds(10));
    bool running() const { return !client_.isNull(); }

  Q_SIGNALS:
    void finished(bool accepted, const QString& text);

  private:
    void end(bool accepted, const QString& text);

    QPointer<LiveApiClient> client_;
};
