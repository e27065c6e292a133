// The broadcast and platform caption outputs against stand-ins of their peers over loopback:
// a run's captions go the way the application sends them (the live caption ends a line, the
// caption history announces it, CaptionOutputs hands it to each output's worker), and what
// arrived is read from each fake's log.

#include "app/run_captions.h"
#include "engine/caption_history.h"
#include "engine/live_caption.h"
#include "idle_language_runs.h"
#include "outputs/caption_outputs.h"
#include "settings/credentials_store.h"

#include "fakes/fake_caption_platforms.h"
#include "fakes/fake_obs_websocket.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

using namespace std::chrono_literals;

// The longest wait for a worker. The polling macros return as soon as the condition holds, so only
// a failing test takes this long. It leaves room for the first three retry waits, 1 + 2 + 4 s.
constexpr int WAIT_MS = 15000;

// What the application builds around CaptionOutputs, on a temporary credentials file.
struct Rig {
    QTemporaryDir dir;
    SettingsRecord config;
    LiveCaption primary;
    RunState primary_run; // never started: the primary is served under the configured target
    // Members are initialised in the order they are declared, so this has to stay below the three
    // it is given.
    IdleLanguageRuns languages{config, primary, primary_run};
    // Kept by the outputs once built.
    std::unique_ptr<CaptionHistory> owned_history = std::make_unique<CaptionHistory>();
    // Taken while the Rig still owns the object. build() moves the unique_ptr into the outputs,
    // which does not move the history itself, so this reference stays good for as long as
    // `outputs` lives; `owned_history` is null from then on.
    CaptionHistory& history = *owned_history;
    SpeechQueue speech;
    UiMessageQueue text_queue;
    std::atomic<bool> running{false};
    std::shared_ptr<CredentialsStore> store;
    // Null until build(). It is declared below the settings, the caption, the queues and the flag
    // that build() hands to it, so it is destroyed before them.
    std::unique_ptr<CaptionOutputs> outputs;
    QDateTime run_start;

    // The settings name the target in words, while begin() takes its code and its name. A test in
    // another language has to pass both, as the one for Chinese does.
    explicit Rig(const QString& target = QStringLiteral("German")) {
        config.set(settings_keys::TARGET_LANGUAGE, target.toStdString());
        store = std::make_shared<CredentialsStore>(CredentialsStore::Options{
            dir.filePath(QStringLiteral("credentials.json")), KEYCHAIN_SERVICE, false});
    }
    // A failing QVERIFY leaves only this helper: the test is marked as failed but goes on in its
    // own body.
    void secret(const QString& key, const QString& value) { QVERIFY(store->write({{key, value}})); }
    // Call it once, since the history is moved away, and before begin(): the signals are connected
    // here, and a run begun earlier would not reach the outputs.
    void build() {
        const auto captions = std::make_shared<RunCaptions>(languages.runs, primary, history);
        outputs = std::make_unique<CaptionOutputs>(
            CaptionOutputFeeds{.config = config, .hidden = primary, .credentials = store},
            std::move(owned_history), std::make_unique<ProPresenterClient>(),
            std::make_unique<SpeechPlayer>(speech, text_queue, config, running), captions);
        // Direct connections run the slots inside the history's own call. When begin() or end()
        // returns, the outputs have already been told, which is why a test can compare a state
        // right after end() without waiting.
        QObject::connect(&history, &CaptionHistory::run_begun, outputs.get(), &CaptionOutputs::begin_run,
                         Qt::DirectConnection);
        QObject::connect(&history, &CaptionHistory::caption_finished, outputs.get(),
                         &CaptionOutputs::add_caption, Qt::DirectConnection);
        QObject::connect(&history, &CaptionHistory::run_ended, outputs.get(), &CaptionOutputs::end_run,
                         Qt::DirectConnection);
    }
    void begin(const QString& code = QStringLiteral("de"), const QString& name = QStringLiteral("German")) {
        // Taken before the run begins, so it is a lower bound for the times of the run's posts.
        run_start = QDateTime::currentDateTime();
        history.begin_run({{{code, name}, &primary}}, SteadyClock::now(), run_start);
    }
    void end() { history.end_run(SteadyClock::now()); }
    // Each output on, aimed at its stand-in.
    void use_obs(const FakeObsWebSocket& obs, const QString& password = {}) {
        config.set(settings_keys::OBS_CAPTIONS_ENABLED, true);
        config.set(settings_keys::OBS_WEBSOCKET_URL, obs.url().toStdString());
        // Without a password nothing is written to the store, as for an OBS that asks for none.
        if (!password.isEmpty()) {
            secret(OBS_WEBSOCKET_PASSWORD, password);
        }
    }
    void use_vmix(const FakeVmix& vmix) {
        config.set(settings_keys::VMIX_ENABLED, true);
        config.set(settings_keys::VMIX_URL, vmix.base_url().toStdString());
    }
    // The whole URL goes into the credentials store, unlike the OBS and vMix addresses, because
    // the stream's key is part of it. The meeting's URL is kept the same way.
    void use_stream(const QString& url) {
        config.set(settings_keys::STREAM_CAPTIONS_ENABLED, true);
        secret(STREAM_CAPTIONS_URL, url);
    }
    void use_meeting(const QString& url) {
        config.set(settings_keys::MEETING_CAPTIONS_ENABLED, true);
        secret(MEETING_CAPTIONS_URL, url);
    }
    // The outputs built as the application builds them, and a run begun.
    void start(const QString& code = QStringLiteral("de"), const QString& name = QStringLiteral("German")) {
        build();
        begin(code, name);
    }
    // The caption shows `text` (what vMix takes).
    void show(const QString& text) {
        primary.with_state([&](LiveCaptionState& s) {
            // The start is set only once per segment, so text that grows over several calls keeps
            // the time it first appeared.
            if (!s.segment_start) {
                s.segment_start = SteadyClock::now();
            }
            s.current_segment = text;
        });
    }
    // A finished line, as a turn's end makes one.
    void finish(const QString& text) {
        show(text);
        primary.with_state([&](LiveCaptionState& s) {
            end_caption(s, s.current_segment, SteadyClock::now());
            s.end_segment();
        });
    }
    OutputState state(CaptionOutputs::Output o) const { return outputs->row(o).state; }
    QString reason(CaptionOutputs::Output o) const { return outputs->row(o).reason; }
};

