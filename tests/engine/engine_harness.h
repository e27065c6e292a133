#pragma once

// A window-less host and the shared state a run needs, for driving SessionSupervisor in tests.
#include "audio/audio_devices.h"
#include "engine/session_supervisor.h"
#include "engine/shared_microphone.h"
#include "fakes/fake_live_server.h"
#include "session_waits.h"

#include <QStringList>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <thread>

// What the run posts when the service refuses it, before the service's reason.
inline const QString REFUSED = QStringLiteral("[ERROR]The service refused the connection: ");

// What the run posts when there is no key; spelled out here so a changed wording fails.
inline const QString NO_KEY =
    QStringLiteral("[ERROR]No Gemini API key — enter it under ⚙ Settings → Account");

inline double seconds_between(FakeLiveServer::Clock::time_point a, FakeLiveServer::Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// What the supervisor told the window, as the window would keep it.
struct TestHost {
    QStringList statuses;
    bool start_enabled = true;
    bool stop_enabled = false;
    int window_clears = 0;
    void watch(SessionSupervisor& supervisor) {
        QObject::connect(&supervisor, &SessionSupervisor::status_changed,
                         [this](const QString& t) { statuses << t; });
        QObject::connect(&supervisor, &SessionSupervisor::running_changed, [this](bool running) {
            start_enabled = !running;
            stop_enabled = running;
        });
        QObject::connect(&supervisor, &SessionSupervisor::run_started, [this] { ++window_clears; });
    }
};

// A microphone that delivers a tone block as often as the device would (a run's chunk every
// 64 ms), as long as the block it was opened for; it can be told to fail, or to deliver nothing
// (a read that does not return until the stream is closed).
struct ScriptedSource : ChunkSource {
    std::atomic<bool>* fail_reads;
    std::atomic<int>* reads;
    int frames;
    std::atomic<bool>* stall_reads = nullptr;
    std::atomic<bool> closed{false};
    ScriptedSource(std::atomic<bool>* f, std::atomic<int>* r, int frames_per_read,
                   std::atomic<bool>* stall = nullptr)
        : fail_reads(f), reads(r), frames(frames_per_read), stall_reads(stall) {}
    // Block `n` of `frames`: every block different, like speech, so the fake can tell one sent
    // again; its last sample is its number, so a test can tell the order it was captured in.
    static QByteArray block(int n, int count) {
        QByteArray out(count * BYTES_PER_SAMPLE, Qt::Uninitialized);
        auto* s = reinterpret_cast<qint16*>(out.data());
        for (int i = 0; i < count; ++i) {
            s[i] = static_cast<qint16>(3000 * std::sin((n * count + i) * 0.2) + (n % 97));
        }
        s[count - 1] = static_cast<qint16>(n & 0x7fff);
        return out;
    }
    // Chunk `n` of a run's stream (1,024 frames).
    static QByteArray tone(int n) { return block(n, 1024); }
    bool read_chunk(QByteArray* out, QString* error) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(frames * 1000 / SAMPLE_RATE));
        while (stall_reads && stall_reads->load() && !closed.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (fail_reads->load() || closed.load()) {
            *error = QStringLiteral("Device unavailable [PaErrorCode -9985]");
            return false;
        }
        *out = block(reads->fetch_add(1), frames);
        return true;
    }
    void close() override { closed = true; }
};

// The number ScriptedSource gave a chunk (its read count when it was captured).
inline int scripted_chunk_number(const QByteArray& pcm) {
    return pcm.size() < 2 ? -1 : reinterpret_cast<const qint16*>(pcm.constData())[pcm.size() / 2 - 1];
}

struct EngineRig;

// The rig's microphone as a run finds and opens it: the rig's scripted device and source, or,
// with use_microphone, the real input.
struct RigInput final : MeterInput {
    EngineRig& rig;
    explicit RigInput(EngineRig& r) : rig(r) {}
    std::optional<int> find_device() override;
    std::unique_ptr<ChunkSource> open(int device, ReadBlock block, QString* error) override;
};

// The credential as the rig's `token` answers it, counted.
struct RigTokens final : TokenProvider {
    EngineRig& rig;
    explicit RigTokens(EngineRig& r) : rig(r) {}
    TokenAnswer fetch() const override;
};

// ProPresenter as far as a run asks: on or off, never reached.
struct RigPresenter final : CaptionOutput {
    std::atomic<bool> on{false};
    void setup(const SettingsRecord&) override {}
    bool enabled() const override { return on.load(); }
    int max_chars() const override { return settings_keys::PP_MAX_CHARS.fallback; }
    void send(const QString&) override {}
};

