/*
 * Exercises the operator controls by clicking, typing and moving the slider on a real operator
 * window, then checks shared state, emitted signals and label texts. Most tests build a rig that
 * gives the controls plain state objects in place of a running application and records their
 * signals, so a restart or a save is seen as a request and not carried out. Tests set the run's
 * state by hand first, act, and then read back what the controls changed or emitted. The last two
 * tests use the whole application object and the config file in the home directory, to prove the
 * same behaviour from stored setting to written setting.
 */
#include "app/translation_display.h"
#include "common/speech_chunk.h"
#include "engine/live_caption.h"
#include "engine/run_state.h"
#include "settings/settings_record.h"
#include "settings/settings_store.h"
#include "ui/caption_text_area.h"
#include "ui/operator_controls.h"
#include "ui/operator_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QtTest>

#include <memory>

namespace {

// Stored as the run's status line, so finding it as the last emitted status shows that a handler
// put the run's own line back.
const QString RUNNING = QStringLiteral("🟢 Auto-detect → Icelandic");

// The operator window with the controls over it, every signal recorded.
struct ControlsRig {
    // Member order matters in this struct. Members are built from top to bottom, so the window and
    // the state stand before the controls that use them, and the spies stand after the controls
    // they listen to. Destruction runs the other way, which removes the spies and the controls
    // while the window and state still exist.
    OperatorWindow window;
    std::atomic<bool> muted{false};
    std::atomic<double> mic_gain{1.0};
    SettingsRecord config;

    // The run as the supervisor would keep it.
    RunState run;
    LiveCaption live;
    // `audio_out_enabled` as the record held it when a restart was asked for.
    std::vector<bool> speak_at_restart;

    // Runs make_controls() during the rig's own construction, so that method may touch only
    // members declared above this one, speak_at_restart included.
    std::unique_ptr<OperatorControls> controls = make_controls();

    // Copies the window's widget pointers into the bundle the controls expect, places the slider,
    // then builds the controls on the rig's state. The window stays the owner of the widgets; the
    // caller gets ownership of the controls.
    std::unique_ptr<OperatorControls> make_controls() {
        OperatorControlWidgets w;
        w.text_display = window.text_display;
        w.clear_btn = window.clear_btn;
        w.mute_btn = window.mute_btn;
        w.lang_menu = window.lang_menu;
        w.speak_chk = window.speak_chk;
        w.gain_label = window.gain_label;
        w.gain_scale = window.gain_scale;
        {
            // As the application sets up the slider: silently, at the stored gain.
            const QSignalBlocker block(window.gain_scale);
            window.gain_scale->setValue(gain_to_slider(mic_gain));
        }
        // The bundle itself is a local that ends with this call. The tests later read muted,
        // mic_gain and config from the rig to see what a click did, so the bundle has to refer to
        // the rig's members and not to copies of them.
        const OperatorControlState state{run, live, muted, mic_gain, config};
        auto made = std::make_unique<OperatorControls>(w, state, &window);
        // A spy keeps only the signal's arguments. This slot runs inside the emit and notes the
        // voice flag as the record holds it at that moment, which lets quick_voice check that the
        // flag is stored before the restart is asked for.
        QObject::connect(made.get(), &OperatorControls::restart_requested,
                         [this] { speak_at_restart.push_back(config.flag("audio_out_enabled")); });
        return made;
    }

    // What the controls handed on.
    QSignalSpy statuses{controls.get(), &OperatorControls::status_changed};
    QSignalSpy cleared{controls.get(), &OperatorControls::outputs_cleared};
    QSignalSpy restarts{controls.get(), &OperatorControls::restart_requested};
    QSignalSpy settings{controls.get(), &OperatorControls::setting_changed};

