/*
 * Checks how the operator window's place is read from the settings, fitted to the connected
 * displays, restored at start and stored at quit. The first tests call the reading and fitting
 * functions directly with tables of rectangles; the later ones run a whole TranslationDisplay
 * against a settings file on disk. That file is the state the tests share, so it is removed before
 * each test or row, and a test that needs one writes it before building the application. main sets
 * up the two displays whose coordinates the expected values are worked out from, so changing a
 * display size means recalculating those values.
 */
#include "app/translation_display.h"
#include "byte_files.h"
#include "settings/settings_store.h"
#include "ui/operator_window.h"
#include "ui/settings_dialog.h"
#include "ui/window_placement.h"

#include <QFrame>
#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Lets the data tables carry an optional rectangle as a column; an empty one means that no place
// is expected.
Q_DECLARE_METATYPE(std::optional<QRect>)

namespace {

// The desktop of these tests: a 1920×1080 display with a 1280×1024 one to its right.
const QRect FIRST_DISPLAY(0, 0, 1920, 1080);
// Starts at x 1920, the first column past the first display, whose last is 1919. It is also 56
// pixels shorter, so the lowest allowed y depends on which display a window lands on.
const QRect SECOND_DISPLAY(1920, 0, 1280, 1024);
// The size expected whenever no stored place is used.
const QSize DEFAULT_SIZE(1200, 400);

// The geometry is joined in as raw JSON text, so a row can pass an object, a list or a quoted
// string. The other keys give the quit test something to find unchanged after the write.
QByteArray settings_with(const QByteArray& geometry) {
    return R"({"ai_notice_shown": true, "server_url": "http://127.0.0.1:9", "target_language": "Swedish", "window_geometry": )" +
           geometry + "}";
}

} // namespace

