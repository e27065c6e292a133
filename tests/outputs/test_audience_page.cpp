#include "engine/caption_history.h"
#include "outputs/audience_page.h"
#include "outputs/caption_handler.h"
#include "outputs/caption_server.h"
#include "outputs/headless_chromium.h"

#include <QtTest>

#include <nlohmann/json.hpp>

namespace {

// Both a caption source and the owner of the feed that reads from it: the feed gets *this for the
// current line, and audience_captions() passes requests back to the feed. Members are built in
// declaration order, so current and live exist before the feed is handed references to them; feed
// has to stay last.
class Served : public ServedCaptions {
  public:
    explicit Served(const CaptionHistory& history) : feed(history, *this, live) {}
    // Returns the line untrimmed, spaces included. The answers are expected to hold "Jetzt
    // gerade", so the trimming has to happen on the way out, not here.
    QString primary_caption() const override { return live.captions_hidden() ? QString() : current; }
    // Two different empties: no value means the language is not running, an empty string means it
    // runs but has nothing to show. Only "de" counts as running here, whatever run the history
    // holds.
    std::optional<QString> caption_for(std::string_view code) const override {
        if (code != "de") {
            return std::nullopt;
        }
        return live.captions_hidden() ? QString() : current;
    }
    std::optional<std::string> audience_captions(std::string_view target) const override {
        return feed.captions_body(target);
    }
    QString current = QStringLiteral("  Jetzt gerade ");
    // The Clear/Show state the feed reads.
    LiveCaption live;
    AudienceFeed feed;
};

// Calls the handler directly, with no socket: 11 is Beast's number for HTTP/1.1. The target goes
// in exactly as a client would send it, query and escapes included.
CaptionResponse get(const CaptionHandler& handler, const std::string& target) {
    CaptionRequest request{beast_http::verb::get, target, 11};
    return handler(request, std::chrono::system_clock::now());
}

} // namespace

