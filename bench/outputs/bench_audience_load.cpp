// Audience pages and overlay pages against one caption server.
//
//   bench_audience_load serve PORT
//       the app's caption server (ObsServerController, the app's handler) with a run's caption
//       history behind /captions: 300 finished captions, one more every 2 s, a caption being built.
//   bench_audience_load load PORT AUDIENCE OVERLAY SECONDS
//       AUDIENCE pages polling /captions as the audience page does (chained, 500 ms after each
//       answer, `after` following what arrived) and OVERLAY pages polling /caption every 250 ms
//       as the overlay page does (not chained); prints the latency of each kind after a 2 s
//       warm-up: "audience n p50 p99 overlay n p50 p99 errors" in milliseconds.
//
// Each poll is a connection of its own (HTTP/1.0), the heaviest form a page can take.
// run_audience_bench.sh runs both and measures the server's CPU.
#include "engine/caption_history.h"
#include "outputs/audience_page.h"
#include "outputs/caption_handler.h"
#include "outputs/obs_server_controller.h"
#include "settings/settings_record.h"

#include <QCoreApplication>
#include <QTimer>

#include <boost/asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Stands in for the app's caption source. live_ is declared before feed_ because members are built
// in that order and feed_ is handed a reference to it.
class BenchCaptions : public ServedCaptions {
  public:
    explicit BenchCaptions(const CaptionHistory& history) : feed_(history, *this, live_) {}
    QString primary_caption() const override { return QStringLiteral("und dann sagte er, dass wir"); }
    // Any requested language gets the same text, so the overlay answer does not depend on the
    // query.
    std::optional<QString> caption_for(std::string_view) const override { return primary_caption(); }
    std::optional<std::string> audience_captions(std::string_view target) const override {
        return feed_.captions_body(target);
    }

  private:
    // Never hidden during the bench.
    LiveCaption live_;
    AudienceFeed feed_;
};

int serve(quint16 port) {
    // QCoreApplication keeps references to argc and argv, so both are locals declared before app
    // and outlive it.
    int argc = 1;
    char name[] = "serve";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    CaptionHistory history;
    const SteadyTime start = SteadyClock::now();
    history.begin_run({{{QStringLiteral("de"), QStringLiteral("German")}, nullptr}}, start,
                      QDateTime::currentDateTime());
    int n = 0;
    // Adds one finished caption with its own number in the text, so no two are equal. The loop
    // below and the timer share it, and the count runs on from 300 to 301.
    auto add = [&] {
        ++n;
        history.add_caption(
            QStringLiteral("de"),
            EndedCaption{
                QStringLiteral("Satz Nummer %1: Wir freuen uns, dass Sie heute Abend hier sind.").arg(n),
                SteadyClock::now(), SteadyClock::now()});
    };
    // Filled before the server starts, so a first poll with after=0 already meets the full
    // history.
    for (int i = 0; i < 300; ++i) {
        add();
    }
    QTimer more;
    // The timer can fire only while app.exec() runs the event loop. The locals that add refers to
    // are still alive then, as serve has not returned.
    QObject::connect(&more, &QTimer::timeout, add);
    more.start(2000);
    SettingsRecord config;
    config.replace(Json{{"obs_enabled", true}, {"obs_port", std::to_string(port)}});
    ObsServerController server(config, std::make_shared<BenchCaptions>(history));
    // Connected before the start so that messages sent during it are printed too. They go to
    // stderr, which leaves stdout to the "serving" line.
    QObject::connect(&server, &ObsServerController::status_changed,
                     [](const QString& s) { std::fprintf(stderr, "%s\n", qPrintable(s)); });
    server.start_obs_server();
    if (!server.is_serving()) {
        return 1;
    }
    std::printf("serving %u\n", port);
    // Output to a pipe is buffered in blocks, and app.exec() does not return while serving, so
    // without the flush a waiting script would not see the line.
    std::fflush(stdout);
    return app.exec();
}

// Shared by all pages and written from both network threads, so the two vectors are guarded by the
// mutex and errors is atomic. Errors are counted from the start, warm-up included.
struct Stats {
    std::mutex mutex;
    std::vector<double> audience_ms;
    std::vector<double> overlay_ms;
    std::atomic<long> errors{0};
    // Set before the threads start and only read afterwards, so it is read without the lock.
    Clock::time_point measure_from;
    void add(bool audience, Clock::time_point began) {
        // Taken before the lock, so waiting for the other thread does not count as latency.
        const auto now = Clock::now();
        // The start of the poll decides: one begun during the warm-up is dropped even if its
        // answer arrives after it.
        if (began < measure_from) {
            return;
        }
        const double ms = std::chrono::duration<double, std::milli>(now - began).count();
        std::lock_guard lock(mutex);
        (audience ? audience_ms : overlay_ms).push_back(ms);
    }
};