class TestWindowPlacement : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // Qt Test runs this once before the other tests and skips them if it fails, so a wrong display
    // layout shows up here and not as many puzzling coordinate mismatches.
    void initTestCase() {
        // The two displays above are what the platform reports.
        const QList<QScreen*> screens = QGuiApplication::screens();
        QCOMPARE(screens.size(), 2);
        QCOMPARE(screens.at(0)->availableGeometry(), FIRST_DISPLAY);
        QCOMPARE(screens.at(1)->availableGeometry(), SECOND_DISPLAY);
    }
    // Runs before every test function and every data row. Without it, a file left by one row would
    // be read by the next, and the rows that expect no settings file would fail.
    void init() { QFile::remove(config_file_path()); }

    // Each row is valid JSON, because the test parses it before handing it over; what varies is
    // whether the value describes a usable rectangle. For rejected rows the maximized column is
    // not compared.
    void stored_value_read_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<std::optional<QRect>>("rect");
        QTest::addColumn<bool>("maximized");
        const std::optional<QRect> none;
        QTest::newRow("four numbers") << QByteArray(R"({"x": 40, "y": 30, "width": 1200, "height": 400})")
                                      << std::optional(QRect(40, 30, 1200, 400)) << false;
        // A negative x is accepted: reading checks only the value itself, and whether a display is
        // there is decided later by place_on_displays.
        QTest::newRow("maximized")
            << QByteArray(R"({"x": -1280, "y": 0, "width": 900, "height": 500, "maximized": true})")
            << std::optional(QRect(-1280, 0, 900, 500)) << true;
        // A flag of 0 counts as false and does not spoil the rectangle. The members are also in
        // another order, which must make no difference.
        QTest::newRow("flag as readers test one")
            << QByteArray(R"({"maximized": 0, "height": 400, "width": 1200, "y": 5, "x": 6})")
            << std::optional(QRect(6, 5, 1200, 400)) << false;
        QTest::newRow("member missing")
            << QByteArray(R"({"x": 40, "y": 30, "width": 1200})") << none << false;
        QTest::newRow("numbers as text")
            << QByteArray(R"({"x": "40", "y": 30, "width": 1200, "height": 400})") << none << false;
        QTest::newRow("fraction") << QByteArray(R"({"x": 40.5, "y": 30, "width": 1200, "height": 400})")
                                  << none << false;
        QTest::newRow("zero width") << QByteArray(R"({"x": 40, "y": 30, "width": 0, "height": 400})") << none
                                    << false;
        QTest::newRow("negative height")
            << QByteArray(R"({"x": 40, "y": 30, "width": 1200, "height": -400})") << none << false;
        // 4000000000 is above 2147483647, the largest int a QRect coordinate can hold, so the
        // value must be refused and not wrapped to some other position.
        QTest::newRow("beyond any desktop")
            << QByteArray(R"({"x": 4000000000, "y": 30, "width": 1200, "height": 400})") << none << false;
        QTest::newRow("beyond 64 bits")
            << QByteArray(R"({"x": 40, "y": 30, "width": 99999999999999999999999, "height": 400})") << none
            << false;
        // The lowest signed 64-bit number: it fits a 64-bit integer but not a QRect coordinate, so
        // a range check has to come before any narrowing.
        QTest::newRow("huge negative")
            << QByteArray(R"({"x": -9223372036854775808, "y": 0, "width": 10, "height": 10})") << none
            << false;
        QTest::newRow("text") << QByteArray(R"("1200x400+40+30")") << none << false;
        QTest::newRow("list") << QByteArray("[40, 30, 1200, 400]") << none << false;
        QTest::newRow("null") << QByteArray("null") << none << false;
        QTest::newRow("nested object")
            << QByteArray(R"({"x": {"x": 1}, "y": 30, "width": 1200, "height": 400})") << none << false;
    }

    void stored_value_read() {
        QFETCH(QByteArray, stored);
        QFETCH(std::optional<QRect>, rect);
        QFETCH(bool, maximized);
        const auto read = read_window_geometry(Json::parse(stored.toStdString()));
        // Compared first, so that the expected rectangle is dereferenced below only when there is
        // one.
        QCOMPARE(read.has_value(), rect.has_value());
        if (read) {
            QCOMPARE(read->rect, *rect);
            QCOMPARE(read->maximized, maximized);
            // What is written reads back as the same place.
            QCOMPARE(read_window_geometry(window_geometry_value(*read)), read);
        }
    }

    // The centre of the saved rectangle decides: if it lies on a display, the window is fitted to
    // that display, otherwise the result is empty. The saved size is limited to between the
    // minimum and the display's size.
    void placed_on_the_displays_there_are_data() {
        QTest::addColumn<QRect>("saved");
        QTest::addColumn<bool>("second_display");
        QTest::addColumn<std::optional<QRect>>("placed");
        QTest::newRow("on the first display")
            << QRect(100, 80, 1300, 500) << true << std::optional(QRect(100, 80, 1300, 500));
        QTest::newRow("on the second display")
            << QRect(2000, 100, 1000, 600) << true << std::optional(QRect(2000, 100, 1000, 600));
        // The same rectangle as the row before, now with only the first display: its centre, near
        // x 2500, is on nothing, so it is dropped and not moved across.
        QTest::newRow("second display unplugged")
            << QRect(2000, 100, 1000, 600) << false << std::optional<QRect>();
        QTest::newRow("off every display") << QRect(5000, 3000, 1200, 400) << true << std::optional<QRect>();
        QTest::newRow("left of every display")
            << QRect(-1500, 100, 1200, 400) << true << std::optional<QRect>();
        // The centre is near x 1650, still on the first display. The right edge would be at 2300,
        // so x moves left to 1920 - 1300 = 620 and the size stays.
        QTest::newRow("over the right edge, centre on")
            << QRect(1000, 100, 1300, 400) << false << std::optional(QRect(620, 100, 1300, 400));
        // The centre is near y 50, so the window belongs to the first display although its top is
        // at -150; only y changes, to 0.
        QTest::newRow("above the top, centre on")
            << QRect(300, -150, 1200, 400) << true << std::optional(QRect(300, 0, 1200, 400));
        // The centre is near (2900, 630), on the second display, although the left edge is on the
        // first. The size is cut to 1280×1024, which leaves (1920, 0) as the only position that
        // fits.
        QTest::newRow("bigger than its display")
            << QRect(1900, -20, 2000, 1300) << true << std::optional(QRect(1920, 0, 1280, 1024));
        QTest::newRow("smaller than the window can be")
            << QRect(50, 50, 200, 100) << true << std::optional(QRect(50, 50, 700, 300));
        // The left edge is on the first display but the centre is near x 2100, so the window goes
        // to the second one: x rises to 1920, and y 200 already fits.
        QTest::newRow("centre on the second display, pulled onto it")
            << QRect(1500, 200, 1200, 400) << true << std::optional(QRect(1920, 200, 1200, 400));
    }

    void placed_on_the_displays_there_are() {
        QFETCH(QRect, saved);
        QFETCH(bool, second_display);
        QFETCH(std::optional<QRect>, placed);
        std::vector<QRect> displays{FIRST_DISPLAY};
        if (second_display) {
            displays.push_back(SECOND_DISPLAY);
        }
        // 700×300 is the minimum window size for the whole table; the 200×100 row grows to exactly
        // that.
        QCOMPARE(place_on_displays(saved, displays, QSize(700, 300)), placed);
    }

    // The real window at start-up: put back where it was when that is on a display there is;
    // anything else leaves the default size and placement, and nothing is written at start.
    void window_put_back_at_start_data() {
        // place_stored_at_quit runs over these rows too but fetches only the file column, so a row
        // added here must also make sense as the file found before a quit.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<std::optional<QRect>>("restored");
        const std::optional<QRect> fallback;
        QTest::newRow("on the first display")
            << settings_with(R"({"x": 100, "y": 80, "width": 1300, "height": 500})")
            << std::optional(QRect(100, 80, 1300, 500));
        QTest::newRow("on the second display")
            << settings_with(R"({"x": 2000, "y": 100, "width": 1100, "height": 600})")
            << std::optional(QRect(2000, 100, 1100, 600));
        // The centre is near (2200, 950), on the second display. x rises to 1920, and y drops to
        // 1024 - 500 = 524 because the bottom edge would otherwise be at 1200.
        QTest::newRow("partly off, pulled on")
            << settings_with(R"({"x": 1600, "y": 700, "width": 1200, "height": 500})")
            << std::optional(QRect(1920, 524, 1200, 500));
        QTest::newRow("off every display")
            << settings_with(R"({"x": 9000, "y": 100, "width": 1200, "height": 400})") << fallback;
        QTest::newRow("garbage text") << settings_with(R"("somewhere on the left")") << fallback;
        QTest::newRow("garbage numbers")
            << settings_with(R"({"x": 1.5e30, "y": null, "width": -5, "height": "big"})") << fallback;
        QTest::newRow("list") << settings_with("[1, 2, 3, 4]") << fallback;
        QTest::newRow("settings file broken")
            << QByteArray(R"({"window_geometry": {"x": 100, "y")") << fallback;
        QTest::newRow("settings file a list")
            << QByteArray(R"([{"window_geometry": {"x": 100}}])") << fallback;
        // Empty bytes mean that no file is written at all, not that an empty one is.
        QTest::newRow("no settings file") << QByteArray() << fallback;
    }

    void window_put_back_at_start() {
        QFETCH(QByteArray, file);
        QFETCH(std::optional<QRect>, restored);
        if (!file.isEmpty()) {
            write_bytes(config_file_path(), file);
        }
        TranslationDisplay app;
        OperatorWindow* window = &app.window();
        // The geometry is checked before the window is shown and again afterwards: the place must
        // be set while the application is being built, and showing the window must not shift it.
        if (restored) {
            QCOMPARE(window->geometry(), *restored);
        } else {
            QCOMPARE(window->size(), DEFAULT_SIZE);
        }
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        if (restored) {
            QCOMPARE(window->geometry(), *restored);
        } else {
            QCOMPARE(window->size(), DEFAULT_SIZE);
        }
        // Neither the start nor the show rewrote the file (or made one where there was none).
        QCOMPARE(read_bytes(config_file_path()), file.isEmpty() ? UNREADABLE_FILE : file);
    }

    // At quit the place is stored with a one-key write: the other keys stay as they were; a
    // file that is not a settings object is never rewritten; nothing but a valid place is
    // ever written over the garbage that was there.
    void place_stored_at_quit_data() { window_put_back_at_start_data(); }

    void place_stored_at_quit() {
        QFETCH(QByteArray, file);
        if (!file.isEmpty()) {
            write_bytes(config_file_path(), file);
        }
        // Read before the application starts, so it holds the keys as they were and can be
        // compared with the file after the quit.
        const Json before = load_config_file();
        // No file counts as a settings object, since the quit may then create one. Content that
        // loads as empty or as something other than an object does not, and the file must then
        // stay the same byte for byte.
        const bool settings_object = file.isEmpty() || (!before.empty() && before.is_object());
        TranslationDisplay app;
        app.window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&app.window()));
        // Differs from every place in the table, so there is something new to store in each row.
        app.window().setGeometry(QRect(300, 200, 1250, 450));
        // Retried because a window system may apply a new geometry only after some events;
        // quitting earlier could store the old place.
        QTRY_COMPARE(app.window().geometry(), QRect(300, 200, 1250, 450));
        app.quit();
        if (!settings_object) {
            QCOMPARE(read_bytes(config_file_path()), file);
            return;
        }
        const Json after = load_config_file();
        QVERIFY(after.is_object());
        // A missing key falls back to a null value, which reads as no place, so the check below
        // fails plainly.
        const auto stored = read_window_geometry(after.value("window_geometry", Json()));
        QVERIFY(stored);
        QCOMPARE(stored->rect, QRect(300, 200, 1250, 450));
        QVERIFY(!stored->maximized);
        for (auto it = before.begin(); it != before.end(); ++it) {
            if (it.key() != "window_geometry") {
                QCOMPARE(after.value(it.key(), Json()), it.value());
            }
        }
        // Quit again at the same place: nothing new to write.
        QVERIFY(!app.window_placement().remember());

        // The next start opens there.
        TranslationDisplay next;
        QCOMPARE(next.window().geometry(), QRect(300, 200, 1250, 450));
    }

    // Maximized or fullscreen, the place kept is the one the window goes back to; a
    // maximized window opens maximized over that place.
    // The dialog opens beside, below or above the operator window on its display, never over
    // its control bar, wherever the window sits (the placement table covers screens too small
    // for that).
    void dialog_opens_clear_of_the_control_bar_data() {
        QTest::addColumn<int>("display");
        QTest::addColumn<QPoint>("corner"); // of the operator window, as a share of the free room
        // Two displays with four corners each give eight rows, so the dialog meets free room on
        // different sides of the window.
        for (int display : {0, 1}) {
            const QByteArray on = display == 0 ? "first display, " : "second display, ";
            QTest::newRow(on + "top left") << display << QPoint(0, 0);
            QTest::newRow(on + "bottom right") << display << QPoint(100, 100);
            QTest::newRow(on + "bottom left") << display << QPoint(0, 100);
            QTest::newRow(on + "top right") << display << QPoint(100, 0);
        }
    }
    void dialog_opens_clear_of_the_control_bar() {
        QFETCH(int, display);
        QFETCH(QPoint, corner);
        TranslationDisplay app;
        QWidget& window = app.window();
        const QRect screen = QGuiApplication::screens().at(display)->availableGeometry();
        // Half the display's width and a third of its height, but no smaller than the window's
        // minimum hint. On the first display that is 960×360 if the hint is smaller.
        const QSize size =
            window.minimumSizeHint().expandedTo(QSize(screen.width() / 2, screen.height() / 3));
        // The corner is a percentage of the room left over. With a 960×360 window on the first
        // display, 100 and 100 give x 960 and y 720, flush with the bottom right corner.
        window.setGeometry(
            QRect(screen.topLeft() + QPoint((screen.width() - size.width()) * corner.x() / 100,
                                            (screen.height() - size.height()) * corner.y() / 100),
                  size));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        app.show_settings();
        // A QPointer turns null when the dialog is destroyed, which the last check of this test
        // waits for.
        QPointer<SettingsDialog> d = app.settings_dialog();
        QVERIFY(d);
        QVERIFY(QTest::qWaitForWindowExposed(d));
        // The bar's position is relative to its parent, so it is mapped to screen coordinates, the
        // ones the dialog's frame geometry uses.
        const QRect bar(app.window().controls->mapToGlobal(QPoint(0, 0)), app.window().controls->size());
        QVERIFY2(!d->frameGeometry().intersects(bar),
                 qPrintable(QStringLiteral("dialog %1,%2 %3x%4 over the bar at %5,%6 %7x%8")
                                .arg(d->frameGeometry().x())
                                .arg(d->frameGeometry().y())
                                .arg(d->frameGeometry().width())
                                .arg(d->frameGeometry().height())
                                .arg(bar.x())
                                .arg(bar.y())
                                .arg(bar.width())
                                .arg(bar.height())));
        QVERIFY(screen.contains(d->frameGeometry()));
        QCOMPARE(d->screen(), window.screen());
        // The bottom bar, with Start, stays in the dialog's view.
        QVERIFY(d->rect().contains(QRect(d->start_btn->mapTo(d.data(), QPoint(0, 0)), d->start_btn->size())));
        d->close();
        // Closing must also destroy the dialog; the wait allows for a deletion that happens only
        // once events are processed.
        QTRY_VERIFY(d == nullptr);
    }

    void maximized_and_fullscreen_keep_the_normal_place() {
        write_bytes(config_file_path(),
                    settings_with(R"({"x": 150, "y": 120, "width": 1250, "height": 450})"));
        {
            TranslationDisplay app;
            app.window().show();
            QVERIFY(QTest::qWaitForWindowExposed(&app.window()));
            app.window().showFullScreen();
            QTRY_VERIFY(app.window().isFullScreen());
            // Waits until the window really fills the screen. Only then does the next check show
            // that current() gives the normal place and not the live geometry.
            QTRY_COMPARE(app.window().screen()->geometry(), app.window().geometry());
            const auto now = app.window_placement().current();
            QVERIFY(now);
            QCOMPARE(now->rect, QRect(150, 120, 1250, 450));
            // Fullscreen must not be recorded as maximized.
            QVERIFY(!now->maximized);
            // Goes straight from fullscreen to maximized without passing through the normal state,
            // so the normal place has to survive both changes.
            app.window().showMaximized();
            QTRY_VERIFY(app.window().isMaximized());
            app.quit();
        }
        const auto stored = read_window_geometry(load_config_file().value("window_geometry", Json()));
        QVERIFY(stored);
        QCOMPARE(stored->rect, QRect(150, 120, 1250, 450));
        QVERIFY(stored->maximized);
        TranslationDisplay next;
        // The window has not been shown yet, so its geometry is still the normal place, while the
        // maximized state is already set for when it is.
        QCOMPARE(next.window().geometry(), QRect(150, 120, 1250, 450));
        QVERIFY(next.window().windowState().testFlag(Qt::WindowMaximized));
    }
};

// Written out instead of using QTEST_MAIN, because the platform variable has to be set before the
// QApplication is built, which is when Qt loads the platform plugin.
int main(int argc, char** argv) {
    // Two displays side by side on the offscreen platform, as the table above expects.
    QTemporaryDir dir;
    // On another platform the real displays are used, and initTestCase then decides whether they
    // match. The temporary directory is declared outside this block so that the display file lasts
    // until main returns.
    if (qgetenv("QT_QPA_PLATFORM").startsWith("offscreen")) {
        const QString path = dir.filePath(QStringLiteral("displays.json"));
        QFile config(path);
        if (!config.open(QIODevice::WriteOnly) || config.write(R"({"screens": [
                {"name": "first", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
                {"name": "second", "x": 1920, "y": 0, "width": 1280, "height": 1024, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}
            ]})") < 0) {
            return 1;
        }
        // Closing flushes the text to disk before the platform plugin reads it.
        config.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(path));
    }
    QApplication app(argc, argv);
    TestWindowPlacement test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_window_placement.moc"