    // The last status since the spy was last cleared.
    QString status() const {
        // The placeholder matches no real status, so a test that expected a status and got none
        // fails with a readable text instead of reading from an empty list.
        return statuses.isEmpty() ? QStringLiteral("(unchanged)") : statuses.last().at(0).toString();
    }
    // The languages of the restarts asked for, in order.
    QStringList restarted() const {
        QStringList out;
        for (const auto& args : restarts) {
            out << args.at(0).toString();
        }
        return out;
    }
    // Every write asked for, in order (the start-up gain report writes mic_gain).
    std::vector<std::pair<std::string, Json>> saves() const {
        // The casts must name the exact types the signal carries. With any other type
        // qvariant_cast returns a default value, and a save would look like an empty key or a null
        // value.
        std::vector<std::pair<std::string, Json>> out;
        for (const auto& args : settings) {
            out.emplace_back(qvariant_cast<std::string>(args.at(0)), qvariant_cast<Json>(args.at(1)));
        }
        return out;
    }

    // The values written under `key`, in order (the start-up gain report writes mic_gain).
    std::vector<Json> saved(const std::string& key) const {
        // Returns every matching write and not just the last, so comparing with a one-element list
        // also fails when the same setting is written twice.
        std::vector<Json> out;
        for (const auto& [k, v] : saves()) {
            if (k == key) {
                out.push_back(v);
            }
        }
        return out;
    }

    // A failed QVERIFY returns from this helper only. The test is marked as failed, but its
    // remaining lines still run against an unexposed window.
    void show() {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    // Fills the operator's text and the live caption state together. The text is appended while
    // the live fields are overwritten, so a second call doubles the first and leaves the others at
    // a single copy.
    void fill_outputs() {
        window.text_display->append_caption(QStringLiteral("Good morning everyone"));
        live.with_state([](LiveCaptionState& st) {
            st.current_segment = QStringLiteral("Good morning everyone");
            st.pending_word = QStringLiteral("wel");
        });
    }

    void pick_language(const QString& name) {
        // What the combo's popup does on a pick: select, then report the operator's choice.
        const int index = window.lang_menu->findText(name);
        // findText gives -1 for an unknown name; stopping here keeps that from clearing the
        // selection and reporting a pick of nothing.
        QVERIFY(index >= 0);
        window.lang_menu->setCurrentIndex(index);
        // Emitted by hand because QComboBox sends activated for user actions only, not for
        // setCurrentIndex. Without this line the pick would look like a change made from code and
        // no handler would run.
        Q_EMIT window.lang_menu->activated(index);
    }

    // Sets the three fields the status rule depends on. "none" gives no run and no running status,
    // and "ready" gives a running, ready run. "connecting", like any other word, gives a run that
    // has its status text but is not ready yet.
    void set_run(const QString& state) {
        run.is_running = state != QLatin1String("none");
        run.session_ready = state == QLatin1String("ready");
        run.running_status = run.is_running ? std::optional(RUNNING) : std::nullopt;
    }
};

// Rows shared by the clear and mute tests. Where restores is false, the second press must leave
// the line as the first press set it, and the restored column is not used.
void add_run_rows() {
    QTest::addColumn<QString>("run");
    QTest::addColumn<bool>("restores");
    QTest::addColumn<QString>("restored");
    QTest::newRow("no run") << "none" << true << IDLE_STATUS;
    QTest::newRow("ready run") << "ready" << true << RUNNING;
    QTest::newRow("connecting run") << "connecting" << false << "";
}

} // namespace

// Qt Test runs the slot ending in _data first and then its partner once per row. Each run builds
// its own rig or application, so no widget or signal count carries over between rows.
class TestOperatorControls : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void restoration_rule_data() {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("running_status");
        QTest::addColumn<QString>("expected"); // "-" = unchanged
        QTest::newRow("no run") << false << false << "" << IDLE_STATUS;
        // is_running outranks session_ready: a ready flag and a status left from an earlier run
        // must not bring that run's line back.
        QTest::newRow("no run, stale ready flag") << false << true << RUNNING << IDLE_STATUS;
        QTest::newRow("ready") << true << true << RUNNING << RUNNING;
        QTest::newRow("connecting") << true << false << RUNNING << "-";
        // A ready run with no text to restore leaves the line alone, just as a connecting run
        // does.
        QTest::newRow("ready without a running status") << true << true << ""
                                                        << "-";
    }