// One poll: connect, send, read to the end; calls done(ok, body).
class Poll : public std::enable_shared_from_this<Poll> {
  public:
    // The request is kept as a member because asio::buffer only points at the bytes, which must
    // stay valid until the write has finished.
    Poll(asio::io_context& io, tcp::endpoint to, std::string request,
         std::function<void(bool, const std::string&)> done)
        : socket_(io), to_(to), request_(std::move(request)), done_(std::move(done)) {}
    // Each handler holds self, so the poll lives exactly as long as an operation is pending, and
    // its socket closes when the last handler is gone. It must therefore be owned by a shared_ptr.
    // Each path that runs to its end calls done_ once.
    void start() {
        auto self = shared_from_this();
        socket_.async_connect(to_, [self](const boost::system::error_code& ec) {
            if (ec) {
                return self->done_(false, {});
            }
            asio::async_write(self->socket_, asio::buffer(self->request_),
                              [self](const boost::system::error_code& ec2, std::size_t) {
                                  if (ec2) {
                                      return self->done_(false, {});
                                  }
                                  self->read();
                              });
        });
    }

  private:
    void read() {
        auto self = shared_from_this();
        // Without a completion condition async_read goes on until an error, so the normal end of
        // an answer is eof, when the server closes the connection.
        asio::async_read(
            socket_, asio::dynamic_buffer(answer_), [self](const boost::system::error_code& ec, std::size_t) {
                const bool ok = (ec == asio::error::eof || !ec) && self->answer_.rfind("HTTP/1.", 0) == 0 &&
                                self->answer_.find(" 200 ") != std::string::npos;
                self->done_(ok, self->answer_);
            });
    }
    tcp::socket socket_;
    tcp::endpoint to_;
    std::string request_;
    std::string answer_;
    std::function<void(bool, const std::string&)> done_;
};

// start waits once, then poll and the timer set off by its answer call each other in turn. At most
// one poll is under way per page, so a slower server also gets fewer requests, and after_ is not
// touched by two handlers at once.
class AudiencePage : public std::enable_shared_from_this<AudiencePage> {
  public:
    AudiencePage(asio::io_context& io, tcp::endpoint to, Stats& stats)
        : io_(io), timer_(io), to_(to), stats_(stats) {}
    void start(std::chrono::milliseconds delay) {
        timer_.expires_after(delay);
        timer_.async_wait([self = shared_from_this()](const boost::system::error_code&) { self->poll(); });
    }

  private:
    void poll() {
        const auto began = Clock::now();
        // The clock count makes each address different, so no answer can be taken for a repeat of
        // an earlier one.
        const std::string request = "GET /captions?lang=de&after=" + std::to_string(after_) +
                                    "&_=" + std::to_string(began.time_since_epoch().count()) +
                                    " HTTP/1.0\r\nHost: bench\r\nAccept: */*\r\n\r\n";
        auto self = shared_from_this();
        std::make_shared<Poll>(io_, to_, request, [self, began](bool ok, const std::string& body) {
            // A failed poll leaves after_ as it was, so the next one asks for the same captions
            // again. The timer is set in either case, and the page goes on polling.
            if (!ok) {
                ++self->stats_.errors;
            } else {
                self->stats_.add(true, began);
                // The page keeps the number of the last caption it has.
                const auto at = body.rfind("\"seq\": ");
                if (at != std::string::npos) {
                    // The searched text is 7 characters long, so this points at the digits; atoll
                    // stops at the first character that is not one. From "seq": 301, it takes 301.
                    // An answer without a number keeps the old value.
                    self->after_ = std::atoll(body.c_str() + at + 7);
                }
            }
            self->timer_.expires_after(std::chrono::milliseconds(AUDIENCE_POLL_MS));
            self->timer_.async_wait([self](const boost::system::error_code&) { self->poll(); });
        })->start();
    }
    asio::io_context& io_;
    asio::steady_timer timer_;
    tcp::endpoint to_;
    Stats& stats_;
    long long after_ = 0;
};

