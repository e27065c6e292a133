// Roll-up instead of wipe, end to end on the caption side: fragments through the response reader,
// the caption pump's ticks paging the caption, and every /caption answer of the real caption
// server over loopback. The clock is the test's own, so 40 words at 0.3 s take no 12 s.

#include "app/run_captions.h"
#include "engine/caption_history.h"
#include "engine/caption_pump.h"
#include "engine/response_reader.h"
#include "idle_language_runs.h"
#include "outputs/obs_server_controller.h"

#include "outputs/raw_http.h"

#include <QtTest>

#include <nlohmann/json.hpp>

using namespace std::chrono_literals;

namespace {

QByteArray fragment(const QString& text) {
    nlohmann::json m;
    m["serverContent"]["outputTranscription"]["text"] = text.toStdString();
    return QByteArray::fromStdString(m.dump());
}

const QByteArray TURN_COMPLETE = R"({"serverContent":{"turnComplete":true}})";

const QStringList WORDS =
    QStringLiteral("Good morning everyone and welcome to the annual meeting of the regional choir "
                   "association where we will sing together and listen to the young voices of our "
                   "town before the long summer break begins for all the singers here today")
        .split(QLatin1Char(' '));

qsizetype points(const QString& s) {
    return s.toUcs4().size();
}

} // namespace

class TestCaptionRollup : public QObject {
    Q_OBJECT

  private:
    LiveCaption caption;
    RunState served_run; // never started: the caption is served under the configured target
    CaptionHistory history;
    UiMessageQueue text_queue;
    SpeechQueue audio_queue;
    QStringList pushed;
    SettingsRecord config;
    IdleLanguageRuns languages{config, caption, served_run};
    std::unique_ptr<ObsServerController> server;
    quint16 port = 0;

    QString caption_answer() {
        const auto r = rawhttp::get(port, "/caption");
        if (!r || r->status != 200) {
            return QStringLiteral("<no answer>");
        }
        const auto body = nlohmann::json::parse(r->body.toStdString(), nullptr, false);
        return body.contains("text") && body["text"].is_string()
                   ? QString::fromStdString(body["text"].get<std::string>())
                   : QStringLiteral("<not a caption>");
    }

  private Q_SLOTS:
    void initTestCase() {
        port = rawhttp::free_port();
        config.replace(Json{{"obs_enabled", true}, {"obs_port", std::to_string(port)}});
        server = std::make_unique<ObsServerController>(
            config, std::make_shared<RunCaptions>(languages.runs, caption, history));
        server->start_obs_server();
        QVERIFY(server->is_serving());
    }
    void cleanupTestCase() { server.reset(); }

    // 40 words at 0.3 s, the pump ticking every 0.5 s with the limit at 80: after a page is cut,
    // every answer holds the words of the line before it above the new text until the new text
    // fills a line of its own; never more than two lines, and ProPresenter gets the same, never
    // more than 80 characters.
    void forty_words_roll_up() {
        constexpr int MAX = 80;
        const int line_chars = roll_up_line_chars(MAX);
        QCOMPARE(line_chars, 40);
        caption.reset();
        pushed.clear();
        RunState run; // on, without speech
        run.is_running = true;
        ResponseReader reader(caption, text_queue, audio_queue, run, 0, {});
        // ProPresenter on at the limit, recording what it is sent.
        struct Presenter final : CaptionOutput {
            QStringList& sent;
            explicit Presenter(QStringList& s) : sent(s) {}
            void setup(const SettingsRecord&) override {}
            bool enabled() const override { return true; }
            int max_chars() const override { return MAX; }
            void send(const QString& text) override { sent << text; }
        } presenter(pushed);
        CaptionPump pump(caption, text_queue, presenter);

        QCOMPARE(WORDS.size(), 40);
        SteadyTime now = SteadyTime{} + 1h;
        const SteadyTime start = now;
        QStringList released; // the words the outputs may show, in order
        int next_word = 0;
        auto next_fragment = start;
        auto next_tick = start + 500ms;
        QStringList answers;
        int rolled_answers = 0;
        bool paged = false;
        QString before;

        while (next_word < WORDS.size()) {
            if (next_fragment <= next_tick) {
                now = next_fragment;
                QVERIFY(!reader.handle_message(fragment((next_word ? " " : "") + WORDS[next_word]), now)
                             .failed());
                ++next_word;
                released = WORDS.mid(0, next_word - 1); // the last word is held back
                next_fragment += 300ms;
            } else {
                now = next_tick;
                pump._caption_step(now);
                next_tick += 500ms;
            }
            const QString answer = caption_answer();
            answers << answer;
            const QStringList lines = answer.split(QLatin1Char('\n'));
            // Paged as the words come: never more than a page, between ticks too.
            QVERIFY2(lines.size() <= 2, qPrintable(answer));
            QVERIFY2(points(answer) <= MAX, qPrintable(answer));
            if (answer.isEmpty()) {
                QVERIFY2(!paged, "the caption was wiped");
                continue;
            }
            // What is shown is the latest released words, in order, with nothing left out.
            const QStringList shown =
                QString(answer).replace(QLatin1Char('\n'), QLatin1Char(' ')).split(QLatin1Char(' '));
            QCOMPARE(shown, released.mid(released.size() - shown.size()));
            const QString new_text = lines.last();
            if (!before.isEmpty() && !answer.contains(before.split(QLatin1Char('\n')).last())) {
                paged = true;
            }
            if (lines.size() == 2) {
                ++rolled_answers;
                QVERIFY2(points(new_text) < line_chars, qPrintable(answer));
                QVERIFY2(points(lines.first()) <= line_chars, qPrintable(answer));
            } else if (paged) {
                // One line after a page was cut: the new text has filled a line of its own.
                QVERIFY2(points(answer) >= line_chars,
                         qPrintable(QStringLiteral("wiped to '%1' after '%2'").arg(answer, before)));
            }
            before = answer;
        }
        QVERIFY2(paged, qPrintable(answers.join(" | ")));
        QVERIFY2(rolled_answers >= 3, qPrintable(answers.join(" | ")));

        QVERIFY(!pushed.isEmpty());
        for (const QString& push : pushed) {
            QVERIFY2(points(push) <= MAX && push.count(QLatin1Char('\n')) <= 1, qPrintable(push));
        }
        QVERIFY2(std::any_of(pushed.begin(), pushed.end(), [](const QString& p) { return p.contains('\n'); }),
                 qPrintable(pushed.join(" | ")));

        // The end of the turn ends the roll-up with the caption; the next turn starts on its own.
        QVERIFY(!reader.handle_message(TURN_COMPLETE, now).failed());
        QCOMPARE(caption_answer(), QString());
        QVERIFY(!reader.handle_message(fragment(QStringLiteral(" Next turn ")), now).failed());
        // The word held at the turn's end ("today") ended that turn's caption; none is carried over.
        QCOMPARE(caption_answer(), QStringLiteral("Next turn"));
    }
};

QTEST_GUILESS_MAIN(TestCaptionRollup)
#include "test_caption_rollup.moc"
