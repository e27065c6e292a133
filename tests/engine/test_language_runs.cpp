// Several target languages from one microphone: one run (RunState and supervisor) per language,
// all on the rig's shared microphone, against one fake service.
#include "engine_harness.h"

#include <QSignalSpy>

#include <set>

namespace {

QString target_of(const FakeLiveServer::Connection* c) {
    if (!c || !c->setup) {
        return {};
    }
    const auto& setup = *c->setup;
    const auto config = setup.find("generationConfig");
    if (config == setup.end() || !config->contains("translationConfig")) {
        return {};
    }
    return QString::fromStdString((*config)["translationConfig"].value("targetLanguageCode", std::string()));
}

// The newest set-up connection whose setup asked for `code`; 0 when none.
int connection_for(const FakeLiveServer& fake, const QString& code) {
    for (int id = fake.connection_count(); id >= 1; --id) {
        if (target_of(fake.connection(id)) == code) {
            return id;
        }
    }
    return 0;
}

int setups_for(const FakeLiveServer& fake, const QString& code) {
    int n = 0;
    for (int id = 1; id <= fake.connection_count(); ++id) {
        n += target_of(fake.connection(id)) == code ? 1 : 0;
    }
    return n;
}

std::size_t audio_of(const FakeLiveServer& fake, int id) {
    const auto* c = fake.connection(id);
    return c ? c->audio_at.size() : 0;
}

// An extra language's run: its own state, caption and message queue, the rig's microphone.
struct ExtraRun {
    RunState run;
    UiMessageQueue text_queue;
    SpeechQueue audio_out_queue;
    LiveCaption caption;
    CaptionFilter filter;
    QStringList posted;
    std::unique_ptr<SessionSupervisor> supervisor;

