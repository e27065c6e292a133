// The HTTP side of the fakes: what a client sees on the wire and what the fake logs. A fault
// here would hide a client's faults (a fake that closes every connection never shows a client
// that breaks on a reused one), so the plumbing is held to what an HTTP/1.1 server does.
#include "fakes/fake_http_peer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace http = boost::beast::http;

namespace {

// Answers with what it was sent; /slow after 200 ms, /stall never, /drop by closing.
class EchoPeer : public FakeHttpPeer {
  public:
    using FakeHttpPeer::FakeHttpPeer;
    using FakeHttpPeer::set_close_after_answer;

  protected:
    // The reply text is the request line followed by the body in brackets, so a POST to /b?q=1
    // carrying hello gives "POST /b?q=1 [hello]". The tests build their log lines in the same
    // form, which lets one string check both what was answered and what was recorded.
    HttpReply answer(const HttpRequest& request) override {
        HttpReply reply{200, request.line() + " [" + request.body + "]"};
        // The target is compared whole, query included, so /slow?x=1 would get the plain echo at
        // once.
        if (request.target == "/slow") {
            reply.delay = std::chrono::milliseconds(200);
        } else if (request.target == "/stall") {
            reply.delivery = HttpReply::Delivery::stall;
        } else if (request.target == "/drop") {
            reply.delivery = HttpReply::Delivery::drop;
        } else if (request.target == "/empty") {
            // Only the status changes; the echo text stays in the reply. The 204 row expects none
            // of it on the wire.
            reply.status = 204;
        }
        return reply;
    }
};

// One parsed answer. The close flag comes from the message head, from its version and Connection
// header, and not from the state of the socket.
struct Response {
    int status = 0;
    QByteArray body;
    bool close = false;
};

// The whole responses at the front of `bytes`.
QList<Response> responses(const QByteArray& bytes) {
    QList<Response> out;
    // Counts the bytes consumed across all messages. Each call parses from the first byte again
    // and keeps no state, so it can be polled while the buffer grows.
    std::size_t used = 0;
    while (used < std::size_t(bytes.size())) {
        // A parser handles a single message, so each answer needs a fresh one.
        http::response_parser<http::string_body> parser;
        boost::beast::error_code ec;
        while (!parser.is_done() && used < std::size_t(bytes.size())) {
            // One call may stop short of the end of the message, for example after the head with
            // the body still to come, so the loop feeds the remainder until the parser is done.
            const std::size_t n =
                parser.put(boost::asio::buffer(bytes.constData() + used, bytes.size() - used), ec);
            used += n;
            // Running short of input is no failure as long as some bytes were consumed. With none
            // consumed, the same bytes would be offered again forever, so the rest is taken as an
            // incomplete answer and left out.
            if (ec == http::error::need_more || (!ec && n == 0)) {
                if (n == 0) {
                    return out;
                }
                ec = {};
            } else if (ec) {
                // Bytes that are no valid HTTP end the parse, but the answers already read are
                // kept. A body sent after a 204 would end up here, as the start of the next
                // answer, and the count would come out too low.
                return out;
            }
        }
        // The input ran out inside a message, so only the complete ones before it are returned.
        if (!parser.is_done()) {
            return out;
        }
        const auto& message = parser.get();
        out.append(
            {int(message.result_int()), QByteArray::fromStdString(message.body()), !message.keep_alive()});
    }
    return out;
}

} // namespace