    void restoration_rule() {
        QFETCH(bool, running);
        QFETCH(bool, ready);
        QFETCH(QString, running_status);
        QFETCH(QString, expected);
        // The table writes a missing status as an empty string, which becomes nullopt here. In the
        // result nullopt means "do not touch the line", shown as "-" so that it differs from any
        // real status.
        const auto got = restored_status(
            running, ready, running_status.isEmpty() ? std::nullopt : std::optional(running_status));
        QCOMPARE(got.value_or(QStringLiteral("-")), expected);
    }

    void clear_show_twice_data() { add_run_rows(); }

    // Both presses blank every output; the second shows captions again and restores the
    // status line by the run's state (unchanged while the run is still connecting).
    void clear_show_twice() {
        QFETCH(QString, run);
        QFETCH(bool, restores);
        QFETCH(QString, restored);
        ControlsRig rig;
        rig.show();
        rig.set_run(run);
        rig.fill_outputs();

        QTest::mouseClick(rig.window.clear_btn, Qt::LeftButton);
        QVERIFY(rig.live.captions_hidden());
        QCOMPARE(rig.window.clear_btn->text(), SHOW_TEXT);
        QCOMPARE(rig.status(), CAPTIONS_HIDDEN_STATUS);
        // The operator's own window keeps the text, dimmed under the banner.
        QCOMPARE(rig.window.text_display->toPlainText(), QStringLiteral("Good morning everyone"));
        QVERIFY(rig.window.text_display->captions_off());
        QCOMPARE(rig.live.current_segment(), QString());
        QCOMPARE(rig.live.pending_word(), QString());
        QCOMPARE(rig.cleared.count(), 1);

        // Translation goes on while hidden: text and speech keep coming.
        rig.fill_outputs();
        // Only the cleared spy is reset. The statuses keep the first press's entry, which is why
        // the connecting row still finds CAPTIONS_HIDDEN_STATUS as the last one after the second
        // press.
        rig.cleared.clear();
        QTest::mouseClick(rig.window.clear_btn, Qt::LeftButton);
        QVERIFY(!rig.live.captions_hidden());
        QCOMPARE(rig.window.clear_btn->text(), CLEAR_TEXT);
        // Neither press removes text from the operator's window, so both fills stand there, joined
        // without a separator.
        QCOMPARE(rig.window.text_display->toPlainText(),
                 QStringLiteral("Good morning everyoneGood morning everyone"));
        QVERIFY(!rig.window.text_display->captions_off());
        QCOMPARE(rig.live.current_segment(), QString());
        QCOMPARE(rig.live.pending_word(), QString());
        QCOMPARE(rig.cleared.count(), 1);
        QCOMPARE(rig.status(), restores ? restored : CAPTIONS_HIDDEN_STATUS);
        QVERIFY(rig.restarts.isEmpty());
    }

    // Showing while connecting leaves the line alone until the run reports ready.
    void show_while_connecting_keeps_status() {
        // clear_show_twice sees just the last status and could not tell a repeated emit from
        // silence. Here the spy is emptied between the two calls, so an emit of any text during
        // the second one fails the test.
        ControlsRig rig;
        rig.controls->clear_output();
        rig.set_run("connecting");
        rig.statuses.clear();
        rig.controls->clear_output();
        QVERIFY(rig.statuses.isEmpty());
        QCOMPARE(rig.window.clear_btn->text(), CLEAR_TEXT);
    }

    void mute_and_unmute_data() { add_run_rows(); }

