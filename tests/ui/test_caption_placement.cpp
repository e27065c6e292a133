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
        QTest::newRow("room to the right")
            << hd << OperatorPlace{QRect(0, 0, 900, 500), 380, {}} << QRect(900, 0, 960, 540);
        QTest::newRow("room below (Xvfb's 1400 x 700)")
            << QRect(0, 0, 1400, 700) << OperatorPlace{QRect(0, 0, 1200, 400), 280, {}}
            << QRect(0, 400, 960, 300);
        QTest::newRow("room to the left, level with it")
            << hd << OperatorPlace{QRect(1000, 300, 920, 500), 700, {}} << QRect(0, 300, 960, 540);
        QTest::newRow("room above only")
            << hd << OperatorPlace{QRect(100, 600, 1800, 480), 960, {}} << QRect(100, 0, 960, 540);
        QTest::newRow("narrow strips: the roomier one")
            << hd << OperatorPlace{QRect(200, 100, 1500, 800), 780, {}} << QRect(200, 900, 960, 180);
        QTest::newRow("offset screen")
            << QRect(-1280, 0, 1280, 1024) << OperatorPlace{QRect(-1280, 0, 640, 400), 300, {}}
            << QRect(-1280, 400, 960, 540);
        QTest::newRow("fills the screen: over the caption area")
            << hd << OperatorPlace{hd, 960, {}} << QRect(480, 0, 960, 540);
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
        const QRect bar(QPoint(place.frame.left(), place.control_bar_top), place.frame.bottomRight());
        QVERIFY(!frame.intersects(bar));
    }

    // The settings dialog (720 x 700 wanted, 640 x 620 at least) over many window places and
    // screens: never over the control bar, always on the operator's screen, and at its
    // minimum or more wherever a strip or the caption area has that room.
    void dialog_beside_window_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<OperatorPlace>("place");
        QTest::addColumn<bool>("room");
        const QRect hd(0, 0, 1920, 1080);
        const QRect xvfb(0, 0, 1400, 700);
        QTest::newRow("hd, window top left") << hd << OperatorPlace{QRect(0, 0, 1200, 400), 280, {}} << true;
        QTest::newRow("hd, window top right")
            << hd << OperatorPlace{QRect(720, 0, 1200, 400), 280, {}} << true;
        QTest::newRow("hd, window at the bottom")
            << hd << OperatorPlace{QRect(300, 680, 1200, 400), 960, {}} << true;
        QTest::newRow("hd, window centred")
            << hd << OperatorPlace{QRect(360, 340, 1200, 400), 620, {}} << true;
        QTest::newRow("hd, maximized") << hd << OperatorPlace{hd, 960, {}} << true;
        QTest::newRow("hd, maximized, tall bar") << hd << OperatorPlace{hd, 330, {}} << false;
        QTest::newRow("xvfb, window top left")
            << xvfb << OperatorPlace{QRect(0, 0, 1200, 400), 280, {}} << false;
        QTest::newRow("xvfb, small window") << xvfb << OperatorPlace{QRect(0, 0, 700, 300), 180, {}} << true;
        QTest::newRow("xvfb, maximized") << xvfb << OperatorPlace{xvfb, 580, {}} << false;
        QTest::newRow("laptop, window low")
            << QRect(0, 0, 1366, 768) << OperatorPlace{QRect(100, 368, 1200, 400), 648, {}} << true;
        QTest::newRow("second screen left of the first")
            << QRect(-1920, 0, 1920, 1080) << OperatorPlace{QRect(-1500, 200, 1200, 400), 480, {}} << false;
        QTest::newRow("portrait screen")
            << QRect(0, 0, 1080, 1920) << OperatorPlace{QRect(0, 0, 1080, 400), 280, {}} << true;
        QTest::newRow("tiny screen") << QRect(0, 0, 800, 600) << OperatorPlace{QRect(0, 0, 800, 600), 480, {}}
                                     << false;
    }
    void dialog_beside_window() {
        QFETCH(QRect, available);
        QFETCH(OperatorPlace, place);
        QFETCH(bool, room);
        const QSize minimum(640, 620);
        const QSize wanted(720, 700);
        const QRect bar(QPoint(place.frame.left(), place.control_bar_top), place.frame.bottomRight());
        const auto where = [](const QRect& r) {
            return qPrintable(
                QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()));
        };
        for (const ShortRoom short_room : {ShortRoom::Shrink, ShortRoom::KeepSize}) {
            const QRect frame = frame_beside_operator(place, available, wanted, minimum, short_room);
            QVERIFY(frame.isValid());
            QVERIFY(available.contains(frame));
            QVERIFY(frame.width() <= wanted.width() && frame.height() <= wanted.height());
            if (room || short_room == ShortRoom::Shrink) {
                // Clear of the bar: at its minimum or more where there is room, smaller where not.
                QVERIFY2(!frame.intersects(bar), where(frame));
                QCOMPARE(frame.width() >= minimum.width() && frame.height() >= minimum.height(), room);
            } else {
                // No room: its own size, and the bar's left end (Start, Stop, Clear, Mute, the
                // status) clear wherever the screen is wide enough for that.
                QCOMPARE(frame.size(), wanted.boundedTo(available.size()));
                const QRect left_end(bar.topLeft(),
                                     QSize(std::min(480, available.width() - frame.width()), bar.height()));
                QVERIFY2(left_end.isEmpty() || !frame.intersects(left_end), where(frame));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestCaptionPlacement)
#include "test_caption_placement.moc"