class TestAudiencePage : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void query_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<qint64>("after");
        QTest::newRow("none") << "/captions"
                              << "" << qint64(0);
        QTest::newRow("both") << "/captions?lang=de&after=12"
                              << "de" << qint64(12);
        QTest::newRow("first of repeated") << "/captions?lang=fr&lang=de&after=3&after=9"
                                           << "fr" << qint64(3);
        QTest::newRow("escaped") << "/captions?lang=zh%2DHant&after=1"
                                 << "zh-Hant" << qint64(1);
        QTest::newRow("after not a number") << "/captions?after=12abc"
                                            << "" << qint64(0);
        QTest::newRow("negative after") << "/captions?after=-4"
                                        << "" << qint64(0);
        QTest::newRow("fragment dropped") << "/captions?lang=de#after=5"
                                          << "de" << qint64(0);
    }
    void query() {
        QFETCH(QString, target);
        QFETCH(QString, lang);
        QFETCH(qint64, after);
        const CaptionsQuery q = parse_captions_query(target.toStdString());
        QCOMPARE(q.lang, lang);
        QCOMPARE(q.after, after);
    }

    void answer_form() {
        HistoryPage page;
        page.run = 3;
        page.known = true;
        page.captions = {FinishedCaption{1, QStringLiteral("<img src=x onerror=alert(1)> schön"),
                                         std::chrono::milliseconds(1200), std::chrono::milliseconds(2500)}};
        const std::string body = captions_json(page, QStringLiteral("de"), QStringLiteral("weiter"), false,
                                               {{QStringLiteral("de"), QStringLiteral("German")}});
        QCOMPARE(QString::fromStdString(body),
                 QStringLiteral(
                     "{\"run\": 3, \"lang\": \"de\", \"known\": true, \"hidden\": false, \"captions\": "
                     "[{\"seq\": 1, \"text\": \"<img src=x onerror=alert(1)> sch\\u00f6n\", \"start\": 1200, "
                     "\"end\": 2500}], \"more\": false, \"current\": \"weiter\", \"languages\": "
                     "[{\"code\": \"de\", \"name\": \"German\"}]}"));
    }

    void routes() {
        CaptionHistory history;
        const SteadyTime t0 = SteadyClock::now();
        history.begin_run({{{QStringLiteral("de"), QStringLiteral("German")}, nullptr}}, t0, QDateTime());
        for (int i = 1; i <= 3; ++i) {
            history.add_caption(QStringLiteral("de"), EndedCaption{QStringLiteral("Satz %1").arg(i), t0, t0});
        }
        auto served = std::make_shared<Served>(history);
        const CaptionHandler handler(served);

        const CaptionResponse page = get(handler, "/live?lang=de");
        QCOMPARE(page.result_int(), 200u);
        QCOMPARE(std::string(page[beast_http::field::content_type]), std::string("text/html; charset=utf-8"));
        QCOMPARE(page.body(), std::string(AUDIENCE_PAGE));
        // One self-contained page: nothing to load from anywhere.
        for (const char* outside : {"://", "src=", "@import", "url(", "@font-face"}) {
            QVERIFY2(page.body().find(outside) == std::string::npos, outside);
        }

        auto json = [&](const std::string& target) {
            return nlohmann::json::parse(get(handler, target).body());
        };
        auto all = json("/captions?lang=de&after=0");
        QCOMPARE(all["captions"].size(), std::size_t(3));
        QCOMPARE(all["current"], "Jetzt gerade");
        QCOMPARE(json("/captions?lang=de&after=2")["captions"][0]["text"], "Satz 3");
        // No language asked: the run's first.
        QCOMPARE(json("/captions")["lang"], "de");
        // A language not running: nothing, but the languages that are.
        auto other = json("/captions?lang=fr");
        QCOMPARE(other["known"], false);
        QVERIFY(other["captions"].empty());
        QCOMPARE(other["current"], "");
        QCOMPARE(other["languages"].size(), std::size_t(2));
        // A code no language has: as none asked, the run's first.
        for (const char* unknown : {"/captions?lang=zz", "/captions?lang=DE", "/captions?lang=%3Cb%3E"}) {
            auto fallback = json(unknown);
            QCOMPARE(fallback["lang"], "de");
            QCOMPARE(fallback["known"], true);
            QCOMPARE(fallback["captions"].size(), std::size_t(3));
        }
        // The roll-up line above the caption being built is the end of the last finished one:
        // "current" holds only what the list does not.
        served->current = QStringLiteral("Satz 3\nund weiter");
        QCOMPARE(json("/captions?lang=de")["current"], "und weiter");
        served->current = QStringLiteral("Zeile eins\nZeile zwei");
        QCOMPARE(json("/captions?lang=de")["current"], "Zeile eins\nZeile zwei");
        // Hidden (Clear): nothing to show.
        served->live.set_captions_hidden(true);
        auto hidden = json("/captions?lang=de");
        QCOMPARE(hidden["hidden"], true);
        QVERIFY(hidden["captions"].empty());
        QCOMPARE(hidden["current"], "");
        // The overlay's caption object is unchanged, /captions/x too.
        QCOMPARE(get(handler, "/captions/x").body().substr(0, 8), std::string("{\"text\":"));
    }

    // In a phone's browser: a page opened without a language (the QR code's address) follows
    // the primary language, also after the operator switches it; a language the reader asked
    // for is kept, and the page says when it is not running; right-to-left captions read right
    // to left.
    void in_a_phone_browser() {
        CaptionHistory history;
        const SteadyTime t0 = SteadyClock::now();
        auto run = [&](const QString& code, const QString& name, const QStringList& captions) {
            history.begin_run({{{code, name}, nullptr}}, t0, QDateTime());
            for (const QString& caption : captions) {
                history.add_caption(code, EndedCaption{caption, t0, t0});
            }
        };
        run(QStringLiteral("en"), QStringLiteral("English"), {QStringLiteral("Good evening.")});
        auto served = std::make_shared<Served>(history);
        served->current.clear();
        std::string error;
        const auto server = CaptionServer::create(0, served, CaptionServerLimits{}, error);
        QVERIFY2(server && server->start_serving(), error.c_str());
        HeadlessChromium browser;
        QString why;
        QVERIFY2(browser.start(390, 844, why), qPrintable(why));
        const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(server->port());
        auto text = [&](const QString& js) { return browser.evaluate(js).toString(); };
        auto log = [&] {
            return text(QStringLiteral("Array.from(document.querySelectorAll('#log p')).map(function (p) { "
                                       "return p.textContent; }).join('|')"));
        };
        const QString picker = QStringLiteral("document.getElementById('lang').value");
        const QString state = QStringLiteral("document.getElementById('state').textContent");

        QVERIFY(browser.navigate(origin + QStringLiteral("/live")));
        QTRY_COMPARE_WITH_TIMEOUT(log(), QStringLiteral("Good evening."), 10000);
        QCOMPARE(text(picker), QStringLiteral("en"));
        // The operator switches the language: a new run in Spanish, shown from its first caption
        // (the page's place in the last run counts for nothing in the new one).
        run(QStringLiteral("es"), QStringLiteral("Spanish"),
            {QStringLiteral("Buenas noches."), QStringLiteral("Bienvenidos.")});
        QTRY_COMPARE_WITH_TIMEOUT(log(), QStringLiteral("Buenas noches.|Bienvenidos."), 10000);
        QCOMPARE(text(picker), QStringLiteral("es"));
        QCOMPARE(text(state), QString());
        QVERIFY(!text(QStringLiteral("location.search")).contains(QStringLiteral("lang=")));

        // A code no language has: the page follows the run's first language, as without one,
        // the picker shows it, and the address drops the code.
        QVERIFY(browser.navigate(origin + QStringLiteral("/live?lang=zz")));
        QTRY_COMPARE_WITH_TIMEOUT(log(), QStringLiteral("Buenas noches.|Bienvenidos."), 10000);
        QCOMPARE(text(picker), QStringLiteral("es"));
        QCOMPARE(text(state), QString());
        QTRY_VERIFY(!text(QStringLiteral("location.search")).contains(QStringLiteral("lang=")));

        // Asked for by address: kept, and the page says it is not running.
        QVERIFY(browser.navigate(origin + QStringLiteral("/live?lang=en")));
        QTRY_COMPARE_WITH_TIMEOUT(text(state), QStringLiteral("This language is not running now."), 10000);
        QCOMPARE(log(), QString());
        // Chosen with the picker: kept over the next switch too.
        browser.evaluate(
            QStringLiteral("(function () { var s = document.getElementById('lang'); s.value = 'es';"
                           " s.dispatchEvent(new Event('change')); })()"));
        QTRY_COMPARE_WITH_TIMEOUT(log(), QStringLiteral("Buenas noches.|Bienvenidos."), 10000);
        run(QStringLiteral("fr"), QStringLiteral("French"), {QStringLiteral("Bonsoir.")});
        // (in the page's language, Spanish)
        QTRY_COMPARE_WITH_TIMEOUT(text(state), QStringLiteral("Este idioma no se está emitiendo ahora."),
                                  10000);
        QCOMPARE(log(), QString());

        // Right-to-left captions read right to left (the full stop on the left), beside
        // left-to-right ones of the same run.
        const QString arabic = QString::fromUtf8("\u0645\u0631\u062d\u0628\u0627 \u0628\u0643\u0645.");
        run(QStringLiteral("ar"), QStringLiteral("Arabic"), {arabic, QStringLiteral("OK.")});
        QVERIFY(browser.navigate(origin + QStringLiteral("/live")));
        QTRY_COMPARE_WITH_TIMEOUT(log(), arabic + QStringLiteral("|OK."), 10000);
        QCOMPARE(text(QStringLiteral("getComputedStyle(document.querySelector('#log p')).direction")),
                 QStringLiteral("rtl"));
        QCOMPARE(
            text(QStringLiteral("getComputedStyle(document.querySelector('#log p:last-child')).direction")),
            QStringLiteral("ltr"));
        QCOMPARE(text(QStringLiteral("document.getElementById('now').dir")), QStringLiteral("auto"));
        server->shutdown_and_wait();
    }

    // Read as a person reads it: a sentence's pages as one paragraph, lines no wider than about
    // 40 em, the page's own words in its language, a word on what is going on when there is
    // nothing to read, and a reader's first scroll back never swallowed.
    void reads_well_in_a_phone_browser() {
        CaptionHistory history;
        const SteadyTime t0 = SteadyClock::now();
        history.begin_run({{{QStringLiteral("de"), QStringLiteral("German")}, nullptr}}, t0, QDateTime());
        auto served = std::make_shared<Served>(history);
        served->current.clear();
        std::string error;
        const auto server = CaptionServer::create(0, served, CaptionServerLimits{}, error);
        QVERIFY2(server && server->start_serving(), error.c_str());
        HeadlessChromium browser;
        QString why;
        QVERIFY2(browser.start(390, 844, why), qPrintable(why));
        const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(server->port());
        auto text = [&](const QString& js) { return browser.evaluate(js).toString(); };
        auto log = [&] {
            return text(QStringLiteral("Array.from(document.querySelectorAll('#log p')).map(function (p) { "
                                       "return p.textContent; }).join('|')"));
        };
        const QString state = QStringLiteral("document.getElementById('state').textContent");

        QVERIFY(browser.navigate(origin + QStringLiteral("/live")));
        QTRY_COMPARE_WITH_TIMEOUT(
            text(state), QStringLiteral("Untertitel erscheinen hier, sobald die Rede beginnt"), 10000);
        QCOMPARE(text(QStringLiteral("document.getElementById('title').textContent")),
                 QStringLiteral("Live-Untertitel"));
        QCOMPARE(text(QStringLiteral("document.getElementById('resume').textContent")),
                 QStringLiteral("\u2193 Zurück zu live"));
        QCOMPARE(text(QStringLiteral("document.documentElement.lang")), QStringLiteral("de"));
        QCOMPARE(browser
                     .evaluate(QStringLiteral(
                         "(function () { var m = getComputedStyle(document.getElementById('main'));"
                         " return Math.round(parseFloat(m.maxWidth) / parseFloat(m.fontSize)); })()"))
                     .toInt(),
                 40);

        // A page cut mid-sentence: one paragraph; the next sentence starts its own.
        for (const char* caption :
             {"Unser erster Redner heute Abend ist", "Doktor Anna Lindqvist.", "Sie spricht über Wasser."}) {
            history.add_caption(QStringLiteral("de"), EndedCaption{QString::fromUtf8(caption), t0, t0});
        }
        QTRY_COMPARE_WITH_TIMEOUT(log(),
                                  QStringLiteral("Unser erster Redner heute Abend ist Doktor Anna Lindqvist.|"
                                                 "Sie spricht über Wasser."),
                                  10000);
        QCOMPARE(text(state), QString());
        served->live.set_captions_hidden(true);
        QTRY_COMPARE_WITH_TIMEOUT(text(state), QStringLiteral("Untertitel sind pausiert"), 10000);
        served->live.set_captions_hidden(false);
        QTRY_COMPARE_WITH_TIMEOUT(text(state), QString(), 10000);

        // Enough to scroll; the page follows to the bottom, poll after poll.
        for (int i = 0; i < 40; ++i) {
            history.add_caption(QStringLiteral("de"),
                                EndedCaption{QStringLiteral("Satz %1 ist fertig.").arg(i), t0, t0});
        }
        QTRY_VERIFY_WITH_TIMEOUT(log().endsWith(QLatin1String("Satz 39 ist fertig.")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(browser.evaluate(QStringLiteral("window.scrollY > 0")).toBool(), 10000);
        QTest::qWait(1200); // two polls at the bottom, each asking the page to follow
        // The reader scrolls back: the page stops following and offers the way back.
        browser.evaluate(QStringLiteral("window.scrollTo(0, 0)"));
        QTRY_VERIFY_WITH_TIMEOUT(
            browser.evaluate(QStringLiteral("document.getElementById('resume').classList.contains('on')"))
                .toBool(),
            5000);
        QCOMPARE(browser.evaluate(QStringLiteral("window.scrollY")).toInt(), 0);

        // What a phone shows, for a person to look at.
        const QJsonObject shot =
            browser.command(QStringLiteral("Page.captureScreenshot"), QJsonObject{{"format", "png"}});
        QFile png(QStringLiteral(VANNOR_BINARY_DIR "/audience-page-phone.png"));
        QVERIFY(png.open(QIODevice::WriteOnly));
        png.write(QByteArray::fromBase64(shot.value(QStringLiteral("data")).toString().toLatin1()));
        png.close();

        // The speaker's own words: the page speaks the browser's language (English here).
        QVERIFY(browser.navigate(origin + QStringLiteral("/live?lang=original")));
        QTRY_COMPARE_WITH_TIMEOUT(text(state), QStringLiteral("Captions appear here when the speaker starts"),
                                  10000);
        QCOMPARE(text(QStringLiteral("document.getElementById('title').textContent")),
                 QStringLiteral("Live captions"));
        server->shutdown_and_wait();
    }

    // Plain does not override audience_captions(), so the handler gets nothing from it for
    // /captions and falls back to the same object as /caption.
    void without_audience_captions_is_the_caption_object() {
        struct Plain : ServedCaptions {
            QString primary_caption() const override { return QStringLiteral("Hallo"); }
            std::optional<QString> caption_for(std::string_view) const override { return std::nullopt; }
        };
        const CaptionHandler handler(std::make_shared<Plain>());
        QCOMPARE(get(handler, "/captions").body(), std::string("{\"text\": \"Hallo\"}"));
    }
};

QTEST_MAIN(TestAudiencePage)
#include "test_audience_page.moc"