    ExtraRun(EngineRig& rig, SupervisorTiming timing = {}) {
        const EngineServices services =
            extra_language_services(rig.services(), text_queue, audio_out_queue, caption, filter);
        supervisor = std::make_unique<SessionSupervisor>(run, services, rig.microphone, timing);
    }
    ~ExtraRun() {
        supervisor->stop_translation();
        wait_sessions_ended(*supervisor);
    }
    int count_posted(const QString& text) {
        while (auto item = text_queue.try_take()) {
            posted << *item;
        }
        return static_cast<int>(posted.count(text));
    }
};

// English, German and French on one microphone, each live.
void start_three(EngineRig& rig, ExtraRun& german, ExtraRun& french) {
    rig.supervisor->start_translation(7, "Auto-detect", "English");
    german.supervisor->start_translation(7, "Auto-detect", "German");
    french.supervisor->start_translation(7, "Auto-detect", "French");
    QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(german.count_posted("[OK]"), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(french.count_posted("[OK]"), 1, 20000);
}

} // namespace

class TestLanguageRuns : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // Three languages: three sessions, each set up for its language, one device opened, the same
    // audio to each, and each language's fragments reach only its own caption.
    void languages_share_one_microphone() {
        EngineRig rig;
        rig.config.set("audio_out_enabled", true);
        rig.make();
        ExtraRun german(rig);
        ExtraRun french(rig);
        start_three(rig, german, french);
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(rig.run.speech_on.load());
        QVERIFY(!german.run.speech_on.load()); // only the primary speaks
        const int en = connection_for(rig.fake, "en");
        const int de = connection_for(rig.fake, "de");
        const int fr = connection_for(rig.fake, "fr");
        QVERIFY(en && de && fr);
        QCOMPARE(rig.fake.connection_count(), 3);
        QCOMPARE(rig.opens.load(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(
            audio_of(rig.fake, en) >= 5 && audio_of(rig.fake, de) >= 5 && audio_of(rig.fake, fr) >= 5, 10000);
        // The same chunks, not three captures: every chunk German got, English gets too.
        std::vector<QByteArray> german_audio;
        for (std::size_t i : rig.fake.connection(de)->audio_at) {
            german_audio.push_back(rig.fake.audio()[i].pcm);
        }
        QVERIFY(german_audio.size() >= 5);
        const auto english_has_all = [&] {
            std::set<QByteArray> english;
            for (std::size_t i : rig.fake.connection(en)->audio_at) {
                english.insert(rig.fake.audio()[i].pcm);
            }
            return std::all_of(german_audio.begin(), german_audio.end(),
                               [&](const QByteArray& pcm) { return english.count(pcm) == 1; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(english_has_all(), 5000);

        rig.fake.send_transcription(QStringLiteral("Guten Morgen "), de);
        rig.fake.send_transcription(QStringLiteral("Bonjour "), fr);
        rig.fake.send_transcription(QStringLiteral("Good morning "), en);
        QTRY_COMPARE_WITH_TIMEOUT(german.caption.output_text(), QStringLiteral("Guten Morgen"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(french.caption.output_text(), QStringLiteral("Bonjour"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.caption.output_text(), QStringLiteral("Good morning"), 5000);

        // Stop: every language's run ends and the device is let go of.
        rig.supervisor->stop_translation();
        german.supervisor->stop_translation();
        french.supervisor->stop_translation();
        QVERIFY(rig.wait_threads_ended());
        QVERIFY(wait_sessions_ended(*german.supervisor));
        QVERIFY(wait_sessions_ended(*french.supervisor));
        const int reads = rig.reads.load();
        QTest::qWait(300);
        QVERIFY(rig.reads.load() <= reads + 1);
    }

    // A cut of one language's connection: that language says so, reconnects by itself and
    // resumes its own session; the other languages keep their connections and their audio.
    void a_cut_language_leaves_the_others() {
        EngineRig rig;
        rig.make();
        ExtraRun german(rig);
        ExtraRun french(rig);
        start_three(rig, german, french);
        if (QTest::currentTestFailed()) {
            return;
        }
        const int en = connection_for(rig.fake, "en");
        const int de = connection_for(rig.fake, "de");
        const int fr = connection_for(rig.fake, "fr");
        QTRY_VERIFY_WITH_TIMEOUT(!rig.fake.connection(de)->handles_sent.empty(), 10000);
        const QString german_handle = rig.fake.connection(de)->handles_sent.back();

        QSignalSpy setups(&rig.fake, &FakeLiveServer::setup_received);
        rig.fake.drop(de);
        const std::size_t english_before = audio_of(rig.fake, en);
        const std::size_t french_before = audio_of(rig.fake, fr);
        QTRY_COMPARE_WITH_TIMEOUT(german.count_posted(RECONNECTING_MESSAGE), 1, 10000);
        QVERIFY(setups.wait(20000));
        QCOMPARE(target_of(rig.fake.connection(setups.first().first().toInt())), QStringLiteral("de"));
        QTRY_COMPARE_WITH_TIMEOUT(german.count_posted("[OK]"), 2, 20000);
        const int de2 = connection_for(rig.fake, "de");
        QVERIFY(de2 != de);
        QCOMPARE(rig.fake.connection(de2)->resumption_handle, german_handle);
        // English and French: the same connections throughout, audio all along, nothing posted.
        QCOMPARE(setups_for(rig.fake, "en"), 1);
        QCOMPARE(setups_for(rig.fake, "fr"), 1);
        QVERIFY(rig.fake.connection(en)->open && rig.fake.connection(fr)->open);
        QVERIFY(audio_of(rig.fake, en) > english_before + 10);
        QVERIFY(audio_of(rig.fake, fr) > french_before + 10);
        QCOMPARE(rig.count_posted(RECONNECTING_MESSAGE), 0);
        QCOMPARE(french.count_posted(RECONNECTING_MESSAGE), 0);
        QCOMPARE(rig.opens.load(), 1);
        rig.fake.send_transcription(QStringLiteral("Wieder da "), de2);
        QTRY_COMPARE_WITH_TIMEOUT(german.caption.output_text(), QStringLiteral("Wieder da"), 5000);
        QCOMPARE(rig.caption.output_text(), QString());
    }

    // The quick language switch restarts the primary alone, on the capture already reading.
    void primary_switch_leaves_the_extras() {
        EngineRig rig;
        rig.make();
        ExtraRun german(rig);
        rig.supervisor->start_translation(7, "Auto-detect", "English");
        german.supervisor->start_translation(7, "Auto-detect", "German");
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(german.count_posted("[OK]"), 1, 20000);
        const int de = connection_for(rig.fake, "de");
        rig.supervisor->restart_run(QStringLiteral("Spanish"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 2, 20000);
        const int es = connection_for(rig.fake, "es");
        QVERIFY(es != 0);
        const std::size_t spanish = audio_of(rig.fake, es);
        QTRY_VERIFY_WITH_TIMEOUT(audio_of(rig.fake, es) > spanish + 5, 5000);
        QCOMPARE(connection_for(rig.fake, "de"), de);
        QVERIFY(rig.fake.connection(de)->open);
        QCOMPARE(german.count_posted(RECONNECTING_MESSAGE), 0);
        QCOMPARE(rig.opens.load(), 1); // the device stayed open for German across the switch
    }

    // An extra language whose run fails (the service refuses it for good) shows its own error;
    // the primary never hears of it and keeps its audio.
    void a_failing_language_leaves_the_primary() {
        EngineRig rig;
        rig.make();
        rig.supervisor->start_translation(7, "Auto-detect", "English");
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 20000);
        const int en = connection_for(rig.fake, "en");
        ExtraRun german(rig);
        rig.fake.refuse_connections(-1, 1008, QStringLiteral("Model not available for this target."));
        german.supervisor->start_translation(7, "Auto-detect", "German");
        QTRY_VERIFY_WITH_TIMEOUT(
            german.count_posted(QStringLiteral("[ERROR]The service refused the connection: "
                                               "Model not available for this target.")) >= 1,
            20000);
        const std::size_t before = audio_of(rig.fake, en);
        QTRY_VERIFY_WITH_TIMEOUT(audio_of(rig.fake, en) > before + 10, 5000);
        rig.drain();
        for (const QString& p : rig.posted) {
            QVERIFY2(!p.startsWith(QStringLiteral("[ERROR]")) && !p.startsWith(QStringLiteral("[STATUS]")),
                     qPrintable(p));
        }
        QVERIFY(rig.fake.connection(en)->open);
        QCOMPARE(rig.opens.load(), 1);
    }
};

QTEST_GUILESS_MAIN(TestLanguageRuns)
#include "test_language_runs.moc"
