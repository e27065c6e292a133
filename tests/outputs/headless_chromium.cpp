/*
 * Launches a headless Chromium and drives its page over a DevTools WebSocket, blocking the caller
 * while nested Qt event loops keep network and process signals moving. start() has to succeed
 * first: it launches the browser, learns its port from the profile, finds the page and connects
 * the socket. From then on on_message() sorts what arrives into replies, keyed by command id, and
 * events, in order of arrival. command() sends a request and waits for its id to turn up, and
 * navigate() and evaluate() are built on it.
 */
#include "headless_chromium.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <unistd.h>

namespace {

// Runs the event loop until `done` holds or the time is up.
template <typename F> bool spin_until(F done, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        // A short nested loop instead of a sleep, so sockets and the process are still served
        // between two looks about 10 ms apart.
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Waits until `done` holds, looking again each time `spy`'s signal fires, or the time is up.
template <typename F> bool wait_on(QSignalSpy& spy, F done, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (!done()) {
        // At least 1 ms is asked for, since the time left can reach zero after the expiry check. A
        // wait that ends without a signal still gets a last look at the condition.
        if (deadline.hasExpired() ||
            !spy.wait(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
            return done();
        }
    }
    return true;
}

} // namespace

HeadlessChromium::~HeadlessChromium() {
    socket_.abort();
    // The browser has to be gone before the members are destroyed, because the temporary profile
    // it writes to is deleted with them. It gets 5 seconds to end by itself before it is killed.
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
}

bool HeadlessChromium::start(int width, int height, QString& error) {
    const QString binary = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (binary.isEmpty()) {
        error = QStringLiteral("chromium is not on PATH");
        return false;
    }
    profile_ = std::make_unique<QTemporaryDir>();
    QStringList args{QStringLiteral("--headless"),
                     QStringLiteral("--disable-gpu"),
                     QStringLiteral("--no-first-run"),
                     QStringLiteral("--disable-background-networking"),
                     QStringLiteral("--disable-component-update"),
                     QStringLiteral("--disable-sync"),
                     QStringLiteral("--user-data-dir=") + profile_->path(),
                     QStringLiteral("--remote-debugging-port=0"),
                     QStringLiteral("--window-size=%1,%2").arg(width).arg(height),
                     QStringLiteral("--hide-scrollbars")};
    // Chromium refuses to run as root with its sandbox on, as in a container.
    if (::geteuid() == 0) {
        args << QStringLiteral("--no-sandbox");
    }
    args << QStringLiteral("about:blank");
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(binary, args);
    if (!process_.waitForStarted(10000)) {
        error = QStringLiteral("chromium did not start: ") + process_.errorString();
        return false;
    }

    // The browser writes its DevTools port into the profile once it listens.
    const QString port_file = profile_->filePath(QStringLiteral("DevToolsActivePort"));
    QByteArray port;
    if (!spin_until(
            [&] {
                // The file may be missing or still empty on early looks, which leaves `port` empty
                // and brings another try. Only the first line is the port.
                QFile f(port_file);
                if (f.open(QIODevice::ReadOnly)) {
                    port = f.readLine().trimmed();
                }
                return !port.isEmpty();
            },
            std::chrono::seconds(30))) {
        error = QStringLiteral("chromium wrote no DevTools port");
        return false;
    }

    // Find the page target.
    QNetworkAccessManager nam;
    QString page_ws;
    if (!spin_until(
            [&] {
                // A refused or failed request gives a body that parses to an empty array, so it
                // counts as "not yet" and is sent again until the 20 seconds are up.
                QNetworkReply* reply = nam.get(QNetworkRequest(
                    QUrl(QStringLiteral("http://127.0.0.1:%1/json/list").arg(QString(port)))));
                QEventLoop loop;
                QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
                loop.exec();
                const QJsonArray targets = QJsonDocument::fromJson(reply->readAll()).array();
                reply->deleteLater();
                for (const QJsonValue& t : targets) {
                    if (t[QStringLiteral("type")].toString() == QStringLiteral("page")) {
                        page_ws = t[QStringLiteral("webSocketDebuggerUrl")].toString();
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(20))) {
        error = QStringLiteral("no page target in chromium");
        return false;
    }

    // Connected before the first command, since command() sees its answer only through what
    // on_message() stores.
    QObject::connect(&socket_, &QWebSocket::textMessageReceived, [this](const QString& m) { on_message(m); });
    QSignalSpy connected(&socket_, &QWebSocket::connected);
    socket_.open(QUrl(page_ws));
    if (!wait_on(
            connected, [&] { return socket_.state() == QAbstractSocket::ConnectedState; },
            std::chrono::seconds(20))) {
        error = QStringLiteral("could not attach to the page: ") + socket_.errorString();
        return false;
    }
    // Page events, among them the load event navigate() waits for, are sent only once this domain
    // is enabled.
    command(QStringLiteral("Page.enable"));
    command(QStringLiteral("Runtime.enable"));
    command(QStringLiteral("Emulation.setDeviceMetricsOverride"),
            QJsonObject{{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}});
    return true;
}

void HeadlessChromium::on_message(const QString& text) {
    const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
    // A reply repeats the id of its command; an event has none.
    if (m.contains(QStringLiteral("id"))) {
        replies_[m[QStringLiteral("id")].toInt()] = m;
    } else {
        events_.append(m);
    }
}

QJsonObject HeadlessChromium::command(const QString& method, const QJsonObject& params,
                                      std::chrono::milliseconds timeout) {
    // Ids are not reused, so a reply that comes after its command timed out cannot be taken for
    // the answer to a later one.
    const int id = next_id_++;
    QSignalSpy messages(&socket_, &QWebSocket::textMessageReceived);
    socket_.sendTextMessage(
        QString::fromUtf8(QJsonDocument(QJsonObject{{"id", id}, {"method", method}, {"params", params}})
                              .toJson(QJsonDocument::Compact)));
    // Events and other replies wake this wait too, so it looks for its own id each time.
    if (!wait_on(
            messages, [&] { return replies_.count(id) > 0; }, timeout)) {
        return QJsonObject{{"error", QStringLiteral("time-out waiting for ") + method}};
    }
    const QJsonObject reply = replies_[id];
    replies_.erase(id);
    // Protocol errors and time-outs both come back under "error", so callers test one key; the
    // value is an object for the first and a string for the second.
    if (reply.contains(QStringLiteral("error"))) {
        return QJsonObject{{"error", reply[QStringLiteral("error")]}};
    }
    return reply[QStringLiteral("result")].toObject();
}

bool HeadlessChromium::navigate(const QString& url) {
    // Load events of earlier pages would end the wait below at once. They are dropped before the
    // command goes out, because the new one may arrive while command() is still waiting for its
    // reply.
    events_.erase(std::remove_if(events_.begin(), events_.end(),
                                 [](const QJsonObject& e) {
                                     return e[QStringLiteral("method")].toString() ==
                                            QStringLiteral("Page.loadEventFired");
                                 }),
                  events_.end());
    QSignalSpy messages(&socket_, &QWebSocket::textMessageReceived);
    const QJsonObject r = command(QStringLiteral("Page.navigate"), QJsonObject{{"url", url}});
    // An address that cannot be loaded is still a successful command, with the reason in
    // "errorText".
    if (r.contains(QStringLiteral("error")) || r.contains(QStringLiteral("errorText"))) {
        return false;
    }
    return wait_on(
        messages, [&] { return !events(QStringLiteral("Page.loadEventFired")).isEmpty(); },
        std::chrono::seconds(20));
}

QJsonValue HeadlessChromium::evaluate(const QString& expression, std::chrono::milliseconds timeout) {
    const QJsonObject r = command(
        QStringLiteral("Runtime.evaluate"),
        QJsonObject{{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}, timeout);
    // A script that throws also gets a normal reply, marked by "exceptionDetails". Either failure
    // is returned as text holding the whole reply, so a failed comparison shows the cause.
    if (r.contains(QStringLiteral("exceptionDetails")) || r.contains(QStringLiteral("error"))) {
        return QJsonValue(QStringLiteral("<evaluation failed: %1>")
                              .arg(QString::fromUtf8(QJsonDocument(r).toJson(QJsonDocument::Compact))));
    }
    // The outer "result" was already removed by command(); this one is the described value. A
    // script yielding undefined has no "value", which reads as an undefined QJsonValue.
    return r[QStringLiteral("result")].toObject()[QStringLiteral("value")];
}

QList<QJsonObject> HeadlessChromium::events(const QString& method) const {
    // Copies in order of arrival, so the list stays valid when later messages or clear_events()
    // change the store.
    QList<QJsonObject> out;
    for (const QJsonObject& e : events_) {
        if (e[QStringLiteral("method")].toString() == method) {
            out << e;
        }
    }
    return out;
}
