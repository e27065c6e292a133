// The level meter on X11, as the operator's window shows it: drawn straight into a window of its
// own, past the backing store. What reaches the X server is read back from it.
#include "common/look.h"
#include "ui/level_meter.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QVBoxLayout>
#include <QtTest>

namespace {
// What the X server shows at x in the meter's middle row.
QColor shown_at(QWidget* top, LevelMeter* meter, int x) {
    const QPoint at = meter->mapTo(top, QPoint(x, LevelMeter::HEIGHT / 2));
    const QImage image = top->screen()->grabWindow(top->winId(), at.x(), at.y(), 1, 1).toImage();
    return image.isNull() ? QColor() : image.pixelColor(0, 0);
}

// The bar's pixels and the trough's as the server has them.
void check_meter(QWidget* top, LevelMeter* meter, int width, const QColor& fill) {
    for (const int x : {0, width - 1, width, LevelMeter::WIDTH - 1}) {
        if (x < 0 || x >= LevelMeter::WIDTH) {
            continue;
        }
        const QColor expected = x < width ? fill : QColor(GREY_TROUGH);
        const QColor shown = shown_at(top, meter, x);
        QVERIFY2(shown == expected, qPrintable(QStringLiteral("bar %1: pixel %2 is %3, not %4")
                                                   .arg(width)
                                                   .arg(x)
                                                   .arg(shown.name(), expected.name())));
    }
}

struct MeterWindow {
    QWidget top;
    LevelMeter* meter = nullptr;

    MeterWindow() {
        top.setStyleSheet(QStringLiteral("background: #14141f;"));
        auto* layout = new QVBoxLayout(&top);
        layout->setContentsMargins(20, 20, 20, 20);
        meter = new LevelMeter(&top);
        layout->addWidget(meter);
        top.show();
    }
};
} // namespace

class TestLevelMeterX11 : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase() { QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb")); }

    // Each level in turn, as the meter's tick sets them: what the server shows follows, with
    // no pixel of the old bar left behind and none of the parent drawn over the meter.
    void follows_the_bar_on_screen() {
        MeterWindow w;
        QVERIFY(QTest::qWaitForWindowExposed(&w.top));
        QVERIFY(w.meter->draws_directly());
        QVERIFY(w.meter->testAttribute(Qt::WA_NativeWindow));
        QVERIFY2(std::none_of(w.top.children().begin(), w.top.children().end(),
                              [&w](QObject* child) {
                                  auto* widget = qobject_cast<QWidget*>(child);
                                  return widget && widget != w.meter && widget->internalWinId() != 0;
                              }),
                 "a sibling of the meter became a native window");
        QTRY_VERIFY(shown_at(&w.top, w.meter, LevelMeter::WIDTH - 1) == QColor(GREY_TROUGH));
        const QList<QPair<int, QColor>> steps{{55, QColor(STATE_GREEN)}, {110, QColor(STATE_AMBER)},
                                              {30, QColor(STATE_RED)},   {31, QColor(STATE_RED)},
                                              {1, QColor(STATE_GREEN)},  {0, QColor(STATE_GREEN)}};
        for (const auto& [width, fill] : steps) {
            w.meter->set_bar(width, fill);
            check_meter(&w.top, w.meter, width, fill);
        }
    }

    // A window laid over the meter and taken away again: the meter draws what it showed.
    void draws_again_once_uncovered() {
        MeterWindow w;
        QVERIFY(QTest::qWaitForWindowExposed(&w.top));
        w.meter->set_bar(70, QColor(STATE_AMBER));
        check_meter(&w.top, w.meter, 70, QColor(STATE_AMBER));
        {
            QWidget cover;
            cover.setStyleSheet(QStringLiteral("background: #ffffff;"));
            cover.setGeometry(QRect(w.top.mapToGlobal(QPoint(0, 0)), w.top.size()));
            cover.show();
            QVERIFY(QTest::qWaitForWindowExposed(&cover));
        }
        QTRY_VERIFY(shown_at(&w.top, w.meter, 10) == QColor(STATE_AMBER));
        check_meter(&w.top, w.meter, 70, QColor(STATE_AMBER));
    }

    // Qt makes a new window when the top-level's flags change (the overlay modes do): the meter
    // draws into the new one.
    void draws_into_a_window_made_again() {
        MeterWindow w;
        QVERIFY(QTest::qWaitForWindowExposed(&w.top));
        w.top.setWindowFlag(Qt::FramelessWindowHint, true);
        w.top.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.top));
        QTRY_VERIFY(w.meter->internalWinId() != 0);
        w.meter->set_bar(90, QColor(STATE_GREEN));
        QTRY_VERIFY(shown_at(&w.top, w.meter, 89) == QColor(STATE_GREEN));
        QTRY_VERIFY_WITH_TIMEOUT(shown_at(&w.top, w.meter, 100) == QColor(GREY_TROUGH), 3000);
        check_meter(&w.top, w.meter, 90, QColor(STATE_GREEN));
    }

    // The meter's row moves when a row above it comes or goes (the extra-language rows, a
    // taller status): the server shows the meter in its new slot, and the parent's background
    // where it was.
    void stays_in_its_slot_when_its_row_moves_data() {
        QTest::addColumn<bool>("above");
        QTest::newRow("rows come above it") << true;
        QTest::newRow("rows below it go") << false;
    }
    void stays_in_its_slot_when_its_row_moves() {
        QFETCH(bool, above);
        QWidget top;
        top.setStyleSheet(QStringLiteral("background: #14141f;"));
        auto* column = new QVBoxLayout(&top);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto* before = new QWidget;
        before->setFixedHeight(40);
        before->setVisible(!above);
        column->addWidget(before);
        // The meter two plain widgets deep, as in the operator window's audio row.
        auto* row = new QWidget;
        auto* row_layout = new QHBoxLayout(row);
        row_layout->setContentsMargins(30, 6, 30, 6);
        auto* padding = new QWidget;
        auto* padding_layout = new QHBoxLayout(padding);
        padding_layout->setContentsMargins(4, 2, 4, 2);
        auto* meter = new LevelMeter;
        padding_layout->addWidget(meter);
        row_layout->addWidget(padding);
        row_layout->addStretch(1);
        column->addWidget(row);
        column->addStretch(1);
        top.resize(300, 200);
        top.show();
        QVERIFY(QTest::qWaitForWindowExposed(&top));
        QVERIFY(meter->draws_directly());
        meter->set_bar(80, QColor(STATE_AMBER));
        check_meter(&top, meter, 80, QColor(STATE_AMBER));
        const QPoint old_place = meter->mapTo(&top, QPoint(10, LevelMeter::HEIGHT / 2));

        before->setVisible(above);
        QTRY_VERIFY(meter->mapTo(&top, QPoint(10, LevelMeter::HEIGHT / 2)) != old_place);
        QTRY_VERIFY_WITH_TIMEOUT(shown_at(&top, meter, 10) == QColor(STATE_AMBER), 3000);
        check_meter(&top, meter, 80, QColor(STATE_AMBER));
        const auto shown_at_old_place = [&top, old_place] {
            const QImage image =
                top.screen()->grabWindow(top.winId(), old_place.x(), old_place.y(), 1, 1).toImage();
            return image.isNull() ? QColor() : image.pixelColor(0, 0);
        };
        QTRY_COMPARE_WITH_TIMEOUT(shown_at_old_place(), QColor(BAR_BG), 3000);
    }
};

QTEST_MAIN(TestLevelMeterX11)
#include "test_level_meter_x11.moc"