// QtTest runs each private slot as a test, except that exchange_data supplies the rows for
// exchange. Every test starts its own peer, so the request and connection counts begin afresh.
class TestFakeHttpPeer : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // Raw bytes in, in the pieces given: the answers in order, whether the fake closed the
    // connection, and what it logged.
    void exchange_data() {
        // The names and types must match the QFETCH lines in exchange, and each row streams its
        // values in this column order. A row needs as many bodies as statuses, because both are
        // read with the same index.
        QTest::addColumn<QList<QByteArray>>("sent");
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<QList<QByteArray>>("bodies");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QList<QByteArray>>("logged");

        const QByteArray get_a = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";
        const QByteArray post_b = "POST /b?q=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello";
        QTest::newRow("two requests, one after the other, on one connection")
            << QList<QByteArray>{get_a, post_b} << QList<int>{200, 200}
            << QList<QByteArray>{"GET /a []", "POST /b?q=1 [hello]"} << false
            << QList<QByteArray>{"GET /a []", "POST /b?q=1 [hello]"};
        QTest::newRow("pipelined: answered in order")
            << QList<QByteArray>{get_a + post_b + get_a} << QList<int>{200, 200, 200}
            << QList<QByteArray>{"GET /a []", "POST /b?q=1 [hello]", "GET /a []"} << false
            << QList<QByteArray>{"GET /a []", "POST /b?q=1 [hello]", "GET /a []"};
        QTest::newRow("a slow answer holds the one behind it")
            << QList<QByteArray>{"GET /slow HTTP/1.1\r\nHost: x\r\n\r\n" + get_a} << QList<int>{200, 200}
            << QList<QByteArray>{"GET /slow []", "GET /a []"} << false
            << QList<QByteArray>{"GET /slow []", "GET /a []"};
        // The first cut falls inside the header name Host and the second inside the body. The
        // length of 11 is hello (5) plus the space and world (6), so the answer is due only after
        // the third piece.
        QTest::newRow("head and body in pieces")
            << QList<QByteArray>{"POST /b HTTP/1.1\r\nHo", "st: x\r\nContent-Length: 11\r\n\r\nhello",
                                 " world"}
            << QList<int>{200} << QList<QByteArray>{"POST /b [hello world]"} << false
            << QList<QByteArray>{"POST /b [hello world]"};
        // The chunk sizes 5 and 6 must be gone from the echoed body, leaving the 11 characters
        // joined.
        QTest::newRow("chunked body")
            << QList<QByteArray>{"POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                                 "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"}
            << QList<int>{200} << QList<QByteArray>{"POST /c [hello world]"} << false
            << QList<QByteArray>{"POST /c [hello world]"};
        QTest::newRow("the client asks to close")
            << QList<QByteArray>{"GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"} << QList<int>{200}
            << QList<QByteArray>{"GET /a []"} << true << QList<QByteArray>{"GET /a []"};
        QTest::newRow("HTTP/1.0 closes after the answer")
            << QList<QByteArray>{"GET /a HTTP/1.0\r\n\r\n"} << QList<int>{200}
            << QList<QByteArray>{"GET /a []"} << true << QList<QByteArray>{"GET /a []"};
        QTest::newRow("204: no body")
            << QList<QByteArray>{"DELETE /empty HTTP/1.1\r\nHost: x\r\n\r\n" + get_a} << QList<int>{204, 200}
            << QList<QByteArray>{"", "GET /a []"} << false
            << QList<QByteArray>{"DELETE /empty []", "GET /a []"};
        QTest::newRow("malformed: 400, closed, not logged")
            << QList<QByteArray>{"GET /a HTTP/1.1\r\nNo colon here\r\n\r\n"} << QList<int>{400}
            << QList<QByteArray>{"Bad Request"} << true << QList<QByteArray>{};
        QTest::newRow("a length that is no number: 400")
            << QList<QByteArray>{"POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: many\r\n\r\nx"}
            << QList<int>{400} << QList<QByteArray>{"Bad Request"} << true << QList<QByteArray>{};
        // The request is still logged although no answer is sent, unlike the malformed rows, which
        // are answered but not logged.
        QTest::newRow("dropped: closed without a word")
            << QList<QByteArray>{"GET /drop HTTP/1.1\r\nHost: x\r\n\r\n"} << QList<int>{}
            << QList<QByteArray>{} << true << QList<QByteArray>{"GET /drop []"};
    }

    void exchange() {
        QFETCH(QList<QByteArray>, sent);
        QFETCH(QList<int>, statuses);
        QFETCH(QList<QByteArray>, bodies);
        QFETCH(bool, closed);
        QFETCH(QList<QByteArray>, logged);

        EchoPeer peer;
        QVERIFY(peer.start());
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, peer.port());
        QVERIFY(client.waitForConnected(5000));
        QByteArray received;
        connect(&client, &QTcpSocket::readyRead, this, [&] { received += client.readAll(); });
        for (const QByteArray& piece : sent) {
            client.write(piece);
            QVERIFY(client.waitForBytesWritten(5000));
            // Each piece reaches the fake on its own before the next is sent.
            QTest::qWait(20);
        }
        // A closing row waits for the disconnect, not for a count: the dropped row expects zero
        // answers, which would be true before anything had happened.
        if (closed) {
            QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::UnconnectedState, 5000);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(responses(received).size(), statuses.size(), 5000);
        }
        const QList<Response> got = responses(received);
        QCOMPARE(got.size(), statuses.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            QCOMPARE(got[i].status, statuses[i]);
            QCOMPARE(got[i].body, bodies[i]);
            // Only the last answer of a closing connection says so.
            QCOMPARE(got[i].close, closed && i + 1 == got.size());
        }
        if (!closed) {
            QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
        }
        // The log is compared as a list, so order and duplicates count as well as content.
        QList<QByteArray> lines;
        for (const HttpRequest& request : peer.requests()) {
            lines << request.line() + " [" + request.body + "]";
        }
        QCOMPARE(lines, logged);
        QCOMPARE(peer.connections(), 1);
    }

    // A stalled request is logged and never answered, and nothing behind it on that
    // connection is read; the requests still waiting count as in flight.
    void stall_holds_the_connection() {
        EchoPeer peer;
        QVERIFY(peer.start());
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, peer.port());
        QVERIFY(client.waitForConnected(5000));
        QSignalSpy arrived(&peer, &FakeHttpPeer::request_received);
        // Both requests go out in one write, so the second is already queued behind the stalled
        // one; a count of 1 below means it was not taken up.
        client.write("GET /stall HTTP/1.1\r\nHost: x\r\n\r\nGET /a HTTP/1.1\r\nHost: x\r\n\r\n");
        QVERIFY(arrived.wait(5000));
        QVERIFY(!client.waitForReadyRead(300));
        QCOMPARE(peer.count(), 1);
        QCOMPARE(peer.max_in_flight(), 1);
        QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
    }

    // A peer set to close after each answer says so and closes.
    void close_after_each_answer() {
        EchoPeer peer;
        peer.set_close_after_answer(true);
        QVERIFY(peer.start());
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, peer.port());
        QVERIFY(client.waitForConnected(5000));
        QByteArray received;
        connect(&client, &QTcpSocket::readyRead, this, [&] { received += client.readAll(); });
        client.write("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::UnconnectedState, 5000);
        const QList<Response> got = responses(received);
        QCOMPARE(got.size(), 1);
        QVERIFY(got[0].close);
    }

    // Qt's own client keeps using the one connection, and stop() refuses the next one.
    void a_real_client_reuses_the_connection() {
        EchoPeer peer;
        QVERIFY(peer.start());
        QNetworkAccessManager manager;
        for (int i = 0; i < 3; ++i) {
            // Each round has its own path and body, so an answer that belonged to another request
            // would not match: round 2 must return "POST /n2 [2]".
            QNetworkRequest request(QUrl(peer.base_url() + QStringLiteral("/n%1").arg(i)));
            QNetworkReply* reply = manager.post(request, QByteArray::number(i));
            QSignalSpy finished(reply, &QNetworkReply::finished);
            QVERIFY(finished.wait(5000));
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(reply->readAll(),
                     "POST /n" + QByteArray::number(i) + " [" + QByteArray::number(i) + "]");
            reply->deleteLater();
        }
        QCOMPARE(peer.connections(), 1);
        QCOMPARE(peer.count(), 3);
        // The third body is the single character 2, hence a length of 1.
        QCOMPARE(peer.requests().at(2).header("content-length"), QByteArray("1"));
        peer.stop();
        // The URL still names the old port. The request has to fail and the count has to stay at
        // 3, which shows that nothing more was logged after stop().
        QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(peer.base_url() + QStringLiteral("/after"))));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(5000));
        QVERIFY(reply->error() != QNetworkReply::NoError);
        QCOMPARE(peer.count(), 3);
        reply->deleteLater();
    }
};

// The guiless main provides a QCoreApplication, whose event loop the sockets and timed waits need,
// without requiring a display. The moc include after it is needed because the Q_OBJECT class is
// defined in a source file.
QTEST_GUILESS_MAIN(TestFakeHttpPeer)
#include "test_fake_http_peer.moc"
