#include "common/look.h"
#include "ui/level_meter.h"
#include "ui/level_meter_driver.h"

#include <QtTest>

#include <atomic>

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

    // After a loud chunk and then silence the bar keeps 75 % of itself per tick; a level
    // published meanwhile is a floor it never falls below.
    void fall_after_a_loud_chunk() {
        LevelMeter meter;
        std::atomic<double> level{1.0};
        LevelMeterDriver driver(&meter, level);
        driver._update_level_bar();
        QCOMPARE(meter.bar_width(), 110);
        QCOMPARE(meter.bar_colour(), QColor(STATE_RED));
        level = 0.0;
        const int widths[] = {82, 61, 46, 34, 26};
        const char* colours[] = {STATE_AMBER, STATE_GREEN, STATE_GREEN, STATE_GREEN, STATE_GREEN};
        double expected_shown = 1.0;
        for (int i = 0; i < 5; ++i) {
            driver._update_level_bar();
            expected_shown *= 0.75;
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

    // The driver ticks by itself every 80 ms and stops quietly once its meter is gone.
    void ticks_on_its_own_and_stops_with_the_meter() {
        auto* meter = new LevelMeter;
        QCOMPARE(meter->size(), QSize(110, 12));
        std::atomic<double> level{0.95};
        LevelMeterDriver driver(meter, level);
        QVERIFY(driver.ticking());
        QTRY_COMPARE_WITH_TIMEOUT(meter->bar_width(), 104, 10000);
        QCOMPARE(meter->bar_colour(), QColor(STATE_RED));
        delete meter;
        QTRY_VERIFY_WITH_TIMEOUT(!driver.ticking(), 10000);
    }
};

QTEST_MAIN(TestLevelMeter)
#include "test_level_meter.moc"
