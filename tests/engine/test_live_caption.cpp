/*
 * Checks the caption state shared between a session that writes it and outputs that read it.
 * Writes go through with_state(), which hands a LiveCaptionState to a callback, and reads go
 * through output_text(), which trims, applies hiding and puts rolled-up text above the current
 * segment. The roll-up is tested in layers: last_line() picks the line to keep, RollUp::above()
 * decides whether it still shows, and the paging test runs both through a LiveCaption. Lengths are
 * counted in code points throughout the roll-up.
 */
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
        // U+3000 is the ideographic space and U+00A0 the no-break space; trimming plain ASCII
        // blanks would leave both in the output.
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

    // Reset clears the text but keeps the time of the last text and the hidden flag, so a new run
    // neither forgets when text last came nor reveals captions that were hidden.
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
        // The writer appends whole "ab " units, so any consistent trimmed text starts with 'a' and
        // ends with 'b'. Anything else means the reader saw a half-made change. Empty text is
        // allowed because the reader may start before the first append.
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
                // Keeps the text short so reads stay quick. Lengths grow by 3: at 198 one more
                // unit makes 201, and the next call clears it and leaves 3. Clearing and appending
                // share one callback, so readers never see the gap between them.
                if (s.current_segment.size() > 200) {
                    s.current_segment.clear();
                }
                s.current_segment += QStringLiteral("ab ");
            });
        }
        done.store(true);
        // Joined before the count is read, so no late increment is missed and the caption outlives
        // its reader.
        reader.join();
        QCOMPARE(torn.load(), 0);
    }

    void last_line_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("line_chars");
        QTest::addColumn<QString>("expected");
        // "and welcome" has 11 characters and fits in 12; adding "everyone" would make 20, so the
        // cut falls before "and".
        QTest::newRow("trailing words that fit")
            << QStringLiteral("Good morning everyone and welcome") << 12 << QStringLiteral("and welcome");
        QTest::newRow("exactly a line")
            << QStringLiteral("one two three") << 9 << QStringLiteral("two three");
        QTest::newRow("whole page fits")
            << QStringLiteral("  short one ") << 40 << QStringLiteral("short one");
        // A word that is too long is cut from its front, as the newest text is at the end: of its
        // 20 letters the last 10 stay.
        QTest::newRow("last word longer than a line")
            << QStringLiteral("a supercalifragilistic") << 10 << QStringLiteral("ragilistic");
        // Without spaces the whole page is a single word, so the same rule keeps the last 4 of 9
        // characters.
        QTest::newRow("no spaces (CJK)")
            << QString::fromUtf8("欢迎各位朋友大家好") << 4 << QString::fromUtf8("友大家好");
        // Each emoji takes two UTF-16 units. Counting units would leave only one of them in a line
        // of 2.
        QTest::newRow("code points, not UTF-16 units")
            << QString::fromUtf8("x 😀😀😀") << 2 << QString::fromUtf8("😀😀");
    }
    void last_line() {
        QFETCH(QString, page);
        QFETCH(int, line_chars);
        QFETCH(QString, expected);
        // The leading :: is needed because this slot has the same name and would otherwise hide
        // the free function.
        QCOMPARE(::last_line(page, line_chars), expected);
    }

    void roll_up_above_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("seg");
        QTest::addColumn<QString>("expected");
        // Lines of 10.
        QTest::newRow("new text shorter than a line") << "last words"
                                                      << "new"
                                                      << "last words\nnew";
        // Nine characters are still short of the line of 10, so the old line stays; the next row
        // adds one character and the old line goes.
        QTest::newRow("new text one short of a line") << "last words"
                                                      << "123456789"
                                                      << "last words\n123456789";
        QTest::newRow("new text fills a line") << "last words"
                                               << "1234567890"
                                               << "1234567890";
        // The old line never shows alone: with no new text the result is empty.
        QTest::newRow("no new text") << "last words"
                                     << ""
                                     << "";
        QTest::newRow("nothing rolled up") << ""
                                           << "new"
                                           << "new";
        // Nine emoji are 18 UTF-16 units but 9 code points, so the old line must still be there.
        QTest::newRow("code points") << "last words" << QString::fromUtf8("😀😀😀😀😀😀😀😀😀")
                                     << QString::fromUtf8("last words\n😀😀😀😀😀😀😀😀😀");
    }
    void roll_up_above() {
        QFETCH(QString, line);
        QFETCH(QString, seg);
        QFETCH(QString, expected);
        const RollUp roll{line, 10};
        QCOMPARE(roll.above(seg), expected);
    }

    // Paging cuts the caption; the outputs see the cut page's last line above the rest, within
    // the limit, until the segment ends.
    void paging_rolls_up_until_the_segment_ends() {
        // 20 and 21 both give four words, as 21 / 5 is 4, so the pair tests the limit at an exact
        // multiple and just past it.
        for (int max_chars : {20, 21, 80, 200}) {
            LiveCaption caption;
            const QString page = QStringLiteral("word ").repeated(max_chars / 5) + QStringLiteral("next ");
            caption.with_state([&](LiveCaptionState& s) {
                const QString before = page;
                // What remains after the cut is stored first, then rolled_up_from() gets the page
                // as it was before the cut; the text above is the part of that page which did not
                // remain.
                s.current_segment = QStringLiteral("next ");
                s.rolled_up_from(before, max_chars);
            });
            const QString shown = caption.output_text();
            QVERIFY2(shown.endsWith(QStringLiteral("\nnext")), qPrintable(shown));
            // The limit covers both lines and the break. At 20, "\nnext" takes 5 and leaves 15,
            // room for at most three whole words above.
            QVERIFY2(shown.toUcs4().size() <= max_chars, qPrintable(shown));
            // The upper line starts on a whole word, so the roll-up did not cut into one.
            QVERIFY(shown.startsWith(QStringLiteral("word")));
            caption.set_captions_hidden(true);
            QCOMPARE(caption.output_text(), QString());
            caption.set_captions_hidden(false);
            // Ends the segment in a call of its own, before new text arrives; the old line must
            // not reappear above "fresh".
            caption.with_state([](LiveCaptionState& s) { s.end_segment(); });
            caption.with_state([](LiveCaptionState& s) { s.current_segment = QStringLiteral("fresh "); });
            QCOMPARE(caption.output_text(), QStringLiteral("fresh"));
        }
        // Clear/Show and the run start (reset) end it too.
        LiveCaption caption;
        caption.with_state([](LiveCaptionState& s) {
            s.current_segment = QStringLiteral("b ");
            s.rolled_up_from(QStringLiteral("a b "), 80);
        });
        // The page "a b " was cut to "b ", so only "a" moves up.
        QCOMPARE(caption.output_text(), QStringLiteral("a\nb"));
        caption.reset();
        caption.with_state([](LiveCaptionState& s) { s.current_segment = QStringLiteral("c"); });
        QCOMPARE(caption.output_text(), QStringLiteral("c"));
    }
};

QTEST_GUILESS_MAIN(TestLiveCaption)
#include "test_live_caption.moc"