    void mute_and_unmute() {
        QFETCH(QString, run);
        QFETCH(bool, restores);
        QFETCH(QString, restored);
        ControlsRig rig;
        rig.show();
        rig.set_run(run);
        QTest::mouseClick(rig.window.mute_btn, Qt::LeftButton);
        QVERIFY(rig.muted);
        QCOMPARE(rig.window.mute_btn->text(), UNMUTE_TEXT);
        QCOMPARE(rig.status(), MUTED_STATUS);
        QTest::mouseClick(rig.window.mute_btn, Qt::LeftButton);
        QVERIFY(!rig.muted);
        QCOMPARE(rig.window.mute_btn->text(), MUTE_TEXT);
        // The statuses are not cleared between the clicks. While connecting, unmuting emits
        // nothing, and the last entry is still the one from muting, although the flag and the
        // button text have both changed back.
        QCOMPARE(rig.status(), restores ? restored : MUTED_STATUS);
        // Mute touches no run and no output.
        QVERIFY(rig.restarts.isEmpty());
        QVERIFY(rig.cleared.isEmpty());
    }

    // Stored either way; during a run the run is asked to start again in the language picked
    // (which device and source it starts on is the supervisor's rule).
    void quick_language_data() {
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("pick");
        QTest::addColumn<QStringList>("restarts");
        QTest::newRow("no run: only stored") << false << "German" << QStringList{};
        QTest::newRow("run: restarted") << true << "German" << QStringList{"German"};
        // Picking the entry already selected leaves the index as it is, so currentIndexChanged
        // stays silent and just activated reports the pick. A handler tied to the index change
        // would miss this restart.
        QTest::newRow("run: the language already shown restarts too")
            << true << "Icelandic" << QStringList{"Icelandic"};
    }

    void quick_language() {
        QFETCH(bool, running);
        QFETCH(QString, pick);
        QFETCH(QStringList, restarts);
        ControlsRig rig;
        rig.run.is_running = running;
        rig.run.session_ready = running;
        rig.run.current_device = 3;
        rig.pick_language(pick);
        QCOMPARE(rig.restarted(), restarts);
        QCOMPARE(rig.controls->quick_lang(), pick);
        QCOMPARE(rig.config.text("target_language"), pick);
        // One pick must lead to exactly one write, with or without a run.
        QCOMPARE(rig.saved("target_language"), std::vector<Json>{Json(pick.toStdString())});
        QCOMPARE(rig.window.lang_menu->currentText(), pick);
        QVERIFY(!rig.window.lang_menu->hasFocus());
    }

    // The keyboard is an operator's pick as well.
    void quick_language_by_keyboard() {
        // Down on the closed combo selects the next entry and emits activated, the same signal a
        // popup pick gives. The list needs an entry after the current one, since itemText returns
        // an empty string past the end.
        ControlsRig rig;
        rig.show();
        const int before = rig.window.lang_menu->currentIndex();
        QTest::keyClick(rig.window.lang_menu, Qt::Key_Down);
        const QString next = rig.window.lang_menu->itemText(before + 1);
        QCOMPARE(rig.controls->quick_lang(), next);
        QCOMPARE(rig.config.text("target_language"), next);
    }

    void quick_voice_data() {
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("target"); // "" = not set
        QTest::addColumn<QStringList>("restarts_per_click");
        QTest::newRow("no run: only stored") << false << "" << QStringList{};
        // With no target_language in the record, the restart still has to name a language, and the
        // default is expected.
        QTest::newRow("run: restarted, default target") << true << "" << QStringList{"Icelandic"};
        QTest::newRow("run: restarted, stored target") << true << "Spanish" << QStringList{"Spanish"};
    }

