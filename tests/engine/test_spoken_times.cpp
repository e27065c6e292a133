// When a caption line's words were spoken, from the audio a run sent: the speech a turn answers,
// not the silence before it nor the moment its text came; times that survive an outage's
// resend; later lines of a turn shifted by the turn's own delay; never going back.

#include "engine/spoken_times.h"

#include <QtTest>

using namespace std::chrono_literals;
using Steady = SpokenTimes::Steady;

namespace {

constexpr auto CHUNK = 64ms;

// Chunk i of a run was captured at captured(i) on the wall clock; sends are scripted on the
// steady clock from T0.
const Steady T0 = Steady(100h);
const WallTime W0 = WallTime(std::chrono::seconds(1'800'000'000));
WallTime captured(int i) {
    return W0 + i * CHUNK;
}
// Chunk i sent as it is captured (the capture and the steady clock side by side).
Steady live(int i) {
    return T0 + i * CHUNK;
}
// Chunks [first, last) sent one every `step` from `from`.
void send(SpokenTimes& times, int first, int last, bool speech, Steady from,
          std::chrono::milliseconds step = CHUNK) {
    for (int i = first; i < last; ++i) {
        times.sent(from + (i - first) * step, captured(i), speech);
    }
}
void send_live(SpokenTimes& times, int first, int last, bool speech) {
    send(times, first, last, speech, live(first));
}
// The wall-clock moment of a steady one, as LiveCaption passes a line's arrival.
WallTime wall(Steady t) {
    return W0 + (t - T0);
}
QString at(WallTime t) {
    return QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(t - W0).count()) +
           QStringLiteral(" ms");
}

} // namespace

class TestSpokenTimes : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void first_line_of_a_turn_data() {
        QTest::addColumn<int>("quiet");  // chunks of silence sent first
        QTest::addColumn<int>("speech"); // then chunks of speech (0: silence goes on)
        QTest::addColumn<int>("expected");
        // The line's text comes a second after the last chunk sent.
        QTest::newRow("speech after 10 s of silence: when the speech began") << 156 << 30 << 156;
        QTest::newRow("speech from the first chunk") << 0 << 30 << 0;
        QTest::newRow("no speech at all (a quiet room): the first audio") << 40 << 0 << 0;
    }
    void first_line_of_a_turn() {
        QFETCH(int, quiet);
        QFETCH(int, speech);
        QFETCH(int, expected);
        SpokenTimes times;
        send_live(times, 0, quiet, false);
        send_live(times, quiet, quiet + speech, true);
        const Steady text = live(quiet + speech) + 1s;
        const WallTime spoken = times.line_spoken(text, wall(text));
        QCOMPARE(at(spoken), at(captured(expected)));
    }

    void a_line_after_a_long_silence_gets_the_start_of_its_own_speech() {
        SpokenTimes times;
        send_live(times, 0, 20, true); // speech
        const Steady first_text = live(20) + 800ms;
        QCOMPARE(at(times.line_spoken(first_text, wall(first_text))), at(captured(0)));
        times.turn_ended(live(30));
        // A minute of silence after the turn, then speech again.
        send_live(times, 20, 20 + 940, false);
        send_live(times, 960, 990, true);
        const Steady second_text = live(990) + 1s;
        QCOMPARE(at(times.line_spoken(second_text, wall(second_text))), at(captured(960)));
    }

    void audio_sent_again_after_a_lost_connection_keeps_its_capture_time() {
        SpokenTimes times;
        send_live(times, 0, 10, false);
        times.turn_ended(live(10));
        // Speech starts at chunk 15; the connection is lost after chunk 20 was sent, before the
        // service answered. 3 s later the next connection gets 15..20 again (unconfirmed), then
        // the outage's queue (21..67) as fast as it goes.
        send_live(times, 10, 15, false);
        send_live(times, 15, 21, true);
        const Steady reconnect = live(21) + 3s;
        send(times, 15, 68, true, reconnect, 1ms);
        const Steady text = reconnect + 900ms;
        QCOMPARE(at(times.line_spoken(text, wall(text))), at(captured(15)));

        // Speech that was captured during the outage and sent only after it: its capture time,
        // not when it was sent.
        SpokenTimes outage;
        send_live(outage, 0, 10, false);
        outage.turn_ended(live(10));
        send_live(outage, 10, 21, false);
        send(outage, 21, 30, false, reconnect, 1ms);
        send(outage, 30, 68, true, reconnect + 9ms, 1ms);
        QCOMPARE(at(outage.line_spoken(text, wall(text))), at(captured(30)));

        // The last turn's speech, sent before its end and again after it (the connection was
        // lost before the service confirmed it), is not the next turn's speech.
        SpokenTimes resent;
        send_live(resent, 0, 20, true);
        const Steady first = live(20) + 1s;
        QCOMPARE(at(resent.line_spoken(first, wall(first))), at(captured(0)));
        resent.turn_ended(live(40));
        send_live(resent, 20, 60, false);
        // 0..59 again on the next connection.
        send(resent, 0, 20, true, live(60) + 2s, 1ms);
        send(resent, 20, 60, false, live(60) + 2s + 20ms, 1ms);
        send_live(resent, 100, 110, false);
        send_live(resent, 110, 130, true);
        const Steady second = live(130) + 1s;
        QCOMPARE(at(resent.line_spoken(second, wall(second))), at(captured(110)));
    }

