// The audience page and the transcripts of a real run: the application with its caption server
// on, the rig microphone, the fake service cutting the connection twice, and the page loaded in
// headless Chromium at a phone's size the way a phone in the room loads it.
#include "app/translation_display.h"
#include "engine/caption_history.h"
#include "fakes/fake_live_server.h"
#include "outputs/caption_outputs.h"
#include "outputs/headless_chromium.h"
#include "outputs/raw_http.h"
#include "outputs/srt_reader.h"
#include "outputs/transcript_writer.h"
#include "settings/credentials_store.h"
#include "settings/settings_store.h"
#include "ui/operator_window.h"

#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Handed to the browser as the viewport width and compared with the page's scrollWidth further
// down; a page that overflowed sideways would report more than 390.
constexpr int PHONE_WIDTH = 390;
constexpr int PHONE_HEIGHT = 844;

// A file that cannot be opened gives the same empty text as an empty file, and read_srt_strictly
// takes empty text as a valid list of no cues. A missing transcript therefore shows up as a
// difference in the compared text, not as a read error.
QString read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class TestAudienceEndToEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<HeadlessChromium> browser;

    // Dereferences browser unchecked, so this and the two helpers below may be called only between
    // make_unique and reset() in the test.
    QJsonValue eval(const QString& js) { return browser->evaluate(js); }
    // Reads the paragraphs in document order. A result that is not an array becomes an empty list,
    // so a page that is not ready yet counts as having no captions.
    QStringList log_texts() {
        const QJsonArray a = eval(QStringLiteral("Array.from(document.querySelectorAll('#log "
                                                 "p')).map(function (p) { return p.textContent; })"))
                                 .toArray();
        QStringList out;
        for (const auto& v : a) {
            out << v.toString();
        }
        return out;
    }
    // Compares the whole list, so a missing, repeated, extra or reordered paragraph keeps it
    // waiting until the 15 seconds run out. qWaitFor keeps processing this thread's events between
    // tries.
    bool wait_log(const QStringList& expected) {
        return QTest::qWaitFor([&] { return log_texts() == expected; }, 15000);
    }

  private Q_SLOTS:
    void run_with_two_cuts() {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
            QSKIP("needs the audio rig");
        }
        FakeLiveServer fake;
        QVERIFY(fake.listen());
        // The same key goes to the fake and into the stored credentials; change both together.
        fake.set_expected_credential("AIzaAUDIENCE");
        QVERIFY(write_credentials({{"gemini_api_key", "AIzaAUDIENCE"}}));
        // Picked before the application starts, because the settings must name the port and the
        // page's address is built from it.
        const quint16 port = rawhttp::free_port();
        nlohmann::ordered_json settings{{"ai_notice_shown", true},
                                        {"audio_in_name", "room_mic"},
                                        {"source_language", "English"},
                                        {"target_language", "German"},
                                        {"live_api_url", fake.ws_base().toStdString()},
                                        {"obs_enabled", true},
                                        {"obs_port", std::to_string(port)}};
        // Written and closed before the display is constructed, so that the buffered settings are
        // complete on disk by then.
        QFile file(config_file_path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(settings.dump()));
        file.close();

        TranslationDisplay display;
        // Made before the click, so that a quick first setup is not missed. cut() counts on the
        // same spy later.
        QSignalSpy setups(&fake, &FakeLiveServer::setup_received);
        display.window().start_btn->click();
        QVERIFY(setups.wait(30000));
        QTRY_VERIFY_WITH_TIMEOUT(display.status().startsWith(QStringLiteral("🟢")), 20000);

        // Parsed as HTML, this would fail to load its image and run onerror, which changes the
        // title. The checks below look for both traces: an img element and the new title.
        const QString markup =
            QStringLiteral("Das ist <img src=x onerror=\"document.title='pwned'\"> kein Bild.");
        // Fragments are joined with nothing between them, so each carries its own spaces: "Guten",
        // " Morgen" and " allerseits." must come out as "Guten Morgen allerseits."
        struct Said {
            QString heard;
            QStringList fragments;
        };
        const QList<Said> turns{
            {QStringLiteral("Good morning everyone."),
             {QStringLiteral("Guten"), QStringLiteral(" Morgen"), QStringLiteral(" allerseits.")}},
            {QStringLiteral("This is no picture."), {markup}},
            {QStringLiteral("After the first cut."),
             {QStringLiteral("Nach dem"), QStringLiteral(" ersten Schnitt.")}},
            {QStringLiteral("After the second cut."), {QStringLiteral("Nach dem zweiten Schnitt.")}},
        };
        // One whole turn: the heard text, the translation in pieces, then the turn's end, which is
        // what makes the caption a finished one.
        auto say = [&](const Said& s) {
            fake.send_input_transcription(s.heard);
            for (const QString& f : s.fragments) {
                fake.send_transcription(f);
            }
            fake.send_turn_complete();
            // Apart by more than a millisecond, so that cue times can be told apart.
            QTest::qWait(20);
        };
        // The count is taken before the drop, so even an immediate reconnection is seen as a
        // higher one. Waiting for readiness as well keeps the next turn from being sent into a
        // session still being set up.
        auto cut = [&] {
            const int before = setups.count();
            fake.drop();
            QTRY_VERIFY_WITH_TIMEOUT(setups.count() > before, 20000);
            QTRY_VERIFY_WITH_TIMEOUT(display.run_state().session_ready.load(), 20000);
        };
        // The finished captions only. The unfinished one is appended after the stop, when the
        // transcript is expected to hold it too.
        QStringList german{QStringLiteral("Guten Morgen allerseits."), markup,
                           QStringLiteral("Nach dem ersten Schnitt."),
                           QStringLiteral("Nach dem zweiten Schnitt.")};

        browser = std::make_unique<HeadlessChromium>();
        QString error;
        QVERIFY2(browser->start(PHONE_WIDTH, PHONE_HEIGHT, error), qPrintable(error));
        // Must come before navigate(): the browser reports network events only once they are
        // enabled, and the request check near the end reads them from the first page load on.
        browser->command(QStringLiteral("Network.enable"));
        const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(port);
        QVERIFY(browser->navigate(origin + QStringLiteral("/live?lang=de")));

        say(turns[0]);
        say(turns[1]);
        QVERIFY2(wait_log(german.mid(0, 2)), qPrintable(log_texts().join(" | ")));
        cut();
        say(turns[2]);
        cut();
        say(turns[3]);
        // No turn end follows, so this stays the current caption: the log must still equal the
        // four finished ones, and the text appears in #now without its trailing space.
        fake.send_transcription(QStringLiteral("Noch nicht fertig "));
        QVERIFY2(wait_log(german), qPrintable(log_texts().join(" | ")));
        QTRY_COMPARE_WITH_TIMEOUT(
            eval(QStringLiteral("document.getElementById('now').textContent")).toString(),
            QStringLiteral("Noch nicht fertig"), 10000);

        // Markup is shown as its characters and never runs.
        QCOMPARE(eval(QStringLiteral("document.querySelectorAll('#log img, #now img').length")).toInt(), 0);
        QVERIFY(eval(QStringLiteral("document.title")).toString() != QStringLiteral("pwned"));
        // The current caption sits below the finished ones, and the newest is in view.
        QVERIFY(
            eval(QStringLiteral("document.getElementById('now').getBoundingClientRect().top >= "
                                "document.querySelector('#log p:last-child').getBoundingClientRect().bottom"))
                .toBool());
        // Both values are relative to the viewport, so this holds only if the page has scrolled
        // down to the current caption.
        QVERIFY(
            eval(QStringLiteral(
                     "document.getElementById('now').getBoundingClientRect().bottom <= window.innerHeight"))
                .toBool());
        // Phone-sized: the page is as wide as the phone, and dark unless asked for light.
        QCOMPARE(eval(QStringLiteral("document.documentElement.scrollWidth")).toInt(), PHONE_WIDTH);
        // Overrides the colour preference the page sees, then reads the resulting background. The
        // override stays until the next call, so the page remains light after the second one.
        auto scheme = [&](const QString& value) {
            browser->command(QStringLiteral("Emulation.setEmulatedMedia"),
                             QJsonObject{{"features", QJsonArray{QJsonObject{{"name", "prefers-color-scheme"},
                                                                             {"value", value}}}}});
            return eval(QStringLiteral("getComputedStyle(document.body).backgroundColor")).toString();
        };
        QCOMPARE(scheme(QStringLiteral("dark")), QStringLiteral("rgb(0, 0, 0)"));
        QCOMPARE(scheme(QStringLiteral("light")), QStringLiteral("rgb(255, 255, 255)"));

        // The languages running now; switching shows that language's own history.
        QCOMPARE(eval(QStringLiteral("Array.from(document.getElementById('lang').options).map(function (o) { "
                                     "return o.value; }).join(',')"))
                     .toString(),
                 QStringLiteral("de,original"));
        // Setting a select's value from script fires no event, so the change event is dispatched
        // by hand, as a reader's choice would do.
        eval(QStringLiteral("(function () { var s = document.getElementById('lang'); s.value = 'original';"
                            " s.dispatchEvent(new Event('change')); })()"));
        QStringList heard;
        for (const Said& s : turns) {
            heard << s.heard;
        }
        // Four entries again: the unfinished translation was sent without any heard text.
        QVERIFY2(wait_log(heard), qPrintable(log_texts().join(" | ")));
        QVERIFY(eval(QStringLiteral("location.search")).toString().contains(QStringLiteral("lang=original")));

        // Nothing was asked of anyone but the caption server.
        const auto requests = browser->events(QStringLiteral("Network.requestWillBeSent"));
        // Without this, the loop below would pass on an empty list and prove nothing.
        QVERIFY(!requests.isEmpty());
        for (const QJsonObject& e : requests) {
            const QString url = e[QStringLiteral("params")]
                                    .toObject()[QStringLiteral("request")]
                                    .toObject()[QStringLiteral("url")]
                                    .toString();
            // The slash ends the port number; without it, port 4100 would also match an address on
            // port 41000.
            QVERIFY2(url.startsWith(origin + QLatin1Char('/')), qPrintable(url));
        }
        browser.reset();

        // The transcripts: every fragment in order, cue times that increase, readable by a parser.
        QSignalSpy written(&display.outputs().transcripts(), &TranscriptWriter::written);
        display.window().stop_btn->click();
        german << QStringLiteral("Noch nicht fertig");
        const QString folder = transcripts_folder();
        QVERIFY(folder.startsWith(QDir::homePath()));
        // The pattern for German also matches a bilingual "Original + German" file, so those names
        // are removed. Anything but exactly one remaining file gives an empty path, which reads as
        // no cues, so the polls below simply try again.
        auto srt_of = [&](const QString& language) {
            QStringList names =
                QDir(folder).entryList({QStringLiteral("* %1.srt").arg(language)}, QDir::Files);
            names.removeIf([](const QString& n) { return n.contains(QLatin1String("Original + ")); });
            return names.size() == 1 ? QDir(folder).filePath(names[0]) : QString();
        };
        // Text the strict reader rejects gives an empty list, so a file caught half written is
        // retried by the polls.
        auto texts_of = [&](const QString& path) {
            QStringList out;
            if (const auto cues = read_srt_strictly(read_all(path), nullptr)) {
                // A caption longer than a line is a cue of two lines.
                for (const SrtCue& c : *cues) {
                    out << QString(c.text).replace(QLatin1Char('\n'), QLatin1Char(' '));
                }
            }
            return out;
        };
        // Every word once, in order (a caption too long for two lines is two cues).
        QTRY_COMPARE_WITH_TIMEOUT(texts_of(srt_of(QStringLiteral("German"))).join(' '), german.join(' '),
                                  10000);
        QTRY_COMPARE_WITH_TIMEOUT(texts_of(srt_of(QStringLiteral("Original"))).join(' '), heard.join(' '),
                                  10000);
        for (const QString& language : {QStringLiteral("German"), QStringLiteral("Original")}) {
            QString why;
            const auto cues = read_srt_strictly(read_all(srt_of(language)), &why);
            QVERIFY2(cues.has_value(), qPrintable(why));
            for (int i = 1; i < cues->size(); ++i) {
                // Starts must strictly increase, while a cue may begin at the very millisecond the
                // previous one ends.
                QVERIFY2(cues->at(i).start_ms > cues->at(i - 1).start_ms, qPrintable(language));
                QVERIFY(cues->at(i).start_ms >= cues->at(i - 1).end_ms);
            }
            QProcess python;
            python.start(
                QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import srt,sys; "
                                "print(len(list(srt.parse(open(sys.argv[1],encoding='utf-8').read()))))"),
                 srt_of(language)});
            QVERIFY(python.waitForFinished(30000));
            // If Python fails, its output is empty and converts to 0, which does not match the
            // cues already known to be there.
            QCOMPARE(python.readAllStandardOutput().trimmed().toInt(), int(cues->size()));
            // Drops ".srt" to reach the .txt file of the same name.
            QString txt = srt_of(language);
            txt.chop(4);
            const QStringList lines =
                read_all(txt + QStringLiteral(".txt")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            const QStringList said = language == QLatin1String("German") ? german : heard;
            // The text file has one line per caption even where the .srt splits one into two cues:
            // five for German, with the unfinished one, and four for Original. Equal sizes also
            // keep said.at(i) in range below.
            QCOMPARE(lines.size(), int(said.size()));
            for (int i = 0; i < lines.size(); ++i) {
                QVERIFY2(lines[i].endsWith(QLatin1Char(' ') + said.at(i)), qPrintable(lines[i]));
                QVERIFY(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "))
                            .match(lines[i])
                            .hasMatch());
            }
            QVERIFY2(subtitle_faults_in(folder).isEmpty(), qPrintable(subtitle_faults_in(folder)));
        }
        // Polled, since the connection to the service may close some time after the stop click.
        QTRY_COMPARE_WITH_TIMEOUT(fake.open_connections(), 0, 10000);
    }
};

QTEST_MAIN(TestAudienceEndToEnd)
#include "test_audience_end_to_end.moc"
