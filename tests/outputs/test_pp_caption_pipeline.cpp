// The caption side of a run wired to the real ProPresenter client: the response reader and the
// caption pump read `pp_enabled` and `pp_max_chars` from the client and push through `pp_send`,
// and the fake ProPresenter receives the worked examples' captions in order.
#include "engine/caption_pump.h"
#include "engine/response_reader.h"
#include "fakes/fake_propresenter.h"
#include "outputs/propresenter_client.h"

#include <QtTest>

namespace {

QByteArray fragment(const QString& text) {
    nlohmann::json m;
    m["serverContent"]["outputTranscription"]["text"] = text.toStdString();
    return QByteArray::fromStdString(m.dump());
}

const QByteArray TURN_COMPLETE = R"({"serverContent":{"turnComplete":true}})";

} // namespace

class TestPpCaptionPipeline : public QObject {
    Q_OBJECT

  private:
    FakeProPresenter* fake = nullptr;
    UiMessageQueue* text_queue = nullptr;
    ProPresenterClient* client = nullptr;
    LiveCaption* caption = nullptr;
    ResponseReader* reader = nullptr;
    CaptionPump* pump = nullptr;
    SteadyTime now = SteadyTime{} + std::chrono::hours(1);

    void setup(bool enabled, int max_chars = 80) {
        client->setup_propresenter(
            SettingsRecord(nlohmann::ordered_json{{"pp_enabled", enabled},
                                                  {"pp_host", "127.0.0.1"},
                                                  {"pp_port", QString::number(fake->port()).toStdString()},
                                                  {"pp_max_chars", max_chars},
                                                  {"pp_target", "Stage only (speaker screen)"}}));
        // As at Start: setup first, then the connection's pump, which takes the limit it fixed.
        pump = new CaptionPump(*caption, *text_queue, *client);
        QVERIFY(settle());
        fake->clear_requests();
    }

    bool settle() {
        return QTest::qWaitFor([this] { return client->pending_operations() == 0; }, 15000);
    }

    void message(const QByteArray& frame) { QVERIFY(!reader->handle_message(frame, now).failed()); }

    // One 0.5 s tick of the pump, then everything it sent has reached ProPresenter.
    void tick() {
        now += std::chrono::milliseconds(500);
        pump->_caption_step(now);
        QVERIFY(settle());
    }

    QStringList stage_messages() const {
        QStringList out;
        for (const auto& request : fake->requests()) {
            if (request.line() == "PUT /v1/stage/message") {
                out << QString::fromStdString(
                    nlohmann::json::parse(request.body.toStdString()).get<std::string>());
            }
        }
        return out;
    }

  private Q_SLOTS:
    void init() {
        fake = new FakeProPresenter;
        QVERIFY(fake->start());
        text_queue = new UiMessageQueue;
        client = new ProPresenterClient;
        caption = new LiveCaption;
        run.is_running = true; // on, without speech
        reader = new ResponseReader(*caption, *text_queue, audio_out_queue, run, 0, {});
    }

    void cleanup() {
        delete pump;
        delete reader;
        delete caption;
        delete client;
        delete text_queue;
        delete fake;
    }

    // Worked examples 1 and 2: 'Good', then 'Good morning everyone.'; then 'Thank' while 'you' is
    // held, and 'Thank you' once the silence gap releases it. Unchanged and empty captions are
    // not pushed.
    void worked_examples_reach_the_stage_message() {
        setup(true);
        message(fragment("Good"));
        tick();
        message(fragment(" morning"));
        tick();
        message(fragment(" everyone."));
        tick();
        tick();
        message(TURN_COMPLETE);
        tick();
        message(fragment("Thank"));
        message(fragment(" you"));
        tick();
        for (int i = 0; i < 6; ++i) { // past the 2.5 s gap
            tick();
        }
        QCOMPARE(stage_messages(), (QStringList{"Good", "Good morning everyone.", "Thank", "Thank you"}));
    }

    // The limit setup fixed pages the caption before it is pushed.
    void paging_follows_the_limit() {
        setup(true, 20);
        message(fragment("one two three four five six seven "));
        tick();
        QCOMPARE(stage_messages(), QStringList{"five six seven"});
    }

    void sending_off_pushes_nothing() {
        setup(false);
        message(fragment("Good morning everyone."));
        tick();
        tick();
        QVERIFY(fake->requests().isEmpty());
    }

  private:
    SpeechQueue audio_out_queue;
    RunState run;
};

QTEST_GUILESS_MAIN(TestPpCaptionPipeline)
#include "test_pp_caption_pipeline.moc"
