// The captions served by language, as LanguageRuns keys them: the primary's caption answers
// under the code of the language its run really translates into, whatever the settings name by
// then (a Save during the run), and under the configured target only before any run.

#include "app/run_captions.h"
#include "engine/caption_history.h"
#include "engine/live_caption.h"
#include "engine/run_state.h"
#include "idle_language_runs.h"
#include "settings/settings_record.h"

#include <QtTest>

class TestRunCaptions : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void primary_answers_under_the_running_language_data() {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("running"); // the code the run started with; empty: no run yet
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("answers");
        QTest::newRow("no run yet: the configured target") << "German"
                                                           << ""
                                                           << "de" << true;
        QTest::newRow("no run yet: another code") << "German"
                                                  << ""
                                                  << "en" << false;
        QTest::newRow("running as configured") << "English"
                                               << "en"
                                               << "en" << true;
        QTest::newRow("running, caseless") << "English"
                                           << "en"
                                           << "EN" << true;
        QTest::newRow("saved German during an English run: en") << "German"
                                                                << "en"
                                                                << "en" << true;
        QTest::newRow("saved German during an English run: de") << "German"
                                                                << "en"
                                                                << "de" << false;
        QTest::newRow("restarted into German: de") << "German"
                                                   << "de"
                                                   << "de" << true;
        QTest::newRow("restarted into German: en") << "German"
                                                   << "de"
                                                   << "en" << false;
    }
    void primary_answers_under_the_running_language() {
        QFETCH(QString, configured);
        QFETCH(QString, running);
        QFETCH(QString, asked);
        QFETCH(bool, answers);
        SettingsRecord config(Json{{"target_language", configured.toStdString()}});
        LiveCaption caption;
        caption.with_state([](LiveCaptionState& s) { s.current_segment = QStringLiteral("Good morning"); });
        RunState run;
        run.set_caption_code(running); // as the primary's start sets it
        IdleLanguageRuns languages(config, caption, run);
        CaptionHistory history;
        const RunCaptions captions(languages.runs, caption, history);
        const std::optional<QString> answer = captions.caption_for(asked.toStdString());
        QCOMPARE(answer.has_value(), answers);
        if (answers) {
            QCOMPARE(*answer, QStringLiteral("Good morning"));
        }
        // Without a language: the primary, always.
        QCOMPARE(captions.primary_caption(), QStringLiteral("Good morning"));
    }
};

QTEST_GUILESS_MAIN(TestRunCaptions)
#include "test_run_captions.moc"
