/*
 * Runs one extra language beside the primary and turns what its session reports into a health, a
 * reason and a last line for its row. Reports arrive two ways: the supervisor's status signal, and
 * a message queue that a timer empties every 50 ms. Both end in set_health, which emits changed()
 * only when something differs. The caption itself is read straight from caption_, and code_
 * decides whether a request is for this language; it has its own mutex because other threads ask.
 */
#include "engine/language_run.h"

#include "common/language_catalogue.h"
#include "common/queue_item.h"
#include "engine/shared_microphone.h"
#include "settings/settings_keys.h"

namespace {
constexpr int DRAIN_INTERVAL_MS = 50;
// The row shows the end of the caption; longer text is cut at the front.
constexpr int LAST_LINE_CHARS = 120;

QString without_dot(const QString& status) {
    // "🟡 Connection lost — reconnecting…" → "Connection lost — reconnecting…"
    const qsizetype space = status.indexOf(QLatin1Char(' '));
    // Positions count UTF-16 units, and the coloured dot takes two, so its space is at index 2 and
    // the text starts at 3. In "Connection lost" the space is at 10, so the text is returned
    // whole.
    return space > 0 && space <= 3 ? status.mid(space + 1) : status;
}
} // namespace

LanguageRun::LanguageRun(const EngineServices& base, std::shared_ptr<SharedMicrophone> microphone,
                         SupervisorTiming timing, QObject* parent)
    : QObject(parent) {
    // Its own queue, caption and filter; no ProPresenter and no speech.
    const EngineServices services =
        extra_language_services(base, text_queue_, speech_queue_, caption_, filter_);
    // The state, queues, caption and filter passed on here are declared before supervisor_, so
    // they are destroyed after it.
    supervisor_ = std::make_unique<SessionSupervisor>(run_state_, services, std::move(microphone), timing);
    connect(supervisor_.get(), &SessionSupervisor::status_changed, this, &LanguageRun::on_status);
    drain_timer_.setInterval(DRAIN_INTERVAL_MS);
    drain_timer_.setTimerType(Qt::CoarseTimer);
    connect(&drain_timer_, &QTimer::timeout, this, &LanguageRun::drain);
}

LanguageRun::~LanguageRun() {
    supervisor_->quit();
}

void LanguageRun::start(int device_index, const QString& source_language, const QString& language) {
    supervisor_->stop_translation();
    // Every run starts from nothing: no caption and no line of the run before.
    caption_.reset();
    last_line_.clear();
    language_ = language;
    {
        std::lock_guard lock(code_mutex_);
        code_ = translation_code(language);
    }
    supervisor_->start_translation(device_index, source_language, language);
    drain_timer_.start();
    Q_EMIT changed();
}

void LanguageRun::stop() {
    if (run_state_.is_running.load()) {
        supervisor_->stop_translation();
    }
    // Messages still queued are used up before the health is set to Off, so none of them can
    // overwrite it on a later tick. The language and code_ stay set; only clear() drops them.
    drain();
    // Stopped, its outputs show nothing: a stale line must not stay on the screens.
    caption_.reset();
    set_health(LanguageHealth::Off, QString());
}

void LanguageRun::clear() {
    stop();
    drain_timer_.stop();
    {
        std::lock_guard lock(code_mutex_);
        code_.clear();
    }
    language_.clear();
    last_line_.clear();
    caption_.reset();
    Q_EMIT changed();
}

std::optional<QString> LanguageRun::caption_for(QStringView code) const {
    {
        std::lock_guard lock(code_mutex_);
        // Without the test for an empty code_, a request with an empty code would match a slot
        // that has no language.
        if (code_.isEmpty() || code.compare(code_, Qt::CaseInsensitive) != 0) {
            return std::nullopt;
        }
    }
    return caption_.output_text();
}

// Live is never set from here: it comes only from a Ready item in drain().
void LanguageRun::on_status(const QString& text) {
    if (text == STATUS_STOPPED) {
        set_health(LanguageHealth::Off, QString());
    } else if (text.startsWith(QStringLiteral("🔴"))) {
        set_health(LanguageHealth::Failed, without_dot(text));
    } else {
        set_health(LanguageHealth::Connecting, without_dot(text));
    }
}

void LanguageRun::drain() {
    bool caption_changed = false;
    // What is there now, no more: a flood that keeps coming waits for the next drain.
    for (std::size_t waiting = text_queue_.size(); waiting > 0; --waiting) {
        const std::optional<QString> raw = text_queue_.try_take();
        if (!raw) {
            break;
        }
        const QueueItem item = classify_queue_item(*raw);
        switch (item.kind) {
        case QueueItemKind::Error:
            set_health(LanguageHealth::Failed, without_dot(item.text));
            break;
        case QueueItemKind::Status:
            set_health(LanguageHealth::Connecting, without_dot(item.text));
            break;
        case QueueItemKind::Ready:
            if (run_state_.is_running.load()) {
                set_health(LanguageHealth::Live, QString());
            }
            break;
        case QueueItemKind::Caption:
            caption_changed = true;
            break;
        }
    }
    // However many caption items were taken, the caption is read once, in its latest form. An
    // empty one leaves the previous last line in place.
    if (caption_changed) {
        QString line = caption_.output_text().simplified();
        if (!line.isEmpty() && line != last_line_) {
            if (line.size() > LAST_LINE_CHARS) {
                // The ellipsis counts towards the limit: 1 + 119 characters make 120.
                line = QStringLiteral("…") + line.right(LAST_LINE_CHARS - 1);
            }
            last_line_ = line;
            Q_EMIT changed();
        }
    }
}

void LanguageRun::set_health(LanguageHealth health, const QString& reason) {
    if (health == health_ && reason == reason_) {
        return;
    }
    health_ = health;
    reason_ = reason;
    Q_EMIT changed();
}

bool LanguageRun::reconnecting() const {
    // A first connection is Connecting too, so the reason's wording tells the two apart. The 8
    // characters of the "[STATUS]" tag are skipped because reason_ holds the text without it.
    return health_ == LanguageHealth::Connecting && run_state_.is_running.load() &&
           reason_.startsWith(RECONNECTING_MESSAGE.mid(QStringLiteral("[STATUS]").size()));
}
