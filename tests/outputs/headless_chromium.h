#pragma once

// Debian's chromium, headless, driven over the DevTools protocol: load a page, run script in it,
// take a screenshot. The overlay page tests load it from the running caption server the way an
// OBS browser source does.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QTemporaryDir>
#include <QWebSocket>

#include <chrono>
#include <map>
#include <memory>

class HeadlessChromium {
  public:
    HeadlessChromium() = default;
    ~HeadlessChromium();

    // Starts the browser with an empty profile and attaches to its page. `error` says why not.
    bool start(int width, int height, QString& error);

    // One protocol command; its "result", or an object with "error" on failure or time-out.
    QJsonObject command(const QString& method, const QJsonObject& params = {},
                        std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Navigates and waits for the load event.
    bool navigate(const QString& url);
    // Evaluates `expression` (awaiting a promise) and returns its value.
    QJsonValue evaluate(const QString& expression,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Events seen so far with this method name.
    QList<QJsonObject> events(const QString& method) const;
    void clear_events() { events_.clear(); }

  private:
    void on_message(const QString& text);

    std::unique_ptr<QTemporaryDir> profile_;
    QProcess process_;
    QWebSocket socket_;
    int next_id_ = 1;
    std::map<int, QJsonObject> replies_;
    QList<QJsonObject> events_;
};
