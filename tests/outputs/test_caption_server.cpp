// The local caption server on real loopback sockets: routes, methods, the exact headers, the
// caption object by language, connections kept for HTTP/1.1 clients, and the start/stop/restart
// rules with their ports.

#include "outputs/caption_json.h"
#include "outputs/caption_server.h"
#include "outputs/obs_server_controller.h"
#include "outputs/overlay_page.h"

#include "outputs/caption_source.h"
#include "outputs/raw_http.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// What a controller put on the status line, across the controllers a test makes.
struct StatusLog {
    // Lines stay here until a test clears them. init() does so before it builds its controller,
    // which is why later checks can compare the whole list or its exact length.
    QStringList lines;
    // Call this before start_obs_server(): a status emitted during the start is lost if the
    // connection does not exist yet. The lambda holds a plain this, so the log has to outlive the
    // controller it watches.
    void watch(ObsServerController& controller) {
        QObject::connect(&controller, &ObsServerController::status_changed,
                         [this](const QString& s) { lines << s; });
    }
};

// False covers both no answer at all and an answer other than 200. That is why the negated form
// can be polled after a stop to learn when a port has gone quiet.
bool serves_caption(quint16 port) {
    const auto r = rawhttp::get(port, "/caption");
    return r && r->status == 200;
}

} // namespace

// Qt Test calls init() before each test function and each data row, and cleanup() after it, so
// every case starts with a running server on its own port, an unused caption source and an empty
// status log. Tests that need another starting state reset the controller first and build their
// own from the same config and source.
class TestCaptionServer : public QObject {
    Q_OBJECT

  private:
    // Shared with the running server through caption_reader(), so a test can change the text or
    // the hidden flag after the start and see it in the next answer.
    std::shared_ptr<CaptionSource> source;
    // Changes made here after the controller is built take effect at its next restart, as
    // restart_onto_a_new_port() relies on. It must therefore live longer than the controller.
    SettingsRecord config;
    StatusLog status;
    // Declared after config and status because members are destroyed in reverse order: the
    // controller goes first, while both of the objects it is tied to still exist.
    std::unique_ptr<ObsServerController> controller;
    // The port init() chose for the current case. Tests that build a controller on another port
    // leave this value alone, so it can still be used to check that the old port stopped
    // answering.
    quint16 port = 0;

  private Q_SLOTS:
    // If a check fails in here, Qt Test skips the test function, so the tests may take a serving
    // controller for granted.
    void init() {
        source = std::make_shared<CaptionSource>();
        status.lines.clear();
        port = rawhttp::free_port();
        // replace() drops every earlier key, so a test that turned obs_enabled off or stored an
        // odd port leaves nothing for the next one. The port is stored as text here;
        // restart_onto_a_new_port() stores a number, and both forms are accepted.
        config.replace(Json{{"obs_enabled", true}, {"obs_port", std::to_string(port)}});
        controller = std::make_unique<ObsServerController>(config, caption_reader(source));
        status.watch(*controller);
        controller->start_obs_server();
        QVERIFY2(controller->is_serving(), qPrintable(status.lines.join('\n')));
        // The expected value is spelled out as an optional because QCOMPARE wants the same type on
        // both sides. An empty optional, meaning nothing is served, would fail here too.
        QCOMPARE(controller->serving_port(), std::optional<std::uint16_t>(port));
    }
    void cleanup() { controller.reset(); }

    // An empty type column means the answer has no Content-Type header, as in the 404 rows. The
    // body column names a kind of body, which routes_and_methods() turns into the matching check.
    void routes_and_methods_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QString>("body"); // "page", "caption", "none", "error"