// Builds the list anew on every call, so a polling macro that repeats the expression sees captions
// that arrived in the meantime.
QStringList obs_texts(const FakeObsWebSocket& obs) {
    QStringList texts;
    for (const auto& caption : obs.captions()) {
        texts << caption.text;
    }
    return texts;
}

} // namespace

// Each test starts a fake peer, aims a Rig at it, begins a run and finishes lines. The outputs
// work on their own time, so results are polled for and then checked in the fake's log. The fake
// is declared before the Rig in each test, so the outputs are destroyed while their peer still
// exists.
class TestCaptionOutputs : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void obs_takes_finished_lines_in_pieces_it_does_not_cut() {
        FakeObsWebSocket obs;
        QVERIFY(obs.start());
        obs.set_password(QStringLiteral("hunter2"));
        Rig rig;
        rig.use_obs(obs, QStringLiteral("hunter2"));
        rig.start();
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(CaptionOutputs::obs), OutputState::ready, WAIT_MS);

        // The growing text is not a line: nothing goes out for it.
        rig.show(QStringLiteral("Guten Mor"));
        QString long_line;
        // Ten words of 8 bytes, twenty of 9 and 29 blanks make 289 bytes, more than two pieces of
        // 128 can hold.
        for (int i = 0; i < 30; ++i) {
            long_line += QStringLiteral("Wörter%1 ").arg(i);
        }
        rig.finish(QString::fromUtf8("Grüße aus Łódź, „willkommen“"));
        rig.finish(long_line);
        // However the record splits the long line into captions, every word of it arrives, in
        // pieces OBS does not cut.
        QTRY_COMPARE_WITH_TIMEOUT(obs_texts(obs).mid(1).join(QLatin1Char(' ')),
                                  QString::fromUtf8(long_line.simplified().toUtf8()), WAIT_MS);
        // At least three pieces for the long line and one for the greeting, however the line was
        // split on its way.
        QVERIFY(obs.captions().size() >= 4);
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(CaptionOutputs::obs), OutputState::delivered, WAIT_MS);

        const QStringList texts = obs_texts(obs);
        // ü, ß and ó are in the 608 set and stay, Ł and ź lose their marks, and the German quotes
        // become straight ones. The transliteration is thus seen on the wire and not only in its
        // own test.
        QCOMPARE(texts.front(), QString::fromUtf8("Grüße aus Lódz, \"willkommen\""));
        QCOMPARE(texts.mid(1).join(QLatin1Char(' ')), QString::fromUtf8(long_line.simplified().toUtf8()));
        for (int i = 0; i < obs.captions().size(); ++i) {
            QVERIFY2(obs.captions()[i].bytes <= 128, qPrintable(texts[i]));
            // The gap is measured where the requests arrive, so 900 ms are accepted for a pace of
            // one second.
            if (i > 0) {
                // About one request a second at most.
                QVERIFY(obs.captions()[i].at - obs.captions()[i - 1].at >= std::chrono::milliseconds(900));
            }
        }
        QVERIFY(rig.outputs->row(CaptionOutputs::obs).last_delivery.isValid());
        QCOMPARE(obs.faults(), QStringList());
        QCOMPARE(obs.close_codes(), QList<int>());

        // Settings saved with nothing of OBS changed: the connection stays.
        rig.config.set(settings_keys::PP_ENABLED, true);
        rig.outputs->restart();
        rig.finish(QStringLiteral("Nach dem Speichern"));
        QTRY_COMPARE_WITH_TIMEOUT(obs_texts(obs).back(), QStringLiteral("Nach dem Speichern"), WAIT_MS);
        // The fake counts connections over its whole life, so 1 means that restart() kept the
        // socket and did not close and reopen it.
        QCOMPARE(obs.connections(), 1);
        // Turned off during the run: it stops, and its row goes.
        rig.config.set(settings_keys::OBS_CAPTIONS_ENABLED, false);
        rig.outputs->restart();
        // PP_ENABLED is still on, so that setting adds no row here. row() can be asked about an
        // output that has no row, and answers off. No wait is needed, since restart() has done
        // this by the time it returns.
        QVERIFY(rig.outputs->rows().isEmpty());
        QCOMPARE(rig.state(CaptionOutputs::obs), OutputState::off);
    }

    void obs_wrong_password_is_red_without_retries() {
        FakeObsWebSocket obs;
        QVERIFY(obs.start());
        obs.set_password(QStringLiteral("right"));
        Rig rig;
        rig.use_obs(obs, QStringLiteral("wrong"));
        rig.start();
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(CaptionOutputs::obs), OutputState::refused, WAIT_MS);
        QCOMPARE(output_dot(rig.state(CaptionOutputs::obs)), OutputDot::red);
        QVERIFY2(rig.reason(CaptionOutputs::obs).contains(QStringLiteral("password")),
                 qPrintable(rig.reason(CaptionOutputs::obs)));
        // The reason must not show the password, which in this test is the word "wrong". A message
        // worded as "wrong password" would fail here too.
        QVERIFY(!rig.reason(CaptionOutputs::obs).contains(QStringLiteral("wrong")));
        // 4009 is obs-websocket's close code for failed authentication. A list of exactly one
        // entry means it was tried and turned away once.
        QCOMPARE(obs.close_codes(), QList<int>{4009});
        rig.finish(QStringLiteral("Niemand hört das"));
        // A retry would come after 1 s: longer than that, still the one attempt.
        QTest::qWait(2500);
        QCOMPARE(obs.connections(), 1);
        QVERIFY(obs.captions().isEmpty());

        // A new password is tried at once.
        rig.secret(OBS_WEBSOCKET_PASSWORD, QStringLiteral("right"));
        // The refused output does not try again by itself, so the new password takes effect
        // through restart().
        rig.outputs->restart();
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(CaptionOutputs::obs), OutputState::ready, WAIT_MS);
        // The fake counts only completed logins here: the refused attempt was a connection but is
        // not in this number.
        QCOMPARE(obs.identified(), 1);
    }

    void obs_restarting_mid_run_reconnects() {
        FakeObsWebSocket obs;
        QVERIFY(obs.start());
        // The output keeps the URL it was given, so the fake has to come back on the same port to
        // be found again.
        const quint16 port = obs.port();
        Rig rig;
        rig.use_obs(obs);
        rig.start();
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(CaptionOutputs::obs), OutputState::ready, WAIT_MS);
        obs.stop();
        // Waiting for this state makes sure that the loss was noticed before the fake returns.
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(CaptionOutputs::obs), OutputState::retrying, WAIT_MS);
        // OBS not running is amber, not red.
        QCOMPARE(output_dot(rig.state(CaptionOutputs::obs)), OutputDot::amber);
        QVERIFY(obs.start(port));
        // The count goes on over stop() and start(), so the second login makes it 2. The fake
        // knows of it before the output does, hence the separate wait for ready.
        QTRY_COMPARE_WITH_TIMEOUT(obs.identified(), 2, WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(CaptionOutputs::obs), OutputState::ready, WAIT_MS);
        rig.finish(QStringLiteral("Wieder da"));
        QTRY_COMPARE_WITH_TIMEOUT(obs_texts(obs), QStringList{QStringLiteral("Wieder da")}, WAIT_MS);
    }

    void obs_not_streaming_waits_and_keeps_nothing() {
        FakeObsWebSocket obs;
        QVERIFY(obs.start());
        obs.set_streaming(false);
        Rig rig;
        rig.use_obs(obs);
        rig.start();
        // Ready although nothing is streaming: the connection works, and only a line that is sent
        // finds out that there is no stream.
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(CaptionOutputs::obs), OutputState::ready, WAIT_MS);
        rig.finish(QStringLiteral("Vor dem Stream"));
        // This wait matters for the check at the end. Only once the first line has been tried and
        // given up may the stream start, or that line could still go out in it.
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(CaptionOutputs::obs), OutputState::waiting, WAIT_MS);
        QVERIFY(rig.reason(CaptionOutputs::obs).contains(QStringLiteral("waiting for the stream")));
        obs.set_streaming(true);
        rig.finish(QStringLiteral("Im Stream"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(CaptionOutputs::obs), OutputState::delivered, WAIT_MS);
        // The line of the stream that was not running was not kept for later.
        QCOMPARE(obs_texts(obs), QStringList{QStringLiteral("Im Stream")});
    }

    void obs_refuses_a_language_it_cannot_carry() {
        FakeObsWebSocket obs;
        QVERIFY(obs.start());
        Rig rig(QStringLiteral("Chinese"));
        rig.use_obs(obs);
        rig.start(QStringLiteral("zh"), QStringLiteral("Chinese"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(CaptionOutputs::obs), OutputState::refused, WAIT_MS);
        QCOMPARE(
            rig.reason(CaptionOutputs::obs),
            QStringLiteral("OBS stream captions cannot carry Chinese; use the live-stream caption output"));
        rig.finish(QString::fromUtf8("大家好"));
        // The language is judged before a socket is opened, so OBS is never contacted.
        QCOMPARE(obs.connections(), 0);
    }

    void vmix_follows_the_current_caption() {
        FakeVmix vmix;
        QVERIFY(vmix.start());
        Rig rig;
        rig.use_vmix(vmix);
        rig.start();
        // The output gets here before any caption is shown, having read vMix's list of inputs once
        // to find its title.
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(CaptionOutputs::vmix), OutputState::delivered, WAIT_MS);
        QCOMPARE(vmix.state_reads(), 1);
        rig.show(QStringLiteral("+=5 Äpfel & Birnen"));
        // The log may still be empty on the first tries, and back() must not be called on an empty
        // list. The last entry is compared because earlier texts may have been set before it.
        QTRY_VERIFY_WITH_TIMEOUT(!vmix.set_texts().isEmpty() &&
                                     vmix.set_texts().back().value == QStringLiteral("+=5 Äpfel & Birnen"),
                                 WAIT_MS);
        const FakeVmix::SetText set = vmix.set_texts().back();
        QCOMPARE(set.input, QStringLiteral("Captions"));
        QCOMPARE(set.field, QStringLiteral("Message.Text"));
        // `value` is what the fake decoded, while this looks at the bytes on the wire: the plus
        // and the equals sign must arrive escaped, so "+=5" starts as "%2B%3D5".
        QVERIFY2(set.raw_value.startsWith("%2B%3D5"), set.raw_value.constData());
        // Hidden: the title is emptied.
        rig.primary.set_captions_hidden(true);
        // No check for an empty log is needed now, as the step before has seen an entry.
        QTRY_VERIFY_WITH_TIMEOUT(vmix.set_texts().back().value.isEmpty(), WAIT_MS);
        // The end of the run sends nothing more.
        rig.end();
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(CaptionOutputs::vmix), OutputState::off, WAIT_MS);
    }

    void vmix_names_the_inputs_when_the_title_is_missing() {
        FakeVmix vmix;
        QVERIFY(vmix.start());
        // use_vmix() sets only the address, so the output looks for its default title "Captions",
        // which is not among these two.
        vmix.set_inputs({{QStringLiteral("Black"), QStringLiteral("k1")},
                         {QStringLiteral("Camera 1"), QStringLiteral("k2")}});
        Rig rig;
        rig.use_vmix(vmix);
        rig.start();
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(CaptionOutputs::vmix), OutputState::refused, WAIT_MS);
        QCOMPARE(rig.reason(CaptionOutputs::vmix),
                 QStringLiteral("vMix has no input \"Captions\" (inputs: Black, Camera 1)"));
        // A missing input stops the output before any text is sent, so no other title can be
        // overwritten.
        QVERIFY(vmix.set_texts().isEmpty());
    }

    // A post's time is when its words were spoken (the capture time of the audio its turn
    // answers), not when its text came; and the stream's times never go back.
    void stream_stamps_are_when_the_words_were_spoken() {
        FakeStreamIngestion platform;
        QVERIFY(platform.start());
        Rig rig;
        rig.config.set(settings_keys::STREAM_CAPTIONS_ENABLED, true);
        rig.secret(STREAM_CAPTIONS_URL, platform.url());
        rig.build();
        rig.begin();
        // The run sent speech captured 3 s ago, a second before the line's text came.
        const WallTime spoken = WallClock::now() - 3s;
        rig.primary.spoken_times().sent(SteadyClock::now() - 1s, spoken, true);
        rig.finish(QStringLiteral("Erste Zeile"));
        // A line some other way stamped before the last one (the record's own, at Stop) goes
        // out with the last one's time.
        const SteadyTime now = SteadyClock::now();
        rig.history.add_caption(QStringLiteral("de"),
                                EndedCaption{QStringLiteral("Zweite Zeile"), now, now, spoken - 2s});
        QTRY_COMPARE_WITH_TIMEOUT(platform.posts().size(), 2, WAIT_MS);
        // The wall clock can be finer than a millisecond while the stamp has three decimals, so
        // the expected time is cut to whole milliseconds.
        const QDateTime expected = QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(spoken.time_since_epoch()).count(),
            Qt::UTC);
        QCOMPARE(platform.posts()[0].text, QStringLiteral("Erste Zeile"));
        QCOMPARE(platform.posts()[0].stamp, expected);
        // The second line was stamped two seconds before the first, and it is raised to the first
        // one's time.
        QCOMPARE(platform.posts()[1].stamp, expected);
    }

    void stream_posts_each_line_once_with_growing_seq() {
        FakeStreamIngestion platform;
        QVERIFY(platform.start());
        Rig rig;
        rig.use_stream(platform.url());
        rig.start();
        rig.finish(QStringLiteral("Erste Zeile"));
        rig.finish(QString::fromUtf8("Zweite Zeile — mit Ümlaut"));
        QTRY_COMPARE_WITH_TIMEOUT(platform.posts().size(), 2, WAIT_MS);
        // Refused once: the retry carries the same seq.
        platform.fail_next(1);
        rig.finish(QStringLiteral("Dritte Zeile"));
        // The fake also logs what it refuses, so three lines and one retry make four posts.
        QTRY_COMPARE_WITH_TIMEOUT(platform.posts().size(), 4, WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(CaptionOutputs::stream), OutputState::delivered, WAIT_MS);

        QList<qint64> seqs;
        QStringList texts;
        for (const auto& post : platform.posts()) {
            seqs << post.seq;
            texts << post.text;
            // The stamp must lie between the start of the run and now. The one millisecond allows
            // for rounding.
            QVERIFY(post.stamp >= rig.run_start.toUTC().addMSecs(-1));
            QVERIFY(post.stamp <= QDateTime::currentDateTimeUtc());
        }
        QCOMPARE(seqs, (QList<qint64>{1, 2, 3, 3}));
        QCOMPARE(texts, (QStringList{"Erste Zeile", QString::fromUtf8("Zweite Zeile — mit Ümlaut"),
                                     "Dritte Zeile", "Dritte Zeile"}));
        QVERIFY(!platform.posts()[2].accepted);
        QVERIFY(platform.posts()[3].accepted);
        QCOMPARE(platform.faults(), QStringList());

        // A new run goes on from the last seq; a new URL starts again at 1.
        rig.end();
        rig.begin();
        rig.finish(QStringLiteral("Nach dem Neustart"));
        QTRY_COMPARE_WITH_TIMEOUT(platform.posts().size(), 5, WAIT_MS);
        // The first run ended at 3. The number is stored with a fingerprint of the URL, and the
        // same URL goes on after it.
        QCOMPARE(platform.posts().back().seq, 4);
        rig.end();
        // The fake has to expect the new key as well, or it would count the next post as a fault.
        platform.set_cid(QStringLiteral("stream-key-2"));
        rig.secret(STREAM_CAPTIONS_URL, platform.url(QStringLiteral("stream-key-2")));
        // The URL was changed between runs, so beginning a run is enough to pick it up, with no
        // restart(). Its fingerprint differs from the stored one, which puts the seq back to 1.
        rig.begin();
        rig.finish(QStringLiteral("Neuer Stream"));
        QTRY_COMPARE_WITH_TIMEOUT(platform.posts().size(), 6, WAIT_MS);
        QCOMPARE(platform.posts().back().seq, 1);
        QCOMPARE(platform.faults(), QStringList());
    }

    void stream_says_when_the_clock_is_off() {
        FakeStreamIngestion platform;
        QVERIFY(platform.start());
        // The fake's clock is 9 s behind. The reason gives the size of the difference without its
        // direction, and the state is a note in amber because the line itself was taken.
        platform.set_clock_offset_ms(-9000);
        Rig rig;
        rig.use_stream(platform.url());
        rig.start();
        rig.finish(QStringLiteral("Uhrzeit"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(CaptionOutputs::stream), OutputState::noted, WAIT_MS);
        QCOMPARE(output_dot(OutputState::noted), OutputDot::amber);
        QVERIFY2(rig.reason(CaptionOutputs::stream).contains(QStringLiteral("clock is 9 s off")),
                 qPrintable(rig.reason(CaptionOutputs::stream)));
    }

    void hidden_captions_post_nothing() {
        FakeStreamIngestion platform;
        QVERIFY(platform.start());
        Rig rig;
        rig.use_stream(platform.url());
        rig.start();
        rig.primary.set_captions_hidden(true);
        rig.finish(QStringLiteral("Versteckt"));
        rig.primary.set_captions_hidden(false);
        rig.finish(QStringLiteral("Sichtbar"));
        QTRY_COMPARE_WITH_TIMEOUT(platform.posts().size(), 1, WAIT_MS);
        // Had the hidden line only been held back, it would have come before this one.
        QCOMPARE(platform.posts().front().text, QStringLiteral("Sichtbar"));
        // A hidden line takes no number either, so the seq has no gap.
        QCOMPARE(platform.posts().front().seq, 1);
    }

    void meeting_continues_after_the_read_back_seq() {
        FakeMeeting meeting;
        QVERIFY(meeting.start());
        meeting.set_last_seq(41);
        Rig rig;
        rig.use_meeting(meeting.url());
        rig.start();
        // Ready means that the meeting's last number, 41, has been read, so the first line gets
        // 42.
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(CaptionOutputs::meeting), OutputState::ready, WAIT_MS);
        rig.finish(QString::fromUtf8("Grüß Gott"));
        QTRY_COMPARE_WITH_TIMEOUT(meeting.posts().size(), 1, WAIT_MS);
        meeting.fail_next(1);
        rig.finish(QStringLiteral("Zweite"));
        QTRY_COMPARE_WITH_TIMEOUT(meeting.posts().size(), 3, WAIT_MS);
        QList<qint64> seqs;
        for (const auto& post : meeting.posts()) {
            seqs << post.seq;
            // The run's code is "de"; the meeting gets the tag with its region.
            QCOMPARE(post.lang, QStringLiteral("de-DE"));
            // Only the start is compared, so a charset may follow the type.
            QVERIFY(post.content_type.startsWith("text/plain"));
        }
        // A failure (5xx) is retried with the same seq.
        QCOMPARE(seqs, (QList<qint64>{42, 43, 43}));
        QCOMPARE(meeting.posts().front().text, QString::fromUtf8("Grüß Gott"));
        QCOMPARE(meeting.faults(), QStringList());

        // A restart of the run reads the meeting's seq again and goes on after it.
        rig.end();
        // This run ended at 43. Setting 50 tells the two sources apart: 51 can only come from
        // reading the meeting's number again, while 44 would be the output's own count.
        meeting.set_last_seq(50);
        rig.begin();
        rig.finish(QStringLiteral("Neustart"));
        QTRY_COMPARE_WITH_TIMEOUT(meeting.posts().size(), 4, WAIT_MS);
        QCOMPARE(meeting.posts().back().seq, 51);
    }

    void meeting_not_started_waits_then_posts() {
        FakeMeeting meeting;
        QVERIFY(meeting.start());
        meeting.set_started(false);
        Rig rig;
        rig.use_meeting(meeting.url());
        rig.start();
        // No line has been finished yet: reading the meeting's number at the start is enough to
        // learn that it is not running.
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(CaptionOutputs::meeting), OutputState::waiting, WAIT_MS);
        QCOMPARE(rig.reason(CaptionOutputs::meeting), QStringLiteral("waiting for the meeting to start"));
        meeting.set_started(true);
        rig.finish(QStringLiteral("Jetzt geht es los"));
        QTRY_COMPARE_WITH_TIMEOUT(meeting.posts().size(), 1, WAIT_MS);
        QCOMPARE(meeting.posts().front().seq, 1);
        // One read when the run began, which found no meeting, and one after it started. The
        // numbers begin at 1, as nothing had been posted.
        QCOMPARE(meeting.seq_reads(), 2);
    }

    void meeting_forbidden_is_red_without_retries() {
        FakeMeeting meeting;
        QVERIFY(meeting.start());
        Rig rig;
        rig.use_meeting(meeting.url(false));
        rig.start();
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(CaptionOutputs::meeting), OutputState::refused, WAIT_MS);
        QVERIFY(rig.reason(CaptionOutputs::meeting).contains(QStringLiteral("403")));
        QVERIFY(!rig.reason(CaptionOutputs::meeting).contains(QStringLiteral("93812345")));
        rig.finish(QStringLiteral("Niemand"));
        // The first retry would come after 1 s, so 2.5 s is long enough to see one.
        QTest::qWait(2500);
        // The single request is the one made at the start of the run; the finished line led to no
        // other.
        QCOMPARE(meeting.requests().size(), 1);
    }

    void rows_show_enabled_outputs_and_stop_with_the_run() {
        FakeStreamIngestion platform;
        QVERIFY(platform.start());
        Rig rig;
        rig.config.set(settings_keys::STREAM_CAPTIONS_ENABLED, true);
        rig.config.set(settings_keys::MEETING_CAPTIONS_ENABLED, true);
        rig.secret(STREAM_CAPTIONS_URL, platform.url());
        // Built without beginning a run, to see the rows as they stand before one: there is a row
        // for each enabled output, and the stream's state is off.
        rig.build();
        QCOMPARE(rig.outputs->rows().size(), 2);
        QCOMPARE(rig.outputs->rows()[0].name, QStringLiteral("Live-stream captions"));
        QCOMPARE(rig.outputs->rows()[0].state, OutputState::off);
        rig.begin();
        // No meeting URL: said plainly, red.
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(CaptionOutputs::meeting), OutputState::refused, WAIT_MS);
        QVERIFY(rig.reason(CaptionOutputs::meeting).contains(QStringLiteral("no caption URL")));
        // An output without its URL does not hold up the others: the stream gets ready while the
        // meeting stays refused.
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(CaptionOutputs::stream), OutputState::ready, WAIT_MS);
        rig.end();
        // Compared without waiting, because end() reaches the outputs through direct connections.
        QCOMPARE(rig.state(CaptionOutputs::stream), OutputState::off);
        QCOMPARE(rig.state(CaptionOutputs::meeting), OutputState::off);
        // The live caption still ends a line here, but no run is open to carry it. No line was
        // finished during the run, so the log must be empty.
        rig.finish(QStringLiteral("Nach dem Ende"));
        QVERIFY(platform.posts().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCaptionOutputs)
#include "test_caption_outputs.moc"
