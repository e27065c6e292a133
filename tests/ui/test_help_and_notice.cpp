/*
 * Checks the help manual, its window, the AI notice and the app icon lookup as one Qt Test
 * program. The manual is tested twice over: as plain text, split into lines and sections and
 * searched for expected phrases, and as shown in real windows. The notice tests follow one flag
 * from the message box through the in-memory settings record to the settings file on disk, which
 * the tests share, so it is removed before each test. Settings writes are queued, so tests poll or
 * wait for the queue before they judge the file. Icon tests build small folder trees in a
 * temporary directory and compare which path is picked.
 */
#include "app/translation_display.h"
#include "common/look.h"
#include "common/message_box.h"
#include "common/vendor_urls.h"
#include "dialog_helpers.h"
#include "settings/settings_store.h"
#include "ui/ai_notice.h"
#include "ui/app_icon.h"
#include "ui/help_text.h"
#include "ui/help_window.h"
#include "ui/operator_controls.h"
#include "ui/operator_window.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QtTest>

namespace {

// Asks Qt for the live top-level widgets at every call, so a test can poll it until a window has
// opened or closed. The order is whatever topLevelWidgets() gives and says nothing about which
// window was opened first.
QList<HelpWindow*> open_help_windows() {
    QList<HelpWindow*> windows;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // The visibility test keeps out a window that has been closed but whose object still
        // exists; without it the count could stay too high after Escape.
        if (auto* help = qobject_cast<HelpWindow*>(w); help && help->isVisible()) {
            windows << help;
        }
    }
    return windows;
}

// The body of one section: from below its underline to the next section heading.
QString section_body(const QString& heading) {
    const QStringList lines = HELP_TEXT.split('\n');
    const int at = lines.indexOf(heading);
    // An unknown heading gives an empty string, which sections_state_their_facts reports as a
    // failure under the heading's name.
    if (at < 0) {
        return {};
    }
    QStringList body;
    // Skips the heading and its underline: a heading at index 10 has dashes at 11, so the body
    // starts at 12. With no later heading, the loop runs to the last line of the manual.
    for (int i = at + 2; i < lines.size(); ++i) {
        // A heading's words end the section only when dashes follow on the next line, so the same
        // words on a line of body text do not cut it short.
        if (i + 1 < lines.size() && HELP_SECTIONS.contains(lines.at(i)) &&
            lines.at(i + 1).startsWith("---")) {
            break;
        }
        body << lines.at(i);
    }
    // Facts are checked against the text as read, not as broken into lines.
    return body.join(' ').simplified();
}

// This is one JSON member without braces, so tests must splice it into an object after another
// member and a comma. It points server_url at the local machine, so requests to that setting stay
// off the network.
const QByteArray NO_UPDATE_CHECK = "\"server_url\": \"http://127.0.0.1:9\"";

} // namespace