    // The voice switch both ways: each click stores the flag and, during a run, restarts it
    // with the new flag already in the record.
    void quick_voice() {
        QFETCH(bool, running);
        QFETCH(QString, target);
        QFETCH(QStringList, restarts_per_click);
        ControlsRig rig;
        rig.show();
        rig.run.is_running = running;
        rig.run.current_device = 1;
        if (!target.isEmpty()) {
            rig.config.set("target_language", target.toStdString());
        }
        // The switch starts unchecked, so the first click turns it on and the second off. The
        // records are emptied before each click so that the counts below belong to that click
        // alone.
        for (const bool expected : {true, false}) {
            rig.restarts.clear();
            rig.settings.clear();
            rig.speak_at_restart.clear();
            QTest::mouseClick(rig.window.speak_chk, Qt::LeftButton);
            QCOMPARE(rig.window.speak_chk->isChecked(), expected);
            QCOMPARE(rig.controls->speak_var(), expected);
            QCOMPARE(rig.config.flag("audio_out_enabled"), expected);
            QCOMPARE(rig.saved("audio_out_enabled"), std::vector<Json>{Json(expected)});
            QCOMPARE(rig.restarted(), restarts_per_click);
            if (running) {
                // Fails if the restart is asked for before the flag is stored: the first click
                // would then log false instead of true, and the run would start with the old voice
                // setting.
                QCOMPARE(rig.speak_at_restart, std::vector<bool>{expected});
            }
        }
    }

    // The settings dialog sets both switches from code: no handler runs.
    void switches_set_from_code_stay_silent() {
        ControlsRig rig;
        rig.show();
        rig.run.is_running = true;
        rig.run.current_device = 1;
        rig.controls->set_quick_lang(QStringLiteral("German"));
        rig.controls->set_speak_var(true);
        rig.window.lang_menu->setCurrentIndex(5);
        rig.window.speak_chk->setChecked(false);
        // Unchecking first makes this call a real change, so the box emits toggled here at the
        // latest. The controls must therefore react to the operator's click and not to toggled, or
        // this would ask for a restart and a save.
        rig.window.speak_chk->setChecked(true);
        QVERIFY(rig.restarts.isEmpty());
        QVERIFY(rig.saved("target_language").empty());
        QVERIFY(rig.saved("audio_out_enabled").empty());
        QCOMPARE(rig.controls->quick_lang(), QStringLiteral("German"));
        QVERIFY(rig.controls->speak_var());
        QVERIFY(!rig.config.contains("target_language"));
        QVERIFY(!rig.config.contains("audio_out_enabled"));
    }

