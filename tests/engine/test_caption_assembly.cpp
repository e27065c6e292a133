/*
 * Plays scripted fragments, turn ends, ticks and pauses to the caption reader and pump on a clock
 * the test moves by hand, and checks what is posted, held, kept, shown and pushed. Text enters as
 * a service message through the reader, which holds back the unfinished last word and adds the
 * rest to the shared caption record; a tick lets the pump end a silent caption and push to the
 * presenter. Both work on that one record, so the order of a row's events matters and its times
 * add up from step to step. The functions that hold back a word and cut pages are also checked
 * directly, at edge limits and in several scripts.
 */
#include "caption_harness.h"

#include <QtTest>

namespace {

// One event of a scripted sequence and what must hold after it.
//   event: "frag:<text>", "turn", "tick", "wait:<seconds>"
struct Step {
    QString event;
    QString posted;  // posts since the previous step, joined with "|"
    QString pending; // pending_word after
    QString segment; // current_segment after
    QString pushed;  // ProPresenter pushes since the previous step, joined with "|"
};

// Plays one event, then compares all four results. A failed comparison returns from this function
// alone, so the caller has to ask Qt Test whether to go on.
void run_step(CaptionHarness& h, const Step& step) {
    // Pushes pile up in the harness over the whole row, so the count before the event marks where
    // this step's own begin. Posts need no such mark, since posted() empties the queue.
    const qsizetype before = h.pushes.size();
    if (step.event.startsWith(QLatin1String("frag:"))) {
        // The clock moves before the fragment is read, so fragments count in a row's timing: a
        // page put up by one is already 0.1 s old when the next arrives.
        h.advance(0.1);
        // "frag:" and "wait:" are both five characters long. What follows is passed on exactly,
        // because a leading space is what closes the word held from the fragment before.
        QCOMPARE(h.fragment(step.event.mid(5)).outcome, ResponseReader::Outcome::Handled);
    } else if (step.event == QLatin1String("turn")) {
        QCOMPARE(h.message(turn_complete_message()).outcome, ResponseReader::Outcome::Handled);
    } else if (step.event == QLatin1String("tick")) {
        h.tick();
    } else if (step.event.startsWith(QLatin1String("wait:"))) {
        // A wait moves the clock and nothing else. Its effect shows at the next tick or fragment,
        // so rows expect the state after a wait to be unchanged.
        h.advance(step.event.mid(5).toDouble());
    } else {
        // A mistyped event fails the row instead of passing as a step that changed nothing.
        QFAIL(qPrintable(QStringLiteral("unknown event ") + step.event));
    }
    // Added to both sides of the comparisons below, so it cannot change their result but names the
    // failing event in the message.
    const QString where = QStringLiteral(" after event '%1'").arg(step.event);
    QCOMPARE(h.posted().join(QLatin1Char('|')) + where, step.posted + where);
    QCOMPARE(h.caption.pending_word() + where, step.pending + where);
    QCOMPARE(h.caption.current_segment() + where, step.segment + where);
    QCOMPARE(h.pushes.mid(before).join(QLatin1Char('|')) + where, step.pushed + where);
}

// 95 characters. With a limit of 80 the last space that may be used is at index 77, after "choir",
// which leaves "association today" as the next page.
const QString EXAMPLE3_TEXT = QStringLiteral(
    "Good morning everyone and welcome to the annual meeting of the regional choir association today");
// 100 characters: ten short words with their spaces fill the first 50, the long word the rest.
// With a limit of 80 the search for a space starts at index 50 and just misses the one at 49, so
// the long word is cut after its first 30 letters.
const QString EXAMPLE4_TEXT = QStringLiteral(
    "word word word word word word word word word word Donaudampfschifffahrtsgesellschaftskapitaensmuetz.");

} // namespace

// The test tables carry the steps as Qt metatypes. The macro specialises a Qt template, so it has
// to stand at global scope, outside the unnamed namespace that holds Step.
Q_DECLARE_METATYPE(Step)
// An event and what every live output shows after it.
using ShownSteps = QList<QPair<QString, QString>>;
Q_DECLARE_METATYPE(QList<Step>)

