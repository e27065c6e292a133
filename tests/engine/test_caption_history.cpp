/*
 * Checks the record that keeps a run's finished captions, numbered and timed, track by track. Most
 * tests feed fragments and service messages through a harness whose clock they move by hand, then
 * read the result back as pages and compare exact texts, numbers and times. The paging and
 * threading tests use no live caption and add finished captions straight to the history. On both
 * routes a run is begun first, since it names the tracks that captions are filed under, and signal
 * spies are set up before the calls they are to catch.
 */
#include "engine/caption_harness.h"
#include "engine/caption_history.h"

#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Builds the service's JSON for words heard in the original language. The turnComplete key is left
// out altogether unless asked for, so by default the message adds words and leaves the turn open.
QByteArray heard_message(const QString& text, bool turn_complete = false) {
    nlohmann::json m;
    m["serverContent"]["inputTranscription"]["text"] = text.toStdString();
    if (turn_complete) {
        m["serverContent"]["turnComplete"] = true;
    }
    return QByteArray::fromStdString(m.dump());
}

// Reduces a page to its caption texts in page order, so that one comparison checks count, order
// and wording together.
QStringList texts(const HistoryPage& page) {
    QStringList out;
    for (const FinishedCaption& c : page.captions) {
        out.append(c.text);
    }
    return out;
}

// A run over the harness's caption record, its history following it from `harness.now`.
struct HistoryRun {
    // Declared before the history, which is given a pointer to this harness's caption: members are
    // destroyed in reverse order, so the history goes first.
    CaptionHarness h;
    CaptionHistory history;
    HistoryRun() {
        // The harness's current time becomes the run's zero, from which caption start and end
        // times are counted. The censor passed last is what turns "darn" into "****" in the tests
        // below.
        history.begin_run({{{QStringLiteral("de"), QStringLiteral("German")}, &h.caption}}, h.now,
                          QDateTime::currentDateTime(), test_censor);
    }
    // Reads a track from its first kept caption. The limit of 10000 is far above the 2000 captions
    // a track keeps, so one page holds them all.
    HistoryPage all(const QString& code = QStringLiteral("de")) const {
        return history.captions_after(code, 0, 10000);
    }
};

} // namespace

