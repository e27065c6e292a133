#pragma once

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>

#include <memory>
#include <type_traits>

class QThread;

// One thread of its own with an event queue, for work that may block (a disk, a keychain) and
// must not overtake itself: jobs run one at a time in the order they were queued, and waiting
// on one never runs it elsewhere (a thread pool's wait may take a task over and run it ahead
// of its turn). The thread lives as long as the process; the object is meant to be a
// function-local static.
class SerialWorker {
  public:
    explicit SerialWorker(const QString& name);
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Queues `job` and returns at once; the future holds what it returned.
    template <typename Job> auto run(Job job) -> QFuture<std::invoke_result_t<Job&>> {
        using Result = std::invoke_result_t<Job&>;
        auto promise = std::make_shared<QPromise<Result>>();
        QFuture<Result> future = promise->future();
        promise->start();
        post([promise, job = std::move(job)]() mutable {
            if constexpr (std::is_void_v<Result>) {
                job();
            } else {
                promise->addResult(job());
            }
            promise->finish();
        });
        return future;
    }

    // Waits until every job queued before the call has run, at most `timeout_ms`; true when
    // they all ran. Never call it from a job.
    bool wait_until_idle(int timeout_ms);

  private:
    template <typename Call> void post(Call call) {
        QMetaObject::invokeMethod(context_, std::move(call), Qt::QueuedConnection);
    }

    QThread* thread_;
    QObject* context_;
};