// Qt Test runs each private slot as a test, apart from init, cleanup and the slots ending in
// _data. A _data slot supplies rows to the test of the same name, and init and cleanup run around
// every row, not just once per test.
class TestHelpAndNotice : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void init() {
        // A write the last test queued lands before its file goes, not in this test's file.
        QVERIFY(wait_for_settings_writes());
        // The result is ignored because the file may well not exist. Tests that need settings
        // write their own file after this point.
        QFile::remove(config_file_path());
    }
    // Runs after a failed test too. A failing QVERIFY returns from the test at once and skips its
    // own closing lines, so a leftover box or help window would otherwise be found by the next
    // test.
    void cleanup() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox*>(w) || qobject_cast<HelpWindow*>(w)) {
                w->close();
            }
        }
    }

    void manual_layout() {
        const QStringList lines = HELP_TEXT.split('\n');
        QCOMPARE(lines.at(0), HELP_TITLE_LINE);
        // The underline must match the title's length exactly, so changing the title means
        // changing the row of equals signs as well.
        QCOMPARE(lines.at(1), QString(HELP_TITLE_LINE.size(), '='));
        for (const QString& line : lines) {
            // The size counts UTF-16 units, so an emoji outside the basic plane, such as 🔇, uses
            // two of the 70.
            QVERIFY2(line.size() <= 70,
                     qPrintable(QStringLiteral("%1 characters: %2").arg(line.size()).arg(line)));
            QVERIFY2(!line.endsWith(' '), qPrintable(line));
            QVERIFY2(!line.contains('\t'), qPrintable(line));
            // Any line whose first visible character is a bullet must have exactly two spaces
            // before it and a space after it.
            if (line.trimmed().startsWith(QStringLiteral("•"))) {
                QVERIFY2(line.startsWith(QStringLiteral("  • ")), qPrintable(line));
            }
        }
        // Lines are broken to fill the measure: most text lines run close to 65-70 characters.
        int long_lines = 0;
        int text_lines = 0;
        // A line is counted only if the next one continues the same paragraph. The last line of a
        // paragraph may be short for good reason and would pull the share down, as would headings
        // and lines just before a bullet. The loop stops one short because it reads the line
        // below.
        for (int i = 0; i + 1 < lines.size(); ++i) {
            const bool paragraph_goes_on = !lines.at(i + 1).trimmed().isEmpty() &&
                                           !lines.at(i + 1).trimmed().startsWith(QStringLiteral("•")) &&
                                           !lines.at(i + 1).startsWith("---") &&
                                           !lines.at(i + 1).startsWith("===");
            if (!lines.at(i).trimmed().isEmpty() && paragraph_goes_on) {
                ++text_lines;
                // The test is looser than the measure: 55 characters already count as full, which
                // leaves room for a long word that had to move to the next line.
                long_lines += lines.at(i).size() >= 55 ? 1 : 0;
            }
        }
        // Without a minimum, the share below would pass on no lines at all, since 0 >= 0.
        QVERIFY(text_lines > 50);
        // Nine tenths in whole numbers: with 60 text lines, 54 long ones give 540 >= 540 and pass,
        // while 53 give 530 and fail.
        QVERIFY2(long_lines * 10 >= text_lines * 9, "wrapped lines should fill the measure");
    }

    // The window holds the manual's lines whole: none of them is wrapped mid-sentence.
    void help_lines_never_wrap() {
        HelpWindow* window = show_help(nullptr);
        // Lines are laid out to the width of the text area, so the window has to be on screen at
        // its real size before they are measured.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTextDocument* doc = window->text_area->document();
        int lines = 0;
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            doc->documentLayout()->blockBoundingRect(block); // lays the block out
            QVERIFY2(block.layout()->lineCount() == 1, qPrintable(QStringLiteral("wrapped into %1 lines: %2")
                                                                      .arg(block.layout()->lineCount())
                                                                      .arg(block.text())));
            ++lines;
        }
        // The document has one block per line, one more than the number of newlines. The match
        // shows that the loop visited the whole manual and did not pass on an empty document.
        QCOMPARE(lines, int(HELP_TEXT.count(QLatin1Char('\n'))) + 1);
        // And it fits a 1280-pixel-wide screen.
        QVERIFY(window->frameGeometry().width() <= 1000);
        delete window;
    }

    // The windows the operator window opens share its dark look.
    void dialogs_dark_like_the_operator_window() {
        HelpWindow* help = show_help(nullptr);
        QMessageBox* box =
            open_message_box(nullptr, QMessageBox::Information, QStringLiteral("t"), QStringLiteral("x"));
        // The casts give both pointers the common type QWidget*, which the braced list needs to be
        // deduced.
        for (QWidget* window : {static_cast<QWidget*>(help), static_cast<QWidget*>(box)}) {
            QCOMPARE(window->palette().color(QPalette::Window), QColor(BAR_BG));
            // Lightness runs from 0 to 255, so this asks for clearly light text without fixing the
            // exact shade.
            QVERIFY(window->palette().color(QPalette::WindowText).lightness() > 180);
        }
        // The palette only says what should be painted, so a pixel of the rendered box is checked
        // too. It is taken near the bottom left corner, away from the text and buttons.
        const QImage image = box->grab().toImage();
        QCOMPARE(image.pixelColor(2, image.height() - 3), QColor(BAR_BG));
        QCOMPARE(help->text_area->palette().color(QPalette::Base), QColor(FIELD_BG));
        QVERIFY(help->text_area->palette().color(QPalette::Text).lightness() > 200);
        box->close();
        delete help;
    }

    void sections_in_order_each_under_its_heading() {
        const QStringList lines = HELP_TEXT.split('\n');
        // Index 0 is the title and index 1 its underline, so the first section heading has to come
        // after index 1.
        int previous = 1;
        for (const QString& heading : HELP_SECTIONS) {
            const int at = lines.indexOf(heading);
            // This one comparison catches a missing heading, where indexOf gives -1, as well as
            // one out of order. It also has to come before the neighbouring lines are read, since
            // those reads need a valid index.
            QVERIFY2(at > previous, qPrintable(heading));
            QCOMPARE(lines.at(at + 1), QString(heading.size(), '-'));
            QVERIFY2(lines.at(at - 1).isEmpty(), qPrintable(heading));
            previous = at;
        }
        // The headings are in capitals (the bracketed notes keep product names as spelled).
        for (const QString& heading : HELP_SECTIONS) {
            // Keeps the part before the first " (", so a heading like "ABC (Some Name)" is checked
            // as "ABC" only.
            const QString lead = heading.section(" (", 0, 0);
            QCOMPARE(lead, lead.toUpper());
        }
        // The ProPresenter section's sub-headings, on lines of their own, in order, inside it.
        const int pp = lines.indexOf(HELP_SECTIONS.at(2));
        const int obs = lines.indexOf(HELP_SECTIONS.at(3));
        int last = pp;
        for (const QString& sub : HELP_PROPRESENTER_SUBHEADINGS) {
            const int at = lines.indexOf(sub);
            // A missing sub-heading gives -1 and fails the first half; one that has slipped into
            // the next section fails the second.
            QVERIFY2(at > last && at < obs, qPrintable(sub));
            last = at;
        }
    }

    // Each row pairs a section, picked by its position in HELP_SECTIONS, with phrases its body
    // must contain. Phrases are matched exactly, including case, and need single spaces where the
    // manual breaks a line, because section_body turns each run of white space into one space.
    void sections_state_their_facts_data() {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QStringList>("facts");
        // The host is fetched, not typed in, so the expected guide address in the first row
        // follows the value the program uses.
        const QString site = vendor_site_host();
        // Left as written: clang-format 14 splits these lines again at every run.
        // clang-format off
        QTest::newRow("quick start")
            << HELP_SECTIONS.at(0)
            << QStringList{"1. Press ▶ Start",
                           "yellow",
                           "turns green",
                           "Wait for green",
                           "2. Speak",
                           "🎙 bar",
                           "even before Start",
                           "3. ✕ Clear",
                           "until you press ▷ Show",
                           "🔇 Mute",
                           "no reconnect wait",
                           "4. ⏹ Stop",
                           "MAIN BAR: ▶ Start · ⏹ Stop · ✕ Clear · 🔇 Mute · 🖥 Screen · 📱 Audience (the phones' page: "
                           "its address and QR code) · 📄 Transcripts (the folder of every run's subtitle files and "
                           "transcripts) · ⚙ Settings · ? Help · 📖 Guide (opens " +
                               site + "/tutorial)",
                           "→ language menu and 🔊 Speak",
                           "KEYS: F1 settings · F2 transparent overlay (macOS, Windows) · F5 ✕ Clear / ▷ Show · F6 🔇 Mute / Unmute · F9 ▶ Start / ⏹ Stop · F11 fullscreen",
                           "about every 10 minutes",
                           "reconnects by itself"};
        // clang-format on
        QTest::newRow("caption screen") << HELP_SECTIONS.at(1)
                                        << QStringList{"NOT on",
                                                       "next display",
                                                       "after the last display it closes",
                                                       "Escape in the caption window",
                                                       "single display",
                                                       "double-click",
                                                       "text size adapts",
                                                       "✕ Clear blanks it"};
        // Where a phrase has escaped quotation marks, they are part of the match: the manual must
        // quote that label or name, not merely mention it.
        QTest::newRow("propresenter")
            << HELP_SECTIONS.at(2)
            << QStringList{"Method 1",
                           "STAYS cleared",
                           "persist across slide changes",
                           "Method 2",
                           "Message themes",
                           "\"Caption web overlay\"",
                           "port 8899",
                           "http://localhost:8899/",
                           "192.168.1.50",
                           "FULL slide",
                           "?text=Hello",
                           "Remove it before going live",
                           "\"Publish captions online\"",
                           "?size=5",
                           "?color=ffffff",
                           "?bg=000000 or ?bg=none",
                           "?bgopacity=0.45",
                           "?bottom=6",
                           "http://localhost:8899/?size=4&bg=none",
                           "Step 1 — Enable the network API",
                           "\"Enable Network\"",
                           "Step 2 — Create the audience Message (projector captions)",
                           "named exactly Translation",
                           "ONLY the token",
                           "Step 3 — Connect Vannor",
                           "\"Send captions to ProPresenter\"",
                           "\"localhost\"",
                           "Audience + Stage, Stage only or Audience only",
                           "\"Max chars:\"",
                           "lasts only until the next caption",
                           "Edit Stage Layouts…",
                           "\"Message\" element",
                           "Stage only",
                           "could not list messages",
                           "not named exactly \"Translation\"",
                           "missing from the stage layout",
                           "green status"};
        QTest::newRow("obs") << HELP_SECTIONS.at(3)
                             << QStringList{"OBS Browser Source",    "Step 1 — Enable in Vannor",
                                            "Step 2 — Add to OBS",   "Sources, +, Browser",
                                            "1920 x 1080",           "bottom-centre",
                                            "about 2.5 s",           "?text=",
                                            "personal overlay link", "NDI, Syphon, capture card"};
        QTest::newRow("audio") << HELP_SECTIONS.at(4)
                               << QStringList{"\"Speak the translation with an AI voice\"",
                                              "\"Voice output:\"",
                                              "headphones",
                                              "PA zone",
                                              "BlackHole, Loopback",
                                              "not the speaker's",
                                              "together or apart"};
        // Very short phrases such as the single sign here only show that it occurs somewhere in
        // this section, not in which sentence.
        QTest::newRow("filter") << HELP_SECTIONS.at(5)
                                << QStringList{"on by default",        "✱",
                                               "per caption language", "\"slutet\"",
                                               "hell, Satan",          "NOT censored",
                                               "\"Language & AI\"",    "\"Your own blocked words\"",
                                               "one per line",         "next Start"};
        QTest::newRow("about ai") << HELP_SECTIONS.at(6)
                                  << QStringList{"generated by AI", "NOT perfect", "names or numbers",
                                                 "not certified interpretation",
                                                 "legally or medically critical"};
        QTest::newRow("instructions") << HELP_SECTIONS.at(7)
                                      << QStringList{"\"Instructions to the AI\"", "register, tone, topic",
                                                     "\"church service, use biblical terminology\"",
                                                     "\"medical conference, keep drug names in English\""};
        QTest::newRow("files") << HELP_SECTIONS.at(8)
                               << QStringList{"~/.live-translator-config.json",
                                              "~/.live-translator-blocklist.txt"};
    }

    void sections_state_their_facts() {
        QFETCH(QString, section);
        QFETCH(QStringList, facts);
        const QString body = section_body(section);
        // Fails first with the heading's name, so a renamed section is not mistaken for a missing
        // phrase.
        QVERIFY2(!body.isEmpty(), qPrintable(section));
        for (const QString& fact : facts) {
            // The two-argument form of arg() fills both places in one pass, so the message shows
            // the section and the phrase just as written.
            QVERIFY2(body.contains(fact), qPrintable(QStringLiteral("%1: \"%2\"").arg(section, fact)));
        }
    }

    void help_windows_one_per_press_escape_closes_one() {
        QFile::remove(config_file_path());
        // Marks the notice as already shown before the application object is built. The notice is
        // application-modal and would otherwise block input to the windows under test.
        write_file(config_file_path(), "{\"ai_notice_shown\": true, " + NO_UPDATE_CHECK + "}");
        TranslationDisplay app;
        // Sets the running state directly, without starting a run, so that the check after Escape
        // has something to lose.
        app.run_state().is_running = true;
        app.window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&app.window()));
        app.window().help_btn->click();
        app.window().help_btn->click();
        // Two presses must give two windows, not raise the same one twice. The check polls, so the
        // windows may appear a little later than the clicks.
        QTRY_COMPARE(open_help_windows().size(), 2);
        HelpWindow* first = open_help_windows().at(0);
        QCOMPARE(first->windowTitle(), QStringLiteral("Vannor Live — Help"));
        // At least 680 wide, and wider where the manual's 72 columns need it.
        QVERIFY(first->width() >= 680);
        QCOMPARE(first->height(), 640);
        QVERIFY(first->text_area->isReadOnly());
        QCOMPARE(first->text_area->toPlainText(), HELP_TEXT);
        QCOMPARE(first->text_area->font().family(), MONO_FONT);
        QCOMPARE(first->text_area->font().pointSize(), 12);
        QVERIFY(first->text_area->font().fixedPitch());
        // The help window must not be modal, so the operator can keep using the main window while
        // reading.
        QVERIFY(!first->isModal() && first->windowModality() == Qt::NonModal);
        QVERIFY(app.window().isEnabled());

        // Typing into the manual changes nothing.
        QTest::keyClicks(first->text_area, "xyz");
        QCOMPARE(first->text_area->toPlainText(), HELP_TEXT);

        first->activateWindow();
        // The window system grants activation with a delay, so the test waits for it before
        // sending the key.
        QTRY_VERIFY(first->isActiveWindow());
        QTest::keyClick(first->text_area, Qt::Key_Escape);
        // Going from two windows to one shows that a single Escape does not close them all. The
        // pointer to the first window is not used after this, as the window may be gone.
        QTRY_COMPARE(open_help_windows().size(), 1);
        QVERIFY(app.run_state().is_running); // Escape in a help window never quits
        QVERIFY(app.window().isVisible());
    }

    // The notice shows 900 ms after start-up and counts as shown however it is dismissed.
    void ai_notice_once_per_settings_file_data() {
        // The column picks the way out of the box: false clicks OK, true closes the window as its
        // title bar control would.
        QTest::addColumn<bool>("by_close_control");
        QTest::newRow("OK") << false;
        QTest::newRow("window close control") << true;
    }

    void ai_notice_once_per_settings_file() {
        QFETCH(bool, by_close_control);
        // "kept" is a bystander: it must still be in the file after the flag has been written.
        write_file(config_file_path(), "{\"kept\": 1, " + NO_UPDATE_CHECK + "}");
        {
            // The inner scope destroys this first application object before the file is read and
            // before the second one is built, so the two never overlap.
            TranslationDisplay app;
            QMessageBox* box = nullptr;
            // The macro evaluates its expression again and again, so the assignment inside it
            // leaves the found box in the pointer. Ten seconds is only the upper limit for a slow
            // machine.
            QTRY_VERIFY_WITH_TIMEOUT((box = find_box(AI_NOTICE_TITLE)) != nullptr, 10000);
            QCOMPARE(box->text(), AI_NOTICE_TEXT);
            QVERIFY(box->text().startsWith("Vannor Live översätter med AI."));
            // Two blank-line breaks mean three paragraphs.
            QCOMPARE(box->text().count("\n\n"), 2);
            QCOMPARE(box->windowModality(), Qt::ApplicationModal);
            // Showing the box is not enough to set the flag; it must still be unset until the box
            // is dismissed.
            QVERIFY(!app.config().flag("ai_notice_shown"));
            if (by_close_control) {
                box->close();
            } else {
                box->button(QMessageBox::Ok)->click();
            }
            QTRY_VERIFY(find_box(AI_NOTICE_TITLE) == nullptr);
            QVERIFY(app.config().flag("ai_notice_shown"));
        }
        const Json file = Json::parse(read_file(config_file_path()).toStdString());
        QCOMPARE(file["ai_notice_shown"], Json(true));
        QCOMPARE(file["kept"], Json(1)); // the per-key write keeps the rest

        // The next launch with this file: no notice.
        TranslationDisplay again;
        // The wait has to outlast the 900 ms delay, here by 600 ms. A shorter one would pass even
        // if the notice were still to come.
        QTest::qWait(1500);
        QVERIFY(find_box(AI_NOTICE_TITLE) == nullptr);
    }

    // Calls show_ai_notice directly with an empty record, without the application or its start-up
    // delay. init has removed the file, so the write has nothing to merge into.
    void ai_notice_without_a_settings_file_creates_one() {
        SettingsRecord config;
        QWidget parent;
        QMessageBox* box = show_ai_notice(&parent, config);
        QVERIFY(box);
        box->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(QFileInfo::exists(config_file_path()));
        // Compares raw bytes, so the spacing of the written JSON is fixed along with its content.
        QCOMPARE(read_file(config_file_path()), QByteArray("{\"ai_notice_shown\": true}"));
    }

    void ai_notice_write_failure_is_silent() {
        // A settings file that is not an object is left alone; the record still knows.
        write_file(config_file_path(), "[1, 2]");
        SettingsRecord config;
        QWidget parent;
        QMessageBox* box = show_ai_notice(&parent, config);
        box->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(config.flag("ai_notice_shown"));
        // The file is compared only after the queue has drained. Without the wait, the check could
        // pass simply because a write had not happened yet.
        QVERIFY(wait_for_settings_writes());
        QCOMPARE(read_file(config_file_path()), QByteArray("[1, 2]"));
    }

    // Each row lists the files to create and the one that should be picked; an empty choice means
    // that no icon should be found.
    void icon_paths_data() {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("assets") << QStringList{"assets/icon-192.png"} << "assets/icon-192.png";
        QTest::newRow("website") << QStringList{"website/assets/icon-192.png"}
                                 << "website/assets/icon-192.png";
        // The files are created in the opposite order to the expected preference, so picking the
        // one made first would fail.
        QTest::newRow("both: assets first")
            << QStringList{"website/assets/icon-192.png", "assets/icon-192.png"} << "assets/icon-192.png";
        QTest::newRow("neither") << QStringList{} << QString();
    }

    void icon_paths() {
        QFETCH(QStringList, present);
        QFETCH(QString, chosen);
        QTemporaryDir base;
        // Uses a real image from the source tree, because load_app_icon must be able to decode it.
        // The check below stops the test if the image could not be read.
        const QByteArray png = read_file(QStringLiteral(VANNOR_SOURCE_DIR "/assets/icon-192.png"));
        QVERIFY(!png.isEmpty());
        for (const QString& relative : present) {
            write_file(base.filePath(relative), png);
        }
        const auto found = find_app_icon(base.path());
        // Compares presence on both sides, so it fails when an icon is missed and also when one is
        // found in an empty folder.
        QCOMPARE(found.has_value(), !chosen.isEmpty());
        if (found) {
            QCOMPARE(*found, base.filePath(chosen));
            QVERIFY(!load_app_icon(base.path()).isNull());
        } else {
            QVERIFY(load_app_icon(base.path()).isNull());
        }
    }

    // The file has the preferred name and place, but its content is no image. The result must be a
    // null icon, just as when no file exists.
    void broken_icon_keeps_the_default() {
        QTemporaryDir base;
        write_file(base.filePath("assets/icon-192.png"), "not a png");
        QVERIFY(load_app_icon(base.path()).isNull());
    }

    void build_tree_binary_finds_its_icon() {
        // The build copies the icon beside the application.
        QVERIFY(find_app_icon(QFileInfo(QStringLiteral(VANNOR_APP_BINARY)).absolutePath()).has_value());
    }
};

// Supplies main() with an application object and runs the slots. The include after it is needed
// because a Q_OBJECT class defined in a .cpp file gets its meta-object code from the generated
// .moc file.
QTEST_MAIN(TestHelpAndNotice)
#include "test_help_and_notice.moc"
