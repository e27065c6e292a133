// The worker under the settings, credentials and keychain writes: jobs run one at a time, in the
// order they were queued, on the worker's own thread (never on the thread waiting for them);
// wait_until_idle tells whether everything queued so far has run; and a process that ends with
// a job still running or queued ends at once and cleanly, with what it waited for on disk.
#include "common/serial_worker.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

namespace {

// Set when the binary is started as the child of exit_with_work_pending.
const char* const EXIT_CHILD = "VANNOR_SERIAL_WORKER_EXIT_CHILD";

// A settings-writer-like worker (a function-local static, as the stores keep theirs): one write
// waited for, then one job that never ends and one queued behind it, then the end of main.
int exit_child(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    static SerialWorker worker(QStringLiteral("exit child"));
    const QString path = qEnvironmentVariable(EXIT_CHILD);
    worker.run([path] {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("landed") == 6;
    });
    if (!worker.wait_until_idle(10000)) {
        return 3;
    }
    // Never set and never destroyed: a promise torn down at exit would release the job.
    // Kept in a static so the leak checker sees it reachable.
    static auto* never = new std::promise<void>;
    worker.run([never] { never->get_future().wait(); });
    worker.run([path] { QFile::remove(path); });
    return 0;
}

} // namespace

class TestSerialWorker : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // Jobs queued from several threads: each thread's jobs run in its order, never two at once,
    // all on the worker's thread.
    void one_at_a_time_in_order() {
        SerialWorker worker(QStringLiteral("order"));
        std::atomic<int> running{0};
        std::atomic<int> most_at_once{0};
        std::mutex mutex;
        std::vector<std::pair<int, int>> ran;
        std::vector<QThread*> threads_seen;
        auto job = [&](int from, int index) {
            return [&, from, index] {
                const int now = ++running;
                int most = most_at_once.load();
                while (now > most && !most_at_once.compare_exchange_weak(most, now)) {
                }
                QThread::usleep(50);
                {
                    std::lock_guard lock(mutex);
                    ran.emplace_back(from, index);
                    threads_seen.push_back(QThread::currentThread());
                }
                --running;
            };
        };
        constexpr int per_thread = 200;
        std::vector<std::thread> queuers;
        for (int from = 0; from < 3; ++from) {
            queuers.emplace_back([&, from] {
                for (int i = 0; i < per_thread; ++i) {
                    worker.run(job(from, i));
                }
            });
        }
        for (auto& t : queuers) {
            t.join();
        }
        QVERIFY(worker.wait_until_idle(20000));
        QCOMPARE(most_at_once.load(), 1);
        QCOMPARE(ran.size(), std::size_t(3 * per_thread));
        std::vector<int> next(3, 0);
        for (const auto& [from, index] : ran) {
            QCOMPARE(index, next[from]);
            ++next[from];
        }
        QThread* const own = threads_seen.front();
        QVERIFY(own != QThread::currentThread());
        QCOMPARE(own->objectName(), QStringLiteral("order"));
        for (QThread* t : threads_seen) {
            QCOMPARE(t, own);
        }
    }

    // Waiting on a job's future does not run it on the waiting thread, ahead of the jobs before
    // it: it comes back with the job's result once the worker got to it.
    void waiting_never_runs_a_job_ahead() {
        SerialWorker worker(QStringLiteral("waits"));
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> first_done{false};
        worker.run([released, &first_done] {
            released.wait();
            first_done = true;
        });
        QFuture<QThread*> second =
            worker.run([&first_done] { return first_done.load() ? QThread::currentThread() : nullptr; });
        std::thread releaser([&release] {
            QThread::msleep(50);
            release.set_value();
        });
        QThread* const ran_on = second.result();
        releaser.join();
        QVERIFY2(ran_on, "the second job ran before the first had finished");
        QVERIFY(ran_on != QThread::currentThread());
        QFuture<int> value = worker.run([] { return 7; });
        QCOMPARE(value.result(), 7);
    }

    // wait_until_idle: false while a job queued before it is still running, true once it ran.
    void wait_until_idle_tells_a_busy_worker() {
        SerialWorker worker(QStringLiteral("idle"));
        QVERIFY(worker.wait_until_idle(5000));
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> behind_ran{false};
        worker.run([released] { released.wait(); });
        worker.run([&behind_ran] { behind_ran = true; });
        QVERIFY(!worker.wait_until_idle(50));
        QVERIFY(!behind_ran.load());
        release.set_value();
        QVERIFY(worker.wait_until_idle(10000));
        QVERIFY(behind_ran.load());
    }

    // A log-out ends the app with a write still queued: what the app waited for has landed, and
    // a job still running or queued neither holds the exit up nor turns it into a crash (a
    // thread torn down while it runs aborts the process).
    void exit_with_work_pending() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString landed = dir.filePath(QStringLiteral("landed"));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(EXIT_CHILD), landed);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        QVERIFY2(child.waitForFinished(20000), "the process did not end with a job still running");
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QFile file(landed);
        QVERIFY2(file.open(QIODevice::ReadOnly), "the write waited for is not on disk");
        QCOMPARE(file.readAll(), QByteArray("landed"));
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(EXIT_CHILD)) {
        return exit_child(argc, argv);
    }
    QCoreApplication app(argc, argv);
    TestSerialWorker test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_serial_worker.moc"
