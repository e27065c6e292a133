#include "engine/caption_history.h"
#include "outputs/audience_page.h"
#include "outputs/caption_handler.h"

#include <QtTest>

#include <nlohmann/json.hpp>

namespace {

class Served : public ServedCaptions {
  public:
    explicit Served(const CaptionHistory& history) : feed(history, *this, live) {}
    QString primary_caption() const override { return live.captions_hidden() ? QString() : current; }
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
        QTest::newRow("none") << "/captions" << "" << qint64(0);
        QTest::newRow("both") << "/captions?lang=de&after=12" << "de" << qint64(12);
        QTest::newRow("first of repeated") << "/captions?lang=fr&lang=de&after=3&after=9" << "fr" << qint64(3);
        QTest::newRow("escaped") << "/captions?lang=zh%2DHant&after=1" << "zh-Hant" << qint64(1);
        QTest::newRow("after not a number") << "/captions?after=12abc" << "" << qint64(0);
        QTest::newRow("negative after") << "/captions?after=-4" << "" << qint64(0);
        QTest::newRow("fragment dropped") << "/captions?lang=de#after=5" << "de" << qint64(0);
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
                 QStringLiteral("{\"run\": 3, \"lang\": \"de\", \"known\": true, \"hidden\": false, \"captions\": "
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

        auto json = [&](const std::string& target) { return nlohmann::json::parse(get(handler, target).body()); };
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
        // Hidden (Clear): nothing to show.
        served->live.set_captions_hidden(true);
        auto hidden = json("/captions?lang=de");
        QCOMPARE(hidden["hidden"], true);
        QVERIFY(hidden["captions"].empty());
        QCOMPARE(hidden["current"], "");
        // The overlay's caption object is unchanged, /captions/x too.
        QCOMPARE(get(handler, "/captions/x").body().substr(0, 8), std::string("{\"text\":"));
    }

    void without_audience_captions_is_the_caption_object() {
        struct Plain : ServedCaptions {
            QString primary_caption() const override { return QStringLiteral("Hallo"); }
            std::optional<QString> caption_for(std::string_view) const override { return std::nullopt; }
        };
        const CaptionHandler handler(std::make_shared<Plain>());
        QCOMPARE(get(handler, "/captions").body(), std::string("{\"text\": \"Hallo\"}"));
    }
};

QTEST_GUILESS_MAIN(TestAudiencePage)
#include "test_audience_page.moc"