    void later_lines_of_a_turn_are_their_text_less_the_turns_delay() {
        SpokenTimes times;
        send_live(times, 0, 10, false);
        send_live(times, 10, 400, true); // one long speech, no turn end
        // The first line's text came 1.2 s after the speech began: the turn's delay.
        const Steady first = live(10) + 1200ms;
        QCOMPARE(at(times.line_spoken(first, wall(first))), at(captured(10)));
        // A paged or gap-ended line whose text began 5 s after the speech did: the audio sent
        // 3.8 s after the speech began (59 chunks of 64 ms are 3,776 ms).
        const Steady second = live(10) + 5s;
        QCOMPARE(at(times.line_spoken(second, wall(second))), at(captured(10 + 59)));
        // A turn's end starts the rule over: the next line is the first of its turn.
        times.turn_ended(live(400));
        send_live(times, 400, 500, false);
        send_live(times, 500, 520, true);
        const Steady third = live(520) + 2s;
        QCOMPARE(at(times.line_spoken(third, wall(third))), at(captured(500)));
    }

    void a_text_and_its_turns_end_in_one_message_belong_to_that_turn() {
        SpokenTimes times;
        send_live(times, 0, 20, true);
        times.turn_ended(live(25));
        send_live(times, 20, 60, false);
        send_live(times, 60, 80, true);
        // The reader stamps both with the message's arrival: the line is the one this end ends.
        const Steady message = live(80) + 1s;
        times.turn_ended(message);
        QCOMPARE(at(times.line_spoken(message, wall(message))), at(captured(60)));
    }

    void times_never_go_back_and_a_run_starts_afresh() {
        SpokenTimes times;
        send_live(times, 0, 40, true);
        const Steady first = live(40) + 1s;
        QCOMPARE(at(times.line_spoken(first, wall(first))), at(captured(0)));
        times.turn_ended(live(50));
        // After the end, audio older than the last line comes (a resend): the line keeps the
        // last line's time rather than go before it.
        send(times, -20, -10, true, live(51), 1ms);
        const Steady second = live(51) + 1s;
        QCOMPARE(at(times.line_spoken(second, wall(second))), at(captured(0)));

        // A new run's lines are not held back by the last run's times.
        times.clear();
        send(times, -100, -80, true, live(61));
        const Steady third = live(90);
        QCOMPARE(at(times.line_spoken(third, wall(third))), at(captured(-100)));

        // Nothing sent (the run has not sent a chunk yet): the text's arrival.
        SpokenTimes silent;
        const Steady fourth = live(60);
        QCOMPARE(at(silent.line_spoken(fourth, wall(fourth))), at(wall(fourth)));
    }

    void old_audio_is_forgotten_but_a_long_turn_keeps_its_start() {
        SpokenTimes times;
        send_live(times, 0, 10, false);
        times.turn_ended(live(10) - 1ms);
        // Over two minutes of speech in one turn, its first line long ago.
        send_live(times, 10, 20, true);
        const Steady first = live(20) + 1s;
        QCOMPARE(at(times.line_spoken(first, wall(first))), at(captured(10)));
        const int minutes = 3 * 60 * 1000 / 64;
        send_live(times, 20, minutes, true);
        // The turn's delay still applies (the line is not taken for a new turn's first).
        const Steady later = live(minutes);
        const int expected = minutes - static_cast<int>((1s + 10 * CHUNK) / CHUNK) - 1;
        QCOMPARE(at(times.line_spoken(later, wall(later))), at(captured(expected)));
    }
};

QTEST_GUILESS_MAIN(TestSpokenTimes)
#include "test_spoken_times.moc"
