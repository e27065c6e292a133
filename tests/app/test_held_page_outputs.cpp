// The held page on every live output, through the real application: the fake service sends a
// burst far faster than anyone speaks (the catch-up after a reconnect), and /caption, the
// overlay page in Chromium, the caption screen, the relay (as the fake relay received it) and the
// audience feed's current line each show no page for less than about 1.5 s and reach the burst's
// newest text in one step; then words at a speaking pace show on /caption, the overlay and the
// caption screen as they come.
#include "app/translation_display.h"
#include "engine/caption_pump.h"
#include "fakes/fake_live_server.h"
#include "fakes/fake_relay.h"
#include "outputs/caption_outputs.h"
#include "outputs/headless_chromium.h"
#include "outputs/obs_server_controller.h"
#include "outputs/raw_http.h"
#include "settings/credentials_store.h"
#include "settings/settings_store.h"
#include "ui/caption_screen.h"
#include "ui/operator_window.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <nlohmann/json.hpp>

using namespace std::chrono_literals;

namespace {

using rawhttp::caption_at;

// The audience feed's current line (what its finished list does not hold yet).
QString audience_current_at(quint16 port) {
    const auto r = rawhttp::get(port, "/captions");
    const auto body = r ? nlohmann::json::parse(r->body.toStdString(), nullptr, false) : nlohmann::json();
    return body.is_object() && body["current"].is_string()
               ? QString::fromStdString(body["current"].get<std::string>())
               : QStringLiteral("<not a feed>");
}

// What one output showed, as (milliseconds, text) whenever it changed.
using Shown = QList<QPair<qint64, QString>>;

struct Page {
    QString text; // as it last showed
    qint64 from = 0;
    qint64 to = 0;
};

// A page is known by the start of its last line (the new text under a rolled-up line): it keeps
// that while it fills, and a new page starts elsewhere.
QString page_key(const QString& text) {
    return text.section(QLatin1Char('\n'), -1).left(12);
}

// The pages an output showed, from first text to the last text's end.
QList<Page> pages_of(const Shown& shown) {
    QList<Page> pages;
    for (const auto& [at, text] : shown) {
        if (!pages.isEmpty() && pages.last().to == 0) {
            if (!text.isEmpty() && page_key(text) == page_key(pages.last().text)) {
                pages.last().text = text;
                continue;
            }
            pages.last().to = at;
        }
        if (!text.isEmpty()) {
            pages.append(Page{text, at, 0});
        }
    }
    return pages;
}

QString describe(const Shown& shown) {
    QStringList out;
    for (const auto& [at, text] : shown) {
        out << QStringLiteral("%1 ms: '%2'")
                   .arg(at)
                   .arg(QString(text).replace(QLatin1Char('\n'), QLatin1String("⏎")));
    }
    return out.join(QLatin1Char('\n'));
}

// Sentences of the catch-up, each with words of its own.
const QStringList BURST{
    QStringLiteral("Welcome back to the evening session of the regional assembly on water and land."),
    QStringLiteral(" Our first speaker tonight has worked for twenty years on the northern rivers."),
    QStringLiteral(" She will talk about floods, about dry summers and about what farmers can do."),
    QStringLiteral(" After her talk there is time for questions from the floor and from the web."),
    QStringLiteral(" Please keep your questions short so that as many people as possible can ask."),
    QStringLiteral(" The microphones are on both sides of the hall, next to the green signs there."),
    QStringLiteral(" Coffee and tea will be served in the foyer once the evening session is over."),
    QStringLiteral(" Thank you all for coming out in such weather, and now please join me in greeting"),
    QStringLiteral(" our speaker, Doctor Maren Holt from the institute of hydrology in the capital."),
};
const QString BURST_END = QStringLiteral("institute of hydrology in the capital.");

const QStringList SPEECH =
    QStringLiteral("Thank you very much for the kind words and good evening").split(' ');

} // namespace

