// The caption server against clients that misbehave: garbage, oversized requests, clients that
// send nothing or dribble, and many idle connections held open at once.

#include "outputs/caption_server.h"

#include "outputs/caption_source.h"
#include "outputs/raw_http.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

#include <vector>

using namespace std::chrono_literals;

namespace {

QString corpus_dir() {
    return QStringLiteral(VANNOR_SOURCE_DIR "/tests/outputs/corpus");
}

QByteArray status_line(const QByteArray& answer) {
    return answer.left(answer.indexOf("\r\n"));
}

// The answer must be nothing at all (request not complete) or whole HTTP responses, one after
// another, each as HTTP/1.0 or HTTP/1.1 with a Content-Length that matches its body; only the
// last may go without a length (its body ends with the connection), and only an answer that
// keeps the connection may have one after it.
bool well_formed(const std::string& answers) {
    QByteArray rest = QByteArray::fromStdString(answers);
    while (!rest.isEmpty()) {
        const qsizetype end = rest.indexOf("\r\n\r\n");
        if (end < 0) {
            return false;
        }
        const auto head = rawhttp::parse(rest.left(end + 4));
        const bool v10 = head.status_line.startsWith("HTTP/1.0 ");
        if (!head.valid || !(v10 || head.status_line.startsWith("HTTP/1.1 "))) {
            return false;
        }
        const QByteArray length = head.header("Content-Length");
        const bool closes = v10 || head.header("Connection") == "close";
        if (length.isEmpty()) {
            return closes && head.status == 404 && rest.size() == end + 4;
        }
        // The one exception: a HEAD request's 501 names the length of the body it leaves out.
        const qsizetype body = head.status == 501 && rest.size() == end + 4 ? 0 : length.toLongLong();
        if (rest.size() < end + 4 + body) {
            return false;
        }
        rest.remove(0, end + 4 + body);
        if (closes && !rest.isEmpty()) {
            return false;
        }
    }
    return true;
}

// Client sockets closed however the test ends, before the server they talk to is shut down.
struct ClientSockets : std::vector<int> {
    ClientSockets() = default;
    ClientSockets(const ClientSockets&) = delete;
    ClientSockets& operator=(const ClientSockets&) = delete;
    ~ClientSockets() {
        for (const int fd : *this) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
};

} // namespace

class TestCaptionServerRobustness : public QObject {
    Q_OBJECT

  private:
    std::shared_ptr<CaptionSource> source = std::make_shared<CaptionSource>();
    std::shared_ptr<CaptionServer> server;
    CaptionServerLimits limits;

    std::shared_ptr<CaptionServer> make_server(const CaptionServerLimits& l) {
        std::string error;
        auto s = CaptionServer::create(0, caption_reader(source), l, error);
        if (s && !s->start_serving()) {
            return nullptr;
        }
        return s;
    }
    bool answers_poll(quint16 port) {
        const auto r =
            rawhttp::get(port, "/caption?_=" + QByteArray::number(QDateTime::currentMSecsSinceEpoch()));
        return r && r->status == 200 && r->body == R"({"text": "Steady"})";
    }

  private Q_SLOTS:
    void initTestCase() {
        rawhttp::raise_fd_limit();
        source->set(QStringLiteral("Steady"));
        limits.read_timeout = 1500ms;
        server = make_server(limits);
        QVERIFY(server);
    }
    void cleanupTestCase() {
        if (server) {
            server->release_listener();
            server->shutdown_and_wait();
        }
    }

    void request_path_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("path");
        QTest::newRow("root") << "/"
                              << "/";
        QTest::newRow("query") << "/index.html?x=1"
                               << "/index.html";
        QTest::newRow("fragment") << "/caption#top"
                                  << "/caption";
        QTest::newRow("query then fragment") << "/caption?_=1#x"
                                             << "/caption";
        QTest::newRow("absolute") << "http://host:8899/caption?_=1"
                                  << "/caption";
        QTest::newRow("absolute https") << "https://host/a/b"
                                        << "/a/b";
        QTest::newRow("absolute, no path") << "http://host"
                                           << "";
        QTest::newRow("absolute, query only") << "http://host?x"
                                              << "";
        QTest::newRow("network path") << "//host/caption"
                                      << "/caption";
        QTest::newRow("no percent-decoding") << "/%63aption"
                                             << "/%63aption";
        QTest::newRow("case kept") << "/Caption"
                                   << "/Caption";
        QTest::newRow("colon later in the path") << "/a:b"
                                                 << "/a:b";
        QTest::newRow("asterisk") << "*"
                                  << "*";
        QTest::newRow("empty") << ""
                               << "";
    }
    void request_path() {
        QFETCH(QString, target);
        QFETCH(QString, path);
        const std::string t = target.toStdString();
        QCOMPARE(QString::fromStdString(std::string(::request_path(t))), path);
    }