// The speech player as a run drives it: starts counted, each end a marker on the run's queue.
struct RigSpeech final : SpeechOutput {
    SpeechQueue& queue;
    std::atomic<int> starts{0};
    explicit RigSpeech(SpeechQueue& q) : queue(q) {}
    void start() override { starts.fetch_add(1); }
    void end() override { queue.put(SpeechChunk{QByteArray(), 0, true}); }
};

// Everything the application object would own, with a fake service and scripted parts.
struct EngineRig {
    SettingsRecord config;
    UiMessageQueue text_queue;
    SpeechQueue audio_out_queue;
    LiveCaption caption;
    std::atomic<double> audio_level{0.0};
    std::atomic<double> mic_gain{1.0};
    std::atomic<bool> muted{false};
    RunState run;
    CaptionFilter filter;

    std::atomic<int> token_calls{0};
    std::mutex token_mutex;
    std::function<TokenAnswer()> token = [] { return TokenAnswer{QStringLiteral("AIzaTESTKEY"), {}}; };
    std::atomic<bool> fail_reads{false};
    std::atomic<bool> fail_open{false};
    std::atomic<bool> stall_reads{false};
    std::atomic<int> opens{0};
    std::atomic<int> reads{0};
    std::mutex open_mutex;
    std::vector<FakeLiveServer::Clock::time_point> open_times; // every open of the scripted device
    std::optional<int> device = 7;
    // find_device throws, as the audio library does when it cannot list devices.
    bool listing_fails = false;
    // The real microphone: found as the application finds it, opened with MicInput.
    bool use_microphone = false;

    RigInput input{*this};
    RigTokens tokens{*this};
    RigPresenter presenter;
    RigSpeech speech{audio_out_queue};

    FakeLiveServer fake;
    TestHost host;
    // The one input every language's run of this rig listens to (made by make()).
    std::shared_ptr<SharedMicrophone> microphone;
    std::unique_ptr<SessionSupervisor> supervisor;
    EngineServices services() {
        return EngineServices{.config = config,
                              .text_queue = text_queue,
                              .audio_out_queue = audio_out_queue,
                              .caption = caption,
                              .audio_level = audio_level,
                              .mic_gain = mic_gain,
                              .muted = muted,
                              .filter = filter,
                              .input = input,
                              .tokens = tokens,
                              .presenter = presenter,
                              .speech = speech};
    }
    QStringList posted; // everything taken off the UI message queue, in order

    EngineRig() {
        fake.listen();
        config.set("live_api_url", fake.ws_base().toStdString());
    }

    void make(SupervisorTiming timing = {}) {
        microphone = std::make_shared<SharedMicrophone>(config, mic_gain, muted, audio_level, input);
        supervisor = std::make_unique<SessionSupervisor>(run, services(), microphone, timing);
        host.watch(*supervisor);
    }

    void set_token(std::function<TokenAnswer()> t) {
        std::lock_guard lock(token_mutex);
        token = std::move(t);
    }

    // Takes what the run posted so far.
    const QStringList& drain() {
        while (auto item = text_queue.try_take()) {
            posted << *item;
        }
        return posted;
    }
    int count_posted(const QString& text) { return static_cast<int>(drain().count(text)); }
    int index_of_prefix(const QString& prefix, int from = 0) {
        drain();
        for (int i = from; i < posted.size(); ++i) {
            if (posted[i].startsWith(prefix)) {
                return i;
            }
        }
        return -1;
    }

    // Every run's thread ends by itself once it is no longer current.
    bool wait_threads_ended(int timeout_ms = 30000) {
        return !supervisor || wait_sessions_ended(*supervisor, timeout_ms);
    }

    ~EngineRig() {
        if (supervisor) {
            supervisor->stop_translation();
            wait_threads_ended();
        }
    }
};

inline std::optional<int> RigInput::find_device() {
    if (rig.listing_fails) {
        throw std::runtime_error("PortAudio not initialized");
    }
    return rig.use_microphone ? ::find_device(rig.config) : rig.device;
}

inline std::unique_ptr<ChunkSource> RigInput::open(int device, ReadBlock block, QString* error) {
    if (rig.use_microphone) {
        return MicInput::open(device, error, frames_per_read(block));
    }
    rig.opens.fetch_add(1);
    {
        std::lock_guard lock(rig.open_mutex);
        rig.open_times.push_back(FakeLiveServer::Clock::now());
    }
    if (rig.fail_open.load()) {
        *error = QStringLiteral("Invalid device");
        return nullptr;
    }
    return std::make_unique<ScriptedSource>(&rig.fail_reads, &rig.reads, frames_per_read(block),
                                            &rig.stall_reads);
}

inline TokenAnswer RigTokens::fetch() const {
    rig.token_calls.fetch_add(1);
    std::function<TokenAnswer()> t;
    {
        std::lock_guard lock(rig.token_mutex);
        t = rig.token;
    }
    return t();
}