class TestHeldPageOutputs : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void burst_and_speech_on_every_output() {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
            QSKIP("needs the audio rig");
        }
        FakeLiveServer fake;
        QVERIFY(fake.listen());
        fake.set_expected_credential("AIzaHELDPAGE");
        FakeRelay relay;
        QVERIFY(relay.listen());
        QVERIFY(write_credentials(
            {{"gemini_api_key", "AIzaHELDPAGE"}, {RELAY_KEY, QStringLiteral("relay-secret")}}));
        const quint16 port = rawhttp::free_port();
        const nlohmann::ordered_json settings{{"ai_notice_shown", true},
                                              {"audio_in_name", "room_mic"},
                                              {"source_language", "English"},
                                              {"target_language", "German"},
                                              {"live_api_url", fake.ws_base().toStdString()},
                                              {"obs_enabled", true},
                                              {"obs_port", std::to_string(port)},
                                              {"cloud_overlay_enabled", true}};
        QFile file(config_file_path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(settings.dump()));
        file.close();

        TranslationDisplay display(relay.url());
        QVERIFY(display.outputs().caption_server().is_serving());
        display.toggle_caption_screen();
        QVERIFY(display.caption_screen()._capwin_label);
        const auto screen_text = [&display] {
            return display.caption_screen()._capwin_label ? display.caption_screen()._capwin_label->text()
                                                          : QStringLiteral("<closed>");
        };

        HeadlessChromium browser;
        QString error;
        QVERIFY2(browser.start(1280, 720, error), qPrintable(error));
        QVERIFY(browser.navigate(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
        // The page notes every change of what it shows, by its own clock.
        browser.evaluate(QStringLiteral(
            "window.__shown = []; (function () {"
            "  var cap = document.getElementById('cap'), last = null;"
            "  function note() {"
            "    var t = cap.style.opacity === '1' ? cap.textContent : '';"
            "    if (t !== last) { last = t; window.__shown.push([Math.round(performance.now()), t]); }"
            "  }"
            "  new MutationObserver(note).observe(cap, {childList: true, characterData: true, subtree: true,"
            "                                             attributes: true, attributeFilter: ['style']});"
            "  note();"
            "})(); true"));

        QSignalSpy setups(&fake, &FakeLiveServer::setup_received);
        display.window().start_btn->click();
        QVERIFY(setups.wait(30000));
        QTRY_VERIFY_WITH_TIMEOUT(display.status().startsWith(QStringLiteral("🟢")), 20000);

        // /caption and the caption screen, sampled on the test's clock.
        QElapsedTimer clock;
        clock.start();
        const auto started = std::chrono::steady_clock::now();
        Shown served;
        Shown screen;
        Shown audience;
        const auto note = [&clock](Shown& into, const QString& text) {
            if (into.isEmpty() || into.last().second != text) {
                into.append({clock.elapsed(), text});
            }
        };
        QTimer sampler;
        sampler.setInterval(20);
        connect(&sampler, &QTimer::timeout, this, [&] {
            note(served, caption_at(port));
            note(screen, screen_text());
            note(audience, audience_current_at(port));
        });
        sampler.start();

        // The burst: nine sentences (some 700 characters, a minute of speech) in under a second.
        for (const QString& sentence : BURST) {
            fake.send_transcription(sentence);
            QTest::qWait(30);
        }
        // Until the silence gap has ended the caption everywhere.
        QVERIFY2(QTest::qWaitFor([&] { return served.size() > 1 && served.last().second.isEmpty(); }, 15000),
                 qPrintable(describe(served)));
        QVERIFY2(QTest::qWaitFor([&] { return screen.size() > 1 && screen.last().second.isEmpty(); }, 5000),
                 qPrintable(describe(screen)));
        sampler.stop();
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QJsonArray log = browser.evaluate(QStringLiteral("window.__shown")).toArray();
                return log.size() > 1 && log.last().toArray().at(1).toString().isEmpty();
            },
            5000));
        // What the relay was sent, when it got it.
        const auto text_of = [](const QByteArray& body) {
            return QJsonDocument::fromJson(body).object().value(QStringLiteral("text")).toString();
        };
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const auto requests = relay.requests();
                         return !requests.isEmpty() && requests.last().at > started &&
                                text_of(requests.last().body).isEmpty();
                     },
                     5000),
                 "the relay was not sent the caption's end");
        Shown relayed;
        for (const FakeRelay::Request& request : relay.requests()) {
            if (request.at > started) {
                relayed.append(
                    {std::chrono::duration_cast<std::chrono::milliseconds>(request.at - started).count(),
                     text_of(request.body)});
            }
        }
        Shown overlay;
        for (const QJsonValue& entry : browser.evaluate(QStringLiteral("window.__shown")).toArray()) {
            overlay.append({qint64(entry.toArray().at(0).toDouble()), entry.toArray().at(1).toString()});
        }

        // Each output polls at its own pace: that much of a page's time may be lost to it.
        const struct {
            const char* name;
            const Shown& shown;
            qint64 poll_ms;
        } outputs[] = {{"/caption", served, 20},
                       {"overlay page", overlay, 250},
                       {"caption screen", screen, 200},
                       {"relay", relayed, 250},
                       {"audience feed's current line", audience, 20}};
        const qint64 min_page_ms = std::chrono::milliseconds(MIN_PAGE_TIME).count();
        for (const auto& output : outputs) {
            const QList<Page> pages = pages_of(output.shown);
            const QString log = QStringLiteral("%1:\n%2").arg(output.name, describe(output.shown));
            // The page the burst started on, then its newest text: nothing of the backlog between.
            QVERIFY2(pages.size() == 2, qPrintable(log));
            // (The audience feed leaves out the rolled-up line: its list already holds it.)
            const QString newest = QString(pages.last().text).replace(QLatin1Char('\n'), QLatin1Char(' '));
            QVERIFY2(newest.endsWith(BURST_END) || BURST_END.endsWith(newest), qPrintable(log));
            QStringList times;
            for (const Page& page : pages) {
                times << QStringLiteral("%1 ms").arg(page.to - page.from);
            }
            qInfo("%s: pages shown for %s", output.name, qPrintable(times.join(QStringLiteral(", "))));
            for (const Page& page : pages) {
                QVERIFY2(page.to - page.from >= min_page_ms - output.poll_ms - 50, qPrintable(log));
                QVERIFY2(page.text.toUcs4().size() <= DEFAULT_PP_MAX_CHARS, qPrintable(log));
            }
        }

        // Then a speaker at a speaking pace: each word shows on every output before the next
        // one comes (the last word is held until the next one begins).
        for (int i = 0; i < SPEECH.size(); ++i) {
            fake.send_transcription((i ? QStringLiteral(" ") : QString()) + SPEECH[i]);
            if (i == 0) {
                QTest::qWait(300);
                continue;
            }
            const QString said = SPEECH.mid(0, i).join(' ');
            QElapsedTimer since;
            since.start();
            QVERIFY2(QTest::qWaitFor([&] { return caption_at(port) == said; }, 1000),
                     qPrintable(caption_at(port) + " / " + said));
            QVERIFY2(QTest::qWaitFor([&] { return screen_text() == said; }, 1000), qPrintable(screen_text()));
            QVERIFY2(
                QTest::qWaitFor(
                    [&] {
                        return browser.evaluate(QStringLiteral("document.getElementById('cap').textContent"))
                                   .toString() == said;
                    },
                    1000),
                qPrintable(said));
            QTest::qWait(int(std::max<qint64>(0, 300 - since.elapsed())));
        }

        display.window().stop_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(fake.open_connections(), 0, 10000);
        display.close_caption_screen();
        display.stop_cloud_overlay();
    }
};

QTEST_MAIN(TestHeldPageOutputs)
#include "test_held_page_outputs.moc"