// QtTest runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for the slot it is named after. Each test builds its own history, so no state passes from one
// test or row to the next.
class TestCaptionHistory : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // Each way a caption ends, driven through the real reader and pump.
    void captions_end_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("expected");
        // f:TEXT a fragment, t a turn end, s:SECONDS time passes, k a pump tick.
        QTest::newRow("turn end") << "f:Good|f: morning|f: everyone.|t"
                                  << QStringList{QStringLiteral("Good morning everyone.")};
        // No turn end comes here. The steps put the tick 3.2 s after the last fragment, and that
        // silence must end the caption with "you" included.
        QTest::newRow("silence gap releases the held word")
            << "f:Thank|f: you|s:3|k" << QStringList{QStringLiteral("Thank you")};
        QTest::newRow("two turns in order")
            << "f:One.|t|f:Two.|t" << QStringList{QStringLiteral("One."), QStringLiteral("Two.")};
        // The cut falls between words, 77 characters in, after "choir". The word "association"
        // moves whole to the next caption and is joined there by the fragment that comes after the
        // tick.
        QTest::newRow("a page cut off is a caption, the rest follows")
            << "f:Good morning everyone and welcome to the annual meeting of the regional choir association "
               "today |k|f:we are.|t"
            << QStringList{
                   QStringLiteral(
                       "Good morning everyone and welcome to the annual meeting of the regional choir"),
                   QStringLiteral("association today we are.")};
        QTest::newRow("filtered as shown") << "f:Oh darn it.|t" << QStringList{QStringLiteral("Oh **** it.")};
        // Neither a turn of spaces alone nor a turn with no text at all may add a caption or use
        // up a number.
        QTest::newRow("a blank turn leaves nothing") << "f:   |t|t" << QStringList{};
        // "wor" looks like the start of a word that "ld." would finish, but the turn end lies
        // between them, so the two pieces must not be joined.
        QTest::newRow("a turn's end ends its held word with its caption")
            << "f:Hello wor|t|f:ld.|t" << QStringList{QStringLiteral("Hello wor"), QStringLiteral("ld.")};
    }
    void captions_end() {
        QFETCH(QString, script);
        QFETCH(QStringList, expected);
        HistoryRun r;
        for (const QString& step : script.split(QLatin1Char('|'))) {
            if (step.startsWith(QLatin1String("f:"))) {
                // Dropping just the two-character prefix keeps a fragment's leading space, which
                // is what separates "Good" from "morning" once the fragments are run together.
                QVERIFY(!r.h.fragment(step.mid(2)).failed());
            } else if (step == QLatin1String("t")) {
                r.h.message(turn_complete_message());
            } else if (step.startsWith(QLatin1String("s:"))) {
                r.h.advance(step.mid(2).toDouble());
            } else if (step == QLatin1String("k")) {
                r.h.tick();
            }
            // Each step takes a further 0.1 s, so that successive events have different times.
            r.h.advance(0.1);
        }
        const HistoryPage page = r.all();
        QCOMPARE(texts(page), expected);
        for (int i = 0; i < page.captions.size(); ++i) {
            // Numbers start at 1 and have no gaps, whichever way the captions ended.
            QCOMPARE(page.captions[i].seq, qint64(i + 1));
            QVERIFY(page.captions[i].start <= page.captions[i].end);
            // Neighbours may touch, one ending at the moment the next begins, but they may not
            // overlap.
            if (i > 0) {
                QVERIFY(page.captions[i - 1].end <= page.captions[i].start);
            }
        }
    }

    void times_count_from_the_run_start() {
        HistoryRun r;
        // Time passes before the first word, so a start counted from that word instead of from the
        // run would show up as 0. The fragments come at 2.0 s and 3.5 s and the turn ends at 4.0
        // s.
        r.h.advance(2.0);
        r.h.fragment(QStringLiteral("Good"));
        r.h.advance(1.5);
        r.h.fragment(QStringLiteral(" morning."));
        r.h.advance(0.5);
        r.h.message(turn_complete_message());
        const HistoryPage page = r.all();
        QCOMPARE(page.captions.size(), 1);
        // From its first word (held back at first) to the turn's end.
        QCOMPARE(page.captions[0].start, 2000ms);
        QCOMPARE(page.captions[0].end, 4000ms);
    }

    // Through the real reader: a line is stamped when the speech its turn answers began (the
    // run's audio as the session sent it), not when its text came, and the next turn's line
    // after a long silence when its own speech began.
    void captions_carry_when_their_words_were_spoken() {
        HistoryRun r;
        // A fixed wall time, unrelated to the steady clock, so the expected values can only come
        // from the pairs of times handed to the record of sent audio.
        const WallTime w0 = WallTime(std::chrono::seconds(1'800'000'000));
        const SteadyTime t0 = r.h.now;
        // Chunk i captured at w0 + 64 ms * i and sent 64 ms * i after t0: a second of quiet,
        // speech, a minute of quiet, speech.
        const auto send = [&](int from, int to, bool speech) {
            for (int i = from; i < to; ++i) {
                r.h.caption.spoken_times().sent(t0 + i * 64ms, w0 + i * 64ms, speech);
            }
        };
        // The wall time at which a chunk was captured, in the form a caption carries it: chunk 16
        // is w0 + 1.024 s.
        const auto ms_of = [&](int chunk) {
            return QDateTime::fromMSecsSinceEpoch(
                std::chrono::duration_cast<std::chrono::milliseconds>((w0 + chunk * 64ms).time_since_epoch())
                    .count(),
                Qt::UTC);
        };
        send(0, 16, false);
        send(16, 40, true);
        // The 40 chunks last 2.56 s, so the text arrives at 3.76 s, 1.2 s after the speech
        // stopped. The caption must still carry chunk 16, where the speech began.
        r.h.advance(40 * 0.064 + 1.2);
        r.h.fragment(QStringLiteral("Good morning."));
        r.h.message(turn_complete_message());
        send(40, 1000, false);
        send(1000, 1020, true);
        // Set from t0 instead of advanced, to line up with the chunk times: 65.28 s of audio and
        // 0.9 s of delay make 66.18 s. The expected chunk 1000 was captured at w0 + 64 s.
        r.h.now = t0 + 1020 * 64ms + 900ms;
        r.h.fragment(QStringLiteral("Welcome."));
        r.h.message(turn_complete_message());
        const HistoryPage page = r.all();
        QCOMPARE(texts(page), (QStringList{QStringLiteral("Good morning."), QStringLiteral("Welcome.")}));
        QCOMPARE(page.captions[0].spoken, ms_of(16));
        QCOMPARE(page.captions[1].spoken, ms_of(1000));
    }

    // The service may end several captions at once; their times still go forward.
    void captions_of_one_instant_follow_each_other() {
        HistoryRun r;
        r.h.advance(1.0);
        for (const QString& text :
             {QStringLiteral("One."), QStringLiteral("Two."), QStringLiteral("Three.")}) {
            r.h.fragment(text);
            r.h.message(turn_complete_message());
        }
        const HistoryPage page = r.all();
        QCOMPARE(texts(page),
                 (QStringList{QStringLiteral("One."), QStringLiteral("Two."), QStringLiteral("Three.")}));
        // The clock stands at 1.0 s for all three, so the history itself has to move the times on.
        // Starts must strictly increase, while a start may equal the end before it.
        for (int i = 1; i < page.captions.size(); ++i) {
            QVERIFY(page.captions[i].start > page.captions[i - 1].start);
            QVERIFY(page.captions[i].start >= page.captions[i - 1].end);
            QVERIFY(page.captions[i].end >= page.captions[i].start);
        }
    }

    void original_words_are_a_track_of_their_own() {
        HistoryRun r;
        r.h.message(heard_message(QStringLiteral("Guten")));
        r.h.message(heard_message(QStringLiteral(" Morgen")));
        // Words of a caption that has not ended yet are offered as the track's current text, apart
        // from its finished captions.
        QCOMPARE(r.history.captions_after(ORIGINAL_TRACK, 0).current, QStringLiteral("Guten Morgen"));
        r.h.message(heard_message(QStringLiteral(" allerseits."), true));
        r.h.advance(1.0);
        r.h.message(heard_message(QStringLiteral("Verdammt darn")));
        // A silence before the next words ends the caption too.
        r.h.advance(3.0);
        r.h.message(heard_message(QStringLiteral("Weiter.")));
        // "Weiter." has neither a turn end nor a silence after it, so it is the end of the run
        // that turns it into a caption.
        r.history.end_run(r.h.now);
        QCOMPARE(texts(r.all(ORIGINAL_TRACK)),
                 (QStringList{QStringLiteral("Guten Morgen allerseits."), QStringLiteral("Verdammt ****"),
                              QStringLiteral("Weiter.")}));
        // The translation track saw none of it.
        QVERIFY(r.all().captions.isEmpty());
        // The run was begun with German alone; the track of original words comes in addition and
        // stands last.
        QCOMPARE(r.history.tracks().size(), 2);
        QCOMPARE(r.history.tracks().back().code, ORIGINAL_TRACK);
    }

    void stop_keeps_what_is_on_show_and_then_takes_nothing() {
        HistoryRun r;
        r.h.fragment(QStringLiteral("Last words "));
        r.h.fragment(QStringLiteral("held"));
        // Set up before the run ends, since a spy records only what is emitted after it is made.
        QSignalSpy ended(&r.history, &CaptionHistory::run_ended);
        r.history.end_run(r.h.now);
        QCOMPARE(ended.count(), 1);
        // The held word is not filtered yet, so only what was shown is kept.
        QCOMPARE(texts(r.all()), QStringList{QStringLiteral("Last words")});
        // The caption outputs still show what they showed.
        QCOMPARE(r.h.caption.current_segment(), QStringLiteral("Last words "));
        r.h.message(turn_complete_message());
        // The turn end above tries the route through the live caption, and this call tries the
        // direct one. Neither may add to a run that has ended.
        r.history.add_caption(QStringLiteral("de"), EndedCaption{QStringLiteral("late"), r.h.now, r.h.now});
        QCOMPARE(r.all().captions.size(), 1);
    }

    // A burst (the catch-up after a reconnect) ends as one caption of thousands of characters:
    // it is recorded as captions of whole sentences, none longer than the paging limit.
    void a_burst_is_split_at_sentence_ends_data() {
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<QString>("joiner");
        QTest::newRow("spaced") << QStringLiteral("Sentence number %1 is here.") << QStringLiteral(" ");
        // Chinese sentences follow each other without spaces, so the joiner is empty and the split
        // has to go by the full stop "。" alone.
        QTest::newRow("Chinese") << QStringLiteral("这是第%1句话。") << QString();
    }
    void a_burst_is_split_at_sentence_ends() {
        QFETCH(QString, sentence);
        QFETCH(QString, joiner);
        HistoryRun r;
        QStringList said;
        // As much as one fragment may carry.
        for (int i = 1; i <= 60; ++i) {
            said << sentence.arg(i);
        }
        // The first sentence goes on air and is held: the rest waits behind it, and the turn's
        // end comes before the next page, so the burst ends whole.
        r.h.fragment(said.first() + joiner);
        r.h.fragment(said.mid(1).join(joiner));
        r.h.advance(2.0);
        r.h.message(turn_complete_message());
        const HistoryPage page = r.all();
        // A lower bound: captions no longer than the limit cannot hold the text in fewer pieces
        // than this quotient. Lengths are counted in code points, not UTF-16 units.
        QVERIFY(page.captions.size() >= said.join(joiner).toUcs4().size() / DEFAULT_PP_MAX_CHARS);
        // Hides the helper function of the same name for the rest of this test.
        QStringList texts;
        for (const FinishedCaption& c : page.captions) {
            QVERIFY2(c.text.toUcs4().size() <= DEFAULT_PP_MAX_CHARS, qPrintable(c.text));
            // Cut at sentence ends only.
            QVERIFY2(c.text.endsWith(said.first().back()), qPrintable(c.text));
            texts << c.text;
        }
        // Joining the pieces again must give back exactly what was said, which rules out lost,
        // repeated or reordered sentences at the cuts.
        QCOMPARE(texts.join(joiner), said.join(joiner));
        // Their times share the burst's and go forward.
        QCOMPARE(page.captions.front().start, 0ms);
        QCOMPARE(page.captions.back().end, 2000ms);
    }

    // Clear, words, Show: what was said in between reaches the record only as withheld, for the
    // operator's transcript, never the audience's pages; the numbering has no holes.
    void hidden_stays_hidden() {
        HistoryRun r;
        QSignalSpy finished(&r.history, &CaptionHistory::caption_finished);
        r.h.fragment(QStringLiteral("Welcome."));
        r.h.message(turn_complete_message());
        r.h.advance(1.0);
        r.h.message(heard_message(QStringLiteral("Before the break")));
        r.h.fragment(QStringLiteral("On show "));
        // Ends the open captions of both tracks before hiding, so "On show" and "Before the break"
        // stay on the audience's pages although the hiding starts at this very moment.
        r.h.caption.end_caption_and_set_hidden(true, r.h.now);
        r.h.advance(1.0);
        r.h.message(heard_message(QStringLiteral("Keep the donor list confidential.")));
        r.h.fragment(QStringLiteral("Die Spenderliste bleibt vertraulich."));
        r.h.advance(1.0);
        // The cut comes before the showing, so the words said in between end while still hidden
        // and cannot run on into "Danke." or "Thanks.".
        r.h.caption.end_caption_and_set_hidden(false, r.h.now);
        r.h.advance(1.0);
        r.h.message(heard_message(QStringLiteral("Thanks.")));
        r.h.fragment(QStringLiteral("Danke."));
        r.h.message(turn_complete_message());
        // A caption that was on show when the captions were hidden by the flag alone (no cut)
        // and ends later counts as said while hidden: all of it is withheld.
        r.h.fragment(QStringLiteral("Spans "));
        r.h.caption.set_captions_hidden(true, r.h.now);
        r.h.advance(0.5);
        r.h.caption.set_captions_hidden(false, r.h.now);
        r.h.advance(0.5);
        r.h.fragment(QStringLiteral("the change."));
        r.h.message(turn_complete_message());

        const HistoryPage page = r.all();
        QCOMPARE(texts(page), (QStringList{QStringLiteral("Welcome."), QStringLiteral("On show"),
                                           QStringLiteral("Danke.")}));
        // Three visible captions end at number 3, although a withheld one came between the second
        // and the third: withheld captions take no number.
        QCOMPARE(page.captions.back().seq, qint64(3));
        QCOMPARE(texts(r.all(ORIGINAL_TRACK)),
                 (QStringList{QStringLiteral("Before the break"), QStringLiteral("Thanks.")}));
        QStringList withheld;
        for (const QList<QVariant>& args : std::as_const(finished)) {
            // The signal carries the run, the track's code and the caption, in that order, so the
            // caption is argument 2.
            const auto c = args.at(2).value<FinishedCaption>();
            if (c.withheld) {
                QCOMPARE(c.seq, qint64(0));
                withheld.append(c.text);
            }
        }
        // At the cut the translation is announced before the original words, although the original
        // words arrived first.
        QCOMPARE(withheld, (QStringList{QStringLiteral("Die Spenderliste bleibt vertraulich."),
                                        QStringLiteral("Keep the donor list confidential."),
                                        QStringLiteral("Spans the change.")}));
    }

    void a_new_run_starts_afresh() {
        HistoryRun r;
        r.h.fragment(QStringLiteral("First run."));
        r.h.message(turn_complete_message());
        const quint64 first = r.history.run();
        // Made after the first run was begun, so it counts the second one alone.
        QSignalSpy begun(&r.history, &CaptionHistory::run_begun);
        LiveCaption other;
        r.history.begin_run({{{QStringLiteral("fr"), QStringLiteral("French")}, &other}}, r.h.now,
                            QDateTime());
        QCOMPARE(begun.count(), 1);
        QVERIFY(r.history.run() > first);
        // A track the new run lacks is reported as unknown, which a reader can tell apart from a
        // known track with no captions yet.
        QVERIFY(!r.history.captions_after(QStringLiteral("de"), 0).known);
        // The old caption record is no longer followed.
        r.h.fragment(QStringLiteral("Stray."));
        r.h.message(turn_complete_message());
        // Ends a caption directly on the new record, with no reader involved, to show that the
        // history now follows this one.
        other.with_state([&](LiveCaptionState& s) { end_caption(s, QStringLiteral("Bonjour."), r.h.now); });
        QCOMPARE(texts(r.history.captions_after(QStringLiteral("fr"), 0)),
                 QStringList{QStringLiteral("Bonjour.")});
        QCOMPARE(r.history.captions_after(QStringLiteral("fr"), 0).captions[0].seq, qint64(1));
    }

    void bounded_and_paged_data() {
        QTest::addColumn<int>("added");
        QTest::addColumn<qint64>("after");
        QTest::addColumn<int>("limit");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("more");
        QTest::newRow("all of a short run") << 10 << qint64(0) << 200 << qint64(1) << 10 << false;
        QTest::newRow("after a number") << 10 << qint64(7) << 200 << qint64(8) << 3 << false;
        // With no captions expected, the "first" column is not compared; its 0 is a filler.
        QTest::newRow("caught up") << 10 << qint64(10) << 200 << qint64(0) << 0 << false;
        QTest::newRow("ahead of the run") << 10 << qint64(99) << 200 << qint64(0) << 0 << false;
        QTest::newRow("a limit leaves more") << 10 << qint64(0) << 4 << qint64(1) << 4 << true;
        // Of 2100 captions the oldest 100 are dropped, which leaves 101 to 2100. Dropping does not
        // renumber the rest, and it does not count as "more", which tells only of captions after
        // the page.
        QTest::newRow("oldest dropped past the bound")
            << 2100 << qint64(0) << 10000 << qint64(101) << 2000 << false;
        // Captions 51 to 100 are gone, so the page skips ahead to 101 and ends at 110, with later
        // ones still to fetch.
        QTest::newRow("behind the bound starts at the oldest kept")
            << 2100 << qint64(50) << 10 << qint64(101) << 10 << true;
        QTest::newRow("negative after is the start") << 3 << qint64(-5) << 200 << qint64(1) << 3 << false;
    }
    void bounded_and_paged() {
        QFETCH(int, added);
        QFETCH(qint64, after);
        QFETCH(int, limit);
        QFETCH(qint64, first);
        QFETCH(int, count);
        QFETCH(bool, more);
        CaptionHistory history;
        const SteadyTime t0 = SteadyClock::now();
        // A null caption record gives a track that follows nothing live, so it holds just what the
        // test adds.
        history.begin_run({{{QStringLiteral("de"), QStringLiteral("German")}, nullptr}}, t0, QDateTime());
        for (int i = 1; i <= added; ++i) {
            // Each text is the number the caption should get, so comparing text with number shows
            // that the two stay paired after old captions are dropped.
            history.add_caption(QStringLiteral("de"), EndedCaption{QString::number(i), t0, t0});
        }
        const HistoryPage page = history.captions_after(QStringLiteral("de"), after, limit);
        QCOMPARE(page.captions.size(), count);
        QCOMPARE(page.more, more);
        if (count > 0) {
            QCOMPARE(page.captions.front().seq, first);
            QCOMPARE(page.captions.front().text, QString::number(first));
            // For the row after number 7 this is 8 + 3 - 1 = 10, the last caption added.
            QCOMPARE(page.captions.back().seq, first + count - 1);
        }
    }

    void announces_each_caption_once_in_order() {
        HistoryRun r;
        QSignalSpy finished(&r.history, &CaptionHistory::caption_finished);
        r.h.fragment(QStringLiteral("One."));
        r.h.message(turn_complete_message());
        r.h.fragment(QStringLiteral("Two."));
        r.h.message(turn_complete_message());
        QCOMPARE(finished.count(), 2);
        QCOMPARE(finished[0][1].toString(), QStringLiteral("de"));
        QCOMPARE(finished[1][2].value<FinishedCaption>().text, QStringLiteral("Two."));
        // The run's number goes with the announcement, so a listener can tell which run a caption
        // belongs to.
        QCOMPARE(finished[1][0].value<quint64>(), r.history.run());
    }

    void readers_and_writers_at_once() {
        // Session threads add while the caption server's threads read.
        CaptionHistory history;
        const SteadyTime t0 = SteadyClock::now();
        history.begin_run({{{QStringLiteral("de"), QStringLiteral("German")}, nullptr},
                           {{QStringLiteral("fr"), QStringLiteral("French")}, nullptr}},
                          t0, QDateTime());
        std::atomic<bool> stop{false};
        // The readers only raise this flag; the verdict is given on the test's own thread once
        // they have been joined.
        std::atomic<bool> broken{false};
        std::vector<std::thread> readers;
        for (int i = 0; i < 4; ++i) {
            readers.emplace_back([&] {
                while (!stop) {
                    const HistoryPage page = history.captions_after(QStringLiteral("de"), 0, 10000);
                    for (int k = 1; k < page.captions.size(); ++k) {
                        // Old captions are dropped while the readers run, so a page may start at
                        // any number, but within a page the numbers must follow each other without
                        // a gap.
                        if (page.captions[k].seq != page.captions[k - 1].seq + 1) {
                            broken = true;
                        }
                    }
                }
            });
        }
        // Each track has one writer, and the two write at the same time, so the tracks' numbering
        // must not mix.
        std::thread de([&] {
            for (int i = 0; i < 3000; ++i) {
                history.add_caption(QStringLiteral("de"), EndedCaption{QStringLiteral("x"), t0, t0});
            }
        });
        std::thread fr([&] {
            for (int i = 0; i < 3000; ++i) {
                history.add_caption(QStringLiteral("fr"), EndedCaption{QStringLiteral("y"), t0, t0});
            }
        });
        de.join();
        fr.join();
        // Set only after both writers are done, so the readers keep reading throughout the
        // writing. Without it their loops would not end and the joins below would wait forever.
        stop = true;
        for (auto& t : readers) {
            t.join();
        }
        QVERIFY(!broken);
        // The last number counts all 3000 additions, even though the track keeps only the newest
        // HISTORY_LIMIT of them.
        QCOMPARE(history.captions_after(QStringLiteral("de"), 0, 10000).captions.back().seq, qint64(3000));
        QCOMPARE(history.captions_after(QStringLiteral("fr"), 0, 10000).captions.size(), HISTORY_LIMIT);
    }
};

// Runs the tests under a core application, so no display is needed.
QTEST_GUILESS_MAIN(TestCaptionHistory)
#include "test_caption_history.moc"
