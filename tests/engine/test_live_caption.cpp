#include "engine/live_caption.h"

#include <QtTest>

#include <thread>

class TestLiveCaption : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void starts_empty() {
        LiveCaption caption;
        QCOMPARE(caption.output_text(), QString());
        QCOMPARE(caption.current_segment(), QString());
        QCOMPARE(caption.pending_word(), QString());
        QVERIFY(!caption.last_text_time().has_value());
        QVERIFY(!caption.captions_hidden());
    }

    void output_text_data() {
        QTest::addColumn<QString>("segment");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<QString>("expected");
        QTest::newRow("trimmed") << QStringLiteral("  Good morning ") << false
                                 << QStringLiteral("Good morning");
        QTest::newRow("unicode white space trimmed")
            << QStringLiteral("\u3000Hej\u00a0\n") << false << QStringLiteral("Hej");
        QTest::newRow("hidden shows nothing") << QStringLiteral("Good morning") << true << QString();
        QTest::newRow("only white space") << QStringLiteral("   ") << false << QString();
    }
    void output_text() {
        QFETCH(QString, segment);
        QFETCH(bool, hidden);
        QFETCH(QString, expected);
        LiveCaption caption;
        caption.with_state([&](LiveCaptionState& s) { s.current_segment = segment; });
        caption.set_captions_hidden(hidden);
        QCOMPARE(caption.output_text(), expected);
        // Hiding changes what outputs see, never the stored caption.
        QCOMPARE(caption.current_segment(), segment);
    }

    void reset_keeps_time_and_hidden() {
        LiveCaption caption;
        const SteadyTime t = SteadyClock::now();
        caption.with_state([&](LiveCaptionState& s) {
            s.current_segment = QStringLiteral("Good ");
            s.pending_word = QStringLiteral("morning");
            s.last_text_time = t;
        });
        caption.set_captions_hidden(true);
        caption.reset();
        const LiveCaptionState s = caption.snapshot();
        QCOMPARE(s.current_segment, QString());
        QCOMPARE(s.pending_word, QString());
        QCOMPARE(s.last_text_time, std::optional<SteadyTime>(t));
        QVERIFY(caption.captions_hidden());
    }

    void concurrent_readers_and_writer() {
        // Outputs read from their own threads while the session thread appends.
        LiveCaption caption;
        std::atomic<bool> done{false};
        std::atomic<int> torn{0};
        std::thread reader([&] {
            while (!done.load()) {
                const QString text = caption.output_text();
                if (!text.isEmpty() &&
                    (!text.startsWith(QLatin1Char('a')) || !text.endsWith(QLatin1Char('b')))) {
                    ++torn;
                }
            }
        });
        for (int i = 0; i < 20000; ++i) {
            caption.with_state([](LiveCaptionState& s) {
                if (s.current_segment.size() > 200) {
                    s.current_segment.clear();
                }
                s.current_segment += QStringLiteral("ab ");
            });
        }
        done.store(true);
        reader.join();
        QCOMPARE(torn.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TestLiveCaption)
#include "test_live_caption.moc"