        auto get = [](const QByteArray& target) { return rawhttp::get_request(target); };
        QTest::newRow("GET /") << get("/") << 200 << QByteArray("text/html; charset=utf-8") << "page";
        QTest::newRow("GET /index.html")
            << get("/index.html") << 200 << QByteArray("text/html; charset=utf-8") << "page";
        // The query plays no part in choosing the route: everything from the question mark on is
        // left out before the path is compared.
        QTest::newRow("GET /index.html?x")
            << get("/index.html?x") << 200 << QByteArray("text/html; charset=utf-8") << "page";
        QTest::newRow("GET /?text=Hi")
            << get("/?text=Hi") << 200 << QByteArray("text/html; charset=utf-8") << "page";
        QTest::newRow("GET /caption")
            << get("/caption") << 200 << QByteArray("application/json") << "caption";
        QTest::newRow("GET /caption?_=1")
            << get("/caption?_=1") << 200 << QByteArray("application/json") << "caption";
        // The caption route matches by prefix, so /captions and /caption/x are answered like
        // /caption. The page route is exact: /index.html/ further down gets a 404.
        QTest::newRow("GET /captions")
            << get("/captions") << 200 << QByteArray("application/json") << "caption";
        QTest::newRow("GET /caption/x")
            << get("/caption/x") << 200 << QByteArray("application/json") << "caption";
        QTest::newRow("GET /caption#frag")
            << get("/caption#frag") << 200 << QByteArray("application/json") << "caption";
        // A proxy-style request line carries a full URL. Scheme, host and port are dropped and the
        // rest is routed as usual; the port named here need not be the one the server listens on.
        QTest::newRow("absolute URL to /caption") << get("http://192.0.2.1:8899/caption?_=17") << 200
                                                  << QByteArray("application/json") << "caption";
        QTest::newRow("absolute URL to /index.html") << get("http://example.com/index.html") << 200
                                                     << QByteArray("text/html; charset=utf-8") << "page";
        QTest::newRow("absolute URL to /favicon.ico")
            << get("http://example.com/favicon.ico") << 404 << QByteArray() << "none";
        // With nothing after the host the path is empty, which is not the same as "/", so the page
        // is not served.
        QTest::newRow("absolute URL without a path")
            << get("http://example.com") << 404 << QByteArray() << "none";
        QTest::newRow("GET /Caption") << get("/Caption") << 404 << QByteArray() << "none";
        QTest::newRow("GET /favicon.ico") << get("/favicon.ico") << 404 << QByteArray() << "none";
        QTest::newRow("GET /index.htm") << get("/index.htm") << 404 << QByteArray() << "none";
        QTest::newRow("GET /index.html/") << get("/index.html/") << 404 << QByteArray() << "none";
        // %63 is the letter c, so a decoded path would match. Paths are compared as they arrive;
        // decoding applies to the lang value, as caption_by_language() shows.
        QTest::newRow("GET percent-encoded /caption") << get("/%63aption") << 404 << QByteArray() << "none";
        // After two slashes the word is read as a host name, which leaves an empty path, just as
        // in the row for an absolute URL without a path.
        QTest::newRow("GET //caption (an authority)") << get("//caption") << 404 << QByteArray() << "none";
        // Dot segments are not resolved, so this path does not begin with /caption and finds no
        // route.
        QTest::newRow("GET /./caption") << get("/./caption") << 404 << QByteArray() << "none";
        QTest::newRow("HTTP/1.0 request") << QByteArray("GET /caption HTTP/1.0\r\n\r\n") << 200
                                          << QByteArray("application/json") << "caption";
        // HEAD is refused like any method other than GET. It still gets the Content-Type of the
        // error text, but no body, because a response to HEAD must not carry one.
        QTest::newRow("HEAD /") << rawhttp::get_request("/", "HEAD") << 501
                                << QByteArray("text/plain; charset=utf-8") << "none";
        QTest::newRow("HEAD /caption") << rawhttp::get_request("/caption", "HEAD") << 501
                                       << QByteArray("text/plain; charset=utf-8") << "none";
        // The body is exactly the 13 bytes that Content-Length announces, so the request is
        // complete and the 501 can come only from the method.
        QTest::newRow("POST /caption")
            << QByteArray("POST /caption HTTP/1.0\r\nHost: x\r\nContent-Type: application/json\r\n"
                          "Content-Length: 13\r\n\r\n{\"text\": \"x\"}")
            << 501 << QByteArray("text/plain; charset=utf-8") << "error";
        QTest::newRow("PUT /") << rawhttp::get_request("/", "PUT") << 501
                               << QByteArray("text/plain; charset=utf-8") << "error";
        QTest::newRow("DELETE /caption") << rawhttp::get_request("/caption", "DELETE") << 501
                                         << QByteArray("text/plain; charset=utf-8") << "error";
        // The target "*" is no path at all, yet the answer is 501 and not 404: the method is
        // judged before the route.
        QTest::newRow("OPTIONS *") << rawhttp::get_request("*", "OPTIONS") << 501
                                   << QByteArray("text/plain; charset=utf-8") << "error";
        // Method names are case-sensitive in HTTP, so "get" counts as an unknown method even
        // though the path exists.
        QTest::newRow("lower-case get")
            << rawhttp::get_request("/", "get") << 501 << QByteArray("text/plain; charset=utf-8") << "error";
        QTest::newRow("made-up method") << rawhttp::get_request("/caption", "BREW") << 501
                                        << QByteArray("text/plain; charset=utf-8") << "error";
    }
    // Sends the row's bytes unchanged over a fresh connection and checks the whole answer: that
    // the connection closed, the status, the protocol version, the content type and the body. The
    // caption is set first so that the caption rows have a known text to compare with.
    void routes_and_methods() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(QByteArray, type);
        QFETCH(QString, body);
        source->set(QStringLiteral("Hello"));

        const auto raw = rawhttp::exchange(port, request);
        QVERIFY(raw);
        QVERIFY2(raw->closed, "the server keeps one request per connection and closes");
        const auto r = rawhttp::parse(raw->bytes);
        QVERIFY2(r.valid, raw->bytes.constData());
        QCOMPARE(r.status, status);
        // All rows speak HTTP/1.0, and the answer has to name the same version even when it is a
        // refusal.
        QVERIFY(r.status_line.startsWith("HTTP/1.0 "));
        QCOMPARE(r.header("Content-Type"), type);
        if (body == "page") {
            // The length is passed along with the pointer, so the comparison covers the page's
            // full size and does not depend on a terminating null.
            QCOMPARE(r.body, QByteArray(OBS_PAGE.data(), qsizetype(OBS_PAGE.size())));
        } else if (body == "caption") {
            // The body is compared byte for byte, including the single space after the colon. A
            // JSON writer with other spacing would fail here although the object is equal.
            QCOMPARE(r.body, QByteArray("{\"text\": \"Hello\"}"));
        } else if (body == "none") {
            QCOMPARE(r.body, QByteArray());
        } else {
            // The wording of the error text is left open; it only has to exist and have its length
            // declared correctly.
            QVERIFY(!r.body.isEmpty());
            QCOMPARE(r.header("Content-Length").toLongLong(), r.body.size());
        }
    }

    // The headers of each kind of answer, in order. Beyond its own headers a response carries
    // only the Date; a 501 also says it closes. An HTTP/1.1 client gets the same as HTTP/1.1,
    // told "Connection: close" whenever the server ends the connection after the answer.
    void exact_headers_data() {
        // The names column is an ordered list. A header that is extra, missing or in another place
        // fails the row, so adding a header to an answer means updating these lists.
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status_line");
        QTest::addColumn<QList<QByteArray>>("names");
        QTest::newRow("page") << rawhttp::get_request("/") << QByteArray("HTTP/1.0 200 OK")
                              << QList<QByteArray>{"Date", "Content-Type", "Content-Length", "Cache-Control"};
        QTest::newRow("caption") << rawhttp::get_request("/caption?_=1") << QByteArray("HTTP/1.0 200 OK")
                                 << QList<QByteArray>{"Date", "Content-Type", "Content-Length",
                                                      "Cache-Control"};
        QTest::newRow("not found") << rawhttp::get_request("/favicon.ico")
                                   << QByteArray("HTTP/1.0 404 Not Found") << QList<QByteArray>{"Date"};
        QTest::newRow("not implemented")
            << rawhttp::get_request("/", "POST") << QByteArray("HTTP/1.0 501 Not Implemented")
            << QList<QByteArray>{"Date", "Connection", "Content-Type", "Content-Length"};
        const QByteArray v11 = "HTTP/1.1";
        QTest::newRow("page, HTTP/1.1")
            << rawhttp::get_request("/", "GET", v11) << QByteArray("HTTP/1.1 200 OK")
            << QList<QByteArray>{"Date", "Content-Type", "Content-Length", "Cache-Control"};
        QTest::newRow("caption, HTTP/1.1")
            << rawhttp::get_request("/caption?_=1", "GET", v11) << QByteArray("HTTP/1.1 200 OK")
            << QList<QByteArray>{"Date", "Content-Type", "Content-Length", "Cache-Control"};
        // When the client asks for the close, Connection comes last, after the answer's own
        // headers. In the 404 and 501 rows it stands directly after Date.
        QTest::newRow("caption, HTTP/1.1 asking to close")
            << rawhttp::get_request("/caption", "GET", v11, "Connection: close\r\n")
            << QByteArray("HTTP/1.1 200 OK")
            << QList<QByteArray>{"Date", "Content-Type", "Content-Length", "Cache-Control", "Connection"};
        // A keep-alive wish from an HTTP/1.0 client is not taken up, and the answer has no
        // Connection header that would suggest otherwise.
        QTest::newRow("caption, HTTP/1.0 asking to keep")
            << rawhttp::get_request("/caption", "GET", "HTTP/1.0", "Connection: keep-alive\r\n")
            << QByteArray("HTTP/1.0 200 OK")
            << QList<QByteArray>{"Date", "Content-Type", "Content-Length", "Cache-Control"};
        QTest::newRow("not found, HTTP/1.1")
            << rawhttp::get_request("/favicon.ico", "GET", v11) << QByteArray("HTTP/1.1 404 Not Found")
            << QList<QByteArray>{"Date", "Connection"};
        QTest::newRow("not implemented, HTTP/1.1")
            << rawhttp::get_request("/", "POST", v11) << QByteArray("HTTP/1.1 501 Not Implemented")
            << QList<QByteArray>{"Date", "Connection", "Content-Type", "Content-Length"};
    }
    void exact_headers() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, status_line);
        QFETCH(QList<QByteArray>, names);
        const auto raw = rawhttp::exchange(port, request);
        // The HTTP/1.1 rows without a Connection header have to end closed here as well, so this
        // check does not show which side ended the connection. ending_the_connection() tests that
        // with a client that keeps its side open.
        QVERIFY(raw && raw->closed);
        const auto r = rawhttp::parse(raw->bytes);
        QCOMPARE(r.status_line, status_line);
        QCOMPARE(r.header_names(), names);
        // Only the form of the date is checked, not its value. The two raw strings join in the
        // middle of the month list, so the bar that ends the first one is needed to separate Jun
        // from Jul.
        QVERIFY(QRegularExpression(
                    QStringLiteral(R"(^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|)"
                                   R"(Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT$)"))
                    .match(QString::fromLatin1(r.header("Date")))
                    .hasMatch());
        // no-store keeps a browser that polls /caption from showing a stored answer in place of
        // the current text. The 404 and 501 answers carry no such header, so the check is limited
        // to 200.
        if (r.status == 200) {
            QCOMPARE(r.header("Cache-Control"), QByteArray("no-store"));
            QCOMPARE(r.header("Content-Length"), QByteArray::number(r.body.size()));
        }
        // The row's own list decides whether the value is checked, so an answer that carries the
        // header can only say "close".
        if (names.contains("Connection")) {
            QCOMPARE(r.header("Connection"), QByteArray("close"));
        }
    }

    void caption_object_data() {
        QTest::addColumn<QString>("segment");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("ASCII") << "Good morning, everyone." << false
                               << QByteArray(R"({"text": "Good morning, everyone."})");
        QTest::newRow("accents") << QStringLiteral("Grüße, café naïve") << false
                                 << QByteArray(R"({"text": "Gr\u00fc\u00dfe, caf\u00e9 na\u00efve"})");
        QTest::newRow("CJK") << QStringLiteral("你好") << false << QByteArray(R"({"text": "\u4f60\u597d"})");
        // JSON escapes hold 16 bits, so U+1F64F needs two. Subtracting 0x10000 leaves 0xF64F; its
        // upper ten bits are 0x3D, giving d83d, and its lower ten are 0x24F, giving de4f.
        QTest::newRow("emoji, a surrogate pair")
            << QStringLiteral("Amen 🙏") << false << QByteArray(R"({"text": "Amen \ud83d\ude4f"})");
        // White space is removed at both ends only. The next row shows that a line break inside
        // the caption is kept, written as a backslash and an n.
        QTest::newRow("surrounding white space") << QStringLiteral("  \n Welcome back \r\n\t") << false
                                                 << QByteArray(R"({"text": "Welcome back"})");
        QTest::newRow("inner line break")
            << QStringLiteral("one\ntwo") << false << QByteArray(R"({"text": "one\ntwo"})");
        // On the wire each quote and each backslash gains one backslash in front, while the slash
        // stays as it is. This is an ordinary literal, so C++ doubles those backslashes once more.
        QTest::newRow("quotes and backslash") << QStringLiteral("say \"hi\" \\o/") << false
                                              << QByteArray("{\"text\": \"say \\\"hi\\\" \\\\o/\"}");
        // The server does no HTML escaping: the entity is neither decoded nor encoded again, and
        // the client receives the caption's own characters.
        QTest::newRow("markup stays text")
            << QStringLiteral("<b>&amp;</b>") << false << QByteArray(R"({"text": "<b>&amp;</b>"})");
        QTest::newRow("no caption") << QString() << false << QByteArray(R"({"text": ""})");
        // Hidden captions give the same bytes as having no caption, so a client needs no separate
        // case for them.
        QTest::newRow("hidden captions")
            << QStringLiteral("Secret words") << true << QByteArray(R"({"text": ""})");
    }
    // Checks the bytes first and then the meaning: the body must equal the expected escapes
    // exactly, and parsing it must give back the trimmed caption, or nothing when captions are
    // hidden.
    void caption_object() {
        QFETCH(QString, segment);
        QFETCH(bool, hidden);
        QFETCH(QByteArray, body);
        source->set(segment);
        source->hidden = hidden;
        const auto r = rawhttp::get(port, "/caption?_=1700000000000");
        QVERIFY(r);
        QCOMPARE(r->status, 200);
        QCOMPARE(r->body, body);
        // The length counts the escaped bytes, not the caption's characters. For 你好 it is 24: ten
        // up to and including the opening quote, twelve for two escapes and two to close.
        QCOMPARE(r->header("Content-Length"), QByteArray::number(body.size()));
        // char may be signed, and a byte above 0x7F would then be negative and pass the
        // comparison. The cast to unsigned char makes such a byte fail.
        for (char c : r->body) {
            QVERIFY2(static_cast<unsigned char>(c) < 0x80, "the body is plain ASCII");
        }
        // Parsed back, the JSON holds the caption itself.
        const auto parsed = Json::parse(r->body.toStdString());
        // One key and no more: the object holds "text" and nothing beside it.
        QCOMPARE(parsed.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(parsed["text"].get<std::string>()),
                 hidden ? QString() : segment.trimmed());
    }

    // Hiding does not erase the text. The second request gets the words back without another
    // set(), after nothing but the flag has changed.
    void follows_clear_and_show() {
        source->set(QStringLiteral("Live words"));
        source->hidden = true;
        QCOMPARE(rawhttp::get(port, "/caption")->body, QByteArray(R"({"text": ""})"));
        source->hidden = false;
        QCOMPARE(rawhttp::get(port, "/caption")->body, QByteArray(R"({"text": "Live words"})"));
    }

    // ---- by language --------------------------------------------------------------------------

    void caption_by_language_data() {
        // The rows rely on the three texts that caption_by_language() sets: Hello for the primary,
        // one for de and one for zh-Hant. Any other code counts as not running.
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no lang: the primary")
            << QByteArray("/caption?_=5") << QByteArray(R"({"text": "Hello"})");
        QTest::newRow("empty lang: the primary")
            << QByteArray("/caption?lang=") << QByteArray(R"({"text": "Hello"})");
        QTest::newRow("the primary's code")
            << QByteArray("/caption?lang=en") << QByteArray(R"({"text": "Hello"})");
        // lang is found by name, so it may follow other parameters.
        QTest::newRow("another running language")
            << QByteArray("/caption?_=9&lang=de") << QByteArray(R"({"text": "Guten Abend"})");
        QTest::newRow("a code with a script")
            << QByteArray("/caption?lang=zh-Hant") << QByteArray("{\"text\": \"\\u665a\\u5b89\"}");
        // %64 is the letter d, so the value decodes to "de" before the language is looked up.
        QTest::newRow("percent-encoded")
            << QByteArray("/caption?lang=%64e") << QByteArray(R"({"text": "Guten Abend"})");
        QTest::newRow("first occurrence wins")
            << QByteArray("/caption?lang=de&lang=en") << QByteArray(R"({"text": "Guten Abend"})");
        // A language that is not running gives 200 with an empty text, not a 404 and not the
        // primary's words. A page that polls it shows nothing and can go on polling.
        QTest::newRow("not running tonight")
            << QByteArray("/caption?lang=fr") << QByteArray(R"({"text": ""})");
        // These bytes are a null, one that is not valid UTF-8 and a less-than sign. They match no
        // language, so the request ends in the ordinary empty caption.
        QTest::newRow("nonsense") << QByteArray("/caption?lang=%00%FF%3C") << QByteArray(R"({"text": ""})");
    }
    void caption_by_language() {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);
        source->set(QStringLiteral("Hello"));
        // The padding around the German text is deliberate: the answers expect it trimmed, so
        // captions picked by language get the same treatment as the primary one.
        source->set_language(QStringLiteral("de"), QStringLiteral(" Guten Abend\n"));
        source->set_language(QStringLiteral("zh-Hant"), QStringLiteral("晚安"));
        const auto r = rawhttp::get(port, target);
        QVERIFY(r && r->valid);
        QCOMPARE(r->status, 200);
        // The extra parentheses keep the preprocessor from splitting the braced list into several
        // macro arguments at its commas.
        QCOMPARE(r->header_names(),
                 (QList<QByteArray>{"Date", "Content-Type", "Content-Length", "Cache-Control"}));
        QCOMPARE(r->body, body);
    }

    // The overlay page for a language polls that language; without one it is the page as ever.
    void overlay_page_by_language_data() {
        QTest::addColumn<QByteArray>("target");
        // Otherwise the exact script text that has to stand where the plain page has
        // fetch('/caption?_='.
        QTest::addColumn<QByteArray>("poll"); // empty: OBS_PAGE itself
        QTest::newRow("no lang") << QByteArray("/?size=8") << QByteArray();
        QTest::newRow("empty lang") << QByteArray("/index.html?lang=") << QByteArray();
        QTest::newRow("German") << QByteArray("/?lang=de") << QByteArray("fetch('/caption?lang=de&_='");
        QTest::newRow("with other parameters") << QByteArray("/index.html?size=6&lang=zh-Hant&bg=none")
                                               << QByteArray("fetch('/caption?lang=zh-Hant&_='");
        // The value is decoded and then encoded anew, not copied: alert(1) arrives with plain
        // parentheses and stands in the page as alert%281%29. The quote likewise stays as %27 and
        // so cannot end the string in the script.
        QTest::newRow("quotes and markup stay out of the script")
            << QByteArray("/?lang=%27%29%3Balert(1)%3C%2Fscript%3E")
            << QByteArray("fetch('/caption?lang=%27%29%3Balert%281%29%3C%2Fscript%3E&_='");
    }
    // Compares the served page with OBS_PAGE by putting the plain poll text back in place of the
    // language's one. If the result equals the original, the poll address is the only difference.
    void overlay_page_by_language() {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, poll);
        const auto r = rawhttp::get(port, target);
        QVERIFY(r && r->status == 200);
        const QByteArray page(OBS_PAGE.data(), qsizetype(OBS_PAGE.size()));
        if (poll.isEmpty()) {
            QCOMPARE(r->body, page);
            return;
        }
        QVERIFY2(r->body.contains(poll), r->body.constData());
        // Without this, a page that polled both the language and the primary caption would pass
        // the check above.
        QVERIFY(!r->body.contains("fetch('/caption?_='"));
        // Nothing else of the page changes.
        QCOMPARE(QByteArray(r->body).replace(poll, "fetch('/caption?_='"), page);
        // The length has to be taken after the change. For German the page grows by the eight
        // characters of "lang=de&", and a length taken from OBS_PAGE would cut off its end.
        QCOMPARE(r->header("Content-Length"), QByteArray::number(r->body.size()));
    }

    // ---- connections kept and ended ----------------------------------------------------------

    void one_request_per_connection() {
        // Two HTTP/1.0 requests on one connection: one answer, then the connection closes.
        const auto raw =
            rawhttp::exchange(port, rawhttp::get_request("/caption") + rawhttp::get_request("/"));
        QVERIFY(raw && raw->closed);
        // The trailing space makes this match the start of a status line, so the count is the
        // number of answers. The second request must get none.
        QCOMPARE(raw->bytes.count("HTTP/1.0 "), 1);
    }

    // Holds one socket open through five caption polls, a page request and three requests sent
    // together. Any close by the server in between makes the next read invalid, and a lost or
    // reordered answer shows up as the wrong body.
    void http11_keeps_the_connection() {
        source->set(QStringLiteral("First"));
        const int fd = rawhttp::connect_loopback(port);
        QVERIFY(fd >= 0);
        // Handed to every read on this socket, because one read may bring in bytes that belong to
        // the next answer. A new buffer per call would lose them.
        QByteArray carry;
        const QStringList captions{"First", "Second", "Third", "Fourth", "Fifth"};
        for (const QString& caption : captions) {
            // The text changes before each request, so an answer left over from an earlier round
            // would not match.
            source->set(caption);
            QVERIFY(rawhttp::send_all(fd, rawhttp::get_request("/caption?_=1", "GET", "HTTP/1.1")));
            const auto r = rawhttp::read_response(fd, carry);
            QVERIFY2(r.valid, "answered on the same connection");
            QCOMPARE(r.status_line, QByteArray("HTTP/1.1 200 OK"));
            // These captions are plain ASCII without quotes or backslashes, so the bytes can be
            // joined directly. Other text would need the escapes shown in caption_object_data().
            QCOMPARE(r.body, QByteArray("{\"text\": \"" + caption.toUtf8() + "\"}"));
        }
        // The page too, then three requests sent at once, answered in order.
        QVERIFY(rawhttp::send_all(fd, rawhttp::get_request("/", "GET", "HTTP/1.1")));
        QCOMPARE(rawhttp::read_response(fd, carry).body,
                 QByteArray(OBS_PAGE.data(), qsizetype(OBS_PAGE.size())));
        source->set_language(QStringLiteral("de"), QStringLiteral("Drei"));
        // The three answers must come in request order: the primary caption, still "Fifth", then
        // the German one, then an empty one for a code that is not running.
        QVERIFY(rawhttp::send_all(fd, rawhttp::get_request("/caption", "GET", "HTTP/1.1") +
                                          rawhttp::get_request("/caption?lang=de", "GET", "HTTP/1.1") +
                                          rawhttp::get_request("/caption?lang=xx", "GET", "HTTP/1.1")));
        QCOMPARE(rawhttp::read_response(fd, carry).body, QByteArray(R"({"text": "Fifth"})"));
        QCOMPARE(rawhttp::read_response(fd, carry).body, QByteArray(R"({"text": "Drei"})"));
        QCOMPARE(rawhttp::read_response(fd, carry).body, QByteArray(R"({"text": ""})"));
        // Bytes left over here would mean the server sent more than the three answers.
        QVERIFY(carry.isEmpty());
        // Still open: nothing more arrives, and no close.
        pollfd p{fd, POLLIN, 0};
        // poll() returns 0 only when the time runs out. Both new data and a close by the server
        // would make the socket readable and the result 1.
        QCOMPARE(::poll(&p, 1, 200), 0);
        ::close(fd);
    }

    void ending_the_connection_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status_line");
        QTest::newRow("HTTP/1.0") << rawhttp::get_request("/caption") << QByteArray("HTTP/1.0 200 OK");
        QTest::newRow("HTTP/1.0 asking to keep")
            << rawhttp::get_request("/caption", "GET", "HTTP/1.0", "Connection: keep-alive\r\n")
            << QByteArray("HTTP/1.0 200 OK");
        QTest::newRow("HTTP/1.1 asking to close")
            << rawhttp::get_request("/caption", "GET", "HTTP/1.1", "Connection: close\r\n")
            << QByteArray("HTTP/1.1 200 OK");
        // The header is a list of options in any letter case, so "Close" after "TE," has to count
        // just like a plain "close".
        QTest::newRow("HTTP/1.1 close among other options")
            << rawhttp::get_request("/caption", "GET", "HTTP/1.1", "Connection: TE, Close\r\n")
            << QByteArray("HTTP/1.1 200 OK");
        // A 404 or 501 ends even an HTTP/1.1 connection that did not ask for it. Only 200 answers
        // keep the connection.
        QTest::newRow("HTTP/1.1 not found")
            << rawhttp::get_request("/nothing", "GET", "HTTP/1.1") << QByteArray("HTTP/1.1 404 Not Found");
        QTest::newRow("HTTP/1.1 not implemented") << rawhttp::get_request("/caption", "DELETE", "HTTP/1.1")
                                                  << QByteArray("HTTP/1.1 501 Not Implemented");
    }
    void ending_the_connection() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, status_line);
        // The client keeps its side open: the close must come from the server, at once.
        const int fd = rawhttp::connect_loopback(port);
        QVERIFY(fd >= 0);
        // A second, valid HTTP/1.1 request follows in the same write. If the server kept the
        // connection, it would answer that one too and the count below would be 2.
        QVERIFY(rawhttp::send_all(fd, request + rawhttp::get_request("/caption", "GET", "HTTP/1.1")));
        const auto started = std::chrono::steady_clock::now();
        const auto r = rawhttp::read_until_closed(fd, 10s);
        ::close(fd);
        QVERIFY(r.closed);
        // The ten seconds above only bound the wait. This tighter limit tells a close that follows
        // the answer from one that comes after an idle timeout.
        QVERIFY(std::chrono::steady_clock::now() - started < 2s);
        // The shortened prefix matches both protocol versions, so an answer to the HTTP/1.1
        // follow-up would be counted as well.
        QCOMPARE(r.bytes.count("HTTP/1."), 1);
        QCOMPARE(rawhttp::parse(r.bytes).status_line, status_line);
    }

    void a_stop_ends_kept_connections() {
        // A kept connection waiting between polls ends with the server; it would otherwise poll
        // on for ever.
        const int fd = rawhttp::connect_loopback(port);
        QVERIFY(fd >= 0);
        QByteArray carry;
        QVERIFY(rawhttp::send_all(fd, rawhttp::get_request("/caption", "GET", "HTTP/1.1")));
        // Reading the whole answer first puts the connection in the state under test: open, idle
        // and with no request in progress.
        QVERIFY(rawhttp::read_response(fd, carry).valid);
        controller->stop_obs_server();
        // The stop may return before its connections have ended, so the close gets a few seconds
        // to arrive.
        QVERIFY(rawhttp::closed_within(fd, 3s));
        ::close(fd);
    }

    // ---- start, stop, restart ----------------------------------------------------------------

    void read_obs_port_rules_data() {
        QTest::addColumn<QByteArray>("stored"); // JSON text; empty = absent
        QTest::addColumn<qint64>("port");
        // 8899 is the default, used whenever the stored value cannot be read as a whole number.
        QTest::newRow("absent") << QByteArray() << qint64(8899);
        QTest::newRow("null") << QByteArray("null") << qint64(8899);
        QTest::newRow("empty text") << QByteArray(R"("")") << qint64(8899);
        QTest::newRow("blank text") << QByteArray(R"("   ")") << qint64(8899);
        QTest::newRow("letters") << QByteArray(R"("abc")") << qint64(8899);
        // The entire text has to be a number. "90a" is not read as 90, and "9000.5" in the next
        // row is not cut to 9000.
        QTest::newRow("digits then letters") << QByteArray(R"("90a")") << qint64(8899);
        QTest::newRow("decimal text") << QByteArray(R"("9000.5")") << qint64(8899);
        QTest::newRow("text") << QByteArray(R"("9001")") << qint64(9001);
        QTest::newRow("text with spaces") << QByteArray(R"("  9002 ")") << qint64(9002);
        QTest::newRow("text with tab and newline") << QByteArray(R"("\t9003\n")") << qint64(9003);
        QTest::newRow("plus sign") << QByteArray(R"("+9004")") << qint64(9004);
        // The text is read as decimal, so a leading zero does not turn it into octal.
        QTest::newRow("leading zeros") << QByteArray(R"("09005")") << qint64(9005);
        // Values outside the port range are returned as they are, not replaced by the default. The
        // range is enforced at the start, which lets the status line name the port that was
        // stored.
        QTest::newRow("negative text") << QByteArray(R"("-1")") << qint64(-1);
        QTest::newRow("too large text") << QByteArray(R"("70000")") << qint64(70000);
        QTest::newRow("number") << QByteArray("9006") << qint64(9006);
        QTest::newRow("negative number") << QByteArray("-5") << qint64(-5);
        // A JSON float is refused even when it has no fraction; only integers and text count.
        QTest::newRow("float number") << QByteArray("9007.0") << qint64(8899);
        QTest::newRow("boolean") << QByteArray("true") << qint64(8899);
        QTest::newRow("array") << QByteArray("[9008]") << qint64(8899);
        // Digits beyond 64 bits stop at the largest value and do not fall back to 8899, so such an
        // entry is still out of range when the server starts.
        QTest::newRow("huge digits") << QByteArray(R"("123456789012345678901234567890")")
                                     << qint64(std::numeric_limits<std::int64_t>::max());
    }
    void read_obs_port_rules() {
        QFETCH(QByteArray, stored);
        QFETCH(qint64, port);
        // A default-made Json is null, so an absent setting and a stored null reach the reader as
        // the same value.
        const Json value = stored.isEmpty() ? Json() : Json::parse(stored.toStdString());
        QCOMPARE(qint64(read_obs_port(value)), port);
    }

    // What the controller does with each kind of stored port, on the real network stack.
    void start_with_port_rules_data() {
        // The rows carry a word and not a value, because the free port is looked up while the row
        // runs.
        QTest::addColumn<QString>("kind");
        QTest::newRow("absent") << "absent";
        QTest::newRow("empty") << "empty";
        QTest::newRow("letters") << "letters";
        QTest::newRow("free port with spaces") << "spaced";
        QTest::newRow("free port as a number") << "number";
        QTest::newRow("negative") << "negative";
        QTest::newRow("above 65535") << "large";
    }
    // Builds a controller from the row's stored value and expects one of three results: serving on
    // the given port, a refusal with the range message, or the default port.
    void start_with_port_rules() {
        QFETCH(QString, kind);
        // The first controller has to go before the log is cleared, or a status line of its own
        // could still land among those checked below.
        controller.reset();
        status.lines.clear();
        const quint16 free = rawhttp::free_port();
        // Stays null for the "absent" kind, which has no branch below; obs_port is then not set at
        // all.
        Json stored;
        if (kind == "empty") {
            stored = "";
        } else if (kind == "letters") {
            stored = "port";
        } else if (kind == "spaced") {
            stored = "  " + std::to_string(free) + "  ";
        } else if (kind == "number") {
            stored = free;
        } else if (kind == "negative") {
            stored = "-1";
        } else if (kind == "large") {
            stored = 70000;
        }
        // Replaces the whole record, so the port that init() stored is gone. Otherwise the
        // "absent" row would start on that one.
        config.replace(Json{{"obs_enabled", true}});
        if (!stored.is_null()) {
            config.set("obs_port", stored);
        }
        controller = std::make_unique<ObsServerController>(config, caption_reader(source));
        status.watch(*controller);
        controller->start_obs_server();

        if (kind == "spaced" || kind == "number") {
            QCOMPARE(controller->serving_port(), std::optional<std::uint16_t>(free));
            QVERIFY(status.lines.isEmpty());
            QVERIFY(serves_caption(free));
        } else if (kind == "negative" || kind == "large") {
            // Comparing the complete list also proves that the failure is reported exactly once.
            QVERIFY(!controller->is_serving());
            const QString port_text = kind == "negative" ? QStringLiteral("-1") : QStringLiteral("70000");
            QCOMPARE(
                status.lines,
                QStringList{QStringLiteral("🟡 OBS server could not start on port %1: port must be 0-65535")
                                .arg(port_text)});
        } else {
            // 8899, unless something else on this machine has it: then the status names 8899.
            if (controller->is_serving()) {
                QCOMPARE(controller->serving_port(), std::optional<std::uint16_t>(8899));
                QVERIFY(serves_caption(8899));
            } else {
                // Only the start of the line is fixed, because the reason after the colon depends
                // on what stopped the start on this machine.
                QCOMPARE(status.lines.size(), 1);
                QVERIFY2(status.lines[0].startsWith(
                             QStringLiteral("🟡 OBS server could not start on port 8899: ")),
                         qPrintable(status.lines[0]));
            }
        }
    }

    void taken_port() {
        controller.reset();
        QTcpServer other;
        // Port 0 lets the system choose a free one, and listening on all IPv4 addresses makes the
        // caption server's own bind collide with it.
        QVERIFY(other.listen(QHostAddress::AnyIPv4, 0));
        const quint16 taken = other.serverPort();
        config.set("obs_port", std::to_string(taken));
        controller = std::make_unique<ObsServerController>(config, caption_reader(source));
        status.watch(*controller);
        controller->start_obs_server();
        QVERIFY(!controller->is_serving());
        // The end of the line is the system's text for a port in use, so the reason reaches the
        // user unchanged.
        QCOMPARE(
            status.lines,
            QStringList{QStringLiteral("🟡 OBS server could not start on port %1: Address already in use")
                            .arg(taken)});
        // Nothing is retried by itself.
        QTest::qWait(300);
        QVERIFY(!controller->is_serving());
        QCOMPARE(status.lines.size(), 1);

        // A later restart with the port free serves.
        other.close();
        // A restart also works on a controller whose first start failed. It reads the same port
        // from the settings again, and success adds no status line.
        controller->restart_obs_server();
        QCOMPARE(controller->serving_port(), std::optional<std::uint16_t>(taken));
        QVERIFY(serves_caption(taken));
        QCOMPARE(status.lines.size(), 1);
    }

    // A start while already serving is ignored, even though the settings now name another port.
    // The new port would need a restart.
    void second_start_changes_nothing() {
        const quint16 other = rawhttp::free_port();
        config.set("obs_port", std::to_string(other));
        controller->start_obs_server();
        QCOMPARE(controller->serving_port(), std::optional<std::uint16_t>(port));
        QVERIFY(serves_caption(port));
        QVERIFY(!serves_caption(other));
        QVERIFY(status.lines.isEmpty());
    }

    void stop_returns_at_once_and_frees_the_port() {
        const auto before = std::chrono::steady_clock::now();
        controller->stop_obs_server();
        // The stop does not wait for the old server to wind down. That is why the port is polled
        // below and not checked once.
        QVERIFY(std::chrono::steady_clock::now() - before < 1s);
        QVERIFY(!controller->is_serving());
        QTRY_VERIFY_WITH_TIMEOUT(!serves_caption(port), 10000);
        // Stopping twice is harmless.
        controller->stop_obs_server();
    }

    // Every stop frees the whole server (its loop, listener and connection threads): a restart
    // must not leave the old one behind.
    void a_stopped_server_is_freed_data() {
        // The two rows cover two orders: the listener closed some time before the shutdown, and
        // the shutdown without that step.
        QTest::addColumn<bool>("release_first");
        QTest::newRow("released, then wound down") << true; // the controller's way
        QTest::newRow("wound down at once") << false;
    }
    void a_stopped_server_is_freed() {
        QFETCH(bool, release_first);
        std::string error;
        // Goes around the controller to hold the server itself. Port 0 means the system picks one,
        // so the number has to be read back from port().
        auto server = CaptionServer::create(0, caption_reader(source), CaptionServerLimits{}, error);
        QVERIFY2(server, error.c_str());
        QVERIFY(server->start_serving());
        QVERIFY(serves_caption(server->port()));
        if (release_first) {
            server->release_listener();
            // Give the loop the moment it needs to run out of work, as it does at a real stop
            // where the wind-down thread starts later.
            QTest::qWait(200);
        }
        server->shutdown_and_wait();
        // The weak pointer is taken before the test gives up its own reference. It expires only
        // when no other owner is left, so a thread or callback still holding the server would keep
        // it alive and fail the wait.
        std::weak_ptr<CaptionServer> weak = server;
        server.reset();
        QTRY_VERIFY_WITH_TIMEOUT(weak.expired(), 10000);
    }

    // Twenty rounds, because the old server may still be closing while the new one binds the same
    // port. A bind that fails would leave a status line, which is checked first so that its text
    // is printed.
    void restart_onto_the_same_port() {
        for (int i = 0; i < 20; ++i) {
            controller->restart_obs_server();
            QVERIFY2(status.lines.isEmpty(), qPrintable(status.lines.join('\n')));
            QCOMPARE(controller->serving_port(), std::optional<std::uint16_t>(port));
            // Right away, with the previous server possibly still winding down.
            QVERIFY(serves_caption(port));
        }
    }

    // The server moves in one call: the new port answers as soon as the restart returns, while the
    // old one is given time to go quiet.
    void restart_onto_a_new_port() {
        const quint16 next = rawhttp::free_port();
        config.set("obs_port", next);
        controller->restart_obs_server();
        QCOMPARE(controller->serving_port(), std::optional<std::uint16_t>(next));
        QVERIFY(serves_caption(next));
        QTRY_VERIFY_WITH_TIMEOUT(!serves_caption(port), 10000);
    }

    // With obs_enabled off, a restart amounts to a stop, and turning the server off is not
    // reported as a failure.
    void restart_with_the_setting_off_stops() {
        config.set("obs_enabled", false);
        controller->restart_obs_server();
        QVERIFY(!controller->is_serving());
        QTRY_VERIFY_WITH_TIMEOUT(!serves_caption(port), 10000);
        QVERIFY(status.lines.isEmpty());
    }

    void connection_in_progress_survives_a_stop() {
        // A client that is mid-request when the server stops still gets its answer: only the
        // listener goes away, not the request threads.
        source->set(QStringLiteral("Still here"));
        // The connection is opened before the stop and its request is sent after it, so the answer
        // must come from a server that no longer accepts new clients.
        const int fd = rawhttp::connect_loopback(port);
        QVERIFY(fd >= 0);
        QTest::qWait(100); // let the server take the connection off the queue
        controller->stop_obs_server();
        rawhttp::send_all(fd, rawhttp::get_request("/caption"));
        const auto r = rawhttp::read_until_closed(fd, 10s);
        ::close(fd);
        QCOMPARE(rawhttp::parse(r.bytes).body, QByteArray(R"({"text": "Still here"})"));
    }
};

// Supplies a main() with a core application but no GUI, which is enough for the event loop behind
// qWait() and the QTRY checks. The moc file is included below because the Q_OBJECT class is
// defined in a source file.
QTEST_GUILESS_MAIN(TestCaptionServer)
#include "test_caption_server.moc"
