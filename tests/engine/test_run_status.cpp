/*
 * Plays scripted runs against a RunStatusTracker and checks, after every step, the health, the
 * text and the colour it reports. Each data row is a list of steps; the test moves its own clock
 * on by a step's delay, makes the tracker call that stands for the event, then asks for the status
 * at that same instant. A row gets a fresh tracker, so state builds up from step to step but does
 * not pass between rows.
 */
#include "engine/run_status.h"

#include <QtTest>

namespace {

// What happens to the run, as the session tells its status tracker.
enum class Event {
    Nothing,    // only time passes
    Opened,     // the microphone is opened
    Read,       // a chunk is read from it
    Ready,      // a connection is set up and ready
    Lost,       // no connection is ready any more
    Refused,    // the service refused an attempt (1011)
    GateBroken, // the capture reports a gate setting it cannot use
    GateFixed,  // the capture decides chunks normally again
    CannotOpen, // opening the microphone failed
};

// One event after `after_ms` have passed, and the status it must leave.
struct StatusStep {
    // Counted from the previous step, not from the start of the row, and passes before the event
    // happens.
    int after_ms;
    Event event;
    RunHealth health;
    QString text; // the status text begins so ("" for green)
};

const QString REFUSAL =
    QStringLiteral("The service refused the connection: The service is currently unavailable.");
// Handed to the tracker bare; the rows expect "Audio: " in front, which the tracker has to add.
const QString GATE = QStringLiteral("gate_threshold is not a number: \"loud\"");
const QString LOST = QStringLiteral("Connection lost — reconnecting…");

} // namespace

// QTest columns carry their values in a QVariant, so the type must be known to the meta-type
// system; the macro has to stand outside the namespace.
Q_DECLARE_METATYPE(StatusStep)
Q_DECLARE_METATYPE(QList<StatusStep>)

