// SIGTERM, SIGHUP and SIGINT in a process of their own (this binary run again as a child): a
// free UI thread takes the signal as the operator's quit; a UI thread held up by its load
// does not keep the process alive: the signal's default action ends it within 2 s.
#include "app/quit_signals.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <thread>

namespace {

const char* const CHILD = "VANNOR_QUIT_SIGNALS_CHILD";
constexpr int QUIT_EXIT_CODE = 7;

// The child: sends itself the signal once its loop runs; "held" then keeps the UI thread busy
// for 10 s, as a flood of work would.
int run_child(int argc, char** argv, const QByteArray& mode, int number) {
    QCoreApplication app(argc, argv);
    QuitSignals quit_signals;
    QObject::connect(&quit_signals, &QuitSignals::quit_requested, &app, [] {
        std::puts("taken");
        std::fflush(stdout);
        QCoreApplication::exit(QUIT_EXIT_CODE);
    });
    QTimer::singleShot(0, &app, [mode, number] {
        std::puts("signalled");
        std::fflush(stdout);
        ::raise(number);
        if (mode == "held") {
            std::this_thread::sleep_for(std::chrono::seconds(10));
        }
    });
    return QCoreApplication::exec();
}

} // namespace

class TestQuitSignals : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void signal_data() {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("taken"); // the operator's quit, rather than the default action
        QTest::newRow("SIGTERM, free loop") << QByteArray("free") << int(SIGTERM) << true;
        QTest::newRow("SIGHUP, free loop") << QByteArray("free") << int(SIGHUP) << true;
        QTest::newRow("SIGTERM, held-up loop") << QByteArray("held") << int(SIGTERM) << false;
        QTest::newRow("SIGINT, held-up loop") << QByteArray("held") << int(SIGINT) << false;
    }
    void signal() {
        QFETCH(QByteArray, mode);
        QFETCH(int, number);
        QFETCH(bool, taken);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(CHILD),
                   QStringLiteral("%1 %2").arg(QString::fromLatin1(mode)).arg(number));
        child.setProcessEnvironment(env);
        QSignalSpy finished(&child, &QProcess::finished);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine(), 10000);
        QCOMPARE(child.readLine(), QByteArray("signalled\n"));
        QElapsedTimer since_signal;
        since_signal.start();
        QVERIFY(finished.count() > 0 || finished.wait(5000));
        const qint64 took = since_signal.elapsed();
        QVERIFY2(took < 2000, qPrintable(QStringLiteral("ended %1 ms after the signal").arg(took)));
        if (taken) {
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), QUIT_EXIT_CODE);
            QCOMPARE(child.readAll(), QByteArray("taken\n"));
        } else {
            // Ended by the signal itself: the held-up UI thread never ran the quit.
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            QCOMPARE(child.readAll(), QByteArray());
        }
    }
};

int main(int argc, char** argv) {
    const QByteArray child = qgetenv(CHILD);
    if (!child.isEmpty()) {
        const QList<QByteArray> parts = child.split(' ');
        return run_child(argc, argv, parts.value(0), parts.value(1).toInt());
    }
    QCoreApplication app(argc, argv);
    TestQuitSignals test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_quit_signals.moc"
