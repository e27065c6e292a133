/*
 * Drives the settings dialog the way an operator does, with fixed device lists in place of real
 * audio hardware, and checks what it shows, what result it hands over and what it writes to disk.
 * The first tests open the dialog alone from a record; the later ones open it through
 * TranslationDisplay, where a Start result is applied to a run. The settings, blocked words and
 * credentials files are shared by the tests, so init drains the queued writes and resets the files
 * before each. Some writes and key reads finish later, which is why several checks wait.
 */
#include "app/status_line.h"
#include "app/translation_display.h"
#include "common/lan_addresses.h"
#include "common/language_catalogue.h"
#include "common/look.h"
#include "common/serial_worker.h"
#include "dialog_helpers.h"
#include "engine/language_runs.h"
#include "engine/session_setup.h"
#include "engine/session_supervisor.h"
#include "outputs/caption_outputs.h"
#include "outputs/propresenter_client.h"
#include "outputs/relay_publisher.h"
#include "settings/blocklist_file.h"
#include "settings/credentials_store.h"
#include "settings/settings_store.h"
#include "ui/operator_controls.h"
#include "ui/operator_window.h"
#include "ui/settings_dialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSlider>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>

using FieldView = QMap<QString, QString>;

namespace {

// The devices of a small event rig: the mixer's interface is not first, and one ALSA name
// holds colons of its own.
const QStringList INPUT_LABELS = {"0: Built-in Microphone", "3: Scarlett 2i2 USB",
                                  "5: USB Audio: Mixer (hw:1,0)"};
// The number before the colon is the device index, which is stored; it is not the position in the
// list. BlackHole 2ch is third in the list but has index 7.
const QStringList OUTPUT_LABELS = {"1: Built-in Output", "2: Headphones", "7: BlackHole 2ch"};
// A device index and not a list position: 2 means Headphones here. Read as a position it would
// mean BlackHole 2ch, and the test for an empty record expects Headphones.
constexpr int DEFAULT_OUTPUT = 2;

// While it lives, PATH is an empty folder, so no text editor can be started.
struct NoEditorOnPath {
    QTemporaryDir empty_bin;
    // Read when the members are initialised, before the constructor body replaces PATH, so the
    // value put back is the real one.
    QByteArray old_path = qgetenv("PATH");
    NoEditorOnPath() { qputenv("PATH", empty_bin.path().toLocal8Bit()); }
    ~NoEditorOnPath() { qputenv("PATH", old_path); }
    // A copy would put the old PATH back when it dies, while the original still relies on the
    // empty folder.
    NoEditorOnPath(const NoEditorOnPath&) = delete;
    NoEditorOnPath& operator=(const NoEditorOnPath&) = delete;
};

// An audio library that cannot list its inputs (and, with `outputs_fail`, its outputs either;
// otherwise there are none).
class FailingDeviceLists final : public DeviceLists {
  public:
    FailingDeviceLists(const char* reason, bool outputs_fail)
        : reason_(reason), outputs_fail_(outputs_fail) {}
    // Throws whatever device was saved, so the input picker has nothing to fall back on.
    PickerSelection inputs(const Json&) const override { throw AudioDeviceError(reason_); }
    // With outputs_fail off this gives an empty selection, which is a machine without outputs and
    // not an error. A test can then have the inputs alone fail.
    PickerSelection outputs(std::optional<int>) const override {
        if (outputs_fail_) {
            throw AudioDeviceError(reason_);
        }
        return {};
    }

  private:
    // Only the pointer is kept, so the text must outlive this object; the tests pass string
    // literals.
    const char* reason_;
    bool outputs_fail_;
};

// Passing an empty list stands for a machine without that kind of device. The default output index
// stays 2 in each case, even when no output has that index.
std::shared_ptr<const DeviceLists> rig_devices(QStringList inputs = INPUT_LABELS,
                                               QStringList outputs = OUTPUT_LABELS) {
    return fixed_device_lists(std::move(inputs), std::move(outputs), DEFAULT_OUTPUT);
}

// Closes the message boxes still on screen. It runs after each test, so a box left open by a test
// that stopped at a failed check is not found by the next one.
void close_all_boxes() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
            box->close();
        }
    }
}

// Parses without a callback and without exceptions: a missing or broken file gives a discarded
// value, for which is_object() is false, and not an exception in the middle of a test.
Json settings_file() {
    return Json::parse(read_file(config_file_path()).toStdString(), nullptr, false);
}

// What the operator sees in the dialog, by field.
FieldView dialog_view(const SettingsDialog& d) {
    // Check boxes become the words on and off, so that the whole dialog can be compared as one map
    // of strings.
    const auto on = [](const QCheckBox* c) {
        return c->isChecked() ? QStringLiteral("on") : QStringLiteral("off");
    };
    // The keys are the names the rows of initial_values use. The threshold is printed with four
    // decimals, so a stored 0.3 has to be written as 0.3000 in an expected value.
    return {
        {"from", d.from_combo->currentText()},
        {"to", d.lang_combo->currentText()},
        {"profanity", on(d.profanity_chk)},
        {"blocklist", d.blocklist_text->toPlainText()},
        {"rules", d.rules_text->toPlainText()},
        {"microphone", d.device_combo->currentText()},
        {"gate", on(d.gate_chk)},
        {"threshold", QString::number(d.gate_threshold(), 'f', 4)},
        {"speak", on(d.aout_chk)},
        {"voice output", d.aout_combo->currentText()},
        {"overlay", on(d.obs_chk)},
        {"overlay port", d.obs_port_entry->text()},
        {"online", on(d.cloud_chk)},
        {"propresenter", on(d.pp_chk)},
        {"host", d.pp_host_entry->text()},
        {"pp port", d.pp_port_entry->text()},
        {"max chars", d.pp_max_entry->text()},
        {"send to", d.pp_target_combo->currentText()},
    };
}

// Records what applying a result reached, in order: the run's stop and start (the supervisor's
// signals) and, in between, ProPresenter's set-up and the relay's restart (seen in their state
// when the new run starts). A run the test started keeps trying (no key in the test's home, no
// such microphone): the log stops it and waits for its threads before the application goes.
struct HookLog {
    // Steps in the order they were noted, for example stop, propresenter, cloud, start. The two
    // middle ones are noted only when the new run starts, so their order between themselves is
    // fixed by the code below and says nothing about which was really done first.
    QStringList calls;
    // Empty until a run has started, so a test can tell no start from a start on device 0.
    std::optional<int> started_device;
    QString started_status_base;
    bool pp_enabled_at_start = false;
    // The relay's generation when the last run stopped. A higher number at the next start means
    // the relay was restarted in between.
    std::uint64_t relay_generation_at_stop = 0;
    // Counts the starts that found a newer relay generation; it is never reset, so three Starts
    // through one log give 3.
    int relay_restarts = 0;
    // Not owned, and null until attach is called. The log has to be declared after the display, so
    // that its destructor still finds the display alive.
    TranslationDisplay* app = nullptr;

    // Has to be called before the Start under test, since a signal sent earlier is not recorded.
    // The handlers keep a pointer to this log, so the log must stay where it is while runs come
    // and go.
    void attach(TranslationDisplay& display) {
        app = &display;
        // Only the change to not running is noted. The start is taken from run_started instead,
        // when the device and the status base can be read from the run state.
        QObject::connect(&display.runs().primary(), &SessionSupervisor::running_changed,
                         [this](bool running) {
                             if (!running) {
                                 calls << "stop";
                                 relay_generation_at_stop = app->outputs().relay().generation();
                             }
                         });
        // Runs as a new run starts and looks back at what was done since the stop. ProPresenter is
        // noted if it is enabled now, the relay if its generation has grown; a test with
        // ProPresenter off therefore expects stop, cloud, start.
        QObject::connect(&display.runs().primary(), &SessionSupervisor::run_started, [this] {
            pp_enabled_at_start = app->outputs().propresenter().pp_enabled();
            if (pp_enabled_at_start) {
                calls << "propresenter";
            }
            if (app->outputs().relay().generation() > relay_generation_at_stop) {
                calls << "cloud";
                ++relay_restarts;
            }
            calls << "start";
            started_device = app->run_state().current_device;
            // A status base that is not set is recorded as an empty string, so the comparison in
            // the test fails plainly and no empty optional is read.
            started_status_base = app->run_state().status_base.value_or(QString());
        });
    }
    // The runs the test started have ended before the display goes.
    ~HookLog() {
        if (!app) {
            return;
        }
        // The spy is made before the stop is asked for; a signal sent while stopping would
        // otherwise be missed and the wait would last its full time.
        QSignalSpy ended(&app->runs().primary(), &SessionSupervisor::sessions_ended);
        app->stop_translation();
        // Waits only while a session thread is alive, because with none left no further signal may
        // come. After 20 s it warns and goes on, as a destructor cannot fail the test.
        if (app->runs().primary().live_session_threads() > 0 && !ended.wait(20000)) {
            qWarning("a session thread was still running 20 s after the test");
        }
    }
};

} // namespace