// The timer alone sets the pace, so polls of one page can overlap when answers take longer than
// 250 ms. The request rate does not fall with a slow server, unlike that of AudiencePage.
class OverlayPage : public std::enable_shared_from_this<OverlayPage> {
  public:
    OverlayPage(asio::io_context& io, tcp::endpoint to, Stats& stats)
        : io_(io), timer_(io), to_(to), stats_(stats) {}
    void start(std::chrono::milliseconds delay) {
        next_ = Clock::now() + delay;
        tick();
    }

  private:
    void tick() {
        timer_.expires_at(next_);
        timer_.async_wait([self = shared_from_this()](const boost::system::error_code&) {
            // Counted from the last due time and not from now, so delays do not add up: due times
            // of 100, 350 and 600 ms stay so even if a handler runs at 107 ms.
            self->next_ += std::chrono::milliseconds(250);
            // The next wait is set before this poll is built and does not depend on its outcome.
            self->tick();
            const auto began = Clock::now();
            const std::string request = "GET /caption?_=" + std::to_string(began.time_since_epoch().count()) +
                                        " HTTP/1.0\r\nHost: bench\r\n\r\n";
            Stats& stats = self->stats_;
            std::make_shared<Poll>(self->io_, self->to_, request,
                                   [&stats, began](bool ok, const std::string&) {
                                       if (!ok) {
                                           ++stats.errors;
                                       } else {
                                           stats.add(false, began);
                                       }
                                   })
                ->start();
        });
    }
    asio::io_context& io_;
    asio::steady_timer timer_;
    tcp::endpoint to_;
    Stats& stats_;
    Clock::time_point next_;
};

// Sorts its own copy. For 200 values, p = 0.5 takes index 100 and p = 0.99 index 198; the cap
// keeps p = 1 inside the vector. With no values the result is 0, so the output line keeps its
// shape.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

int load(quint16 port, int audience, int overlay, int seconds) {
    // Every poll opens a socket of its own, so many pages need many descriptors. A process may
    // raise its soft limit up to the hard limit without privileges.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    asio::io_context io;
    const tcp::endpoint to(asio::ip::make_address("127.0.0.1"), port);
    Stats stats;
    stats.measure_from = Clock::now() + std::chrono::seconds(2);
    // The fixed seed gives the same starting delays in every run. They spread the audience pages
    // over 500 ms and the overlay pages over 250 ms, so the pages do not all poll at the same
    // moment.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> spread(0, 499);
    for (int i = 0; i < audience; ++i) {
        // No variable keeps the page: the handler waiting on its timer holds the shared_ptr.
        std::make_shared<AudiencePage>(io, to, stats)->start(std::chrono::milliseconds(spread(random)));
    }
    std::uniform_int_distribution<int> spread_overlay(0, 249);
    for (int i = 0; i < overlay; ++i) {
        std::make_shared<OverlayPage>(io, to, stats)
            ->start(std::chrono::milliseconds(spread_overlay(random)));
    }
    asio::steady_timer end(io);
    // The 2 s are the warm-up that measure_from skips, so the measured part lasts the requested
    // number of seconds.
    end.expires_after(std::chrono::seconds(2 + seconds));
    // Stopping abandons the polls still under way; they count neither as latencies nor as errors.
    end.async_wait([&](const boost::system::error_code&) { io.stop(); });
    std::vector<std::thread> threads;
    // The first timers are already waiting, so run() finds work and does not return at once. With
    // two threads, handlers of different pages can run at the same time.
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] { io.run(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    std::lock_guard lock(stats.mutex);
    std::printf("audience %zu %.2f %.2f overlay %zu %.2f %.2f errors %ld\n", stats.audience_ms.size(),
                percentile(stats.audience_ms, 0.5), percentile(stats.audience_ms, 0.99),
                stats.overlay_ms.size(), percentile(stats.overlay_ms, 0.5),
                percentile(stats.overlay_ms, 0.99), stats.errors.load());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    // Each mode needs its exact number of arguments; anything else prints the usage and returns 2,
    // while a server that does not start gives 1.
    if (mode == "serve" && argc == 3) {
        return serve(static_cast<quint16>(std::atoi(argv[2])));
    }
    if (mode == "load" && argc == 6) {
        return load(static_cast<quint16>(std::atoi(argv[2])), std::atoi(argv[3]), std::atoi(argv[4]),
                    std::atoi(argv[5]));
    }
    std::fprintf(stderr, "usage: %s serve PORT | load PORT AUDIENCE OVERLAY SECONDS\n", argv[0]);
    return 2;
}
