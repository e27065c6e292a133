#pragma once

#include "engine/engine_services.h"
#include "engine/shared_microphone.h"

#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// The event loop of one session thread, as Stop sees it: a thread-safe way to hand it work,
// and whether it still runs. Kept after the thread has ended.
struct SessionLoop {
    std::mutex mutex;
    QObject* context = nullptr; // lives on the session thread; cleared before it goes away
    bool running = false;

    bool submit(std::function<void()> work) {
        std::lock_guard lock(mutex);
        if (!running || !context) {
            return false;
        }
        return QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
    }
};

// Run state shared by the UI thread and the session threads. Held by shared pointer so a
// session thread that outlives its supervisor still finds it.
struct RunShared {
    RunShared(RunState& r, EngineServices s, std::shared_ptr<SharedMicrophone> m, SupervisorTiming t)
        : run(r), services(std::move(s)), microphone(std::move(m)), timing(t), is_running(r.is_running),
          run_gen(r.run_gen), session_ready(r.session_ready), audio_out_enabled(r.speech_on) {}

    // Owned by the application object, which outlives every session thread.
    RunState& run;
    EngineServices services;
    // The input every language's run shares.
    std::shared_ptr<SharedMicrophone> microphone;
    SupervisorTiming timing;
    std::atomic<bool>& is_running;
    std::atomic<int>& run_gen;
    std::atomic<bool>& session_ready;
    std::atomic<bool>& audio_out_enabled;
    std::atomic<int> live_threads{0};

    // `_session` with `_session_loop`, under one mutex. The session is named by a number so
    // that nobody outside the session thread ever touches the socket object itself.
    std::mutex session_mutex;
    quint64 session = 0;
    std::shared_ptr<SessionLoop> session_loop;
    std::atomic<quint64> next_connection{1};

    bool current(int gen) const { return run.current(gen); }
};

// Makes the session thread of run `gen`, counted among the live ones; the caller connects to
// its end and starts it. Started, it builds its SessionRun on itself and runs the connection
// loop until the run ends; it deletes itself once finished.
QThread* make_session_thread(std::shared_ptr<RunShared> shared, int device_index,
                             const QString& source_language, const QString& target_language, int gen);

// Stop's close, handed to the session thread of `loop`: closes `connection` if it is still the
// run's connection.
void close_session_on_loop(const std::shared_ptr<SessionLoop>& loop, quint64 connection);