class TestSettingsDialog : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // Runs before each test function and again before each row of its table, so no row sees the
    // files of the row before. The settings file it leaves holds two keys the dialog has no field
    // for, and a later test checks that saving keeps them.
    void init() {
        // A write the last test queued lands before its files go, not in this test's files.
        QVERIFY(wait_for_settings_writes());
        QVERIFY(wait_for_credentials_writes());
        // remove simply returns false for a file that is not there, so a first run with no files
        // needs no special case.
        for (const QString& path : {config_file_path(), blocklist_file_path(), credentials_file_path()}) {
            QFile::remove(path);
        }
        // No AI notice and no update check against the vendor while these tests run.
        write_file(config_file_path(), "{\"ai_notice_shown\": true, \"server_url\": \"http://127.0.0.1:9\"}");
    }
    void cleanup() { close_all_boxes(); }

    void window_as_the_operator_meets_it() {
        QWidget parent;
        SettingsRecord config;
        // The parent is declared first, so the dialog is destroyed before it and takes itself out
        // of the parent's children. In the other order the parent would try to delete an object on
        // the stack.
        SettingsDialog d(&parent, config, rig_devices());
        QCOMPARE(d.windowTitle(), QStringLiteral("Vannor Live — Settings"));
        QCOMPARE(d.size(), QSize(720, 700));
        QCOMPARE(d.minimumSize(), QSize(640, 620));
        QCOMPARE(d.parentWidget(), &parent);
        // Modeless: the operator window's controls keep working while it is open.
        QCOMPARE(d.windowModality(), Qt::NonModal);
        // The operator window's dark look: its ground, light labels, dark entries.
        QCOMPARE(d.palette().color(QPalette::Window), QColor(BAR_BG));
        // Lightness runs from 0 to 255; asking for more than 180 demands a light label without
        // fixing its exact colour.
        QVERIFY(d.palette().color(QPalette::WindowText).lightness() > 180);
        QCOMPARE(d.api_key_entry->palette().color(QPalette::Base), QColor(FIELD_BG));
        {
            d.resize(720, 700);
            // The palette can be right while a style sheet or a child paints something else, so
            // the dialog is rendered and one pixel is read: 3 pixels from the left edge, halfway
            // down, where the dialog's own ground shows.
            const QImage shot = d.grab().toImage();
            QCOMPARE(shot.pixelColor(3, shot.height() / 2), QColor(BAR_BG));
        }
        QCOMPARE(d.save_btn->text(), QStringLiteral("Save"));
        QCOMPARE(d.close_btn->text(), QStringLiteral("Close"));
        QCOMPARE(d.check_key_btn->text(), QStringLiteral("Check key"));
        QCOMPARE(d.start_btn->text(), QStringLiteral("▶  Start Translation"));
        // A default or auto-default button in a dialog is pressed by Return, which would start a
        // run while someone is typing in an entry.
        QVERIFY(!d.start_btn->autoDefault() && !d.start_btn->isDefault());
        QCOMPARE(d.tabs->count(), 6);
        const QStringList tabs = {"Language & AI",    "Audio",   "ProPresenter / OBS",
                                  "Stream & meeting", "Account", "Remote"};
        for (int i = 0; i < tabs.size(); ++i) {
            // A tab title needs two ampersands to show one, so the pair is folded before comparing
            // with the text as read on screen.
            QCOMPARE(d.tabs->tabText(i).replace("&&", "&"), tabs.at(i));
        }
        QCOMPARE(d.tabs->currentIndex(), 0);
        QCOMPARE(d.obs_url_label->text(), QStringLiteral("Overlay URL: http://localhost:8899/"));
        QCOMPARE(d.pp_target_combo->count(), 3);
        // One more than the 78 languages of the target list: the source list has Auto-detect in
        // front, which makes no sense as a target.
        QCOMPARE(d.from_combo->count(), 79);
        QCOMPARE(d.from_combo->itemText(0), QStringLiteral("Auto-detect"));
        QCOMPARE(d.lang_combo->count(), 78);
        QCOMPARE(d.api_key_entry->echoMode(), QLineEdit::Password);
        QCOMPARE(d.relay_key_entry->echoMode(), QLineEdit::Password);

        // Texts as the operator reads them ("&&" is a literal ampersand, not a mnemonic).
        const auto shown = [](const QAbstractButton* b) { return b->text().replace("&&", "&"); };
        // With the pairs taken out, any ampersand left would be a mnemonic marker: it would vanish
        // from the text and underline the next letter.
        QVERIFY(!d.obs_chk->text().remove("&&").contains('&'));
        QCOMPARE(shown(d.obs_chk),
                 QStringLiteral("Caption web overlay — ProPresenter Prop & OBS (recommended)"));
        QCOMPARE(shown(d.cloud_chk),
                 QStringLiteral("Publish captions online (hosted overlay link — see the portal)"));
        QCOMPARE(shown(d.pp_chk), QStringLiteral("Send captions to ProPresenter (Messages / stage display)"));
        QCOMPARE(shown(d.profanity_chk), QStringLiteral("Hide profanity in captions (recommended)"));
        QCOMPARE(shown(d.gate_chk), QStringLiteral("Only pick up the speaker (noise gate)"));
        QCOMPARE(shown(d.aout_chk), QStringLiteral("Speak the translation with an AI voice"));
        QCOMPARE(shown(d.open_file_btn), QStringLiteral("Open file…"));

        // At the smallest size the Start button is still whole and inside the window.
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        d.resize(d.minimumSize());
        // The window system may apply the new size a little later, so the geometry below is read
        // only once the size has really changed.
        QTRY_COMPARE(d.size(), QSize(640, 620));
        // The button sits inside nested layouts, so its corner is mapped to the dialog's
        // coordinates first. Containing the whole rectangle, not just a corner, shows that no edge
        // is cut off.
        const QRect button(d.start_btn->mapTo(&d, QPoint(0, 0)), d.start_btn->size());
        QVERIFY(d.rect().contains(button));
        QVERIFY(d.start_btn->isVisible());
    }

    // Every picker's open list is as dark as the dialog: the style hands the list the menus'
    // light palette each time it opens.
    void open_lists_are_dark() {
        QWidget parent;
        SettingsRecord config;
        SettingsDialog d(&parent, config, rig_devices());
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const QList<QComboBox*> combos = d.findChildren<QComboBox*>();
        // Keeps the loops below from passing because no picker, or only a few, was found.
        QVERIFY(combos.size() >= 8);
        // Twice: the list is given the menus' palette again at every opening.
        for (int pass = 0; pass < 2; ++pass) {
            for (QComboBox* combo : combos) {
                // A picker on a hidden page is not on screen, so the page that contains it is
                // brought to the front before its list is opened.
                for (int t = 0; t < d.tabs->count(); ++t) {
                    if (d.tabs->widget(t)->isAncestorOf(combo)) {
                        d.tabs->setCurrentIndex(t);
                    }
                }
                combo->showPopup();
                // An open list lives in a popup window of its own, and that window's palette is
                // the one under test.
                QWidget* list = combo->view()->window();
                QTRY_VERIFY(list->isVisible());
                const QString name =
                    combo->objectName().isEmpty() ? combo->currentText() : combo->objectName();
                // If the list had no window of its own, this would be the dialog, and the check of
                // the window colour would pass on the dialog's palette without saying anything
                // about the list.
                QVERIFY2(list != &d, qPrintable(name));
                QCOMPARE(list->palette().color(QPalette::Window), QColor(BAR_BG));
                QCOMPARE(combo->view()->palette().color(QPalette::Base), QColor(FIELD_BG));
                QCOMPARE(combo->view()->palette().color(QPalette::Text), QColor(TEXT_LIGHT));
                QCOMPARE(combo->view()->palette().color(QPalette::Highlight), QColor(BRAND_ACCENT));
                // As the list paints an item that is not the chosen one: on a dark ground.
                if (combo->count() > 1) {
                    // Built the way the view prepares an item: palette, font and state come from
                    // the viewport. The selected state is taken off, since a highlighted item has
                    // a ground of its own.
                    QStyleOptionViewItem option;
                    option.initFrom(combo->view()->viewport());
                    option.rect = QRect(0, 0, 200, 24);
                    option.state &= ~QStyle::State_Selected;
                    QImage shown(option.rect.size(), QImage::Format_ARGB32);
                    // Filled with the list's own base colour first, so if the delegate paints no
                    // ground the pixel read later shows what would lie behind the item.
                    shown.fill(combo->view()->palette().color(QPalette::Base));
                    {
                        // The painter has a block of its own: it has to be finished before the
                        // image is read.
                        QPainter painter(&shown);
                        // Picks an entry that is not the current one, as the current one may be
                        // drawn differently: row 1 if the current row is 0, otherwise row 0.
                        const int other = combo->currentIndex() == 0 ? 1 : 0;
                        combo->itemDelegate()->paint(&painter, option, combo->model()->index(other, 0));
                    }
                    // Read near the right end of the 200 by 24 item, halfway down, away from where
                    // the text begins, so the pixel belongs to the ground and not to a letter.
                    const QColor ground = shown.pixelColor(195, 12);
                    QVERIFY2(ground.lightness() < 80,
                             qPrintable(name + QStringLiteral(": ") + ground.name()));
                }
                // Closed and seen to be closed before the next picker is opened, so two popups are
                // never up at once.
                combo->hidePopup();
                QTRY_VERIFY(!list->isVisible());
            }
        }
    }

    // The overlay address follows the port box as it is typed in, and starts from the saved port.
    void overlay_url_follows_the_port_data() {
        // The address shows the port as a number from 1 to 65535: 09000 becomes 9000 and 65535
        // still passes, while 65536, 0 and 80a give the placeholder. An empty box shows 8899, the
        // port that saving an empty box stores.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("port"); // as the address shows it
        QTest::newRow("a port") << "9000"
                                << "9000";
        QTest::newRow("blanks around it") << " 8080 "
                                          << "8080";
        QTest::newRow("leading zero") << "09000"
                                      << "9000";
        QTest::newRow("emptied: the default, as saved") << ""
                                                        << "8899";
        QTest::newRow("highest port") << "65535"
                                      << "65535";
        QTest::newRow("out of range") << "65536"
                                      << "<port>";
        QTest::newRow("zero") << "0"
                              << "<port>";
        QTest::newRow("not a number") << "80a"
                                      << "<port>";
    }
    void overlay_url_follows_the_port() {
        QFETCH(QString, typed);
        QFETCH(QString, port);
        QWidget parent;
        SettingsRecord config;
        // Differs from the default 8899, so the first check shows that the saved port was read and
        // not the built-in one.
        config.set("obs_port", "7001");
        SettingsDialog d(&parent, config, rig_devices());
        QCOMPARE(d.obs_url_label->text(), QStringLiteral("Overlay URL: http://localhost:7001/"));
        // Phones get this computer's network address, not a placeholder.
        QVERIFY2(d.audience_url_label->text().contains(
                     QStringLiteral("http://%1:7001/live")
                         .arg(lan_addresses().value(0, QStringLiteral("<this computer>")))),
                 qPrintable(d.audience_url_label->text()));
        // The box is emptied and filled by key presses, so the address is tested against real
        // typing. In the row with nothing to type, the Backspace alone has to bring the default
        // back.
        d.obs_port_entry->selectAll();
        QTest::keyClick(d.obs_port_entry, Qt::Key_Backspace);
        QTest::keyClicks(d.obs_port_entry, typed);
        // Proves the entry took the keys unchanged. If it refused a letter, the address would be
        // right for the wrong reason: 80a would have become 80.
        QCOMPARE(d.obs_port_entry->text(), typed);
        QCOMPARE(d.obs_url_label->text(), QStringLiteral("Overlay URL: http://localhost:%1/").arg(port));
    }

    void hints_as_written() {
        QWidget parent;
        SettingsRecord config;
        SettingsDialog d(&parent, config, rig_devices());
        QStringList hints;
        for (QLabel* label : d.findChildren<QLabel*>()) {
            // Word wrap is what marks a label as a hint here. Any wrapped label added to the
            // dialog must therefore also have the 520 pixel limit and the grey text, or this loop
            // fails.
            if (label->wordWrap()) {
                hints << label->text();
                QCOMPARE(label->maximumWidth(), 520);
                QVERIFY(label->styleSheet().contains("#888"));
            }
        }
        QVERIFY(hints.contains(
            "Applied on top of the built-in per-language filter. \"Open file…\" edits the list in "
            "your text editor."));
        QVERIFY(
            hints.contains("Best results come from your mixer/audio interface, not the built-in mic. A clean "
                           "speech signal (no music) translates best."));
        // Only the beginning and the end are compared; the part between them, where the captions
        // are sent to, is left open.
        const bool has_p2 = std::any_of(hints.begin(), hints.end(), [](const QString& h) {
            return h.startsWith("Sends the live caption to ") &&
                   h.endsWith(
                       " so your personal overlay link (portal → Caption link) works from anywhere — no "
                       "same-network setup needed for ProPresenter or OBS on other computers.");
        });
        QVERIFY(has_p2);
        QVERIFY(std::any_of(hints.begin(), hints.end(), [](const QString& h) {
            return h.contains("audience Message named \"Translation\"");
        }));
    }

    // Initial values from the record the dialog is opened with.
    void initial_values_data() {
        // A row names only the fields it is about; those it leaves out are not compared. The
        // record is given as JSON text so that it can hold the odd types a file edited by hand may
        // have.
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<FieldView>("expected");
        // With no microphone saved, the Scarlett interface is picked over the built-in one that
        // comes first in the list. For the voice output the device with the default index 2 is
        // taken.
        QTest::newRow("nothing stored")
            << QByteArray("{}") << FieldView{{"from", "Auto-detect"},  {"to", "Icelandic"},
                                             {"profanity", "on"},      {"blocklist", ""},
                                             {"rules", DEFAULT_RULES}, {"microphone", "Scarlett 2i2 USB"},
                                             {"gate", "off"},          {"threshold", "0.1500"},
                                             {"speak", "off"},         {"voice output", "Headphones"},
                                             {"overlay", "off"},       {"overlay port", "8899"},
                                             {"online", "off"},        {"propresenter", "off"},
                                             {"host", "localhost"},    {"pp port", "1025"},
                                             {"max chars", "80"},      {"send to", "Audience + Stage"}};
        // The saved microphone name and index disagree on purpose: index 0 is the built-in
        // microphone, but the name belongs to index 5 and wins. The number 1 and the text yes both
        // count as on.
        QTest::newRow("everything stored")
            << QByteArray("{\"source_language\": \"Swedish\", \"target_language\": \"English\", "
                          "\"profanity_filter\": false, \"r"
                          "ules\": \"Church service.\", \"audio_in_name\": \"USB Audio: Mixer (hw:1,0)\", "
                          "\"audio_in_device\":"
                          " 0, \"noise_gate\": true, \"gate_threshold\": 0.42, \"audio_out_enabled\": true, "
                          "\"audio_out_devi"
                          "ce\": 7, \"obs_enabled\": true, \"obs_port\": \"9000\", "
                          "\"cloud_overlay_enabled\": 1, \"pp_enabled\":"
                          " \"yes\", \"pp_host\": \"192.168.1.50\", \"pp_port\": \"50001\", "
                          "\"pp_max_chars\": 120, \"pp_target\": \""
                          "Stage only (speaker screen)\"}")
            << FieldView{{"from", "Swedish"},
                         {"to", "English"},
                         {"profanity", "off"},
                         {"rules", "Church service."},
                         {"microphone", "USB Audio: Mixer (hw:1,0)"},
                         {"gate", "on"},
                         {"threshold", "0.4200"},
                         {"speak", "on"},
                         {"voice output", "BlackHole 2ch"},
                         {"overlay", "on"},
                         {"overlay port", "9000"},
                         {"online", "on"},
                         {"propresenter", "on"},
                         {"host", "192.168.1.50"},
                         {"pp port", "50001"},
                         {"max chars", "120"},
                         {"send to", "Stage only (speaker screen)"}};
        // An unknown target becomes the first language in sorted order and not Icelandic, which is
        // used only when no target is stored. An unknown source becomes Auto-detect.
        QTest::newRow("values not among the choices")
            << QByteArray("{\"source_language\": \"Klingon\", \"target_language\": \"Klingon\", "
                          "\"pp_target\": \"Everywhere\"}")
            << FieldView{{"from", "Auto-detect"},
                         {"to", languages_sorted().first()},
                         {"send to", "Audience + Stage"}};
        QTest::newRow("case matters for choices")
            << QByteArray("{\"source_language\": \"swedish\", \"target_language\": \"english\", "
                          "\"pp_target\": \"audience only\"}")
            << FieldView{{"from", "Auto-detect"},
                         {"to", languages_sorted().first()},
                         {"send to", "Audience + Stage"}};
        QTest::newRow("ports and max stored as numbers")
            << QByteArray("{\"obs_port\": 9000, \"pp_port\": 1026, \"pp_max_chars\": 40}")
            << FieldView{{"overlay port", "9000"}, {"pp port", "1026"}, {"max chars", "40"}};
        // A stored null turns the profanity filter off, although a missing key leaves it on; the
        // two cases must not be merged.
        QTest::newRow("off values: false, 0, empty, null")
            << QByteArray("{\"profanity_filter\": null, \"noise_gate\": 0, \"audio_out_enabled\": \"\", "
                          "\"obs_enabled\": false}")
            << FieldView{{"profanity", "off"}, {"gate", "off"}, {"speak", "off"}, {"overlay", "off"}};
        // Empty text that was stored is shown as it is, whereas a record without the key shows the
        // default instructions.
        QTest::newRow("rules stored empty stay empty")
            << QByteArray("{\"rules\": \"\"}") << FieldView{{"rules", ""}};
        // The value is brought down to the top of the slider's range, 0.6, and not replaced by the
        // default of 0.15.
        QTest::newRow("threshold out of range or unreadable")
            << QByteArray("{\"gate_threshold\": 5}") << FieldView{{"threshold", "0.6000"}};
        QTest::newRow("threshold as text")
            << QByteArray("{\"gate_threshold\": \"0.3\"}") << FieldView{{"threshold", "0.3000"}};
        // The name is tried first. Only when no device has it does the saved index count, and 5 is
        // the USB mixer.
        QTest::newRow("saved index used when the name is gone")
            << QByteArray("{\"audio_in_name\": \"Unplugged\", \"audio_in_device\": 5}")
            << FieldView{{"microphone", "USB Audio: Mixer (hw:1,0)"}};
        // Index 4 is not among 1, 2 and 7. A saved choice that is gone falls back to the first
        // output, while a record without any choice gets the default one.
        QTest::newRow("saved output gone: first output, not the default")
            << QByteArray("{\"audio_out_device\": 4}") << FieldView{{"voice output", "Built-in Output"}};
    }

    void initial_values() {
        QFETCH(QByteArray, record);
        QFETCH(FieldView, expected);
        SettingsRecord config(Json::parse(record.toStdString()));
        QWidget parent;
        SettingsDialog d(&parent, config, rig_devices());
        const FieldView view = dialog_view(d);
        // Goes through the expected fields and not the dialog's, which is what allows a row to be
        // partial.
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            // Checked first because value() gives an empty string for an unknown key: a misspelt
            // field that is expected to be empty would otherwise pass.
            QVERIFY2(view.contains(it.key()), qPrintable(it.key()));
            QCOMPARE(view.value(it.key()), it.value());
        }
    }

    // The pickers show device names without the index they are listed under; the index is what
    // is stored, and two devices of one name are told apart (by their number in the list
    // shown, by their index in the record).
    void device_pickers_show_names_data() {
        QTest::addColumn<QByteArray>("record");
        // The row to choose in the picker, or -1 to keep the one it opened with. This is a
        // position in the list, while the stored column holds the device index: choosing row 2
        // stores 4.
        QTest::addColumn<int>("choose");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("stored");
        // Two devices are called USB Audio, so the name alone cannot decide. The saved index 4
        // settles it, where the name by itself would also fit index 0.
        QTest::newRow("the second of a name, as saved")
            << QByteArray(R"({"audio_in_name": "USB Audio", "audio_in_device": 4})") << -1 << "USB Audio (2)"
            << 4;
        QTest::newRow("the first of a name, as saved")
            << QByteArray(R"({"audio_in_name": "USB Audio", "audio_in_device": 0})") << -1 << "USB Audio"
            << 0;
        QTest::newRow("the second of a name, chosen")
            << QByteArray(R"({"audio_in_name": "Scarlett 2i2 USB"})") << 2 << "USB Audio (2)" << 4;
        // The raw string has a delimiter of its own because the text contains a closing bracket
        // followed by a quote, which would end a plain raw string early.
        QTest::newRow("a name with a colon")
            << QByteArray(R"x({"audio_in_name": "HDA: Mic (hw:0,0)"})x") << -1 << "HDA: Mic (hw:0,0)" << 9;
    }
    void device_pickers_show_names() {
        QFETCH(QByteArray, record);
        QFETCH(int, choose);
        QFETCH(QString, shown);
        QFETCH(int, stored);
        SettingsRecord config(Json::parse(record.toStdString()));
        QWidget parent;
        SettingsDialog d(
            &parent, config,
            rig_devices({"0: USB Audio", "3: Scarlett 2i2 USB", "4: USB Audio", "9: HDA: Mic (hw:0,0)"}));
        QStringList items;
        for (int i = 0; i < d.device_combo->count(); ++i) {
            items << d.device_combo->itemText(i);
        }
        // Only the number and the first colon are cut off, so the colons inside the HDA name stay.
        // The suffix (2) is added to the second device of a name; the first keeps its plain name.
        QCOMPARE(items, (QStringList{"USB Audio", "Scarlett 2i2 USB", "USB Audio (2)", "HDA: Mic (hw:0,0)"}));
        QStringList outputs;
        for (int i = 0; i < d.aout_combo->count(); ++i) {
            outputs << d.aout_combo->itemText(i);
        }
        QCOMPARE(outputs, (QStringList{"Built-in Output", "Headphones", "BlackHole 2ch"}));
        if (choose >= 0) {
            d.device_combo->setCurrentIndex(choose);
        }
        QCOMPARE(d.device_combo->currentText(), shown);
        // The third output has index 7, so the last check shows that the index is stored and not
        // the row number 2.
        d.aout_combo->setCurrentIndex(2);
        d.start_btn->click();
        QVERIFY(d.result().has_value());
        const Json& r = *d.result();
        // device_index is for the run about to start and audio_in_device is for the settings file;
        // both carry the same index.
        QCOMPARE(r.at("device_index"), Json(stored));
        QCOMPARE(r.at("audio_in_device"), Json(stored));
        // The suffix exists only in the picker and must not get into the record, where the name is
        // matched against real device names. remove changes the local copy of shown, so this has
        // to come after the check against the picker.
        QCOMPARE(QString::fromStdString(r.at("audio_in_name").get<std::string>()),
                 shown.remove(QStringLiteral(" (2)")));
        QCOMPARE(r.at("audio_out_device"), Json(7));
    }

    void blocked_words_box_starts_with_the_file() {
        // Windows line ends become plain ones in the box, while the comment line, the blank line
        // and the capital letter are kept as they are.
        write_file(blocklist_file_path(), "Heck\r\n# our list\r\n\r\ndarn it\r\n");
        QWidget parent;
        SettingsRecord config;
        SettingsDialog d(&parent, config, rig_devices());
        QCOMPARE(d.blocklist_text->toPlainText(), QStringLiteral("Heck\n# our list\n\ndarn it\n"));
    }

    void result_record_in_its_order_and_types() {
        SettingsRecord config(Json::parse("{\"audio_in_name\": \"Scarlett 2i2 USB\"}"));
        QWidget parent;
        SettingsDialog d(&parent, config, rig_devices());
        d.from_combo->setCurrentText("Swedish");
        d.lang_combo->setCurrentText("English");
        d.device_combo->setCurrentIndex(2);
        d.aout_combo->setCurrentIndex(2);
        // More digits than are stored: the result rounds to three decimals and holds 0.123.
        d.set_gate_threshold(0.123456);
        d.gate_chk->setChecked(true);
        d.pp_chk->setChecked(true);
        d.pp_host_entry->setText("  pp.local ");
        d.pp_target_combo->setCurrentIndex(2);
        QSignalSpy finished(&d, &QDialog::finished);
        d.start_btn->click();
        // The dialog finishes exactly once and within the click, so the result can be read without
        // waiting.
        QCOMPARE(finished.size(), 1);
        QVERIFY(d.result().has_value());
        const Json& r = *d.result();
        // Compares the keys in the order the result gives them, which is not alphabetical, so the
        // JSON type has to keep the order of insertion. A new setting needs its place in the list
        // below.
        std::vector<std::string> keys;
        for (auto it = r.begin(); it != r.end(); ++it) {
            keys.push_back(it.key());
        }
        const std::vector<std::string> order = {"device_index",
                                                "audio_in_device",
                                                "audio_in_name",
                                                "source_language",
                                                "target_language",
                                                "profanity_filter",
                                                "rules",
                                                "pp_enabled",
                                                "pp_host",
                                                "pp_port",
                                                "pp_max_chars",
                                                "pp_target",
                                                "obs_enabled",
                                                "obs_port",
                                                "cloud_overlay_enabled",
                                                "transcripts_enabled",
                                                "audio_out_enabled",
                                                "audio_out_device",
                                                "noise_gate",
                                                "gate_threshold",
                                                "extra_target_languages",
                                                "control_enabled",
                                                "control_port",
                                                "control_lan",
                                                "control_osc_allow",
                                                "obs_captions_enabled",
                                                "obs_websocket_url",
                                                "obs_captions_language",
                                                "vmix_enabled",
                                                "vmix_url",
                                                "vmix_input",
                                                "vmix_field",
                                                "vmix_language",
                                                "stream_captions_enabled",
                                                "stream_captions_language",
                                                "meeting_captions_enabled",
                                                "meeting_captions_language"};
        QCOMPARE(keys, order);
        QCOMPARE(r["control_enabled"], Json(false));
        // The port is text even though it holds a number, like the OBS and ProPresenter ports.
        QCOMPARE(r["control_port"], Json("9899"));
        QCOMPARE(r["control_lan"], Json(false));
        QCOMPARE(r["control_osc_allow"], Json::array());
        // Row 2 of the picker is the device labelled 5, and the index is what goes into the
        // result.
        QCOMPARE(r["device_index"], Json(5));
        QCOMPARE(r["audio_in_device"], Json(5));
        QCOMPARE(r["audio_in_name"], Json("USB Audio: Mixer (hw:1,0)"));
        QCOMPARE(r["source_language"], Json("Swedish"));
        QCOMPARE(r["target_language"], Json("English"));
        QCOMPARE(r["profanity_filter"], Json(true));
        QCOMPARE(r["rules"], Json(DEFAULT_RULES.toStdString()));
        QCOMPARE(r["pp_enabled"], Json(true));
        QCOMPARE(r["pp_host"], Json("pp.local"));
        QCOMPARE(r["pp_port"], Json("1025"));
        // The type is checked as well as the value elsewhere, since the box gives text and the
        // record must hold a whole number.
        QVERIFY(r["pp_max_chars"].is_number_integer());
        QCOMPARE(r["pp_target"], Json("Audience only"));
        QCOMPARE(r["obs_port"], Json("8899"));
        QVERIFY(r["audio_out_device"].is_number_integer());
        QCOMPARE(r["audio_out_device"], Json(7));
        QCOMPARE(r["gate_threshold"].get<double>(), 0.123);

        // The file: every key but device_index, ports as text, keys set by hand kept.
        const Json file = settings_file();
        QVERIFY(file.is_object());
        // device_index belongs to this one start. In the file it would be a second, competing
        // answer to which microphone was saved.
        QVERIFY(!file.contains("device_index"));
        // These two keys come from init and have no field in the dialog, so they show that saving
        // merges into the file and does not write it anew.
        QCOMPARE(file["ai_notice_shown"], Json(true));
        QCOMPARE(file["server_url"], Json("http://127.0.0.1:9"));
        QVERIFY(file["obs_port"].is_string() && file["pp_port"].is_string());
        QCOMPARE(file["audio_in_device"], Json(5));
        // Looks at the raw text, because a parsed number would not show whether the file says
        // 0.123 or a long row of digits.
        QVERIFY(read_file(config_file_path()).contains("\"gate_threshold\": 0.123"));
        // Takes the owner's read and write bits away and expects nothing to be left: no access for
        // group or others, and no execute bit. Qt reports the current user's rights in separate
        // bits, so those are taken away too.
        QCOMPARE(QFileInfo(config_file_path()).permissions() &
                     ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFileDevice::Permissions());
    }

    // "Max chars:" as typed, read by Start.
    void max_chars_data() {
        // Text that is not a whole number gives the default of 80, and a number below 20 is raised
        // to 20: 19 and -40 both become 20, while 60.5 and 1 20 become 80. Blanks at the ends and
        // a plus sign are accepted.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("stored");
        QTest::newRow("not a number") << "many" << 80;
        QTest::newRow("a fraction") << "60.5" << 80;
        QTest::newRow("empty") << "" << 80;
        QTest::newRow("below the minimum") << "5" << 20;
        QTest::newRow("negative") << "-40" << 20;
        QTest::newRow("blanks around") << "  42 " << 42;
        QTest::newRow("plain") << "120" << 120;
        QTest::newRow("with a plus sign") << "+30" << 30;
        QTest::newRow("the minimum") << "20" << 20;
        QTest::newRow("one below the minimum") << "19" << 20;
        QTest::newRow("blank inside") << "1 20" << 80;
        // Still a number, only too large, so it is held at the largest int and does not fall back
        // to 80.
        QTest::newRow("more digits than any integer") << "123456789012345678901234567890" << INT_MAX;
    }

    void max_chars() {
        QFETCH(QString, typed);
        QFETCH(int, stored);
        QWidget parent;
        SettingsRecord config;
        SettingsDialog d(&parent, config, rig_devices());
        d.pp_max_entry->setText(typed);
        d.start_btn->click();
        QVERIFY(d.result().has_value());
        // The result and the file are both checked, so the correction has to be made before the
        // two part ways.
        QCOMPARE((*d.result())["pp_max_chars"], Json(stored));
        QCOMPARE(settings_file()["pp_max_chars"], Json(stored));
    }

    void blank_entries_data() {
        // Only a box that is empty or holds nothing but blanks goes back to its default. Any other
        // text is trimmed and stored without a check of its meaning, so 99999 is kept as the
        // overlay port although the address label would show the placeholder for it.
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("pp_port");
        QTest::addColumn<QString>("obs_port");
        QTest::addColumn<QString>("stored_host");
        QTest::addColumn<QString>("stored_pp_port");
        QTest::addColumn<QString>("stored_obs_port");
        QTest::newRow("empty") << ""
                               << ""
                               << ""
                               << "localhost"
                               << "1025"
                               << "8899";
        QTest::newRow("blanks") << "   "
                                << " \t"
                                << "  "
                                << "localhost"
                                << "1025"
                                << "8899";
        QTest::newRow("anything else as typed, trimmed") << " not a host! "
                                                         << " port "
                                                         << " 99999 "
                                                         << "not a host!"
                                                         << "port"
                                                         << "99999";
    }

    void blank_entries() {
        QFETCH(QString, host);
        QFETCH(QString, pp_port);
        QFETCH(QString, obs_port);
        QFETCH(QString, stored_host);
        QFETCH(QString, stored_pp_port);
        QFETCH(QString, stored_obs_port);
        QWidget parent;
        SettingsRecord config;
        SettingsDialog d(&parent, config, rig_devices());
        d.pp_host_entry->setText(host);
        d.pp_port_entry->setText(pp_port);
        d.obs_port_entry->setText(obs_port);
        d.start_btn->click();
        const Json file = settings_file();
        QCOMPARE(file["pp_host"], Json(stored_host.toStdString()));
        QCOMPARE(file["pp_port"], Json(stored_pp_port.toStdString()));
        QCOMPARE(file["obs_port"], Json(stored_obs_port.toStdString()));
    }

    void emptied_instructions_store_the_default() {
        QWidget parent;
        SettingsRecord config(Json::parse("{\"rules\": \"Medical conference.\"}"));
        {
            // The block ends this dialog before the stored file is read and the next one is opened
            // from it.
            SettingsDialog d(&parent, config, rig_devices());
            QCOMPARE(d.rules_text->toPlainText(), QStringLiteral("Medical conference."));
            // Holds blanks, line breaks and a tab but no word, which must count as emptied.
            d.rules_text->setPlainText("  \n\n \t ");
            d.start_btn->click();
            QCOMPARE((*d.result())["rules"], Json(DEFAULT_RULES.toStdString()));
        }
        QCOMPARE(settings_file()["rules"], Json(DEFAULT_RULES.toStdString()));
        // Next opening, from what was stored: the box shows the default.
        SettingsRecord next(settings_file());
        // Opened from a record read back from disk, so this covers the whole way round: what an
        // emptied box stored is what the next dialog shows.
        SettingsDialog again(&parent, next, rig_devices());
        QCOMPARE(again.rules_text->toPlainText(), DEFAULT_RULES);
        // Instructions keep their inner text, only the ends are trimmed.
        again.rules_text->setPlainText("\n  Keep drug names in English.\n\nBe brief.  \n");
        again.start_btn->click();
        // The blank line between the two paragraphs is kept; only the blanks and line ends around
        // the whole text go.
        QCOMPARE(settings_file()["rules"], Json("Keep drug names in English.\n\nBe brief."));
    }

    void no_input_device_refuses_start() {
        write_file(blocklist_file_path(), "keep\n");
        // Kept as raw bytes, so that even a rewrite with the same values in another layout would
        // show.
        const QByteArray before = read_file(config_file_path());
        QWidget parent;
        SettingsRecord config;
        SettingsDialog d(&parent, config, rig_devices({}, OUTPUT_LABELS));
        d.show();
        QCOMPARE(d.device_combo->count(), 0);
        QVERIFY(d.device_combo->currentText().isEmpty());
        // Gives the refused Start something it could write by mistake; the file must still hold
        // keep afterwards.
        d.blocklist_text->setPlainText("changed");
        QSignalSpy finished(&d, &QDialog::finished);
        d.start_btn->click();
        QMessageBox* box = nullptr;
        // The assignment is part of the condition: it is tried again until the box is up, and then
        // leaves its pointer in box for the checks below.
        QTRY_VERIFY((box = find_box("Error")) != nullptr);
        QCOMPARE(box->text(), QStringLiteral("Please select an audio input device"));
        QCOMPARE(box->icon(), QMessageBox::Critical);
        // The order matters to the operator: Start checks for a microphone before it closes the
        // dialog, gives a result or writes a file, so a refusal leaves the dialog and both files
        // as they were.
        QCOMPARE(finished.size(), 0);
        QVERIFY(d.isVisible());
        QVERIFY(!d.result().has_value());
        QCOMPARE(read_file(config_file_path()), before);
        QCOMPARE(read_file(blocklist_file_path()), QByteArray("keep\n"));
        box->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(find_box("Error") == nullptr);
        QVERIFY(d.isVisible()); // the dialog stays open after the box
    }

    void device_enumeration_failure_leaves_the_pickers_empty() {
        QWidget parent;
        SettingsRecord config;
        SettingsDialog d(&parent, config, std::make_shared<FailingDeviceLists>("Host error", true));
        QCOMPARE(d.device_combo->count(), 0);
        // The audio library's own reason is shown in the empty picker, so the operator can tell a
        // failing library from a machine without microphones.
        QVERIFY(d.device_combo->placeholderText().contains("Host error"));
        // A failed listing ends in the same refusal as an empty list, since the dialog goes by
        // there being nothing selected.
        d.start_btn->click();
        QTRY_VERIFY(find_box("Error") != nullptr);
        QVERIFY(!d.result().has_value());
    }

    void no_output_device_stores_null() {
        QWidget parent;
        // The record still names output 7, but with no outputs listed the picker is empty, and the
        // result must say null and not repeat the old index.
        SettingsRecord config(Json::parse("{\"audio_out_device\": 7}"));
        SettingsDialog d(&parent, config, rig_devices(INPUT_LABELS, {}));
        QCOMPARE(d.aout_combo->count(), 0);
        d.start_btn->click();
        QVERIFY((*d.result())["audio_out_device"].is_null());
        const Json file = settings_file();
        // Asked first because reading a missing key with [] from a constant JSON object is not
        // allowed; it also tells a stored null from a key that was left out.
        QVERIFY(file.contains("audio_out_device"));
        QVERIFY(file["audio_out_device"].is_null());
    }

    // Return never presses a button; Escape is Close: at once with nothing changed, after
    // asking when something was changed.
    void keys_do_not_start_escape_closes() {
        QWidget parent;
        SettingsRecord config;
        // On the heap, as this dialog is destroyed when it closes; the guarded pointer below turns
        // null at that moment and shows it.
        auto* d = new SettingsDialog(&parent, config, rig_devices());
        QPointer<SettingsDialog> alive = d;
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        QSignalSpy finished(d, &QDialog::finished);
        // Brings the ProPresenter page to the front, because an entry on a hidden page cannot take
        // the keyboard focus.
        d->tabs->setCurrentIndex(2);
        d->pp_host_entry->setFocus();
        QTest::keyClick(d->pp_host_entry, Qt::Key_Return);
        QCOMPARE(finished.size(), 0);
        d->pp_host_entry->setText("stage-pc");
        QTest::keyClick(d->pp_host_entry, Qt::Key_Escape);
        QCOMPARE(finished.size(), 0);
        QMessageBox* ask = find_box("Discard changes?");
        QVERIFY(ask);
        // Cancel has to take back only the closing: the dialog stays, with the typed host still in
        // its entry.
        ask->button(QMessageBox::Cancel)->click();
        QTRY_VERIFY(!find_box("Discard changes?"));
        QVERIFY(d->isVisible());
        // Putting the old text back counts as no change, so Escape closes without asking. Changes
        // are found by comparing values and not by remembering that something was typed.
        d->pp_host_entry->setText("localhost");
        QTest::keyClick(d, Qt::Key_Escape);
        QTRY_VERIFY(alive == nullptr);
        // Exactly one finish after three keys: Return gave none, the first Escape was cancelled,
        // and the second one closed.
        QCOMPARE(finished.size(), 1);
        QVERIFY(!find_box("Discard changes?"));
    }

    // Save stores what Start stores and stays open without a result (no run starts); Close
    // afterwards does not ask.
    void save_stores_and_stays() {
        QWidget parent;
        SettingsRecord config;
        auto* d = new SettingsDialog(&parent, config, rig_devices());
        QPointer<SettingsDialog> alive = d;
        d->show();
        // Collects every emission, so a Save that reported twice would show in the count.
        QList<Json> saved;
        connect(d, &SettingsDialog::saved, this, [&saved](const Json& result) { saved << result; });
        d->lang_combo->setCurrentText("German");
        QVERIFY(d->has_unsaved_changes());
        d->save_btn->click();
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved.first()["target_language"], "German");
        QCOMPARE(settings_file()["target_language"], "German");
        // A result is what makes the application start a run, so Save reports through its signal
        // and leaves the result empty.
        QVERIFY(!d->result().has_value());
        QVERIFY(d->isVisible());
        // After a Save the stored values are the new starting point for comparison, which is why
        // Close goes through without a question.
        QVERIFY(!d->has_unsaved_changes());
        d->close_btn->click();
        QTRY_VERIFY(alive == nullptr);
    }

    // The key is stored as its entry is left, and before a Start that is refused.
    void keys_stored_whatever_the_checks_say() {
        QWidget parent;
        SettingsRecord config;
        // The inputs fail and the outputs are merely empty, so Start is sure to be refused for
        // want of a microphone.
        auto* d =
            new SettingsDialog(&parent, config, std::make_shared<FailingDeviceLists>("no devices", false));
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        d->tabs->setCurrentIndex(3);
        d->api_key_entry->setFocus();
        QTest::keyClicks(d->api_key_entry, "AIzaTYPED1");
        d->relay_key_entry->setFocus(); // leaving the entry
        QTRY_VERIFY(read_file(credentials_file_path()).contains("AIzaTYPED1"));
        // Set without leaving the entry, so this key can reach the file only through the Start
        // below. The key before it took the other way, by the focus moving on.
        d->api_key_entry->setText("AIzaTYPED2");
        d->start_btn->click();
        QMessageBox* refused = find_box("Error");
        QVERIFY(refused);
        QCOMPARE(refused->text(), QStringLiteral("Please select an audio input device"));
        // The refusal stops the settings from being stored but not the key, which has to be
        // written before the microphone check.
        QVERIFY(read_file(credentials_file_path()).contains("AIzaTYPED2"));
        QCOMPARE(d->api_key_entry->text(), QStringLiteral("AIzaTYPED2"));
        refused->close();
        // A refused Start leaves the dialog open, so nothing else has deleted it.
        delete d;
    }

    // Blocked words: Start saves the box, but never loses words that are only in the file.
    void blocked_words_on_start_data() {
        QTest::addColumn<QByteArray>("file");     // before the dialog opens (empty: none)
        QTest::addColumn<QString>("typed");       // box text typed by the operator (null: untouched)
        QTest::addColumn<QByteArray>("on_disk");  // the file changed behind the dialog (empty: no)
        QTest::addColumn<QByteArray>("expected"); // the file after Start
        // The text is trimmed as a whole: the blank lines around it and the blanks at its ends go,
        // the blank line between the words stays, and the file ends with one line break.
        QTest::newRow("typed words saved trimmed") << QByteArray() << "\n\n  darn\n\nheck  \n\n"
                                                   << QByteArray() << QByteArray("darn\n\nheck\n");
        // Here the box was emptied by the operator, so the words go, but the file itself stays and
        // is empty.
        QTest::newRow("empty box gives an empty file")
            << QByteArray("old\n") << "" << QByteArray() << QByteArray();
        // The box was not touched, so the newer file wins: writing the box back would lose the
        // line b that was added in the editor.
        QTest::newRow("edited in the editor meanwhile")
            << QByteArray("a\n") << QString() << QByteArray("a\nb\n") << QByteArray("a\nb\n");
        // The single byte E9 is not valid UTF-8 here, so it is read as Latin-1 and written back as
        // the two bytes C3 A9, even though the box was not touched.
        QTest::newRow("latin-1 file converted to utf-8")
            << QByteArray("caf\xe9\n") << QString() << QByteArray() << QByteArray("caf\xc3\xa9\n");
    }

    void blocked_words_on_start() {
        QFETCH(QByteArray, file);
        QFETCH(QString, typed);
        QFETCH(QByteArray, on_disk);
        QFETCH(QByteArray, expected);
        if (!file.isEmpty()) {
            write_file(blocklist_file_path(), file);
        }
        QWidget parent;
        SettingsRecord config;
        SettingsDialog d(&parent, config, rig_devices());
        // Tests for null and not for empty: an empty string is a row of its own, in which the
        // operator clears the box.
        if (!typed.isNull()) {
            d.blocklist_text->setPlainText(typed);
        }
        // Has to come after the dialog was opened, as it plays an edit made behind its back.
        if (!on_disk.isEmpty()) {
            write_file(blocklist_file_path(), on_disk);
        }
        d.start_btn->click();
        QVERIFY(d.result().has_value());
        QVERIFY(wait_for_settings_writes()); // written by the settings writer
        // Checked apart from the content, because one row expects empty content and must still
        // find a file.
        QVERIFY(QFileInfo::exists(blocklist_file_path()));
        QCOMPARE(read_file(blocklist_file_path()), expected);
    }

    // A slow disk holds up neither Save nor Start nor "Open file…": the blocked words are
    // written by the settings writer, in the order they were given, after the writes queued
    // before them.
    void blocked_words_wait_for_the_settings_writer() {
        write_file(blocklist_file_path(), "old\n");
        const NoEditorOnPath no_editor;
        QWidget parent;
        SettingsRecord config;
        auto* d = new SettingsDialog(&parent, config, rig_devices());
        d->show();
        // A disk that takes its time: held until released.
        auto disk = std::make_shared<QSemaphore>();
        // If a check fails early, the writer would stay blocked for good and the later tests with
        // it. The two permits cover both holds, whichever of them is still waiting.
        const auto release = qScopeGuard([disk] { disk->release(2); });
        // Queues a job that waits for a permit the semaphore does not have yet, so the jobs behind
        // it stay in the queue until the test releases one. The job shares ownership of the
        // semaphore and may outlive this function.
        const auto hold_disk = [disk] { settings_writer().run([disk] { disk->acquire(); }); };
        // Reads the file directly, as it is at this moment, without waiting for writes still in
        // the queue.
        const auto on_disk = [] {
            QFile file(blocklist_file_path());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        hold_disk();
        d->blocklist_text->setPlainText("opened\n");
        // Queues the first text, and the Save below queues the second. Both clicks return while
        // the disk is held, which is why the file still says old right after.
        d->open_file_btn->click();
        d->blocklist_text->setPlainText("saved\n");
        d->save_btn->click();
        QCOMPARE(on_disk(), QByteArray("old\n"));
        QVERIFY(find_box(BLOCKLIST_INFO_TITLE) == nullptr); // the editor waits for the file
        disk->release();
        // With no editor on PATH the box takes the editor's place, so its appearance marks the
        // moment the editor would have been started: after the write.
        QTRY_VERIFY(find_box(BLOCKLIST_INFO_TITLE) != nullptr);
        // The two writes ran in the order they were given, so the later text is the one that
        // stays.
        QCOMPARE(read_file(blocklist_file_path()), QByteArray("saved\n"));
        find_box(BLOCKLIST_INFO_TITLE)->button(QMessageBox::Ok)->click();

        hold_disk();
        d->blocklist_text->setPlainText("started\n");
        d->start_btn->click();
        // The result is there while the words are still waiting to be written: Start does not wait
        // for the disk.
        QVERIFY(d->result().has_value());
        QCOMPARE(on_disk(), QByteArray("saved\n"));
        disk->release();
        QCOMPARE(read_file(blocklist_file_path()), QByteArray("started\n"));
        delete d;
    }

    // "Open file…" where no editor can start: the box names the file, the words are saved.
    void open_file_without_an_editor() {
        // The editor is started once the words are written.
        const NoEditorOnPath no_editor;
        QWidget parent;
        SettingsRecord config;
        SettingsDialog d(&parent, config, rig_devices());
        d.show();
        d.blocklist_text->setPlainText("  heck\n");
        d.open_file_btn->click();
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = find_box("Blocked words")) != nullptr);
        // The path is compared in the form the system shows it, with backslashes on Windows. After
        // it comes a reason in brackets that depends on the system, so only the brackets are
        // checked.
        QVERIFY2(box->text().startsWith("Edit this file:\n" +
                                        QDir::toNativeSeparators(blocklist_file_path()) + "\n\n("),
                 qPrintable(box->text()));
        QVERIFY(box->text().endsWith(")"));
        QCOMPARE(read_file(blocklist_file_path()), QByteArray("heck\n"));
        QVERIFY(d.isVisible());
        // Opening the file is not a Start, so there is no result although the words were stored.
        QVERIFY(!d.result().has_value());
        // Closing without Start afterwards keeps what Open file… saved.
        box->button(QMessageBox::Ok)->click();
        d.close();
        QCOMPARE(read_file(blocklist_file_path()), QByteArray("heck\n"));
    }

    void the_remote_tab_keeps_its_settings_and_its_token_apart() {
        write_file(credentials_file_path(), "{\"control_token\": \"tok-old\"}");
        QWidget parent;
        // The port is stored as a number and the allowed addresses as a list, while the dialog
        // shows both as text, the addresses joined with a comma and a blank.
        SettingsRecord config(Json{{"control_enabled", true},
                                   {"control_port", 9900},
                                   {"control_lan", true},
                                   {"control_osc_allow", Json::array({"10.0.0.5", "10.0.0.6"})}});
        SettingsDialog d(&parent, config, rig_devices());
        QVERIFY(d.control_chk->isChecked());
        QCOMPARE(d.control_port_entry->text(), QStringLiteral("9900"));
        QVERIFY(d.control_lan_chk->isChecked());
        QCOMPARE(d.control_osc_allow_entry->text(), QStringLiteral("10.0.0.5, 10.0.0.6"));
        QVERIFY(d.control_url_label->text().contains("<this computer>:9900/api/"));
        // The token comes from the credentials and not from the record, and it may arrive after
        // the dialog has opened, so this check waits.
        QTRY_COMPARE(d.control_token_entry->text(), QStringLiteral("tok-old"));
        QCOMPARE(d.control_token_entry->echoMode(), QLineEdit::Password);

        QSignalSpy replaced(&d, &SettingsDialog::control_token_replaced);
        // A new token takes effect at once: it is announced and stored without a Save, as the
        // checks below show before save_btn is clicked.
        d.control_new_token_btn->click();
        QCOMPARE(replaced.size(), 1);
        const QString token = d.control_token_entry->text();
        QCOMPARE(token.size(), 43);
        QVERIFY(wait_for_credentials_writes());
        QCOMPARE(read_credential(CONTROL_TOKEN), std::optional<QString>(token));

        // A semicolon separates addresses just as a comma does, and blanks around them are
        // dropped, so this gives a list of two.
        d.control_osc_allow_entry->setText(" 10.0.0.7 ;10.0.0.8  ");
        d.control_lan_chk->setChecked(false);
        QSignalSpy saved(&d, &SettingsDialog::saved);
        d.save_btn->click();
        QCOMPARE(saved.size(), 1);
        // The spy keeps each emission as a list of arguments; the first argument of the first
        // emission is the saved record.
        const Json r = saved.first().first().value<Json>();
        QCOMPARE(r["control_lan"], Json(false));
        QCOMPARE(r["control_osc_allow"], Json::array({"10.0.0.7", "10.0.0.8"}));
        // The token is never part of the settings.
        QVERIFY(!QByteArray::fromStdString(r.dump()).contains(token.toUtf8()));
        QVERIFY(wait_for_settings_writes());
        QVERIFY(!read_file(config_file_path()).contains(token.toUtf8()));
    }

    void keys_go_to_the_credentials_file_only() {
        // The key named other is unknown to the dialog and must still be in the file after the
        // keys are written.
        write_file(credentials_file_path(), "{\"relay_key\": \"relay-old\", \"other\": \"kept\"}");
        QWidget parent;
        SettingsRecord config;
        // On the heap: Start closes it, and it goes while the next one waits for its keys.
        auto* dialog = new SettingsDialog(&parent, config, rig_devices());
        SettingsDialog& d = *dialog;
        // A keychain that does not answer is given up on after 8 s.
        QTRY_VERIFY_WITH_TIMEOUT(d.stored_keys_known(), 20000);
        QCOMPARE(d.api_key_entry->text(), QString());
        QCOMPARE(d.relay_key_entry->text(), QStringLiteral("relay-old"));
        QVERIFY(d.api_key_entry->displayText() != d.api_key_entry->text() ||
                d.api_key_entry->text().isEmpty());
        d.api_key_entry->setText("  AIza-secret-123 ");
        // displayText is what the entry paints, which is the mask and not the typed key.
        QCOMPARE(d.api_key_entry->displayText().contains("secret"), false);
        d.start_btn->click();
        QVERIFY(d.result().has_value());
        // The blanks around the typed key are gone, as they often come along when a key is pasted.
        QCOMPARE(read_credential(GEMINI_API_KEY), std::optional<QString>("AIza-secret-123"));
        QCOMPARE(read_credential(RELAY_KEY), std::optional<QString>("relay-old"));
        QVERIFY(read_file(credentials_file_path()).contains("\"other\""));
        QCOMPARE(QFileInfo(credentials_file_path()).permissions() &
                     ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFileDevice::Permissions());
        // Neither the result nor the settings file carries a key.
        QVERIFY(!QByteArray::fromStdString(d.result()->dump()).contains("secret"));
        // Both keys are looked for: the one typed just now and the one that was already stored,
        // since either could leak into the settings.
        QVERIFY(!read_file(config_file_path()).contains("secret"));
        QVERIFY(!read_file(config_file_path()).contains("relay-old"));

        // Emptying a box removes that key; an untouched one stays.
        auto* again_dialog = new SettingsDialog(&parent, config, rig_devices());
        SettingsDialog& again = *again_dialog;
        // The box is cleared only after the stored key has been put into it; an entry that is
        // still empty would not be changed by clear().
        QTRY_VERIFY_WITH_TIMEOUT(again.stored_keys_known(), 20000);
        QCOMPARE(again.api_key_entry->text(), QStringLiteral("AIza-secret-123"));
        again.relay_key_entry->clear();
        again.start_btn->click();
        // An emptied box removes the entry altogether, so reading it gives no value and not an
        // empty text.
        QCOMPARE(read_credential(RELAY_KEY), std::optional<QString>());
        QCOMPARE(read_credential(GEMINI_API_KEY), std::optional<QString>("AIza-secret-123"));
    }

    void caption_output_secrets_are_kept_like_the_key() {
        write_file(credentials_file_path(), "{\"obs_websocket_password\": \"obs-pass-old\"}");
        QWidget parent;
        // German as the target sets the starting point for the note on OBS captions, which stays
        // empty for this language.
        SettingsRecord config(Json::parse("{\"target_language\": \"German\"}"));
        auto* dialog = new SettingsDialog(&parent, config, rig_devices());
        SettingsDialog& d = *dialog;
        QTRY_VERIFY_WITH_TIMEOUT(d.stored_keys_known(), 20000);
        // These three grant access by themselves: a password, and two addresses that carry their
        // permission inside them. They are masked like the keys.
        for (const QLineEdit* entry :
             {d.obs_password_entry, d.stream_captions_url_entry, d.meeting_captions_url_entry}) {
            QCOMPARE(entry->echoMode(), QLineEdit::Password);
        }
        QCOMPARE(d.obs_password_entry->text(), QStringLiteral("obs-pass-old"));
        QCOMPARE(d.obs_websocket_url_entry->text(), QStringLiteral("ws://127.0.0.1:4455"));
        QCOMPARE(d.vmix_field_entry->text(), QStringLiteral("Message.Text"));
        // The primary (German) goes to OBS; Chinese cannot, and the tab says so.
        QCOMPARE(d.obs_captions_note->text(), QString());
        // The entry is found by the language name kept as its data, so the test does not depend on
        // the text shown in the list.
        d.obs_captions_lang_combo->setCurrentIndex(
            d.obs_captions_lang_combo->findData(QStringLiteral("Chinese")));
        QCOMPARE(
            d.obs_captions_note->text(),
            QStringLiteral("OBS stream captions cannot carry Chinese; use the live-stream caption output."));
        d.stream_captions_chk->setChecked(true);
        // The blanks at both ends have to go before the address is stored; the credential is
        // compared with the trimmed form.
        d.stream_captions_url_entry->setText(" http://upload.example/closedcaption?cid=SECRET-CID ");
        d.meeting_captions_url_entry->setText("https://wmcapi.example/closedcaption?id=1&signature=SIGNED");
        d.start_btn->click();
        QVERIFY(d.result().has_value());
        const Json& r = *d.result();
        QCOMPARE(r["obs_captions_language"], Json("Chinese"));
        QCOMPARE(r["stream_captions_enabled"], Json(true));
        QCOMPARE(r["stream_captions_language"], Json(""));
        QCOMPARE(read_credential(STREAM_CAPTIONS_URL),
                 std::optional<QString>("http://upload.example/closedcaption?cid=SECRET-CID"));
        QCOMPARE(read_credential(MEETING_CAPTIONS_URL),
                 std::optional<QString>("https://wmcapi.example/closedcaption?id=1&signature=SIGNED"));
        // The password was only shown and not edited, so Start must leave it as it was.
        QCOMPARE(read_credential(OBS_WEBSOCKET_PASSWORD), std::optional<QString>("obs-pass-old"));
        // Searches the result and the settings file for each secret, including the one that was
        // already stored. The secret is passed as the message, so a failure says which one got
        // out.
        for (const char* secret : {"SECRET-CID", "SIGNED", "obs-pass-old"}) {
            QVERIFY2(!QByteArray::fromStdString(r.dump()).contains(secret), secret);
            QVERIFY2(!read_file(config_file_path()).contains(secret), secret);
        }
    }

    void unchanged_keys_leave_the_credentials_file_alone() {
        QWidget parent;
        SettingsRecord config;
        SettingsDialog d(&parent, config, rig_devices());
        // init removed the credentials file, so its absence afterwards shows that a Start with no
        // key touched does not even create an empty one.
        d.start_btn->click();
        QVERIFY(!QFileInfo::exists(credentials_file_path()));
    }

    // --- show_settings in the application ---

    void f1_and_the_button_open_the_dialog() {
        TranslationDisplay app;
        // Given before the dialog is opened, so that it lists the fixed devices and not those of
        // the machine running the test.
        app.set_settings_devices(rig_devices());
        app.window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&app.window()));
        QTest::keyClick(&app.window(), Qt::Key_F1);
        QTRY_VERIFY(app.settings_dialog() != nullptr);
        QVERIFY(app.settings_dialog()->isVisible());
        QCOMPARE(app.settings_dialog()->parentWidget(), &app.window());
        // A guarded pointer, because the dialog is destroyed after closing and a plain one would
        // be left dangling.
        QPointer<SettingsDialog> first = app.settings_dialog();
        // Asked again while open: the same dialog, not a second one.
        app.window().settings_btn->click();
        QCOMPARE(app.settings_dialog(), first.data());
        first->close();
        QTRY_VERIFY(first == nullptr); // destroyed when closed
        app.window().settings_btn->click();
        QVERIFY(app.settings_dialog() != nullptr);
        app.settings_dialog()->close();
    }

    // The gate's threshold is greyed while the gate is off, and keeps its value.
    void gate_threshold_follows_the_gate() {
        QWidget parent;
        SettingsRecord config(Json::parse(R"({"noise_gate": false, "gate_threshold": 0.3})"));
        SettingsDialog d(&parent, config, rig_devices());
        // The greyed state has to be right from the opening on and not only after the first click
        // on the check box.
        QVERIFY(!d.gate_scale->isEnabled());
        d.gate_chk->click();
        QVERIFY(d.gate_scale->isEnabled());
        d.gate_chk->click();
        QVERIFY(!d.gate_scale->isEnabled());
        // Switching the gate on and off again must not reset the slider; 0.3 is the value from the
        // record.
        QCOMPARE(QString::number(d.gate_threshold(), 'f', 4), QStringLiteral("0.3000"));
    }

    // Save says so, for a moment, and what it leaves for the next Start: the extra languages
    // of a run on now stay as they started.
    void save_says_what_it_did_data() {
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("extras");
        QTest::addColumn<QString>("status");
        QTest::newRow("no run") << false << R"(["German"])" << SAVED_STATUS;
        // A run keeps the extra languages it started with, so changing them from none to German
        // brings the longer message. The next row also has a run on but changes nothing, and gets
        // the plain one.
        QTest::newRow("run on, extras changed") << true << R"(["German"])" << SAVED_EXTRAS_LATER_STATUS;
        QTest::newRow("run on, extras as they were") << true << "[]" << SAVED_STATUS;
    }
    void save_says_what_it_did() {
        QFETCH(bool, running);
        QFETCH(QString, extras);
        QFETCH(QString, status);
        TranslationDisplay app;
        // Only the flag is set and no session is started, which is enough for the choice of
        // message.
        app.run_state().is_running = running;
        app.config().set(settings_keys::EXTRA_TARGET_LANGUAGES, Json::array());
        const QString before = app.status();
        // The second argument false applies the result as Save does. A later test leaves it out,
        // and there a run starts.
        app.apply_settings_result(Json{{"extra_target_languages", Json::parse(extras.toStdString())}}, false);
        QCOMPARE(app.status(), status);
        // The message is a passing one laid over the lasting status, which must still be the text
        // from before so that it can come back.
        QVERIFY(app.status_rule().transient_shown());
        QCOMPARE(app.status_rule().lasting(), before);
        // The flag is taken back because no real run stands behind it when the application is
        // destroyed.
        app.run_state().is_running = false;
    }

    void close_without_start_changes_nothing() {
        TranslationDisplay app;
        app.set_settings_devices(rig_devices());
        HookLog log;
        log.attach(app);
        // Set by hand, so a stop caused by closing the dialog would show both in the flag and in
        // the log.
        app.run_state().is_running = true; // a run is on
        const Json before = app.config().snapshot();
        const QByteArray file_before = read_file(config_file_path());
        app.show_settings();
        QPointer<SettingsDialog> d = app.settings_dialog();
        QVERIFY(d);
        // Changes a list, a check box and a key, so that closing has something to drop and
        // something to keep.
        d->lang_combo->setCurrentText("German");
        d->obs_chk->setChecked(true);
        d->api_key_entry->setText("typed-and-kept");
        d->close(); // the window's close control: asks before dropping the changes
        QMessageBox* ask = find_box("Discard changes?");
        QVERIFY(ask);
        ask->button(QMessageBox::Discard)->click();
        QTRY_VERIFY(d == nullptr);
        QTest::qWait(50); // a result would be applied on the next turn of the event loop
        QVERIFY(log.calls.isEmpty());
        QVERIFY(app.run_state().is_running);
        // The record in memory and the file on disk are compared separately, since a dropped
        // change could reach one without the other.
        QCOMPARE(app.config().snapshot(), before);
        QCOMPARE(read_file(config_file_path()), file_before);
        // The key typed was stored all the same: keys are never lost with the dialog.
        QVERIFY(read_file(credentials_file_path()).contains("typed-and-kept"));
        QCOMPARE(app.operator_controls().quick_lang(), QStringLiteral("Icelandic"));
    }

    // Start while a run is on: stopped, settings taken, outputs restarted, a new run on the
    // device chosen in the dialog even though find_device would now pick another.
    void start_while_a_run_is_on() {
        // Written before the application is made, so that it starts with this microphone saved;
        // the dialog then opens on it.
        write_file(config_file_path(), "{\"ai_notice_shown\": true, \"server_url\": \"http://127.0.0.1:9\", "
                                       "\"audio_in_name\": \"Scarlett 2i2 USB\"}");
        TranslationDisplay app;
        app.set_settings_devices(rig_devices());
        HookLog log;
        log.attach(app);
        app.run_state().is_running = true;
        // Both signals of the list are watched: activated comes only from the operator, but
        // currentIndexChanged also comes from a change made in code, so a count of zero shows that
        // the update was made silently. The same goes for toggled.
        QSignalSpy lang_handler(app.window().lang_menu, &QComboBox::currentIndexChanged);
        QSignalSpy lang_activated(app.window().lang_menu, &QComboBox::activated);
        QSignalSpy speak_handler(app.window().speak_chk, &QCheckBox::toggled);

        app.show_settings();
        SettingsDialog* d = app.settings_dialog();
        QCOMPARE(d->device_combo->currentText(), QStringLiteral("Scarlett 2i2 USB"));
        d->device_combo->setCurrentIndex(2); // "USB Audio: Mixer (hw:1,0)", device 5
        d->from_combo->setCurrentText("Swedish");
        d->lang_combo->setCurrentText("German");
        d->aout_chk->setChecked(true);
        d->pp_chk->setChecked(true);
        d->api_key_entry->setText("AIza-never-shown");
        d->start_btn->click();
        // Waits for the whole sequence, as the result is applied on a later turn of the event loop
        // and not inside the click.
        QTRY_COMPARE(log.calls, (QStringList{"stop", "propresenter", "cloud", "start"}));
        // Row 2 of the picker is the device with index 5, while the microphone saved before was
        // index 3.
        QCOMPARE(log.started_device, std::optional<int>(5));
        QCOMPARE(log.started_status_base, QStringLiteral("🟢 Swedish → German | PP→on | 🔊"));

        // The in-memory record holds the whole result, device_index included; the file not.
        QCOMPARE(app.config().get("device_index"), Json(5));
        QCOMPARE(app.config().get("target_language"), Json("German"));
        QCOMPARE(app.config().get("audio_in_name"), Json("USB Audio: Mixer (hw:1,0)"));
        QVERIFY(!settings_file().contains("device_index"));
        // The saved name now selects "5: ..."; the old name would have chosen index 3.
        QCOMPARE(resolve_input_device({{0, "Built-in Microphone", 1, 0}, {3, "Scarlett 2i2 USB", 2, 0}},
                                      Json("Scarlett 2i2 USB"), Json()),
                 std::optional<int>(3));

        // The quick switches follow, set from code: their handlers never ran.
        QCOMPARE(app.operator_controls().quick_lang(), QStringLiteral("German"));
        QCOMPARE(app.window().lang_menu->currentText(), QStringLiteral("German"));
        QVERIFY(app.operator_controls().speak_var());
        QVERIFY(app.window().speak_chk->isChecked());
        // The texts checked above have changed and the counts are still zero: the handlers of the
        // quick switches would otherwise treat the new values as the operator's choice.
        QCOMPARE(lang_handler.size(), 0);
        QCOMPARE(lang_activated.size(), 0);
        QCOMPARE(speak_handler.size(), 0);
        QVERIFY(!app.status().contains("never-shown"));
        QVERIFY(!app.window().status->text().contains("never-shown"));
    }

    void start_while_no_run_is_on_starts_one() {
        TranslationDisplay app;
        app.set_settings_devices(rig_devices());
        HookLog log;
        log.attach(app);
        // Makes sure that the stop in the log below comes from applying the result and not from a
        // run that was already on.
        QVERIFY(!app.run_state().is_running);
        app.show_settings();
        app.settings_dialog()->start_btn->click();
        QTRY_COMPARE(log.calls, (QStringList{"stop", "cloud", "start"})); // stop also when no run is on
        // Nothing was saved or chosen, so the device is the one the dialog preselects, the
        // Scarlett interface with index 3. ProPresenter is off, so it is missing from the
        // sequence.
        QCOMPARE(log.started_device, std::optional<int>(3));
    }

    // Every Start restarts the caption server and the relay, also without any change.
    void every_start_restarts_the_outputs() {
        TranslationDisplay app;
        app.set_settings_devices(rig_devices());
        HookLog log;
        log.attach(app);
        for (int round = 1; round <= 3; ++round) {
            app.show_settings();
            QPointer<SettingsDialog> d = app.settings_dialog();
            d->start_btn->click();
            // The closed dialog has to be gone before the next round, because show_settings with
            // one still open would not make a new one.
            QTRY_VERIFY(d == nullptr);
            // The count grows by one per round although nothing was edited. From the second round
            // on, a run from the round before is there to be stopped first.
            QTRY_COMPARE(log.relay_restarts, round);
        }
    }

    void a_target_outside_the_catalogue_reaches_the_switch_as_is() {
        TranslationDisplay app;
        // No device lists are set, as the dialog is not opened: the result is handed straight to
        // the application.
        HookLog log;
        log.attach(app);
        Json result = Json::parse("{\"device_index\": 1, \"target_language\": \"Klingon\", "
                                  "\"source_language\": \"Auto-detect\", \"audio_out_enabled\": false}");
        app.apply_settings_result(result);
        QCOMPARE(app.operator_controls().quick_lang(), QStringLiteral("Klingon"));
        // Klingon is not in the list, so no entry is selected and the name appears as the
        // placeholder. Choosing the nearest or first entry would show a language the run does not
        // use.
        QCOMPARE(app.window().lang_menu->currentIndex(), -1);
        QCOMPARE(app.window().lang_menu->placeholderText(), QStringLiteral("Klingon"));
        QVERIFY(!app.window().speak_chk->isChecked());
        // Read without waiting: called directly, the result is applied and the run started before
        // the call returns.
        QCOMPARE(log.started_device, std::optional<int>(1));
    }
};

// Makes the application object the widgets need and runs the private slots in the order they are
// declared.
QTEST_MAIN(TestSettingsDialog)
#include "test_settings_dialog.moc"
