// The relay publisher when the relay cannot be reached, drops the connection or never answers:
// silent retries every 3.25 s with the text current at each attempt.

#include "relay_fixture.h"

using namespace std::chrono_literals;

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

double seconds_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// A loopback port that refuses every connection and that no other test can take meanwhile: a
// socket bound to it that never listens. release() frees it for the fake relay.
class RefusingPort {
  public:
    RefusingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            release();
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~RefusingPort() { release(); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    quint16 port() const { return port_; }
    void release() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_ = -1;
    quint16 port_ = 0;
};

} // namespace

class TestRelayPublisherFailures : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void unreachable_relay_is_retried_every_3_25_s() {
        RelayFixture f;
        RefusingPort refusing;
        QVERIFY(refusing.port() != 0);
        const quint16 port = refusing.port();
        f.make_publisher(QUrl(QStringLiteral("http://127.0.0.1:%1/caption").arg(port)));
        f.source->set("First try");
        f.publisher->start_cloud_overlay();

        // Each refused attempt is followed by a 3 s pause and the usual 0.25 s: the checks (one
        // per attempt) are at least 3.25 s apart. Only that bound is asserted; how much later a
        // busy machine gets round to the next one is not the publisher's doing.
        QTRY_VERIFY_WITH_TIMEOUT(f.checks->count() >= 3, 30000);
        const auto t = f.checks->times();
        for (std::size_t i = 1; i < 3; ++i) {
            const double gap = seconds_between(t[i - 1], t[i]);
            qInfo("attempt %zu came %.2f s after the one before", i + 1, gap);
            QVERIFY2(gap >= 3.2, "retry only after the failure pause");
        }

        // The caption changes while the relay is away; once it is back, the current text reaches
        // it, and then the posts stop. An attempt already on its way when the relay came back
        // may deliver the text it set out with first (its connection was not refused yet): the
        // next check then finds the caption changed and posts the current one.
        f.source->set("Current text");
        refusing.release();
        QVERIFY(f.relay->listen(port));
        QTRY_COMPARE_WITH_TIMEOUT(f.last_body(), caption_body("Current text"), 10000);
        const int posts = f.relay->count();
        QVERIFY2(posts == 1 || posts == 2, QByteArray::number(posts).constData());
        const std::size_t after = f.checks->count();
        QTRY_VERIFY_WITH_TIMEOUT(f.checks->count() >= after + 4, 10000);
        QCOMPARE(f.relay->count(), posts);
    }

    void dropped_connection_is_a_failure() {
        RelayFixture f;
        QVERIFY(f.relay->listen());
        f.relay->set_mode(FakeRelay::Mode::drop);
        f.make_publisher();
        f.source->set("Dropped");
        f.publisher->start_cloud_overlay();
        QTRY_VERIFY_WITH_TIMEOUT(f.relay->count() >= 1, 10000);
        const auto first = f.relay->requests().first().at;
        // The same text again, but only after the pause.
        QTRY_VERIFY_WITH_TIMEOUT(f.relay->requests().size() >= 2 &&
                                     seconds_between(first, f.relay->requests().last().at) >= 3.0,
                                 15000);
        // Attempts come no faster than one per 3.25 s (the HTTP client may resend once on a
        // connection that closed before any answer, within the same attempt).
        const auto reqs = f.relay->requests();
        int attempts = 1;
        for (qsizetype i = 1; i < reqs.size(); ++i) {
            const double gap = seconds_between(reqs[i - 1].at, reqs[i].at);
            QVERIFY2(gap < 0.5 || gap >= 3.2, "no retry before the pause is over");
            attempts += gap >= 3.2 ? 1 : 0;
            QCOMPARE(reqs[i].body, caption_body("Dropped"));
        }
        QVERIFY(attempts >= 2);

        // Back to answering: posted once, and no more.
        f.relay->set_mode(FakeRelay::Mode::answer);
        const int before = f.relay->count();
        QTRY_VERIFY_WITH_TIMEOUT(f.relay->count() > before, 10000);
        const int settled = f.relay->count();
        QTest::qWait(1000);
        QCOMPARE(f.relay->count(), settled);
    }

    void stalled_relay_times_out() {
        RelayFixture f;
        QVERIFY(f.relay->listen());
        f.relay->set_mode(FakeRelay::Mode::stall);
        f.make_publisher();
        f.source->set("Stalled");
        f.publisher->start_cloud_overlay();
        QTRY_VERIFY_WITH_TIMEOUT(f.relay->count() >= 1, 10000);
        // 5 s without an answer, the 3 s pause, 0.25 s: then the next attempt.
        QTRY_VERIFY_WITH_TIMEOUT(f.relay->count() >= 2, 20000);
        const auto reqs = f.relay->requests();
        const double gap = seconds_between(reqs[0].at, reqs[1].at);
        qInfo("second attempt %.2f s after the first", gap);
        // The time-out runs from the moment the post is made, a little before the request lands.
        QVERIFY2(gap >= 7.5 && gap < 14.0, "time-out, then the pause");
        QCOMPARE(reqs[1].body, caption_body("Stalled"));
        QCOMPARE(f.relay->max_in_flight(), 2); // the stalled first one never got its answer
    }
};

QTEST_GUILESS_MAIN(TestRelayPublisherFailures)
#include "test_relay_publisher_failures.moc"