    // A refused value leaves everything as it was: gain 1.0, the label still in its starting form
    // "Mic gain", nothing stored and no save pending. A value taken switches the label to the form
    // "Gain 1.3×".
    void gain_reports_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<double>("gain");
        QTest::addColumn<QString>("label");
        QTest::newRow("1.3") << "1.3" << true << 1.3 << "Gain 1.3×";
        QTest::newRow("5.0") << "5.0" << true << 5.0 << "Gain 5.0×";
        QTest::newRow("0.5") << "0.5" << true << 0.5 << "Gain 0.5×";
        QTest::newRow("not a number") << "loud" << false << 1.0 << "Mic gain 1.0×";
        QTest::newRow("empty") << "" << false << 1.0 << "Mic gain 1.0×";
        // "inf" can be read as a double, so a successful parse is not enough to accept a value.
        QTest::newRow("not finite") << "inf" << false << 1.0 << "Mic gain 1.0×";
    }

    void gain_reports() {
        QFETCH(QString, value);
        QFETCH(bool, taken);
        QFETCH(double, gain);
        QFETCH(QString, label);
        ControlsRig rig;
        rig.controls->_gain_changed(value);
        QCOMPARE(rig.mic_gain.load(), gain);
        QCOMPARE(rig.window.gain_label->text(), label);
        QCOMPARE(rig.config.contains("mic_gain"), taken);
        if (taken) {
            QCOMPARE(rig.config.get("mic_gain"), Json(gain));
        }
        QCOMPARE(rig.controls->gain_save_pending(), taken);
    }

    void gain_slider_range_and_steps() {
        ControlsRig rig;
        QSlider* s = rig.window.gain_scale;
        s->setValue(s->minimum());
        QCOMPARE(rig.mic_gain.load(), 0.5);
        s->setValue(s->maximum());
        QCOMPARE(rig.mic_gain.load(), 5.0);
        // Each step is a tenth and each one is reported, as during a drag.
        s->setValue(20);
        // Position 20 stands for gain 2.0; one single step moves the slider to 21, which must
        // arrive as 2.1.
        s->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(rig.mic_gain.load(), 2.1);
        QCOMPARE(rig.window.gain_label->text(), QStringLiteral("Gain 2.1×"));
    }

    // A drag writes once, 600 ms after its last step, with the gain of that moment.
    void gain_save_is_debounced() {
        ControlsRig rig;
        // Seven positions are set without returning to the event loop, so no timer can fire in
        // between. The one write that follows must carry the last position, 26, as gain 2.6.
        for (int position = 20; position <= 26; ++position) {
            rig.window.gain_scale->setValue(position);
        }
        QVERIFY(rig.settings.isEmpty());
        QVERIFY(rig.controls->gain_save_pending());
        // Returns as soon as the save is emitted; the ten seconds are just a ceiling for a slow
        // machine.
        QVERIFY(rig.settings.wait(10000));
        QCOMPARE(rig.saves().size(), std::size_t(1));
        QCOMPARE(rig.saves()[0].first, std::string("mic_gain"));
        QCOMPARE(rig.saves()[0].second, Json(2.6));
        QVERIFY(!rig.controls->gain_save_pending());
    }

    void gain_save_writes_value_current_when_it_fires() {
        ControlsRig rig;
        rig.controls->_gain_changed(QStringLiteral("2.0"));
        // Changes the shared gain behind the handler's back. Saving 3.3 and not 2.0 proves that
        // the value is read when the timer fires, not kept from the report that started it.
        rig.mic_gain = 3.3;
        QVERIFY(rig.settings.wait(10000));
        QCOMPARE(rig.saves().size(), std::size_t(1));
        QCOMPARE(rig.saves()[0].second, Json(3.3));
    }

    // The stored bytes go into the file as raw JSON, which is how the quoted "2.5" becomes a
    // string. Before the window shows, the label gives the stored gain to one decimal and
    // unlimited, such as 7.3; afterwards the gain is what the slider can hold, 0.5 to 5.0 in
    // tenths. An empty before_show skips the first label check.
    void startup_gain_report_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<double>("gain");
        QTest::addColumn<QString>("before_show");
        QTest::newRow("7.3 becomes 5.0") << QByteArray("7.3") << 5.0 << "Mic gain 7.3×";
        QTest::newRow("1.23 becomes 1.2") << QByteArray("1.23") << 1.2 << "Mic gain 1.2×";
        QTest::newRow("0.1 becomes 0.5") << QByteArray("0.1") << 0.5 << "Mic gain 0.1×";
        QTest::newRow("string 2.5") << QByteArray("\"2.5\"") << 2.5 << "Mic gain 2.5×";
        QTest::newRow("huge") << QByteArray("1e300") << 5.0 << "";
        QTest::newRow("absent") << QByteArray() << 1.0 << "Mic gain 1.0×";
    }

    // The application object itself: once its window shows, the slider reports its place.
    void startup_gain_report() {
        QFETCH(QByteArray, stored);
        QFETCH(double, gain);
        QFETCH(QString, before_show);
        QFile file(QDir::home().filePath(".live-translator-config.json"));
        // The file has to be complete before the application object is built, because the label
        // already shows the stored gain before the window does. The test replaces this file and
        // removes it at the end, so it needs a home directory whose settings may be lost.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(stored.isEmpty() ? QByteArray("{\"obs_port\": 9000}")
                                    : "{\"mic_gain\": " + stored + ", \"obs_port\": 9000}");
        file.close();

        TranslationDisplay app;
        if (!before_show.isEmpty()) {
            QCOMPARE(app.window().gain_label->text(), before_show);
        }
        // Building the application must not schedule a write; the report belongs to the first
        // show.
        QVERIFY(!app.operator_controls().gain_save_pending());
        QSignalSpy saves(&app.operator_controls(), &OperatorControls::setting_changed);
        app.window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&app.window()));
        QCOMPARE(app.mic_gain(), gain);
        QCOMPARE(app.window().gain_label->text(), gain_report_text(gain));
        // The slider, the live gain and the record must agree after the report. For a stored 7.3
        // that means 5.0 in all three.
        QCOMPARE(slider_to_gain(app.window().gain_scale->value()), gain);
        QCOMPARE(app.config().get("mic_gain"), Json(gain));
        // Written through the settings store 600 ms later, the file's other keys kept.
        QVERIFY(app.operator_controls().gain_save_pending());
        QVERIFY(saves.wait(10000));
        QVERIFY(!app.operator_controls().gain_save_pending());
        // Queued on the settings writer: landed once it has caught up.
        QVERIFY(wait_for_settings_writes());
        const Json written = load_config_file();
        QCOMPARE(written.value("mic_gain", Json()), Json(gain));
        QCOMPARE(written.value("obs_port", Json()), Json(9000));
        // Later shows report nothing more.
        app.window().hide();
        app.window().show();
        // Long enough for the second show to be handled, yet far below the 600 ms delay, so a save
        // started by mistake would still be pending at the next check.
        QTest::qWait(50);
        QVERIFY(!app.operator_controls().gain_save_pending());
        QFile::remove(file.fileName());
    }

    // The buttons of the real window reach the controls.
    void application_wires_the_buttons() {
        // Starts from default settings, whatever an earlier test left in the file.
        QFile::remove(QDir::home().filePath(".live-translator-config.json"));
        TranslationDisplay app;
        app.window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&app.window()));
        // Two chunks are queued so that the check for an empty queue fails if a clear drops just
        // one of them.
        app.audio_out_queue().put(SpeechChunk{QByteArray(480, '\1'), 24000, false});
        app.audio_out_queue().put(SpeechChunk{QByteArray(480, '\2'), 24000, false});
        QTest::mouseClick(app.window().clear_btn, Qt::LeftButton);
        QVERIFY(app.live_caption().captions_hidden());
        // Clear drops the speech still queued.
        QVERIFY(app.audio_out_queue().empty());
        QCOMPARE(app.window().clear_btn->text(), SHOW_TEXT);
        QCOMPARE(app.status(), CAPTIONS_HIDDEN_STATUS);
        // Caption text that arrives while hidden reaches the operator's window only.
        app.text_queue().put(QStringLiteral("hello"));
        // Polls by hand, so the queued text reaches the window without waiting for the event loop.
        app.poll_queue();
        QCOMPARE(app.window().text_display->toPlainText(), QStringLiteral("hello"));
        QCOMPARE(app.caption_output_text(), QString());
        QTest::mouseClick(app.window().clear_btn, Qt::LeftButton);
        QCOMPARE(app.status(), IDLE_STATUS);
        QTest::mouseClick(app.window().mute_btn, Qt::LeftButton);
        QVERIFY(app.muted());
        QCOMPARE(app.window().mute_btn->text(), UNMUTE_TEXT);
        QCOMPARE(app.status_text(), MUTED_STATUS);
        QTest::mouseClick(app.window().mute_btn, Qt::LeftButton);
        QCOMPARE(app.status(), IDLE_STATUS);
        // status() and status_text() are separate readings: with no run the first gives
        // IDLE_STATUS while the second gives this operator-facing text.
        QCOMPARE(app.status_text(), QStringLiteral("Ready — press ▶ Start"));
    }
};

// Supplies a main() that creates the application object the widgets need and runs the slots. The
// class is declared in a .cpp file, so its moc output must be included after it, or its
// meta-object is missing at link time.
QTEST_MAIN(TestOperatorControls)
#include "test_operator_controls.moc"
