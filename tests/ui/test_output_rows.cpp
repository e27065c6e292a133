// The caption outputs' rows in the operator window: one per enabled output, in the order
// CaptionOutputs gives them, with the dot its state calls for, the reason and the time of the last
// delivery; hidden while none is enabled.

#include "ui/operator_window.h"
#include "ui/output_rows.h"

#include <QLabel>
#include <QtTest>

class TestOutputRows : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // Three states share amber and two share green, so a dot narrows the state down without naming
    // it; grey and red stand for one state each.
    void dots_data() {
        QTest::addColumn<OutputState>("state");
        QTest::addColumn<OutputDot>("dot");
        QTest::newRow("off") << OutputState::off << OutputDot::grey;
        QTest::newRow("connected, nothing to send") << OutputState::ready << OutputDot::green;
        QTest::newRow("delivered") << OutputState::delivered << OutputDot::green;
        QTest::newRow("delivered with a note") << OutputState::noted << OutputDot::amber;
        QTest::newRow("retrying") << OutputState::retrying << OutputDot::amber;
        QTest::newRow("waiting for the stream") << OutputState::waiting << OutputDot::amber;
        QTest::newRow("refused") << OutputState::refused << OutputDot::red;
    }
    void dots() {
        QFETCH(OutputState, state);
        QFETCH(OutputDot, dot);
        QCOMPARE(output_dot(state), dot);
    }

    void rows_in_the_operator_window() {
        OperatorWindow window;
        window.show();
        QVERIFY(window.output_rows);
        // isVisibleTo asks whether the rows would show along with the window, so the answer does
        // not depend on the window being on screen yet.
        QVERIFY(!window.output_rows->isVisibleTo(&window));

        const QDateTime last(QDate(2027, 1, 3), QTime(7, 5, 9));
        // The first row has a reason and a null time, the second a time and no reason, so each
        // part of the text is seen alone. The hour 7 and minute 5 must come out padded, as
        // 07:05:09.
        window.output_rows->show_rows(
            {{QStringLiteral("OBS stream captions"),
              OutputState::refused,
              QStringLiteral("OBS refused the password"),
              {}},
             {QStringLiteral("Meeting captions"), OutputState::delivered, QString(), last}});
        QVERIFY(window.output_rows->isVisibleTo(&window));
        QCOMPARE(window.output_rows->shown_rows(), 2);
        QCOMPARE(window.output_rows->shown_row(0).state, OutputState::refused);
        QCOMPARE(window.output_rows->row_text(0), QStringLiteral("OBS refused the password"));
        QCOMPARE(window.output_rows->row_text(1), QStringLiteral("last 07:05:09"));
        // A second call replaces the rows instead of adding to them: two become one. With a reason
        // and a time both present, the text joins them with a middle dot, reason first.
        window.output_rows->show_rows({{QStringLiteral("vMix title"), OutputState::retrying,
                                        QStringLiteral("vMix does not answer: connection refused"), last}});
        QCOMPARE(window.output_rows->shown_rows(), 1);
        QCOMPARE(window.output_rows->row_text(0),
                 QStringLiteral("vMix does not answer: connection refused · last 07:05:09"));
        // An empty list must hide the whole widget again, not leave an empty strip behind.
        window.output_rows->show_rows({});
        QVERIFY(!window.output_rows->isVisibleTo(&window));
    }
};

QTEST_MAIN(TestOutputRows)
#include "test_output_rows.moc"
