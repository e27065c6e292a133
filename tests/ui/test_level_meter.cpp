#include "common/look.h"
#include "ui/level_meter.h"
#include "ui/level_meter_driver.h"

#include <QPaintEvent>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include <atomic>

namespace {
// The rectangles the meter is asked to paint.
class PaintLog : public QObject {
  public:
    QList<QRect> rects;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            rects << static_cast<QPaintEvent*>(event)->rect();
        }
        return false;
    }
};

// Lets a posted repaint reach the meter.
void let_paint() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}
} // namespace

class TestLevelMeter : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void bar_for_level_data() {
        QTest::addColumn<double>("level");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("colour");
        QTest::newRow("silence") << 0.0 << 0 << STATE_GREEN;
        QTest::newRow("under a pixel") << 0.009 << 0 << STATE_GREEN;
        QTest::newRow("half") << 0.5 << 55 << STATE_GREEN;
        QTest::newRow("just under amber") << 0.7499 << 82 << STATE_GREEN;
        QTest::newRow("exactly 0.75 is amber, 82.5 px cut to 82") << 0.75 << 82 << STATE_AMBER;
        QTest::newRow("just under red") << 0.9199 << 101 << STATE_AMBER;
        QTest::newRow("exactly 0.92 is red") << 0.92 << 101 << STATE_RED;
        QTest::newRow("full") << 1.0 << 110 << STATE_RED;
    }

    void bar_for_level() {
        QFETCH(double, level);
        QFETCH(int, width);
        QFETCH(QString, colour);
        const LevelBar bar = level_meter_step(level, 0.0);
        QCOMPARE(bar.shown, level);
        QCOMPARE(bar.width, width);
        QCOMPARE(QString::fromLatin1(bar.colour), colour);
    }

    // After a loud chunk and then silence the bar keeps 70 % of itself per tick; a level
    // published meanwhile is a floor it never falls below.
    void fall_after_a_loud_chunk() {
        LevelMeter meter;
        std::atomic<double> level{1.0};
        LaterLevel later;
        LevelMeterDriver driver(&meter, level, later);
        driver._update_level_bar();
        QCOMPARE(meter.bar_width(), 110);
        QCOMPARE(meter.bar_colour(), QColor(STATE_RED));
        level = 0.0;
        const int widths[] = {77, 53, 37, 26, 18};
        const char* colours[] = {STATE_GREEN, STATE_GREEN, STATE_GREEN, STATE_GREEN, STATE_GREEN};
        double expected_shown = 1.0;
        for (int i = 0; i < 5; ++i) {
            driver._update_level_bar();
            expected_shown *= 0.7;
            QCOMPARE(driver.meter_shown(), expected_shown);
            QCOMPARE(meter.bar_width(), widths[i]);
            QCOMPARE(meter.bar_colour(), QColor(colours[i]));
        }
        level = 0.2;
        for (int i = 0; i < 20; ++i) {
            driver._update_level_bar();
        }
        QCOMPARE(driver.meter_shown(), 0.2);
        QCOMPARE(meter.bar_width(), 22);
    }

    // The idle meter's block gives two levels: the first half's at the next tick, the second
    // half's from the tick after until the next block; a level a run writes is shown as it is.
    void a_block_shows_its_halves_on_two_ticks() {
        LevelMeter meter;
        std::atomic<double> level{0.0};
        LaterLevel later;
        LevelMeterDriver driver(&meter, level, later);
        // A loud first half, a quiet second: the bar falls only as far as the second allows.
        level = 0.9;
        later.give(0.8);
        driver._update_level_bar();
        QCOMPARE(driver.meter_shown(), 0.9);
        driver._update_level_bar();
        QCOMPARE(driver.meter_shown(), 0.8);
        // No new block yet (the reader is late): still the latest audio, the second half.
        driver._update_level_bar();
        QCOMPARE(driver.meter_shown(), 0.8);
        // A quiet first half and a loud second: the peak shows one tick later, not lost.
        level = 0.1;
        later.give(1.0);
        driver._update_level_bar();
        QCOMPARE(driver.meter_shown(), 0.8 * 0.7);
        driver._update_level_bar();
        QCOMPARE(driver.meter_shown(), 1.0);
        QCOMPARE(meter.bar_colour(), QColor(STATE_RED));
        // A run starts and writes its own levels: those, not the idle block's.
        level = 0.3;
        driver._update_level_bar();
        QCOMPARE(driver.meter_shown(), 0.7);
        level = 0.95;
        driver._update_level_bar();
        QCOMPARE(driver.meter_shown(), 0.95);
    }

    // With nothing new published the meter stays at the last level.
    void holds_last_published_level() {
        double shown = 0.0;
        LevelBar bar{};
        for (int i = 0; i < 30; ++i) {
            bar = level_meter_step(0.4, shown);
            shown = bar.shown;
        }
        QCOMPARE(bar.shown, 0.4);
        QCOMPARE(bar.width, 44);
    }

    void broken_level_does_not_stick() {
        const LevelBar bar = level_meter_step(std::numeric_limits<double>::quiet_NaN(), 0.5);
        QCOMPARE(bar.width, level_bar_width(bar.shown));
        QVERIFY(bar.width >= 0 && bar.width <= 110);
        QCOMPARE(level_bar_width(7.0), 110);
        QCOMPARE(level_bar_width(-1.0), 0);
    }

    // One tick from a shown level to the next: a repaint only when a drawn pixel changes, and
    // then only of the pixels that change (the strip between the two edges, the whole bar
    // when its colour changes).
    void repaints_only_changed_pixels_data() {
        QTest::addColumn<double>("before"); // level on screen before the tick
        QTest::addColumn<double>("level");  // level published for the tick
        QTest::addColumn<QRect>("painted"); // empty: no repaint at all
        const int h = LevelMeter::HEIGHT;
        QTest::newRow("silence stays silent") << 0.0 << 0.0 << QRect();
        QTest::newRow("a steady level") << 0.5 << 0.5 << QRect();
        QTest::newRow("a change inside the same pixel") << 0.5 << 0.505 << QRect();
        QTest::newRow("a fall that stays under one pixel") << 0.008 << 0.0 << QRect();
        QTest::newRow("one pixel more") << 0.5 << 0.51 << QRect(55, 0, 1, h);
        QTest::newRow("a rise by a third") << 0.3 << 0.6 << QRect(33, 0, 33, h);
        QTest::newRow("a fall to 70 %") << 0.6 << 0.0 << QRect(46, 0, 20, h);
        QTest::newRow("amber to green: the whole bar") << 0.75 << 0.7499 << QRect(0, 0, 82, h);
        QTest::newRow("full red falls to green") << 1.0 << 0.0 << QRect(0, 0, 110, h);
    }
    void repaints_only_changed_pixels() {
        QFETCH(double, before);
        QFETCH(double, level);
        QFETCH(QRect, painted);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* meter = new LevelMeter;
        layout->addWidget(meter);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The tick's own arithmetic, without the driver's timer ticking in between.
        const LevelBar first = level_meter_step(before, 0.0);
        meter->set_bar(first.width, QColor(first.colour));
        let_paint();
        PaintLog log;
        meter->installEventFilter(&log);
        const LevelBar next = level_meter_step(level, first.shown);
        meter->set_bar(next.width, QColor(next.colour));
        let_paint();
        if (painted.isEmpty()) {
            QVERIFY2(log.rects.isEmpty(), qPrintable(QStringLiteral("%1 repaints").arg(log.rects.size())));
        } else {
            QCOMPARE(log.rects.size(), 1);
            QCOMPARE(log.rects.first(), painted);
        }
    }

    // Minimised, the meter is out of sight: the driver stops ticking and says the meter is out
    // of view (the idle meter stops reading); restored, both come back.
    void rests_while_minimised() {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* meter = new LevelMeter;
        layout->addWidget(meter);
        std::atomic<double> audio_level{0.5};
        LaterLevel later;
        LevelMeterDriver driver(meter, audio_level, later);
        QSignalSpy in_view(&driver, &LevelMeterDriver::in_view_changed);
        QVERIFY(driver.ticking());
        QVERIFY(!driver.in_view());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(driver.in_view());
        QCOMPARE(in_view.count(), 1);
        QCOMPARE(in_view.last().at(0).toBool(), true);

        window.showMinimized();
        QTRY_VERIFY(!driver.ticking());
        QVERIFY(!driver.in_view());
        QCOMPARE(in_view.last().at(0).toBool(), false);

        audio_level = 0.9;
        window.showNormal();
        QTRY_VERIFY(driver.ticking());
        QVERIFY(driver.in_view());
        QCOMPARE(in_view.last().at(0).toBool(), true);
        // The level of now is drawn at once, not a tick later.
        QCOMPARE(meter->bar_width(), 99);
    }

    // The driver ticks by itself every 100 ms and stops quietly once its meter is gone.
    void ticks_on_its_own_and_stops_with_the_meter() {
        auto* meter = new LevelMeter;
        QCOMPARE(meter->size(), QSize(110, 12));
        std::atomic<double> level{0.95};
        LaterLevel later;
        LevelMeterDriver driver(meter, level, later);
        QVERIFY(driver.ticking());
        QTRY_COMPARE_WITH_TIMEOUT(meter->bar_width(), 104, 10000);
        QCOMPARE(meter->bar_colour(), QColor(STATE_RED));
        delete meter;
        QTRY_VERIFY_WITH_TIMEOUT(!driver.ticking(), 10000);
    }
};

QTEST_MAIN(TestLevelMeter)
#include "test_level_meter.moc"