class TestRunStatus : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void follows_the_run_data() {
        using H = RunHealth;
        using E = Event;
        const QString starting = RunStatusTracker::starting_text();
        // Only the beginning of the message, since the text is compared by prefix.
        const QString dead = QStringLiteral("Audio: nothing from the input");
        QTest::addColumn<QList<StatusStep>>("steps");
        QTest::newRow("start: amber until a connection is ready and the input read") << QList<StatusStep>{
            {0, E::Nothing, H::Connecting, starting},
            {0, E::Opened, H::Connecting, starting},
            {64, E::Read, H::Connecting, starting},
            {500, E::Ready, H::Live, ""},
        };
        QTest::newRow("handover retry: the new connection refused once, then set up") << QList<StatusStep>{
            {0, E::Opened, H::Connecting, starting},
            {64, E::Read, H::Connecting, starting},
            {0, E::Ready, H::Live, ""},
            {500, E::Refused, H::Failed, REFUSAL},
            {500, E::Read, H::Failed, REFUSAL}, // the old connection still takes the audio
            {500, E::Lost, H::Failed, REFUSAL}, // and then goes
            {500, E::Read, H::Failed, REFUSAL},
            {0, E::Ready, H::Live, ""}, // the retry is set up: green again
        };
        // GateFixed must give green without another Ready, so the tracker has to keep following
        // the connection while the gate's red covers it.
        QTest::newRow("broken gate setting: red, kept across a drop and reconnect") << QList<StatusStep>{
            {0, E::Opened, H::Connecting, starting},
            {64, E::Read, H::Connecting, starting},
            {0, E::Ready, H::Live, ""},
            {64, E::GateBroken, H::Failed, "Audio: " + GATE},
            {64, E::Read, H::Failed, "Audio: " + GATE},
            {0, E::Lost, H::Failed, "Audio: " + GATE},
            {1000, E::Read, H::Failed, "Audio: " + GATE},
            {0, E::Ready, H::Failed, "Audio: " + GATE}, // not green while the cause stands
            {64, E::Read, H::Failed, "Audio: " + GATE},
            {64, E::GateFixed, H::Live, ""},
        };
        // The limit counts from the opening when nothing was read: 500 + 2000 = 2500 ms is still
        // amber, 500 more makes 3000 and red. The first chunk then gives green at once, the
        // connection being ready since 500 ms.
        QTest::newRow("dead microphone: open, nothing read, never green") << QList<StatusStep>{
            {0, E::Opened, H::Connecting, starting},
            {500, E::Ready, H::Connecting, starting},
            {2000, E::Nothing, H::Connecting, starting},
            {500, E::Nothing, H::Failed, dead},
            {500, E::Read, H::Live, ""},
        };
        // Pins the edge: 2900 ms after the chunk is green, 2900 + 100 = 3000 is already red. A
        // lost connection must not turn that red into amber.
        QTest::newRow("microphone that stops delivering: red 3 s after its last chunk") << QList<StatusStep>{
            {0, E::Opened, H::Connecting, starting},
            {64, E::Read, H::Connecting, starting},
            {0, E::Ready, H::Live, ""},
            {2900, E::Nothing, H::Live, ""},
            {100, E::Nothing, H::Failed, dead},
            {0, E::Lost, H::Failed, dead},
        };
        QTest::newRow("new connection failing, then the old one closing: amber, not green")
            << QList<StatusStep>{
                   {0, E::Opened, H::Connecting, starting},
                   {64, E::Read, H::Connecting, starting},
                   {0, E::Ready, H::Live, ""},
                   {1000, E::Read, H::Live, ""}, // the new one failed quietly: the old one still works
                   {0, E::Lost, H::Connecting, LOST},
                   {64, E::Read, H::Connecting, LOST},
               };
        // After 5000 ms the text is still the failed opening, not the silence message. Opening
        // clears it, and the status is the starting text again because no connection has been
        // ready yet.
        QTest::newRow("microphone that cannot be opened: red, no connection, then opened")
            << QList<StatusStep>{
                   {0, E::CannotOpen, H::Failed, "Audio: the input cannot be opened (Invalid device)"},
                   {5000, E::Nothing, H::Failed, "Audio: the input cannot be opened (Invalid device)"},
                   {1000, E::Opened, H::Connecting, starting},
                   {64, E::Read, H::Connecting, starting},
                   {0, E::Ready, H::Live, ""},
               };
        // The last step shows that Ready removes the refusal for good: the next loss is plain
        // amber.
        QTest::newRow("a refusal stands through a lost attempt until a connection is ready")
            << QList<StatusStep>{
                   {0, E::Opened, H::Connecting, starting}, {64, E::Read, H::Connecting, starting},
                   {0, E::Refused, H::Failed, REFUSAL},     {1000, E::Lost, H::Failed, REFUSAL},
                   {64, E::Read, H::Failed, REFUSAL},       {0, E::Ready, H::Live, ""},
                   {64, E::Lost, H::Connecting, LOST},
               };
    }

    void follows_the_run() {
        QFETCH(QList<StatusStep>, steps);
        RunStatusTracker tracker;
        // Only the steps move this clock, so rows spanning seconds take no real time and the 3 s
        // edge is exact.
        SteadyTime now{std::chrono::hours(1)};
        int index = 0;
        for (const StatusStep& step : steps) {
            now += std::chrono::milliseconds(step.after_ms);
            switch (step.event) {
            case Event::Nothing:
                break;
            case Event::Opened:
                // Of the event calls only this one and input_read get the time; silence is
                // measured from them.
                tracker.input_opened(now);
                break;
            case Event::Read:
                tracker.input_read(now);
                break;
            case Event::Ready:
                tracker.connection_ready();
                break;
            case Event::Lost:
                tracker.connection_lost(LOST);
                break;
            case Event::Refused:
                tracker.run_failed(REFUSAL);
                break;
            case Event::GateBroken:
                tracker.input_failed(GATE);
                break;
            case Event::GateFixed:
                tracker.input_recovered();
                break;
            case Event::CannotOpen:
                tracker.input_cannot_open(QStringLiteral("Invalid device"));
                break;
            }
            // Asked with the current time, so a step with no event can still turn red.
            const RunStatus status = tracker.status(now);
            const QByteArray where =
                "step " + QByteArray::number(index++) + ": " + status.queue_item().toUtf8();
            QVERIFY2(status.health == step.health, where.constData());
            // Every string starts with "", so a prefix check would let a green status with
            // leftover text pass; green needs its own test for emptiness.
            QVERIFY2(step.health == RunHealth::Live ? status.text.isEmpty()
                                                    : status.text.startsWith(step.text),
                     where.constData());
            const StatusColour colour = step.health == RunHealth::Live         ? StatusColour::Green
                                        : step.health == RunHealth::Connecting ? StatusColour::Amber
                                                                               : StatusColour::Red;
            QVERIFY2(status.colour() == colour, where.constData());
        }
    }
};

// Runs without a GUI application, so no display is needed. The .moc include below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestRunStatus)
#include "test_run_status.moc"