class TestCaptionAssembly : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // Text is released up to the last point where a word is surely finished: after white space or
    // a closing mark, or before the last character in scripts written without spaces. The
    // remainder is held because the next fragment may continue it.
    void hold_back_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("pending");
        QTest::newRow("empty") << QString() << QString() << QString();
        QTest::newRow("last word held")
            << QStringLiteral("Hello world") << QStringLiteral("Hello ") << QStringLiteral("world");
        // A closing bracket does not show that the word is finished, so it is held together with
        // the word it follows.
        QTest::newRow("bracket is not a mark")
            << QStringLiteral("Hello world)") << QStringLiteral("Hello ") << QStringLiteral("world)");
        QTest::newRow("full stop releases")
            << QStringLiteral("Hello world.") << QStringLiteral("Hello world.") << QString();
        QTest::newRow("trailing space releases")
            << QStringLiteral("Hello world ") << QStringLiteral("Hello world ") << QString();
        QTest::newRow("comma") << QStringLiteral("Hello,") << QStringLiteral("Hello,") << QString();
        QTest::newRow("exclamation") << QStringLiteral("Hi!") << QStringLiteral("Hi!") << QString();
        QTest::newRow("question") << QStringLiteral("Hi?") << QStringLiteral("Hi?") << QString();
        QTest::newRow("semicolon") << QStringLiteral("a;") << QStringLiteral("a;") << QString();
        QTest::newRow("colon") << QStringLiteral("a:") << QStringLiteral("a:") << QString();
        QTest::newRow("quotation mark")
            << QStringLiteral("said \"yes\"") << QStringLiteral("said \"yes\"") << QString();
        QTest::newRow("apostrophe") << QStringLiteral("the boys'") << QStringLiteral("the boys'")
                                    << QString();
        // Unlike the straight quotation mark, the curly ones release nothing, so the word is held
        // with both of its quotes.
        QTest::newRow("typographic quote is not a mark")
            << QStringLiteral("say \u201Cyes\u201D") << QStringLiteral("say ")
            << QStringLiteral("\u201Cyes\u201D");
        QTest::newRow("one word alone held") << QStringLiteral("Good") << QString() << QStringLiteral("Good");
        QTest::newRow("ideographic full stop releases")
            << QStringLiteral("\u4f60\u597d\u3002") << QStringLiteral("\u4f60\u597d\u3002") << QString();
        // Without spaces, holding back to the last white space would hold the whole text. Holding
        // one character keeps the caption moving.
        QTest::newRow("Chinese: only the last character held")
            << QStringLiteral("\u5927\u5bb6\u65e9") << QStringLiteral("\u5927\u5bb6")
            << QStringLiteral("\u65e9");
        // The space does not make both characters after it one held word; the last-character rule
        // still applies, so the first of them is released.
        QTest::newRow("ideographic space is white space")
            << QStringLiteral("\u4f60\u597d\u3000\u4e16\u754c") << QStringLiteral("\u4f60\u597d\u3000\u4e16")
            << QStringLiteral("\u754c");
        QTest::newRow("full-width question mark")
            << QStringLiteral("\u4f60\u597d\uff1f") << QStringLiteral("\u4f60\u597d\uff1f") << QString();
        QTest::newRow("Japanese kana: last character held")
            << QStringLiteral("\u3053\u3093\u306b\u3061\u306f") << QStringLiteral("\u3053\u3093\u306b\u3061")
            << QStringLiteral("\u306f");
        // The held part is two code points, a consonant and the vowel mark written on it. A cut
        // between them would post the consonant bare and leave the mark to open the next post.
        QTest::newRow("Thai: a vowel mark stays with its consonant")
            << QStringLiteral("\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35")
            << QStringLiteral("\u0e2a\u0e27\u0e31\u0e2a") << QStringLiteral("\u0e14\u0e35");
        // The script change marks the start of the word: the Chinese before it is released, while
        // "iPhone" is held whole, not just its last letter.
        QTest::newRow("Latin word after Chinese held to its start")
            << QStringLiteral("\u6211\u7684iPhone") << QStringLiteral("\u6211\u7684")
            << QStringLiteral("iPhone");
        QTest::newRow("Arabic question mark")
            << QStringLiteral("\u0645\u0631\u062d\u0628\u0627\u061f")
            << QStringLiteral("\u0645\u0631\u062d\u0628\u0627\u061f") << QString();
        QTest::newRow("Devanagari danda")
            << QStringLiteral("\u0928\u092e\u0938\u094d\u0924\u0947\u0964")
            << QStringLiteral("\u0928\u092e\u0938\u094d\u0924\u0947\u0964") << QString();
        QTest::newRow("Amharic full stop") << QStringLiteral("\u1230\u120b\u121d\u1362")
                                           << QStringLiteral("\u1230\u120b\u121d\u1362") << QString();
        QTest::newRow("tab and newline are white space")
            << QStringLiteral("a\tb\nc") << QStringLiteral("a\tb\n") << QStringLiteral("c");
        QTest::newRow("no-break space is white space")
            << QStringLiteral("10\u00a0km") << QStringLiteral("10\u00a0") << QStringLiteral("km");
        // Both emoji lie outside the BMP and take two UTF-16 units each, so a cut made by units
        // could split one in half.
        QTest::newRow("emoji word held intact")
            << QStringLiteral("nice \U0001F600\U0001F389") << QStringLiteral("nice ")
            << QStringLiteral("\U0001F600\U0001F389");
        QTest::newRow("only white space") << QStringLiteral("  ") << QStringLiteral("  ") << QString();
    }
    void hold_back() {
        QFETCH(QString, raw);
        QFETCH(QString, out);
        QFETCH(QString, pending);
        const HeldBack held = hold_back_word(raw);
        QCOMPARE(held.out, out);
        QCOMPARE(held.pending_word, pending);
        // The split must lose and add nothing: the held word is put in front of the next fragment,
        // so a missing character would be missing for good.
        QCOMPARE(held.out + held.pending_word, raw);
    }

    void sequences_data() {
        QTest::addColumn<bool>("pp_enabled");
        QTest::addColumn<int>("max_chars");
        QTest::addColumn<QList<Step>>("steps");

        // "Good" might still grow, so it is neither posted nor pushed until the space of "
        // morning" closes it. The second tick after the sentence pushes nothing because the
        // caption is unchanged, and the turn end empties the segment without a blank caption being
        // sent.
        QTest::newRow("worked example 1")
            << true << 80
            << QList<Step>{
                   {"frag:Good", "", "Good", "", ""},
                   {"tick", "", "Good", "", ""},
                   {"frag: morning", "Good ", "morning", "Good ", ""},
                   {"tick", "", "morning", "Good ", "Good"},
                   {"frag: everyone.", "morning everyone.", "", "Good morning everyone.", ""},
                   {"tick", "", "", "Good morning everyone.", "Good morning everyone."},
                   {"tick", "", "", "Good morning everyone.", ""},
                   {"turn", "", "", "", ""},
                   {"tick", "", "", "", ""},
               };
        // 2.6 s of silence ends the caption within one tick: "you" is released and posted, the
        // finished "Thank you" is pushed, and the segment is left empty. Were the segment emptied
        // before the push, the presenter would miss the last word.
        QTest::newRow("worked example 2, silence gap") << true << 80
                                                       << QList<Step>{
                                                              {"frag:Thank", "", "Thank", "", ""},
                                                              {"frag: you", "Thank ", "you", "Thank ", ""},
                                                              {"wait:2.6", "", "you", "Thank ", ""},
                                                              {"tick", "you", "", "", "Thank you"},
                                                              {"tick", "", "", "", ""},
                                                          };
        // The post carries the whole text, while the segment keeps just the newest page. The line
        // rolled up above it is exactly 40 characters long, so the "to" before it no longer fits.
        QTest::newRow("worked example 3, paging")
            << true << 80
            << QList<Step>{
                   // Paged as the text comes, so no output ever shows more than a page.
                   {"frag:" + EXAMPLE3_TEXT + " we", EXAMPLE3_TEXT + " ", "we", "association today ", ""},
                   // The page's last line rolls up above the rest (half of 80 at most).
                   {"tick", "", "we", "association today ",
                    "the annual meeting of the regional choir\nassociation today"},
                   {"frag: are", "we ", "are", "association today we ", ""},
               };
        // The rolled-up line is "word word " and the 30 letters cut from the long word, again
        // exactly 40 characters.
        QTest::newRow("worked example 4, hard cut")
            << true << 80
            << QList<Step>{
                   {"frag:" + EXAMPLE4_TEXT, EXAMPLE4_TEXT, "", "haftskapitaensmuetz.", ""},
                   {"tick", "", "", "haftskapitaensmuetz.",
                    "word word Donaudampfschifffahrtsgesellsc\nhaftskapitaensmuetz."},
               };
        // The held "wor" is joined with "ld is" before the text is split again, so the window gets
        // "world " once and no piece of it earlier.
        QTest::newRow("split word released whole") << false << 80
                                                   << QList<Step>{
                                                          {"frag:wor", "", "wor", "", ""},
                                                          {"frag:ld is", "world ", "is", "world ", ""},
                                                      };
        // The filter matches whole words, so "da" and "rn" would each pass it alone. Holding "da"
        // lets the filter see "darn it." in one piece.
        QTest::newRow("blocked word split over fragments is caught")
            << false << 80
            << QList<Step>{
                   {"frag:oh da", "oh ", "da", "oh ", ""},
                   {"frag:rn it.", "**** it.", "", "oh **** it.", ""},
               };
        // The turn end posts the held word and empties the segment, so the next turn starts a
        // caption of its own. The space before "again." is kept, and the posts still join to
        // "Hello world again.".
        QTest::newRow("turn end releases the held word")
            << false << 80
            << QList<Step>{
                   {"frag:Hello world", "Hello ", "world", "Hello ", ""},
                   {"turn", "world", "", "", ""},
                   {"frag: again.", " again.", "", " again.", ""},
               };
        // A turn end releases a word without any text following it, and that path has to pass the
        // filter too.
        QTest::newRow("turn end filters the held word") << false << 80
                                                        << QList<Step>{
                                                               {"frag:oh darn", "oh ", "darn", "oh ", ""},
                                                               {"turn", "****", "", "", ""},
                                                           };
        // The first tick can already push one character while the second is held. The full stop
        // releases the rest, and after the turn end the new caption starts without the old
        // sentence.
        QTest::newRow("Chinese shows as it arrives, turn by turn")
            << true << 80
            << QList<Step>{
                   {"frag:\u5927\u5bb6", "\u5927", "\u5bb6", "\u5927", ""},
                   {"tick", "", "\u5bb6", "\u5927", "\u5927"},
                   {"frag:\u65e9\u4e0a\u597d\u3002", "\u5bb6\u65e9\u4e0a\u597d\u3002", "",
                    "\u5927\u5bb6\u65e9\u4e0a\u597d\u3002", ""},
                   {"tick", "", "", "\u5927\u5bb6\u65e9\u4e0a\u597d\u3002",
                    "\u5927\u5bb6\u65e9\u4e0a\u597d\u3002"},
                   {"turn", "", "", "", ""},
                   {"frag:\u6b22\u8fce", "\u6b22", "\u8fce", "\u6b22", ""},
                   {"frag:\u5927\u5bb6\u3002", "\u8fce\u5927\u5bb6\u3002", "",
                    "\u6b22\u8fce\u5927\u5bb6\u3002", ""},
                   {"tick", "", "", "\u6b22\u8fce\u5927\u5bb6\u3002", "\u6b22\u8fce\u5927\u5bb6\u3002"},
               };
        // Here the pump releases the word, not the reader, so the pump has to apply the filter
        // itself before it posts and pushes.
        QTest::newRow("silence gap filters the held word")
            << true << 80
            << QList<Step>{
                   {"frag:well darn", "well ", "darn", "well ", ""},
                   {"wait:3", "", "darn", "well ", ""},
                   {"tick", "****", "", "", "well ****"},
               };
        // The silence must be longer than 2.5 s. At exactly 2.5 s the tick keeps "you" and pushes
        // the closed word alone; one millisecond later the next tick releases it.
        QTest::newRow("gap at exactly 2.5 s is not yet a gap")
            << true << 80
            << QList<Step>{
                   {"frag:Thank you", "Thank ", "you", "Thank ", ""},
                   {"wait:2.5", "", "you", "Thank ", ""},
                   {"tick", "", "you", "Thank ", "Thank"},
                   {"wait:0.001", "", "you", "Thank ", ""},
                   {"tick", "you", "", "", "Thank you"},
               };
        // One tick pushes "Done." and empties the segment. The empty caption is not a push of its
        // own, so the following tick sends nothing.
        QTest::newRow("gap with nothing held empties the caption")
            << true << 80
            << QList<Step>{
                   {"frag:Done.", "Done.", "", "Done.", ""},
                   {"wait:3", "", "", "Done.", ""},
                   {"tick", "", "", "", "Done."},
                   {"tick", "", "", "", ""},
               };
        // A caption is compared with the last one pushed, and a turn end does not forget that one.
        // The second "Hi." is therefore skipped although it belongs to a new turn, while "Hi.
        // Bye." differs and goes out.
        QTest::newRow("same caption is not pushed twice") << true << 80
                                                          << QList<Step>{
                                                                 {"frag:Hi. ", "Hi. ", "", "Hi. ", ""},
                                                                 {"tick", "", "", "Hi. ", "Hi."},
                                                                 {"turn", "", "", "", ""},
                                                                 {"frag:Hi. ", "Hi. ", "", "Hi. ", ""},
                                                                 {"tick", "", "", "Hi. ", ""},
                                                                 {"frag:Bye.", "Bye.", "", "Hi. Bye.", ""},
                                                                 {"tick", "", "", "Hi. Bye.", "Hi. Bye."},
                                                             };
        // With the presenter off a tick still has work to do: after 3 s of silence it empties the
        // segment as usual.
        QTest::newRow("ProPresenter off pushes nothing")
            << false << 80
            << QList<Step>{
                   {"frag:Hello there.", "Hello there.", "", "Hello there.", ""},
                   {"tick", "", "", "Hello there.", ""},
                   {"wait:3", "", "", "Hello there.", ""},
                   {"tick", "", "", "", ""},
               };
        // Text far ahead of the reader: one cut to its newest page, not a page every tick; the
        // page then stays up for 1.5 s, and nothing beyond the limit goes to ProPresenter.
        QTest::newRow("a burst skips to its newest page, which stays up")
            << true << 20
            << QList<Step>{
                   {"frag:aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk.",
                    "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk.", "", "iiii jjjj kkkk.", ""},
                   {"tick", "", "", "iiii jjjj kkkk.", "iiii jjjj kkkk."},
                   {"tick", "", "", "iiii jjjj kkkk.", ""},
                   {"frag: llll mmmm nnnn.", " llll mmmm nnnn.", "", "iiii jjjj kkkk. llll mmmm nnnn.", ""},
                   {"tick", "", "", "iiii jjjj kkkk. llll mmmm nnnn.", ""},
                   {"wait:1.4", "", "", "iiii jjjj kkkk. llll mmmm nnnn.", ""},
                   {"tick", "", "", "llll mmmm nnnn.", "llll mmmm nnnn."},
               };
    }
    void sequences() {
        QFETCH(bool, pp_enabled);
        QFETCH(int, max_chars);
        QFETCH(QList<Step>, steps);
        CaptionHarness h;
        h.pp_enabled = pp_enabled;
        // The limit has to be in the caption record before the first fragment, because text is
        // paged as it arrives and not at the next tick.
        h.set_max_chars(max_chars);
        for (const Step& step : steps) {
            run_step(h, step);
            // Stops at the first failing step; the later ones build on its state and would just
            // report the same failure again.
            if (QTest::currentTestFailed()) {
                return;
            }
        }
    }

    // What every live output shows (output_text) after each event: a page stays on air at least
    // MIN_PAGE_TIME however fast the text comes, the text that ran ahead is reached in one step,
    // and words of normal speech show as they come. event: as in sequences, plus "clear" (the
    // Clear press).
    void held_page_on_every_output_data() {
        QTest::addColumn<int>("max_chars");
        QTest::addColumn<ShownSteps>("steps");
        using Steps = ShownSteps;
        // The fragment that closes a word also shows it, without a tick: "everyone" appears when "
        // and" arrives.
        QTest::newRow("normal speech shows words as they come")
            << 80
            << Steps{{"frag:Good", ""},
                     {"frag: morning", "Good"},
                     {"tick", "Good"},
                     {"frag: everyone", "Good morning"},
                     {"frag: and", "Good morning everyone"},
                     {"tick", "Good morning everyone"}};
        // The first page goes up with the first fragment. The later steps add 0.1, 1.0, 0.1 and
        // 0.3 s, which makes 1.5 s, and the next tick may replace it. By then two more pages are
        // waiting; "hhhh iiii jjjj" is skipped and "kkkk. llll mmmm." shown. That page is 1.3 s
        // old at the next tick but one later, so it stays until the tick at 1.6 s.
        QTest::newRow("a burst waits behind the held page, then skips to its newest page")
            << 20
            << Steps{{"frag:aaaa bbbb cccc dddd eeee ffff gggg.", "eeee ffff gggg."},
                     {"frag: hhhh iiii jjjj kkkk.", "eeee ffff gggg."},
                     {"tick", "eeee ffff gggg."},
                     {"wait:1.0", "eeee ffff gggg."},
                     {"frag: llll mmmm.", "eeee ffff gggg."},
                     {"tick", "eeee ffff gggg."},
                     {"wait:0.3", "eeee ffff gggg."},
                     {"tick", "kkkk. llll mmmm."},
                     {"frag: nnnn oooo pppp.", "kkkk. llll mmmm."},
                     {"wait:1.2", "kkkk. llll mmmm."},
                     {"tick", "kkkk. llll mmmm."},
                     {"wait:0.3", "kkkk. llll mmmm."},
                     {"tick", "nnnn oooo pppp."}};
        // The page starts as "ee." with the line "cccc dddd" above it. Later text may fill it up
        // to "ee. ff gg hhhh iiii", 19 characters, but "jjjj." would pass 20 and has to wait. The
        // tick at 1.4 s changes nothing; the one at 1.5 s puts up "jjjj." below its predecessor's
        // last line.
        QTest::newRow("a page shorter than the limit fills while it is held")
            << 20
            << Steps{{"frag:aaaa bbbb cccc dddd ee.", "cccc dddd\nee."},
                     {"frag: ff", "cccc dddd\nee."},
                     {"frag: gg hhhh iiii jjjj.", "ee. ff gg hhhh iiii"},
                     {"wait:1.2", "ee. ff gg hhhh iiii"},
                     {"tick", "ee. ff gg hhhh iiii"},
                     {"wait:0.1", "ee. ff gg hhhh iiii"},
                     {"tick", "hhhh iiii\njjjj."}};
        // The second page goes up at the first tick, 1.5 s after the last text. At the final tick
        // that page has been up for 1.5 s and the silence has lasted 3.0 s, so both conditions are
        // met and the output is emptied.
        QTest::newRow("the silence gap waits for the held page")
            << 20
            << Steps{{"frag:aaaa bbbb cccc dddd eeee.", "cccc dddd\neeee."},
                     {"frag: ffff gggg hhhh iiii jjjj.", "eeee. ffff gggg"},
                     {"wait:1.5", "eeee. ffff gggg"},
                     {"tick", "hhhh iiii jjjj."},
                     {"wait:1.0", "hhhh iiii jjjj."},
                     {"tick", "hhhh iiii jjjj."},
                     {"wait:0.5", "hhhh iiii jjjj."},
                     {"tick", ""}};
        // Clear is the one event here that may cut a page's minimum time short. The tick after it
        // checks that the waiting text does not come back.
        QTest::newRow("Clear takes a held page away at once")
            << 20
            << Steps{{"frag:aaaa bbbb cccc dddd eeee.", "cccc dddd\neeee."},
                     {"frag: ffff gggg hhhh iiii jjjj.", "eeee. ffff gggg"},
                     {"clear", ""},
                     {"tick", ""}};
    }
    void held_page_on_every_output() {
        QFETCH(int, max_chars);
        QFETCH(ShownSteps, steps);
        CaptionHarness h;
        h.set_max_chars(max_chars);
        // The comparisons stand in the test function itself, so a failure leaves the loop without
        // the check that sequences needs.
        for (const auto& [event, shown] : steps) {
            if (event.startsWith(QLatin1String("frag:"))) {
                h.advance(0.1);
                QCOMPARE(h.fragment(event.mid(5)).outcome, ResponseReader::Outcome::Handled);
            } else if (event == QLatin1String("tick")) {
                h.tick();
            } else if (event.startsWith(QLatin1String("wait:"))) {
                h.advance(event.mid(5).toDouble());
            } else if (event == QLatin1String("clear")) {
                h.caption.end_caption_and_set_hidden(true, h.now);
            }
            const QString where = QStringLiteral(" after event '%1'").arg(event);
            // The output is read after waits as well, which shows that a page changes with a
            // fragment, a tick or Clear and not by time alone.
            QCOMPARE(h.caption.output_text() + where, shown + where);
            // ProPresenter is pushed the page on air, never more than its limit.
            if (!h.pushes.isEmpty()) {
                // The limit counts code points, where QString::size() would count an emoji as two.
                // The line break below a rolled-up line counts as well.
                QVERIFY2(h.pushes.last().toUcs4().size() <= max_chars, qPrintable(h.pushes.last()));
            }
        }
    }

    // The first page as the held page shows it is what paging cuts off the front.
    void first_page_is_the_page_paging_cuts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("max_chars");
        QTest::newRow("fits") << QStringLiteral("short words here") << 20;
        QTest::newRow("last space in the window") << EXAMPLE3_TEXT << 80;
        QTest::newRow("hard cut") << EXAMPLE4_TEXT << 80;
        // With a limit below 30 the search for a space starts at index 0. The last one within 20
        // characters is at index 19, so the first page is "aaaa bbbb cccc dddd".
        QTest::newRow("window from zero") << QStringLiteral("aaaa bbbb cccc dddd eeee ffff") << 20;
        QTest::newRow("outside the BMP")
            << QStringLiteral("\U0001F600\U0001F601 \U0001F602\U0001F603 abc") << 4;
        // Sixteen times "word " makes 80 characters with a space at index 79, so the first page is
        // sixteen words, 79 characters long.
        QTest::newRow("a flood") << QStringLiteral("word ").repeated(5000) << 80;
    }
    void first_page_is_the_page_paging_cuts() {
        QFETCH(QString, text);
        QFETCH(int, max_chars);
        const PagedText paged = page_through(text, max_chars);
        // If the two disagreed, a held page would show other words than those paging later
        // removes, and words would be repeated or lost between pages. When nothing was dropped,
        // the whole text is the page.
        QCOMPARE(first_page(text.trimmed(), max_chars),
                 paged.dropped.isEmpty() ? text.trimmed() : paged.dropped.first());
    }

    void worked_example_1_outputs_and_window() {
        // The window reads the posts joined; the outputs show Good, then the sentence, then nothing.
        CaptionHarness h;
        QStringList shown;
        h.fragment(QStringLiteral("Good"));
        h.fragment(QStringLiteral(" morning"));
        // No tick runs in this test; the outputs follow the messages directly.
        shown << h.caption.output_text();
        h.fragment(QStringLiteral(" everyone."));
        shown << h.caption.output_text();
        h.message(turn_complete_message());
        shown << h.caption.output_text();
        QCOMPARE(h.posted().join(QString()), QStringLiteral("Good morning everyone."));
        // The extra parentheses keep the commas inside the braces from being read as separate
        // macro arguments.
        QCOMPARE(shown, (QStringList{"Good", "Good morning everyone.", ""}));
    }

    void paging_data() {
        QTest::addColumn<QString>("segment");
        QTest::addColumn<int>("max_chars");
        QTest::addColumn<QString>("expected");
        // Exactly 80 characters, with the last space at index 70. One more character forces a cut
        // there and leaves the last ten.
        const QString eighty = QStringLiteral("0123456789 123456789 123456789 123456789 123456789 "
                                              "123456789 123456789 123456789");
        QTest::newRow("exactly max is not paged") << eighty << 80 << eighty;
        // The length is taken without the outer white space, and text that fits is returned with
        // that white space untouched.
        QTest::newRow("exactly max with white space around")
            << "  " + eighty + " " << 80 << "  " + eighty + " ";
        QTest::newRow("max + 1 is paged at the last space")
            << eighty + "X" << 80 << QStringLiteral("123456789X");
        // The space at the end must survive the cut, or the next fragment's word would be joined
        // to "today".
        QTest::newRow("example 3, final space kept")
            << EXAMPLE3_TEXT + " " << 80 << QStringLiteral("association today ");
        QTest::newRow("example 4, hard cut") << EXAMPLE4_TEXT << 80 << QStringLiteral("haftskapitaensmuetz.");
        // With a limit of 80, spaces at index 50 to 79 may be used. The one at index 80 is too
        // late, so the cut falls at 80 and the space at the head of the remainder is dropped.
        QTest::newRow("space at max itself is outside the window")
            << QString(80, QLatin1Char('a')) + " bcd" << 80 << QStringLiteral("bcd");
        // The space at index 49 is one too early. Cutting there would waste much of the page, so
        // the text is cut at 80 and ten letters remain.
        QTest::newRow("space just before the window is ignored")
            << QString(49, QLatin1Char('a')) + " " + QString(40, QLatin1Char('b')) << 80
            << QString(10, QLatin1Char('b'));
        QTest::newRow("space at the window's first position")
            << QString(50, QLatin1Char('a')) + " " + QString(40, QLatin1Char('b')) << 80
            << QString(40, QLatin1Char('b'));
        // The cut at index 2 leaves 24 characters, still more than the limit: page_segment removes
        // one page per call.
        QTest::newRow("max 20: window starts at 0") << QStringLiteral("ab cdefghijklmnopqrstuvwxyz") << 20
                                                    << QStringLiteral("cdefghijklmnopqrstuvwxyz");
        QTest::newRow("max 20: no space is a hard cut at 20")
            << QStringLiteral("abcdefghijklmnopqrstuvwxyz") << 20 << QStringLiteral("uvwxyz");
        QTest::newRow("trailing white space kept, leading dropped")
            << QStringLiteral("  aaaa bbbb cccc\t\n") << 10 << QStringLiteral("cccc\t\n");
        // Twelve code points, cut after ten. Counted in UTF-16 units the cut would fall before the
        // second emoji and leave it on the next page.
        QTest::newRow("counts code points, not UTF-16 units")
            << QString(8, QChar(0x3042)) + QStringLiteral("\U0001F600\U0001F600 x") << 10
            << QStringLiteral("x");
        QTest::newRow("emoji kept whole at a hard cut")
            << QStringLiteral("\U0001F600\U0001F601\U0001F602\U0001F603") << 2
            << QStringLiteral("\U0001F602\U0001F603");
        QTest::newRow("empty") << QString() << 80 << QString();
    }
    void paging() {
        QFETCH(QString, segment);
        QFETCH(int, max_chars);
        QFETCH(QString, expected);
        QCOMPARE(page_segment(segment, max_chars), expected);
    }

    // Paging through a burst in one pass makes the very cuts of paging one page at a time: the
    // paging table's segments, longer ones, and limits of nothing.
    void paging_through_a_burst_data() { paging_data(); }
    void paging_through_a_burst() {
        QFETCH(QString, segment);
        QFETCH(int, max_chars);
        // Repeating a segment gives text of several pages, and the added outer spaces check that
        // they do not shift the cuts.
        for (const QString& text :
             {segment, segment.repeated(7), QStringLiteral(" ") + segment.repeated(3) + " "}) {
            // Limits of zero and below have to give the same result both ways, and the loop below
            // has to end for them too.
            for (const int limit : {max_chars, 1, 0, -5}) {
                QStringList dropped;
                QString rest = text;
                for (;;) {
                    const QString before = rest.trimmed();
                    const QString paged = page_segment(rest, limit);
                    // No progress means the text fits. Comparing trimmed lengths keeps a mere loss
                    // of outer white space from counting as a page.
                    if (paged.trimmed().size() >= before.size()) {
                        break;
                    }
                    // What page_segment took off the front is the page. For "ab
                    // cdefghijklmnopqrstuvwxyz" with a limit of 20, 27 characters become 24 and
                    // "ab" is noted; the next round notes "cdefghijklmnopqrstuv" and leaves
                    // "wxyz".
                    dropped << before.chopped(paged.trimmed().size()).trimmed();
                    rest = paged;
                }
                const PagedText through = page_through(text, limit);
                QCOMPARE(through.dropped, dropped);
                QCOMPARE(through.rest.trimmed(), rest.trimmed());
            }
        }
    }

    // A flood of text with no end in sight (a gateway replaying) is skipped to its newest page
    // in one pass; paging it a page at a time took seconds under the caption's lock.
    void a_flood_is_paged_at_once() {
        // About 269,000 characters. The words are numbered, so a lost, repeated or misplaced one
        // shows up in the last comparison.
        QString flood;
        for (int i = 0; i < 40000; ++i) {
            flood += QStringLiteral("f%1 ").arg(i);
        }
        const PagedText paged = page_through(flood, 80);
        QVERIFY(paged.rest.trimmed().toUcs4().size() <= 80);
        QVERIFY(paged.rest.trimmed().endsWith(QStringLiteral("f39999")));
        // Pages are trimmed at the cuts, so both sides are reduced to single spaces before
        // comparing; every word must still be there, in order.
        QCOMPARE((paged.dropped.join(QLatin1Char(' ')) + QLatin1Char(' ') + paged.rest).simplified(),
                 flood.simplified());
    }

    void paging_is_code_point_exact() {
        // 11 code points (two of them outside the BMP) with max 11: not paged; max 10: paged.
        const QString text = QStringLiteral("\U0001F600bcdefghij\U0001F601");
        QCOMPARE(text.toUcs4().size(), 11);
        QCOMPARE(page_segment(text, 11), text);
        // Without a space to cut at, the text is cut after ten code points, and the emoji left
        // over must still be whole.
        QCOMPARE(page_segment(text, 10), QStringLiteral("\U0001F601"));
    }

    // A limit comes from a setting, so values that make no sensible page still have to return.
    void odd_limits_do_not_crash_data() {
        QTest::addColumn<int>("max_chars");
        QTest::newRow("zero") << 0;
        QTest::newRow("negative") << -5;
        QTest::newRow("one") << 1;
        QTest::newRow("huge") << 1000000;
    }
    void odd_limits_do_not_crash() {
        QFETCH(int, max_chars);
        const QString text = QStringLiteral(" some caption text here ");
        const QString paged = page_segment(text, max_chars);
        // The exact cut is left open for such limits. The result must be no longer than the text
        // and a connected part of it.
        QVERIFY(paged.size() <= text.size());
        QVERIFY(text.contains(paged.trimmed()));
    }

    void hidden_captions_data() {
        QTest::addColumn<bool>("hidden");
        QTest::newRow("shown") << false;
        QTest::newRow("hidden") << true;
    }
    void hidden_captions() {
        // Hidden: the reader still posts and appends, paging and the gap still run, nothing is pushed.
        QFETCH(bool, hidden);
        CaptionHarness h;
        h.set_max_chars(20);
        h.caption.set_captions_hidden(hidden);
        h.fragment(QStringLiteral("one two three four five six seven"));
        // The window gets the whole text although the caption keeps just its newest page: paging
        // cuts at index 18, before "five".
        QCOMPARE(h.posted(), QStringList{QStringLiteral("one two three four five six ")});
        // Paged as it came.
        QCOMPARE(h.caption.current_segment(), QStringLiteral("five six "));
        h.tick();
        QCOMPARE(h.caption.current_segment(), QStringLiteral("five six "));
        // Shown with the cut page's last line above it, until the new text fills a line (10).
        QCOMPARE(h.caption.output_text(), hidden ? QString() : QStringLiteral("three four\nfive six"));
        // 3 s is past both the page's 1.5 s and the 2.5 s of silence, so this tick releases
        // "seven", pushes if captions are shown, and empties the segment.
        h.advance(3);
        h.tick();
        QCOMPARE(h.posted(), QStringList{QStringLiteral("seven")});
        QCOMPARE(h.caption.current_segment(), QString());
        // With "seven" the new text is 14 characters, more than a line of 10, so "three four" is
        // no longer shown above it.
        const QStringList shown_pushes{"three four\nfive six", "five six seven"};
        QCOMPARE(h.pushes, hidden ? QStringList() : shown_pushes);
    }

    void show_after_clear_pushes_again() {
        // Clear/Show empties the record; the pump's last push stays, so only a different caption goes.
        CaptionHarness h;
        h.fragment(QStringLiteral("Hello. "));
        h.tick();
        h.caption.set_captions_hidden(true);
        h.caption.reset();
        h.caption.set_captions_hidden(false);
        h.fragment(QStringLiteral("Hello. "));
        h.tick();
        h.fragment(QStringLiteral("Welcome. "));
        h.tick();
        // Three ticks make two pushes: the second one finds "Hello." again, the same as the push
        // from before the Clear.
        QCOMPARE(h.pushes, (QStringList{"Hello.", "Hello. Welcome."}));
    }

    void first_tick_of_a_connection_after_long_silence() {
        // last_text_time never set counts as long ago: a held word goes at the first tick.
        CaptionHarness h;
        // Puts the word straight into the record, without a fragment, so that no text time is set.
        h.caption.with_state([](LiveCaptionState& s) { s.pending_word = QStringLiteral("left"); });
        // The harness's clock starts one hour after SteadyTime{}, so even the first tick can see a
        // long silence.
        h.tick();
        QCOMPARE(h.posted(), QStringList{QStringLiteral("left")});
        QCOMPARE(h.pushes, QStringList{QStringLiteral("left")});
        QCOMPARE(h.caption.pending_word(), QString());
    }

    void pump_defaults_without_a_presenter() {
        // No presenter output (an extra language's run): limit 80, nothing sent; no filter.
        LiveCaption caption;
        UiMessageQueue queue;
        NoCaptionOutput presenter;
        CaptionPump pump(caption, queue, presenter);
        // The text bypasses the reader, so it has not been paged yet and the pump has to do it.
        // Setting the text time to now keeps the step from taking this for a silence and emptying
        // the segment.
        caption.with_state([](LiveCaptionState& s) {
            s.current_segment = QString(81, QLatin1Char('x'));
            s.last_text_time = SteadyClock::now();
        });
        QCOMPARE(pump._caption_step(SteadyClock::now()), std::optional<QString>());
        // 81 letters without a space are cut after 80, which leaves one.
        QCOMPARE(caption.current_segment(), QStringLiteral("x"));
    }
};

// Runs without a GUI application, which nothing here needs. The moc file is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCaptionAssembly)
#include "test_caption_assembly.moc"