    // Each corpus file through the request handling alone and through a real connection.
    void corpus_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("expected"); // status line; empty = no answer (incomplete)
        const QMap<QString, QByteArray> known{
            {"get_root", "HTTP/1.1 200 OK"},
            {"get_caption_poll", "HTTP/1.1 200 OK"},
            {"absolute_url", "HTTP/1.1 200 OK"},
            {"http10", "HTTP/1.0 200 OK"},
            {"get_chunked_body", "HTTP/1.1 200 OK"},
            {"pipelined", "HTTP/1.1 200 OK"},
            {"head", "HTTP/1.1 501 Not Implemented"},
            {"post_body", "HTTP/1.1 501 Not Implemented"},
            {"bad_chunk_size", "HTTP/1.1 400 Bad Request"},
            {"http09", "HTTP/1.0 400 Bad Request"},
            {"tls_client_hello", "HTTP/1.0 400 Bad Request"},
            {"http2_preface", "HTTP/1.0 400 Bad Request"},
            {"huge_content_length", "HTTP/1.0 400 Bad Request"},
            {"negative_content_length", "HTTP/1.0 400 Bad Request"},
            {"two_content_lengths", "HTTP/1.0 400 Bad Request"},
            {"header_without_colon", "HTTP/1.0 400 Bad Request"},
            {"nul_in_target", "HTTP/1.0 400 Bad Request"},
            {"empty", ""},
            {"one_byte", ""},
        };
        const QStringList files = QDir(corpus_dir()).entryList(QDir::Files, QDir::Name);
        QVERIFY(files.size() >= 20);
        for (const QString& f : files) {
            QTest::newRow(qPrintable(f)) << f << known.value(f, QByteArray("?"));
        }
    }
    void corpus() {
        QFETCH(QString, file);
        QFETCH(QByteArray, expected);
        QFile in(corpus_dir() + "/" + file);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        const CaptionHandler handler(caption_reader(source));

        const std::string answer = answer_request_bytes(handler, bytes.toStdString());
        QVERIFY(well_formed(answer));
        if (expected != "?") {
            QCOMPARE(status_line(QByteArray::fromStdString(answer)), expected);
        }
        // Fed a byte at a time, as a slow client sends it, a sound request gets the same answer; a
        // broken one the same, or none until the read time-out ends it.
        CaptionExchange exchange(handler, {});
        std::optional<std::string> piecewise;
        for (char c : bytes) {
            if (auto a = exchange.feed(std::string_view(&c, 1), std::chrono::system_clock::now())) {
                piecewise = a;
                break;
            }
        }
        const QByteArray whole_status = status_line(QByteArray::fromStdString(answer));
        const QByteArray piece_status = status_line(QByteArray::fromStdString(piecewise.value_or("")));
        if (whole_status.contains(" 200 ") || whole_status.contains(" 501 ") || whole_status.isEmpty()) {
            QCOMPARE(piece_status, whole_status);
        } else {
            QVERIFY2(piece_status.isEmpty() || piece_status == whole_status, piece_status.constData());
        }

        // Over a socket the same, and the server goes on serving.
        const auto raw = rawhttp::exchange(server->port(), bytes, 10s);
        QVERIFY(raw);
        QVERIFY2(raw->closed, "every connection ends, if need be by the read time-out");
        QCOMPARE(status_line(raw->bytes), status_line(QByteArray::fromStdString(answer)));
        QVERIFY(answers_poll(server->port()));
    }

    void random_and_mutated_bytes() {
        // Seeded, so a failure can be replayed.
        QRandomGenerator rng(20261220);
        const CaptionHandler handler(caption_reader(source));
        QList<QByteArray> seeds;
        for (const QString& f : QDir(corpus_dir()).entryList(QDir::Files)) {
            QFile in(corpus_dir() + "/" + f);
            QVERIFY(in.open(QIODevice::ReadOnly));
            seeds << in.readAll();
        }
        auto random_bytes = [&](int n) {
            QByteArray b(n, '\0');
            for (char& c : b) {
                c = static_cast<char>(rng.bounded(256));
            }
            return b;
        };
        auto mutate = [&](QByteArray b) {
            const int edits = 1 + static_cast<int>(rng.bounded(8));
            for (int i = 0; i < edits; ++i) {
                const int pos =
                    b.isEmpty() ? 0 : static_cast<int>(rng.bounded(static_cast<quint32>(b.size())));
                switch (rng.bounded(4)) {
                case 0:
                    if (!b.isEmpty()) {
                        b[pos] = static_cast<char>(rng.bounded(256));
                    }
                    break;
                case 1:
                    b.insert(pos, random_bytes(1 + static_cast<int>(rng.bounded(16))));
                    break;
                case 2:
                    b.remove(pos, 1 + static_cast<int>(rng.bounded(8)));
                    break;
                default:
                    b.insert(pos,
                             QByteArray("\r\n: 0123456789?#/").mid(static_cast<int>(rng.bounded(17)), 1));
                }
            }
            return b;
        };
        QList<QByteArray> inputs;
        for (int i = 0; i < 2000; ++i) {
            inputs << random_bytes(static_cast<int>(rng.bounded(600)));
        }
        for (int i = 0; i < 4000; ++i) {
            inputs << mutate(seeds[static_cast<int>(rng.bounded(static_cast<quint32>(seeds.size())))]);
        }
        for (const QByteArray& input : inputs) {
            const std::string answer = answer_request_bytes(handler, input.toStdString());
            QVERIFY2(well_formed(answer), input.toHex().constData());
        }
        // A share of them over real connections.
        for (int i = 0; i < 150; ++i) {
            const auto raw = rawhttp::exchange(server->port(), inputs[i * 40], 10s);
            QVERIFY(raw && raw->closed);
        }
        QVERIFY(answers_poll(server->port()));
    }

    void oversized_requests_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("request line of 20 KiB")
            << QByteArray("GET /caption?q=" + QByteArray(20 * 1024, 'a') + " HTTP/1.1\r\n\r\n")
            << QByteArray("HTTP/1.0 414 URI Too Long");
        QTest::newRow("headers of 20 KiB")
            << QByteArray("GET /caption HTTP/1.1\r\nHost: x\r\nCookie: " + QByteArray(20 * 1024, 'c') +
                          "\r\n\r\n")
            << QByteArray("HTTP/1.0 431 Request Header Fields Too Large");
        QTest::newRow("3,000 header lines")
            << QByteArray("GET /caption HTTP/1.1\r\n" + QByteArray("X-A: b\r\n").repeated(3000) + "\r\n")
            << QByteArray("HTTP/1.0 431 Request Header Fields Too Large");
        QTest::newRow("body of 100 KiB")
            << QByteArray("GET /caption HTTP/1.1\r\nContent-Length: 102400\r\n\r\n" +
                          QByteArray(100 * 1024, 'b'))
            << QByteArray("HTTP/1.0 413 Payload Too Large");
        QTest::newRow("endless chunked body")
            << QByteArray("GET /caption HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
                          QByteArray("1000\r\n" + QByteArray(4096, 'z') + "\r\n").repeated(20))
            << QByteArray("HTTP/1.1 413 Payload Too Large");
        QTest::newRow("1 MiB without a line end")
            << QByteArray(1024 * 1024, 'G') << QByteArray("HTTP/1.0 414 URI Too Long");
    }
    void oversized_requests() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, expected);
        const CaptionHandler handler(caption_reader(source));
        QCOMPARE(status_line(QByteArray::fromStdString(answer_request_bytes(handler, request.toStdString()))),
                 expected);
        // Over a socket: the server answers without reading it all and closes; the client may see
        // its send fail once the server is gone, which is fine.
        const int fd = rawhttp::connect_loopback(server->port());
        QVERIFY(fd >= 0);
        rawhttp::send_all(fd, request);
        const auto r = rawhttp::read_until_closed(fd, 10s);
        ::close(fd);
        QVERIFY(r.closed);
        if (!r.bytes.isEmpty()) {
            QCOMPARE(status_line(r.bytes), expected);
        }
        QVERIFY(answers_poll(server->port()));
    }

    // The header limit holds for the header as a whole, however the bytes arrive: the parser
    // alone checks it per buffer and lets a header grow without bound when fed in pieces.
    void header_limit_whatever_the_chunking_data() {
        QTest::addColumn<int>("chunk");
        QTest::newRow("1 byte") << 1;
        QTest::newRow("100 bytes") << 100;
        QTest::newRow("4096 bytes") << 4096;
        QTest::newRow("all at once") << 1000000;
    }
    void header_limit_whatever_the_chunking() {
        QFETCH(int, chunk);
        const CaptionHandler handler(caption_reader(source));
        const std::string request =
            "GET /caption HTTP/1.1\r\n" + QByteArray("X-A: b\r\n").repeated(3000).toStdString() + "\r\n";
        CaptionExchange exchange(handler, {});
        std::optional<std::string> answer;
        std::size_t fed = 0;
        while (!answer && fed < request.size()) {
            answer = exchange.feed(std::string_view(request).substr(fed, std::size_t(chunk)),
                                   std::chrono::system_clock::now());
            fed += std::size_t(chunk);
        }
        QVERIFY(answer);
        QCOMPARE(status_line(QByteArray::fromStdString(*answer)),
                 QByteArray("HTTP/1.0 431 Request Header Fields Too Large"));
        QVERIFY(fed <= CaptionServerLimits{}.header_limit + std::size_t(chunk));
    }

    void idle_client_is_dropped_after_the_read_time_out() {
        CaptionServerLimits quick;
        quick.read_timeout = 400ms;
        auto s = make_server(quick);
        QVERIFY(s);
        const int fd = rawhttp::connect_loopback(s->port());
        QVERIFY(fd >= 0);
        const auto started = std::chrono::steady_clock::now();
        const auto r = rawhttp::read_until_closed(fd, 20s);
        const auto took = std::chrono::steady_clock::now() - started;
        ::close(fd);
        QVERIFY(r.closed);
        QVERIFY(r.bytes.isEmpty());
        QVERIFY(took >= 300ms);
        s->release_listener();
        s->shutdown_and_wait();
    }

    void dribbling_client_gets_no_more_than_the_read_time_out() {
        CaptionServerLimits quick;
        quick.read_timeout = 600ms;
        auto s = make_server(quick);
        QVERIFY(s);
        const int fd = rawhttp::connect_loopback(s->port());
        QVERIFY(fd >= 0);
        // One byte every 100 ms would need 2.5 s for this request; the deadline is for the whole
        // request, not per byte.
        const QByteArray request = "GET /caption HTTP/1.1\r\n\r\n";
        const auto started = std::chrono::steady_clock::now();
        bool closed = false;
        for (char c : request) {
            if (!rawhttp::send_all(fd, QByteArray(1, c))) {
                closed = true;
                break;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                closed = true;
                break;
            }
        }
        if (!closed) {
            closed = rawhttp::read_until_closed(fd, 10s).closed;
        }
        const auto took = std::chrono::steady_clock::now() - started;
        ::close(fd);
        QVERIFY(closed);
        QVERIFY2(took < 2400ms, "cut off before the request could finish");
        s->release_listener();
        s->shutdown_and_wait();
    }

    void kept_connection_ends_after_the_read_time_out() {
        CaptionServerLimits quick;
        quick.read_timeout = 400ms;
        auto s = make_server(quick);
        QVERIFY(s);
        const int fd = rawhttp::connect_loopback(s->port());
        QVERIFY(fd >= 0);
        QByteArray carry;
        QVERIFY(rawhttp::send_all(fd, rawhttp::get_request("/caption", "GET", "HTTP/1.1")));
        QVERIFY(rawhttp::read_response(fd, carry).valid);
        const auto answered = std::chrono::steady_clock::now();
        QVERIFY(rawhttp::closed_within(fd, 5s));
        QVERIFY(std::chrono::steady_clock::now() - answered >= 300ms);
        ::close(fd);
        s->shutdown_and_wait();
    }

    // With the cap reached, each newcomer closes the connection that has waited longest without
    // a complete request; a poll that sends its request at once is answered.
    void at_the_cap_the_longest_waiting_goes() {
        CaptionServerLimits small;
        small.max_connections = 4;
        small.read_timeout = 30s; // nothing ends by time here
        auto s = make_server(small);
        QVERIFY(s);
        QCOMPARE(s->connection_cap(), std::size_t(4));
        auto open_one = [&](std::size_t expected_open) {
            const int fd = rawhttp::connect_loopback(s->port());
            // Taken off the queue before the next, so the order is the order of arrival.
            if (!QTest::qWaitFor([&] { return s->open_connections() == expected_open; }, 5000)) {
                ::close(fd);
                return -1;
            }
            return fd;
        };
        // Oldest first: idle, dribbling (half a request), a kept poller, idle.
        std::vector<int> fds;
        fds.push_back(open_one(1));
        fds.push_back(open_one(2));
        QVERIFY(rawhttp::send_all(fds[1], "GET /caption HT"));
        fds.push_back(open_one(3));
        QByteArray carry;
        QVERIFY(rawhttp::send_all(fds[2], rawhttp::get_request("/caption", "GET", "HTTP/1.1")));
        QVERIFY(rawhttp::read_response(fds[2], carry).valid); // waits again from now: the newest
        fds.push_back(open_one(4));
        for (int fd : fds) {
            QVERIFY(fd >= 0);
        }

        // A fifth: the idle one goes.
        fds.push_back(open_one(4));
        QVERIFY(rawhttp::closed_within(fds[0], 3s));
        // A poll: the dribbling one goes, the poll is answered.
        QVERIFY(answers_poll(s->port()));
        QVERIFY(rawhttp::closed_within(fds[1], 3s));
        // The kept poller is still there and still served.
        QVERIFY(rawhttp::send_all(fds[2], rawhttp::get_request("/caption", "GET", "HTTP/1.1")));
        QCOMPARE(rawhttp::read_response(fds[2], carry).body, QByteArray(R"({"text": "Steady"})"));
        QVERIFY(s->open_connections() <= 4);
        for (int fd : fds) {
            ::close(fd);
        }
        s->shutdown_and_wait();
    }

    // Requests already in their sockets when the server first takes its queue, a crowd of idle
    // connections behind them, the cap below the crowd: the server is behind (it has read none
    // of them yet) and each newcomer it takes sheds the connection waiting longest without a
    // request. A request that has arrived, read or not, counts: every poll is answered, and the
    // idle ones make room, oldest first. All come in one wake-up of the server's one thread,
    // so none is read before the last is taken.
    void a_request_not_yet_read_is_not_shed_data() {
        QTest::addColumn<QList<QByteArray>>("requests");
        QTest::addColumn<QByteArray>("status_line");
        const QByteArray poll11 =
            rawhttp::get_request("/caption?_=1", "GET", "HTTP/1.1", "Connection: close\r\n");
        QTest::newRow("a poll ahead of the crowd")
            << QList<QByteArray>{poll11} << QByteArray("HTTP/1.1 200 OK");
        QTest::newRow("an HTTP/1.0 poll")
            << QList<QByteArray>{rawhttp::get_request("/caption?_=1")} << QByteArray("HTTP/1.0 200 OK");
        QTest::newRow("kept-alive polls")
            << QList<QByteArray>{rawhttp::get_request("/caption?_=1", "GET", "HTTP/1.1"),
                                 rawhttp::get_request("/caption?_=2", "GET", "HTTP/1.1")}
            << QByteArray("HTTP/1.1 200 OK");
        QTest::newRow("as many polls as the cap: the crowd is turned away")
            << QList<QByteArray>{poll11, poll11, poll11, poll11} << QByteArray("HTTP/1.1 200 OK");
    }
    void a_request_not_yet_read_is_not_shed() {
        QFETCH(QList<QByteArray>, requests);
        QFETCH(QByteArray, status_line);
        CaptionServerLimits small;
        small.max_connections = 4;
        small.threads = 1;
        small.read_timeout = 30s; // nothing ends by time here
        std::string error;
        auto s = CaptionServer::create(0, caption_reader(source), small, error);
        QVERIFY2(s, error.c_str());
        QCOMPARE(s->connection_cap(), std::size_t(4));

        // Queued while the server does not serve yet: the polls first, then 8 idle ones.
        ClientSockets polls;
        for (const QByteArray& request : requests) {
            polls.push_back(rawhttp::connect_loopback(s->port()));
            QVERIFY(polls.back() >= 0);
            QVERIFY(rawhttp::send_all(polls.back(), request));
        }
        ClientSockets idle;
        for (int i = 0; i < 8; ++i) {
            idle.push_back(rawhttp::connect_loopback(s->port()));
            QVERIFY(idle.back() >= 0);
        }
        QVERIFY(s->start_serving());

        for (const int fd : polls) {
            QByteArray carry;
            const auto answer = rawhttp::read_response(fd, carry, 5s);
            QVERIFY2(answer.valid, "a poll whose request was waiting in its socket was shed");
            QCOMPARE(answer.status_line, status_line);
            QCOMPARE(answer.body, QByteArray(R"({"text": "Steady"})"));
        }
        // The oldest idle ones made room; as many as the polls left free are still open.
        const std::size_t kept = 4 - polls.size();
        for (std::size_t i = 0; i < idle.size(); ++i) {
            if (i < idle.size() - kept) {
                QVERIFY2(rawhttp::closed_within(idle[i], 3s),
                         qPrintable(QStringLiteral("idle %1 not shed").arg(i)));
            } else {
                pollfd p{idle[i], POLLIN, 0};
                QVERIFY2(::poll(&p, 1, 0) == 0, qPrintable(QStringLiteral("idle %1 shed").arg(i)));
            }
        }
        QVERIFY(s->open_connections() <= 4);
    }

    // A head that names a body still to come is not a whole request: found in its socket at the
    // cap it is passed over once, but once read it is shed like any connection without one, from
    // its place in the line (not held until its read time-out).
    void a_head_without_its_body_is_no_request() {
        CaptionServerLimits small;
        small.max_connections = 4;
        small.threads = 1;
        small.read_timeout = 30s;
        std::string error;
        auto s = CaptionServer::create(0, caption_reader(source), small, error);
        QVERIFY2(s, error.c_str());
        ClientSockets fds;
        fds.push_back(rawhttp::connect_loopback(s->port()));
        const int waiting_body = fds.back();
        QVERIFY(waiting_body >= 0);
        QVERIFY(rawhttp::send_all(waiting_body,
                                  "GET /caption HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n"));
        for (int i = 0; i < 4; ++i) {
            fds.push_back(rawhttp::connect_loopback(s->port()));
            QVERIFY(fds.back() >= 0);
        }
        QVERIFY(s->start_serving());
        // The oldest idle one made room for the last (the head's connection was passed over).
        QVERIFY(rawhttp::closed_within(fds[1], 3s));
        // Newcomers, one at a time: the head's connection, read by now, is the oldest waiting.
        bool shed = false;
        for (int i = 0; i < 3 && !shed; ++i) {
            fds.push_back(rawhttp::connect_loopback(s->port()));
            QVERIFY(fds.back() >= 0);
            shed = rawhttp::closed_within(waiting_body, 1s);
        }
        QVERIFY2(shed, "a connection still waiting for its body was kept at the cap");
    }

    // Never more than half of the process's open-files limit, whatever the setting says.
    void the_cap_stays_under_half_the_open_files_limit() {
        CaptionServerLimits wide;
        wide.max_connections = 1'000'000;
        auto s = make_server(wide);
        QVERIFY(s);
        rlimit lim{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &lim), 0);
        QVERIFY(s->connection_cap() <= lim.rlim_cur / 2);
        QVERIFY(s->connection_cap() >= 1);
        QCOMPARE(CaptionServerLimits{}.max_connections, std::size_t(4096));
        s->shutdown_and_wait();
    }

    void many_idle_connections_do_not_block_a_poll() {
        CaptionServerLimits patient;
        patient.read_timeout = 60s; // so the idle ones are certainly still held while we poll
        auto s = make_server(patient);
        QVERIFY(s);
        std::vector<int> idle;
        idle.reserve(1000);
        for (int i = 0; i < 1000; ++i) {
            const int fd = rawhttp::connect_loopback(s->port());
            QVERIFY2(fd >= 0, "could not open the idle connections");
            idle.push_back(fd);
        }
        // Let the server take them all off the queue, each onto its own thread.
        QTest::qWait(500);

        std::vector<double> ms;
        for (int i = 0; i < 7; ++i) {
            const auto started = std::chrono::steady_clock::now();
            const auto r = rawhttp::get(s->port(), "/caption?_=" + QByteArray::number(i));
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                             .count());
            QVERIFY(r && r->status == 200);
        }
        std::sort(ms.begin(), ms.end());
        qInfo("poll with 1000 idle connections held: median %.2f ms, max %.2f ms", ms[ms.size() / 2],
              ms.back());
        QVERIFY2(ms[ms.size() / 2] < 50.0, "a poll is answered within 50 ms");

        // The idle connections are all still open: nothing was answered or closed on them.
        int still_open = 0;
        for (int fd : idle) {
            pollfd p{fd, POLLIN, 0};
            still_open += ::poll(&p, 1, 0) == 0 ? 1 : 0;
            ::close(fd);
        }
        QCOMPARE(still_open, 1000);
        s->release_listener();
        s->shutdown_and_wait();
    }
};

QTEST_GUILESS_MAIN(TestCaptionServerRobustness)
#include "test_caption_server_robustness.moc"
