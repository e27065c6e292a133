/*
 * Checks the rectangle chosen for the small caption window from the operator window's frame, the
 * top of its control bar and the usable screen area. It is integer geometry throughout, so no
 * window is opened.
 */
#include "ui/caption_screen.h"

#include <QtTest>

// Lets the test tables hold this type in a column and QFETCH read it back.
Q_DECLARE_METATYPE(OperatorPlace)

class TestCaptionPlacement : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // The small caption window on the operator's only display: in the roomiest free strip,
    // level with the operator window, at most 960 x 540; with no room outside, over the caption
    // area and ending above the control bar.
    void small_window_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<OperatorPlace>("place");
        QTest::addColumn<QRect>("expected");
        const QRect hd(0, 0, 1920, 1080);
        // The strips to the right (1020 x 1080) and below (1920 x 580) both hold the full 960 x
        // 540; the right one is expected.
        QTest::newRow("room to the right") << hd << OperatorPlace{QRect(0, 0, 900, 500), 380, {}}
                                           << QRect(900, 0, 960, 540);
        QTest::newRow("room below (Xvfb's 1400 x 700)")
            << QRect(0, 0, 1400, 700) << OperatorPlace{QRect(0, 0, 1200, 400), 280, {}} << QRect(0, 400, 960, 300);
        QTest::newRow("room to the left, level with it")
            << hd << OperatorPlace{QRect(1000, 300, 920, 500), 700, {}} << QRect(0, 300, 960, 540);
        QTest::newRow("room above only") << hd << OperatorPlace{QRect(100, 600, 1800, 480), 960, {}}
                                         << QRect(100, 0, 960, 540);
        // Free are 200 on the left, 220 on the right, 100 above and 180 below. 960 x 180 below
        // covers more than 220 x 540 on the right.
        QTest::newRow("narrow strips: the roomier one")
            << hd << OperatorPlace{QRect(200, 100, 1500, 800), 780, {}} << QRect(200, 900, 960, 180);
        QTest::newRow("offset screen") << QRect(-1280, 0, 1280, 1024) << OperatorPlace{QRect(-1280, 0, 640, 400), 300, {}}
                                       << QRect(-1280, 400, 960, 540);
        QTest::newRow("fills the screen: over the caption area")
            << hd << OperatorPlace{hd, 960, {}} << QRect(480, 0, 960, 540);
        // Centred, x is (1920 - 960) / 2 = 480; the bar's top at 300 cuts the height from 540 to
        // 300.
        QTest::newRow("fills the screen, tall bar: ends above it")
            << hd << OperatorPlace{hd, 300, {}} << QRect(480, 0, 960, 300);
    }
    void small_window() {
        QFETCH(QRect, available);
        QFETCH(OperatorPlace, place);
        QFETCH(QRect, expected);
        const QRect frame = small_caption_window_frame(place, available);
        QCOMPARE(frame, expected);
        QVERIFY(available.contains(frame));
        // The bar runs from its top to the frame's bottom edge. A window ending at row 299 and a
        // bar starting at row 300 share no pixel, so touching is allowed.
        const QRect bar(QPoint(place.frame.left(), place.control_bar_top), place.frame.bottomRight());
        QVERIFY(!frame.intersects(bar));
    }
};

QTEST_GUILESS_MAIN(TestCaptionPlacement)
#include "test_caption_placement.moc"
