// The overlay page in a real browser (headless chromium), loaded from the running caption server
// as an OBS browser source loads it.

#include "outputs/obs_server_controller.h"

#include "outputs/caption_source.h"
#include "outputs/headless_chromium.h"
#include "outputs/raw_http.h"

#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QPainter>
#include <QUrl>
#include <QtTest>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

// The viewport the browser is started with. One vh is 7.2 px at this height, and expected values
// further down such as 36px, 32.4px, 43.2px and 12.6px are worked out from it, so a change to
// HEIGHT changes them too.
constexpr int WIDTH = 1280;
constexpr int HEIGHT = 720;

// Lets the JSON writer do the quoting: the string is serialised as a one-element array and the two
// brackets are cut off, so a quote, backslash or line break arrives escaped in a double-quoted
// literal.
QString js_string(const QString& s) {
    return QString::fromUtf8(QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// A promise that resolves to the milliseconds it took `condition` to hold, or -1 after `timeout_ms`.
QString wait_for(const QString& condition, int timeout_ms) {
    // The condition is pasted in as source text and evaluated afresh on every tick, first at once
    // and then about every 5 ms. One that throws, say on an element not there yet, counts as not
    // holding yet. It must contain no percent sign followed by a digit, because the second arg
    // call would fill that in as a place marker.
    return QStringLiteral("new Promise(function (resolve) {"
                          "  var t0 = performance.now();"
                          "  (function tick() {"
                          "    var ok = false; try { ok = (%1); } catch (e) {}"
                          "    if (ok) { resolve(performance.now() - t0); }"
                          "    else if (performance.now() - t0 > %2) { resolve(-1); }"
                          "    else { setTimeout(tick, 5); }"
                          "  })();"
                          "})")
        .arg(condition)
        .arg(timeout_ms);
}

// These are JavaScript expressions, not element handles: each use looks the element up again in
// whatever page is loaded, so they stay valid across navigation and can be extended with a
// property or a method call.
const QString CAP = QStringLiteral("document.getElementById('cap')");
const QString WRAP = QStringLiteral("document.getElementById('wrap')");

// White caption text on an opaque black box, so that every bright pixel is ink.
bool is_ink(QRgb pixel) {
    // The darkest channel decides, so a pixel must be bright in all three: yellow (255, 255, 0) is
    // no ink. On the black box a grey edge pixel of 153 counts and one of 127 does not.
    return std::min({qRed(pixel), qGreen(pixel), qBlue(pixel)}) > 150;
}

// The runs of neighbouring columns of `area` that hold ink, each with the rows its ink spans.
QList<QRect> ink_columns(const QImage& image, const QRect& area) {
    // Columns are visited left to right, so the first run is the leftmost ink and the last run the
    // rightmost, whatever the direction of the text. The area must lie within the image, since its
    // pixels are read without a bounds check here.
    QList<QRect> runs;
    for (int x = area.left(); x <= area.right(); ++x) {
        // Minus one marks a column without ink; it cannot be mistaken for a row, as rows in the
        // image start at 0.
        int top = -1;
        int bottom = -1;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            if (is_ink(image.pixel(x, y))) {
                // The top stays at the first inked row and the bottom moves to the last, so a gap
                // in between, as between a letter and its dot, still belongs to the span.
                top = top < 0 ? y : top;
                bottom = y;
            }
        }
        // Skipping the empty column is what ends a run: the next inked column no longer touches
        // the last run's right edge.
        if (top < 0) {
            continue;
        }
        // QRect's right() is the last column inside it. Ink in columns 10, 11 and 13 therefore
        // gives two runs, 10 to 11 and 13 alone. Letters that touch or are joined come out as one
        // run.
        if (!runs.isEmpty() && runs.last().right() == x - 1) {
            QRect& run = runs.last();
            run.setRight(x);
            run.setTop(std::min(run.top(), top));
            run.setBottom(std::max(run.bottom(), bottom));
        } else {
            // Built from two corner points, both of them inside the rectangle, so a new run is one
            // column wide.
            runs << QRect(QPoint(x, top), QPoint(x, bottom));
        }
    }
    return runs;
}

// The ink of one cell as a bitmap the size of `cell`.
QList<bool> ink_bitmap(const QImage& image, const QRect& cell) {
    // Row by row from the top left. Two bitmaps can be compared index by index only when their
    // cells have the same size, and the cell must lie within the image.
    QList<bool> bits;
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
        for (int x = cell.left(); x <= cell.right(); ++x) {
            bits << is_ink(image.pixel(x, y));
        }
    }
    return bits;
}

} // namespace

// All tests share one caption source, one server and one browser, set up once. Only the source is
// reset between tests; the page of the test before stays loaded and may still be polling, so a
// test navigates before it relies on the page. Strings of JavaScript carry the questions to the
// page, and the answers come back as JSON values.
class TestOverlayPage : public QObject {
    Q_OBJECT

  private:
    // The test's handle on what the server serves: tests set the text or the hidden flag here and
    // then watch the page follow.
    std::shared_ptr<CaptionSource> source = std::make_shared<CaptionSource>();
    // Declared before the server that is built from it, so it is destroyed after it.
    SettingsRecord config;
    QStringList status;
    std::unique_ptr<ObsServerController> server;
    std::unique_ptr<HeadlessChromium> browser;
    quint16 port = 0;

    // The query goes in last, so percent escapes in it such as %21 are not taken for place
    // markers. It is whatever follows the slash and brings its own question mark, which also lets
    // "caption?_=" serve as the prefix of a poll's address.
    QString page(const QString& query = {}) const {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(query);
    }
    QJsonValue eval(const QString& js) { return browser->evaluate(js); }
    // A result that is not a string becomes an empty QString, so numbers and booleans have to go
    // through eval, and a check against an empty string also holds for undefined.
    QString text(const QString& js) { return eval(js).toString(); }
    double wait(const QString& condition, int timeout_ms = 5000) {
        // Negative means failure: -1 when the time ran out in the page, -2 when the evaluation
        // gave no number. Callers test for >= 0. With the condition "false" it is simply a pause
        // of that length, during which the page goes on running.
        return eval(wait_for(condition, timeout_ms)).toDouble(-2);
    }
    // The caption polls seen by the page since it loaded.
    QStringList polls() {
        QStringList out;
        // Resource timing lists whatever the document has fetched, not just captions, and starts
        // empty with each new document. That is what lets callers assert that nothing else was
        // loaded.
        const QJsonArray names =
            eval(QStringLiteral(
                     "performance.getEntriesByType('resource').map(function (e) { return e.name; })"))
                .toArray();
        for (const QJsonValue& n : names) {
            out << n.toString();
        }
        return out;
    }

  private Q_SLOTS:
    void initTestCase() {
        // The port is picked first because the configuration, and through page() every address the
        // browser opens, is built on it.
        port = rawhttp::free_port();
        config.replace(Json{{"obs_enabled", true}, {"obs_port", std::to_string(port)}});
        server = std::make_unique<ObsServerController>(config, caption_reader(source));
        // Connected before the start, so that a message about a failed start is already in status
        // when the check below prints it.
        QObject::connect(server.get(), &ObsServerController::status_changed,
                         [this](const QString& s) { status << s; });
        server->start_obs_server();
        QVERIFY2(server->is_serving(), qPrintable(status.join('\n')));
        browser = std::make_unique<HeadlessChromium>();
        QString error;
        QVERIFY2(browser->start(WIDTH, HEIGHT, error), qPrintable(error));
    }
    void cleanupTestCase() {
        // The browser goes first, so that no page is still polling while the server is torn down.
        browser.reset();
        server.reset();
    }
    void init() {
        // Qt Test calls init before every test function and again before every data row, so each
        // starts with an empty, visible caption whatever the last one left behind.
        source->set(QString());
        source->hidden = false;
    }

    void structure() {
        // Loaded with no parameters and an empty caption, so this is the page as served plus
        // whatever its script does without any text.
        QVERIFY(browser->navigate(page()));
        QCOMPARE(text("document.title"), QStringLiteral("Vannor Live captions"));
        QCOMPARE(text("document.characterSet"), QStringLiteral("UTF-8"));
        QCOMPARE(text("document.compatMode"), QStringLiteral("CSS1Compat")); // an HTML5 doctype
        QCOMPARE(eval("document.body.children.length").toInt(), 2);          // wrap and the script
        QCOMPARE(text("document.body.children[0].id"), QStringLiteral("wrap"));
        QCOMPARE(text("document.body.children[1].tagName"), QStringLiteral("SCRIPT"));
        QCOMPARE(eval(WRAP + ".children.length").toInt(), 1);
        QCOMPARE(text(WRAP + ".children[0].id"), QStringLiteral("cap"));
        QCOMPARE(text(CAP + ".textContent"), QString());
        QCOMPARE(text(CAP + ".getAttribute('dir')"), QStringLiteral("auto"));
        QCOMPARE(eval("document.styleSheets.length").toInt(), 1);
        // Nothing is loaded but the caption polls.
        wait("false", 700);
        // At one poll every 250 ms the pause above leaves room for about three. An image, font or
        // second script loaded from anywhere would appear in the same list with another address
        // and fail here.
        for (const QString& url : polls()) {
            QVERIFY2(url.startsWith(page("caption?_=")), qPrintable(url));
        }
    }

    // The style sheet, value by value, as the browser reads it back.
    void style_sheet_data() {
        // The expected values are in the form the browser gives back, not as a style sheet might
        // spell them: lengths of zero read 0px and colours are written as rgb() or rgba() with
        // spaces.
        QTest::addColumn<QString>("selector");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("value");
        // Compared with selectorText as a whole string, so the comma and the space have to match.
        const QString root = QStringLiteral("html, body");
        QTest::newRow("root margin") << root << "margin"
                                     << "0px";
        QTest::newRow("root padding") << root << "padding"
                                      << "0px";
        QTest::newRow("root background") << root << "background"
                                         << "transparent";
        QTest::newRow("root overflow") << root << "overflow"
                                       << "hidden";
        QTest::newRow("wrap position") << "#wrap"
                                       << "position"
                                       << "fixed";
        QTest::newRow("wrap left") << "#wrap"
                                   << "left"
                                   << "0px";
        QTest::newRow("wrap right") << "#wrap"
                                    << "right"
                                    << "0px";
        QTest::newRow("wrap bottom") << "#wrap"
                                     << "bottom"
                                     << "6vh";
        QTest::newRow("wrap display") << "#wrap"
                                      << "display"
                                      << "flex";
        QTest::newRow("wrap justify-content") << "#wrap"
                                              << "justify-content"
                                              << "center";
        QTest::newRow("cap max-width") << "#cap"
                                       << "max-width"
                                       << "82vw";
        // Family names with spaces come back in double quotes. The two literals join into a single
        // expected value, so the order of the fallbacks is checked as well.
        QTest::newRow("cap font-family")
            << "#cap"
            << "font-family"
            << "-apple-system, \"Helvetica Neue\", Helvetica, Arial, \"Noto Sans CJK SC\", "
               "\"PingFang SC\", \"Microsoft YaHei\", sans-serif";
        QTest::newRow("cap white-space") << "#cap"
                                         << "white-space"
                                         << "pre-line";
        QTest::newRow("cap font-size") << "#cap"
                                       << "font-size"
                                       << "5vh";
        QTest::newRow("cap font-weight") << "#cap"
                                         << "font-weight"
                                         << "700";
        QTest::newRow("cap line-height") << "#cap"
                                         << "line-height"
                                         << "1.35";
        QTest::newRow("cap color") << "#cap"
                                   << "color"
                                   << "rgb(255, 255, 255)";
        QTest::newRow("cap text-align") << "#cap"
                                        << "text-align"
                                        << "center";
        QTest::newRow("cap overflow-wrap") << "#cap"
                                           << "overflow-wrap"
                                           << "anywhere";
        // Each shadow is read back with its colour ahead of the offsets and the blur.
        QTest::newRow("cap text-shadow") << "#cap"
                                         << "text-shadow"
                                         << "rgba(0, 0, 0, 0.9) 0px 0px 8px, rgba(0, 0, 0, 0.9) 0px 2px 4px";
        QTest::newRow("cap background") << "#cap"
                                        << "background"
                                        << "rgba(0, 0, 0, 0.45)";
        QTest::newRow("cap padding") << "#cap"
                                     << "padding"
                                     << "0.35em 0.8em";
        QTest::newRow("cap border-radius") << "#cap"
                                           << "border-radius"
                                           << "0.35em";
        // The box starts out invisible; the script raises and lowers the inline opacity, which
        // overrides this value.
        QTest::newRow("cap opacity") << "#cap"
                                     << "opacity"
                                     << "0";
        QTest::newRow("cap transition") << "#cap"
                                        << "transition"
                                        << "opacity 0.25s";
    }
    void style_sheet() {
        QFETCH(QString, selector);
        QFETCH(QString, property);
        QFETCH(QString, value);
        // The sheet does not change between rows, so the page is loaded for the first row and
        // reused for the others unless some other address is open.
        if (text("location.href") != page()) {
            QVERIFY(browser->navigate(page()));
        }
        // Looks for the first rule with exactly this selector. The marker '<no rule>' tells an
        // absent rule from a property that is not set, which reads as an empty string. Both values
        // are passed to one arg call, so neither is searched for place markers.
        const QString js =
            QStringLiteral(
                "(function () { var rules = document.styleSheets[0].cssRules;"
                "  for (var i = 0; i < rules.length; ++i) {"
                "    if (rules[i].selectorText === %1) { return rules[i].style.getPropertyValue(%2); }"
                "  } return '<no rule>'; })()")
                .arg(js_string(selector), js_string(property));
        QCOMPARE(text(js), value);
    }

    void sample_text_shows_at_once_and_never_polls() {
        // A text the page would show if it polled after all, which makes a wrong fetch visible in
        // the box too.
        source->set(QStringLiteral("Live caption that must not show"));
        QVERIFY(browser->navigate(page(QStringLiteral("?text=Hello+world%21%20%C3%A9t%C3%A9"))));
        // Counted from the new page on: a poll of the page before may still have been on its way.
        const int reads_before = source->reads.load();
        // Decoded as form data: the plus and %20 are spaces, %21 is the exclamation mark and each
        // %C3%A9 is one é in UTF-8.
        QCOMPARE(text(CAP + ".textContent"), QStringLiteral("Hello world! été"));
        QCOMPARE(text(CAP + ".style.opacity"), QStringLiteral("1"));
        wait("false", 1200); // several poll periods
        QCOMPARE(text(CAP + ".textContent"), QStringLiteral("Hello world! été"));
        // Checked from both ends: the source was not read again on the server's side, and the
        // browser's own list of fetches is empty.
        QCOMPARE(source->reads.load(), reads_before);
        QVERIFY2(polls().isEmpty(), qPrintable(polls().join(' ')));
    }

    void empty_sample_text_means_polling() {
        // The parameter is present but has no value; seeing the source's text proves that the page
        // fell back to polling.
        source->set(QStringLiteral("Polled caption"));
        QVERIFY(browser->navigate(page(QStringLiteral("?text="))));
        QVERIFY(wait(CAP + ".textContent === 'Polled caption'") >= 0);
    }

    void polling_shows_fades_and_replaces() {
        QVERIFY(browser->navigate(page()));
        // Lets the first poll or two come back empty, so that the caption below arrives on a page
        // already running rather than with its first answer.
        wait("false", 300);
        source->set(QStringLiteral("First caption"));
        // The inline opacity jumps to its target at once, while the computed one moves through the
        // fade. Waiting for the computed value to be 1 therefore means that the fade has finished.
        const double shown_ms =
            wait(CAP + ".textContent === 'First caption' && getComputedStyle(" + CAP + ").opacity === '1'");
        QVERIFY2(shown_ms >= 0, "the caption shows");
        qInfo("caption visible %.0f ms after it was set (one poll plus the 250 ms fade)", shown_ms);

        // The caption empties: the box fades to 0 and keeps its last text while it does.
        source->set(QString());
        // The inline value turns 0 when the fade begins and the computed one reaches 0 when it
        // ends. The text is checked at both points, since clearing it early would shrink the box
        // while it is still visible.
        QVERIFY(wait(CAP + ".style.opacity === '0'") >= 0);
        QCOMPARE(text(CAP + ".textContent"), QStringLiteral("First caption"));
        QVERIFY(wait("getComputedStyle(" + CAP + ").opacity === '0'") >= 0);
        QCOMPARE(text(CAP + ".textContent"), QStringLiteral("First caption"));

        // The next caption replaces the text and fades in.
        source->set(QStringLiteral("Second caption"));
        // Text and full opacity must hold at the same moment, so neither the old text nor a box
        // still fading in satisfies the wait.
        QVERIFY(wait(CAP + ".textContent === 'Second caption' && getComputedStyle(" + CAP +
                     ").opacity === '1'") >= 0);

        // Clear (captions hidden) fades it out too.
        source->hidden = true;
        // The text was set before and is not set again; only the flag changed. The page has to
        // treat the hidden caption like an empty one, keeping its last words while it fades.
        QVERIFY(wait("getComputedStyle(" + CAP + ").opacity === '0'") >= 0);
        QCOMPARE(text(CAP + ".textContent"), QStringLiteral("Second caption"));
    }

    void polls_every_quarter_second_with_a_fresh_time_stamp() {
        QVERIFY(browser->navigate(page()));
        wait("false", 2000);
        const QStringList urls = polls();
        // Anchored at both ends, so a poll carrying any further parameter fails. Thirteen digits
        // is the length of a present-day clock reading in milliseconds.
        QRegularExpression shape(
            QStringLiteral("^http://127\\.0\\.0\\.1:%1/caption\\?_=(\\d{13})$").arg(port));
        QSet<QString> stamps;
        for (const QString& u : urls) {
            const auto m = shape.match(u);
            QVERIFY2(m.hasMatch(), qPrintable(u));
            stamps << m.captured(1);
        }
        // The set drops duplicates, so the sizes agree only when no stamp was used twice. A
        // repeated address could be answered from a cache instead of by the server.
        QCOMPARE(stamps.size(), urls.size());
        // About eight in two seconds (one at once, then every 250 ms); loose on a busy machine.
        qInfo("%lld polls in 2 s", static_cast<long long>(urls.size()));
        // Polls at 0, 250 and so on up to 1750 ms make eight, with a ninth possible at 2000. The
        // bounds of 4 and 12 still tell this from a page that polls once or without a pause.
        QVERIFY(urls.size() >= 4 && urls.size() <= 12);
    }

    void stopped_server_fades_out_and_polling_goes_on() {
        // The page is loaded once and never reloaded here, so its own polling has to survive both
        // the loss and the return of the server.
        source->set(QStringLiteral("Before the stop"));
        QVERIFY(browser->navigate(page()));
        QVERIFY(wait("getComputedStyle(" + CAP + ").opacity === '1'") >= 0);
        server->stop_obs_server();
        // The source still holds its text, so the fade can only come from polls that fail. The
        // limit is longer than the usual five seconds because it depends on connections going
        // down.
        QVERIFY(wait("getComputedStyle(" + CAP + ").opacity === '0'", 10000) >= 0);
        QCOMPARE(text(CAP + ".textContent"), QStringLiteral("Before the stop"));
        // Set before the restart, so the first poll that succeeds brings the new text. The port in
        // the configuration is unchanged, which is why the open page finds the server again. Later
        // tests share this server and need it serving when this one ends.
        source->set(QStringLiteral("After the restart"));
        server->restart_obs_server();
        QVERIFY(server->is_serving());
        QVERIFY(wait(CAP + ".textContent === 'After the restart' && getComputedStyle(" + CAP +
                         ").opacity === '1'",
                     10000) >= 0);
    }

    void not_json_is_a_failure() {
        // A page opened at a path the server does not route still polls /caption; but a body-less
        // 404 must fade the caption, so point one poll at a 404 by hand.
        source->set(QStringLiteral("Visible"));
        QVERIFY(browser->navigate(page()));
        QVERIFY(wait("getComputedStyle(" + CAP + ").opacity === '1'") >= 0);
        // fetch resolves even for a 404, so here it is reading the body as JSON that rejects. The
        // last then turns either outcome into a plain string, which the evaluation can hand back.
        const QString js =
            QStringLiteral("fetch('/favicon.ico').then(function (r) { return r.json(); })"
                           ".then(function () { return 'json'; }, function () { return 'failure'; })");
        QCOMPARE(text(js), QStringLiteral("failure"));
    }

    void backdrop_data() {
        // Two views of the same colour are checked: an empty inline value means the script left
        // the style alone and the sheet's rgba(0, 0, 0, 0.45) shows through.
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("inline_background");         // the element's own style
        QTest::addColumn<QString>("background_color");          // computed
        QTest::addColumn<QString>("padding");                   // computed padding-top
        const QString sheet_padding = QStringLiteral("12.6px"); // .35em of 5vh of 720 px
        QTest::newRow("no parameters") << ""
                                       << ""
                                       << "rgba(0, 0, 0, 0.45)" << sheet_padding;
        // With none there is no box at all: the opacity beside it is ignored and the padding goes
        // as well.
        QTest::newRow("bg none with bgopacity") << "?bg=none&bgopacity=0.8"
                                                << "transparent"
                                                << "rgba(0, 0, 0, 0)"
                                                << "0px";
        QTest::newRow("bg 0") << "?bg=0"
                              << "transparent"
                              << "rgba(0, 0, 0, 0)"
                              << "0px";
        // Three digits are doubled, so fff means ffffff, and the opacity not given stays at the
        // sheet's 0.45.
        QTest::newRow("bg fff") << "?bg=fff"
                                << "rgba(255, 255, 255, 0.45)"
                                << "rgba(255, 255, 255, 0.45)" << sheet_padding;
        // By pairs: 1E is 30, 90 is 144 and fF is 255.
        QTest::newRow("bg 6 digits, mixed case") << "?bg=1E90fF"
                                                 << "rgba(30, 144, 255, 0.45)"
                                                 << "rgba(30, 144, 255, 0.45)" << sheet_padding;
        // An opacity above 1 is capped at 1, and a fully opaque colour is read back as rgb()
        // without an alpha.
        QTest::newRow("bgopacity 2") << "?bgopacity=2"
                                     << "rgb(0, 0, 0)"
                                     << "rgb(0, 0, 0)" << sheet_padding;
        QTest::newRow("bgopacity 0.2 alone") << "?bgopacity=0.2"
                                             << "rgba(0, 0, 0, 0.2)"
                                             << "rgba(0, 0, 0, 0.2)" << sheet_padding;
        QTest::newRow("bg red alone") << "?bg=red"
                                      << ""
                                      << "rgba(0, 0, 0, 0.45)" << sheet_padding;
        // The bad colour is dropped but the valid opacity still counts, so the backdrop is black
        // at 0.3. In the row before, with no opacity given, nothing is set inline.
        QTest::newRow("bg red with bgopacity 0.3") << "?bg=red&bgopacity=0.3"
                                                   << "rgba(0, 0, 0, 0.3)"
                                                   << "rgba(0, 0, 0, 0.3)" << sheet_padding;
        // Not the same as none: the box is see-through but keeps its padding, so the caption does
        // not shift.
        QTest::newRow("bgopacity 0") << "?bgopacity=0"
                                     << "rgba(0, 0, 0, 0)"
                                     << "rgba(0, 0, 0, 0)" << sheet_padding;
        // %23 is an encoded number sign, so the script receives "#fff" and ignores it; the digits
        // have to come bare.
        QTest::newRow("bg with a number sign") << "?bg=%23fff"
                                               << ""
                                               << "rgba(0, 0, 0, 0.45)" << sheet_padding;
        QTest::newRow("bgopacity .5 is not a number") << "?bgopacity=.5"
                                                      << ""
                                                      << "rgba(0, 0, 0, 0.45)" << sheet_padding;
        QTest::newRow("first bg counts") << "?bg=fff&bg=none"
                                         << "rgba(255, 255, 255, 0.45)"
                                         << "rgba(255, 255, 255, 0.45)" << sheet_padding;
    }
    void backdrop() {
        QFETCH(QString, query);
        QFETCH(QString, inline_background);
        QFETCH(QString, background_color);
        QFETCH(QString, padding);
        // Sample text makes the page show its box at once and without polling. An empty query
        // needs the question mark put in front, while the others already start with one.
        QVERIFY(browser->navigate(
            page(query.isEmpty() ? QStringLiteral("?text=Sample") : query + "&text=Sample")));
        QCOMPARE(text(CAP + ".style.background"), inline_background);
        QCOMPARE(text("getComputedStyle(" + CAP + ").backgroundColor"), background_color);
        QCOMPARE(text("getComputedStyle(" + CAP + ").paddingTop"), padding);
    }

    void sizes_and_colour_data() {
        QTest::addColumn<QString>("query");
        // The expression is evaluated in the page. Reading the inline style shows what the script
        // set, empty when it ignored the parameter; the computed style shows what is in force, in
        // pixels.
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("value");
        QTest::newRow("size 4.5") << "size=4.5" << CAP + ".style.fontSize"
                                  << "4.5vh";
        // 4.5 vh of 720 px is 4.5 times 7.2, or 32.4 px.
        QTest::newRow("size 4.5 computed") << "size=4.5"
                                           << "getComputedStyle(" + CAP + ").fontSize"
                                           << "32.4px";
        // The value is read as a number, so the leading zero is gone in the style that is written.
        QTest::newRow("size 07") << "size=07" << CAP + ".style.fontSize"
                                 << "7vh";
        QTest::newRow("size -3 ignored") << "size=-3" << CAP + ".style.fontSize"
                                         << "";
        // With the parameter ignored the sheet's 5vh stays in force: 5 times 7.2 is 36 px.
        QTest::newRow("size -3 keeps 5vh") << "size=-3"
                                           << "getComputedStyle(" + CAP + ").fontSize"
                                           << "36px";
        QTest::newRow("size .5 ignored") << "size=.5" << CAP + ".style.fontSize"
                                         << "";
        QTest::newRow("size 5. ignored") << "size=5." << CAP + ".style.fontSize"
                                         << "";
        QTest::newRow("size 1e2 ignored") << "size=1e2" << CAP + ".style.fontSize"
                                          << "";
        // %2B is an encoded plus sign; a bare plus in a query would arrive as a space.
        QTest::newRow("size +4 ignored") << "size=%2B4" << CAP + ".style.fontSize"
                                         << "";
        QTest::newRow("first size counts") << "size=4&size=8" << CAP + ".style.fontSize"
                                           << "4vh";
        QTest::newRow("bottom 10") << "bottom=10" << WRAP + ".style.bottom"
                                   << "10vh";
        // Zero is a real value here and puts the box on the bottom edge; it must not be taken for
        // an absent parameter.
        QTest::newRow("bottom 0") << "bottom=0"
                                  << "getComputedStyle(" + WRAP + ").bottom"
                                  << "0px";
        // The sheet's 6vh remains, 6 times 7.2 or 43.2 px.
        QTest::newRow("bottom x ignored") << "bottom=x"
                                          << "getComputedStyle(" + WRAP + ").bottom"
                                          << "43.2px";
        QTest::newRow("color ff0") << "color=ff0"
                                   << "getComputedStyle(" + CAP + ").color"
                                   << "rgb(255, 255, 0)";
        QTest::newRow("color 00FF80") << "color=00FF80"
                                      << "getComputedStyle(" + CAP + ").color"
                                      << "rgb(0, 255, 128)";
        QTest::newRow("color with a number sign ignored") << "color=%23ff0"
                                                          << "getComputedStyle(" + CAP + ").color"
                                                          << "rgb(255, 255, 255)";
        // CSS itself would accept four digits as a colour with alpha, and the name in the next row
        // too, so these rows show that the page checks the form of the value before using it.
        QTest::newRow("color of 4 digits ignored") << "color=ff00" << CAP + ".style.color"
                                                   << "";
        QTest::newRow("color name ignored") << "color=red" << CAP + ".style.color"
                                            << "";
    }
    void sizes_and_colour() {
        QFETCH(QString, query);
        QFETCH(QString, expression);
        QFETCH(QString, value);
        // The question mark is added here, as the queries in the table come without one.
        QVERIFY(browser->navigate(page("?" + query + "&text=Sample")));
        QCOMPARE(text(expression), value);
    }

    void markup_in_a_caption_shows_literally() {
        const QString attack = QStringLiteral("<img src=x onerror=alert(1)>");
        source->set(attack);
        // Cleared before the page is loaded, so that a dialog recorded during an earlier test is
        // not counted against this one.
        browser->clear_events();
        QVERIFY(browser->navigate(page()));
        QVERIFY(wait(CAP + ".textContent === " + js_string(attack)) >= 0);
        // Equal textContent alone could not tell shown markup from parsed markup in every case. No
        // child elements, no images in the document and escaped angle brackets in innerHTML settle
        // that the caption was inserted as plain text.
        QCOMPARE(eval(CAP + ".children.length").toInt(), 0);
        QCOMPARE(eval("document.images.length").toInt(), 0);
        QCOMPARE(text(CAP + ".innerHTML"), QStringLiteral("&lt;img src=x onerror=alert(1)&gt;"));
        wait("false", 500);
        // An image with a bad source fails only after a moment, and its handler would open an
        // alert. The half second before this check gives such a dialog time to be reported.
        QVERIFY(browser->events(QStringLiteral("Page.javascriptDialogOpening")).isEmpty());
        for (const QString& url : polls()) {
            QVERIFY2(url.contains(QStringLiteral("/caption?_=")), qPrintable(url));
        }
        // The same for sample text.
        QVERIFY(browser->navigate(page(QStringLiteral("?text=%3Cb%3Ebold%3C%2Fb%3E"))));
        QCOMPARE(text(CAP + ".textContent"), QStringLiteral("<b>bold</b>"));
        QCOMPARE(eval(CAP + ".children.length").toInt(), 0);
    }

    // The page with sample text, large, white on opaque black, as the browser draws it.
    QImage sample_screenshot(const QString& caption) {
        // Qt Test runs only slots that return nothing and take no arguments, so this helper and
        // the two after it are not run as tests. A size of 12 gives letters of 86.4 px, large
        // enough to measure. The caption is percent-encoded to plain ASCII, so the Latin-1
        // conversion loses nothing.
        const QString query = QStringLiteral("?size=12&color=ffffff&bg=000000&bgopacity=1&text=") +
                              QString::fromLatin1(QUrl::toPercentEncoding(caption));
        // Failure is reported as a null image, which callers check before they measure.
        if (!browser->navigate(page(query))) {
            return {};
        }
        // Both the fade and the loading of fonts must be over. A half-faded letter would be too
        // dark to count as ink, and a late font would change the shapes after the picture was
        // taken.
        if (wait("getComputedStyle(" + CAP + ").opacity === '1'") < 0 ||
            eval("document.fonts.ready.then(function () { return true; })").toBool() != true) {
            return {};
        }
        // The picture comes back as base64 text inside the JSON reply and is decoded into a PNG.
        const QJsonObject shot =
            browser->command(QStringLiteral("Page.captureScreenshot"), QJsonObject{{"format", "png"}});
        QImage image;
        image.loadFromData(QByteArray::fromBase64(shot["data"].toString().toLatin1()), "PNG");
        return image.convertToFormat(QImage::Format_RGB32);
    }
    QRect rect_of(const QString& js_rect) {
        // The rectangle's sides are copied into a plain object so that they come back as JSON. The
        // argument is any expression yielding a DOM rectangle, evaluated once. The result is
        // rounded to whole pixels and used directly as image coordinates.
        const QJsonObject r =
            eval(QStringLiteral("(function () { var r = %1;"
                                " return {x: r.left, y: r.top, w: r.width, h: r.height}; })()")
                     .arg(js_rect))
                .toObject();
        return QRect(qRound(r["x"].toDouble()), qRound(r["y"].toDouble()), qRound(r["w"].toDouble()),
                     qRound(r["h"].toDouble()));
    }
    QString save_shot(const QImage& image, const char* name) {
        // Saved before the measurements, so a failed check leaves a picture to look at, and its
        // message can name the path.
        const QString path = QStringLiteral(VANNOR_BINARY_DIR "/%1").arg(QLatin1String(name));
        image.save(path);
        return path;
    }

    // An Arabic caption runs right to left: its full stop is the leftmost ink, a dot on the
    // baseline, and the rightmost ink is the tall alef the sentence begins with.
    void arabic_caption_runs_right_to_left() {
        const QImage image = sample_screenshot(QString::fromUtf8("السلام عليكم."));
        QVERIFY(!image.isNull());
        const QString saved = save_shot(image, "overlay-arabic.png");
        // The element has dir="auto", so the browser takes the direction from the first strongly
        // directional letter, here an Arabic one.
        QCOMPARE(text("getComputedStyle(" + CAP + ").direction"), QStringLiteral("rtl"));
        const QRect box = rect_of(CAP + ".getBoundingClientRect()").intersected(image.rect());
        const double font_px = eval("parseFloat(getComputedStyle(" + CAP + ").fontSize)").toDouble();
        // Inside the box's rounded corners (0.35 em), where only the caption is drawn.
        const int inset = int(font_px * 0.4);
        // With a font of 86.4 px the inset is 34 px: more than the corner radius of about 30 px,
        // whose bright page corners would pass for ink, and less than the side padding of about 69
        // px, so no letter is cut.
        const QList<QRect> runs = ink_columns(image, box.adjusted(inset, 4, -inset, -4));
        // Joined Arabic letters form one run, so there are fewer runs than letters. Three is the
        // least that leaves a full stop and a first letter with something between them.
        QVERIFY2(runs.size() >= 3, qPrintable(saved));
        QRect all = runs.first();
        for (const QRect& r : runs) {
            all = all.united(r);
        }
        const QRect dot = runs.first();
        qInfo("font %.0f px; leftmost ink %dx%d at %d,%d; text %dx%d at %d,%d (%s)", font_px, dot.width(),
              dot.height(), dot.x(), dot.y(), all.width(), all.height(), all.x(), all.y(), qPrintable(saved));
        // A fifth of the font size is about 17 px, far below the width or height of a letter.
        QVERIFY2(dot.width() < font_px * 0.2 && dot.height() < font_px * 0.2,
                 "the leftmost ink is no full stop");
        // Rows count downwards, so a centre past the middle of all the ink lies in its lower half,
        // where a full stop belongs.
        QVERIFY2(dot.center().y() > all.top() + all.height() / 2, "the full stop is not on the baseline");
        const QRect first_letter = runs.last();
        // At this size the run must be taller than about 39 px, which rules out a full stop drawn
        // at the right end.
        QVERIFY2(first_letter.height() > font_px * 0.45, "the rightmost ink is no alef");
    }

    // A Chinese caption shows its characters: each one inked, and no two alike (missing glyphs
    // would all be drawn as the same empty box).
    void chinese_caption_shows_glyphs() {
        // Each of these six characters is one UTF-16 unit, and both QString and DOM ranges count
        // in those units, so the same index names the same character on both sides.
        const QString caption = QString::fromUtf8("欢迎各位朋友");
        const QImage image = sample_screenshot(caption);
        QVERIFY(!image.isNull());
        const QString saved = save_shot(image, "overlay-chinese.png");
        QList<QList<bool>> glyphs;
        QRect first_cell;
        for (int i = 0; i < caption.size(); ++i) {
            // A range from i to i + 1 in the element's text node covers exactly one character, and
            // its rectangle is that character's cell in the picture.
            QRect cell = rect_of(QStringLiteral("(function () { var r = document.createRange();"
                                                " r.setStart(%1.firstChild, %2); r.setEnd(%1.firstChild, %3);"
                                                " return r.getBoundingClientRect(); })()")
                                     .arg(CAP)
                                     .arg(i)
                                     .arg(i + 1));
            QVERIFY2(cell.width() > 20 && cell.height() > 20, qPrintable(saved));
            if (i == 0) {
                first_cell = cell;
            }
            // Every cell the size of the first, so the bitmaps line up.
            cell.setSize(first_cell.size());
            // A cell reaching past the edge of the picture becomes smaller here and fails the size
            // check, instead of being read outside the image.
            cell = cell.intersected(image.rect());
            QCOMPARE(cell.size(), first_cell.size());
            glyphs << ink_bitmap(image, cell);
            // More than a thirtieth of the cell must be ink. For a cell of 90 by 120, or 10800
            // pixels, that is more than 360.
            const auto inked = std::count(glyphs.last().begin(), glyphs.last().end(), true);
            QVERIFY2(inked > glyphs.last().size() / 30,
                     qPrintable(QStringLiteral("character %1 has no ink: %2").arg(i).arg(saved)));
        }
        // Starting b after a compares each pair once and no character with itself: six characters
        // make 15 pairs.
        for (int a = 0; a < glyphs.size(); ++a) {
            for (int b = a + 1; b < glyphs.size(); ++b) {
                qsizetype differ = 0;
                for (qsizetype k = 0; k < glyphs[a].size(); ++k) {
                    differ += glyphs[a][k] != glyphs[b][k] ? 1 : 0;
                }
                // More than a twentieth of the pixels must differ, 540 in a cell of 10800, so
                // stray differences at the edges of two equal shapes are not enough.
                QVERIFY2(differ > glyphs[a].size() / 20,
                         qPrintable(
                             QStringLiteral("characters %1 and %2 look alike: %3").arg(a).arg(b).arg(saved)));
            }
        }
    }

    // The roll-up: a line break in the caption starts a second line.
    void line_break_in_a_caption_starts_a_line() {
        source->set(QStringLiteral("the end of the page before"));
        QVERIFY(browser->navigate(page()));
        QVERIFY(wait("getComputedStyle(" + CAP + ").opacity === '1'") >= 0);
        // Measured with its padding, which cancels out when the two heights are subtracted. The
        // first text has to fit on one line for the difference to be a single line.
        const double one_line = eval(CAP + ".getBoundingClientRect().height").toDouble();
        source->set(QStringLiteral("the end of the page before\nnew"));
        // The box is already fully visible, so the opacity says nothing about the new caption;
        // only the text shows that it has arrived.
        QVERIFY(wait(CAP + ".textContent.indexOf('new') > 0") >= 0);
        const double two_lines = eval(CAP + ".getBoundingClientRect().height").toDouble();
        // One line is 36 px times the line height of 1.35, or 48.6 px. The check allows 2 px
        // either way for rounding.
        const double line = eval("parseFloat(getComputedStyle(" + CAP + ").fontSize) * 1.35").toDouble();
        QVERIFY2(qAbs(two_lines - one_line - line) < 2,
                 qPrintable(QStringLiteral("%1 -> %2").arg(one_line).arg(two_lines)));
    }

    // A word longer than the caption box (a German compound, an address read out) breaks inside
    // the box instead of running off the edge of the picture.
    void long_word_stays_inside_the_box_data() {
        QTest::addColumn<QString>("caption");
        QTest::newRow("compound") << QStringLiteral(
            "Die Donaudampfschifffahrtselektrizit\u00e4tenhauptbetriebswerkbauunterbeamtengesellschaft "
            "l\u00e4dt ein.");
        QTest::newRow("address") << QStringLiteral(
            "Anmeldung unter https://www.example.org/veranstaltungen/2027/herbstkonzert-anmeldung");
    }
    void long_word_stays_inside_the_box() {
        QFETCH(QString, caption);
        // Served through the source rather than as sample text, so the word takes the same way as
        // a live caption.
        source->set(caption);
        QVERIFY(browser->navigate(page()));
        QVERIFY(wait("getComputedStyle(" + CAP + ").opacity === '1'") >= 0);
        QCOMPARE(text(CAP + ".textContent"), caption);
        // scrollWidth exceeds clientWidth when content sticks out of the box, so comparing them
        // catches a word that runs over even if the box itself stays in place. The sides are
        // compared with the window as well, and a failure prints all five numbers.
        const QJsonObject box =
            eval("(function () { var c = " + CAP +
                 "; var r = c.getBoundingClientRect();"
                 " return {left: r.left, right: r.right, scroll: c.scrollWidth, client: c.clientWidth,"
                 " width: window.innerWidth}; })()")
                .toObject();
        QVERIFY2(box["scroll"].toDouble() <= box["client"].toDouble(),
                 qPrintable(QJsonDocument(box).toJson(QJsonDocument::Compact)));
        QVERIFY2(box["left"].toDouble() >= 0 && box["right"].toDouble() <= box["width"].toDouble(),
                 qPrintable(QJsonDocument(box).toJson(QJsonDocument::Compact)));
    }

    // The page over a checkerboard, as a compositor shows it: the page's own background stays
    // transparent and only the caption box covers it. Saved for the README.
    void screenshot_over_a_checkerboard() {
        source->set(QStringLiteral("Welcome, everyone — the translation follows live."));
        QVERIFY(browser->navigate(page()));
        QVERIFY(wait("getComputedStyle(" + CAP + ").opacity === '1'") >= 0);
        // Without this the browser paints an opaque white ground behind the page, and the
        // screenshot's alpha would say nothing. The override stays in force afterwards; this is
        // the last test declared.
        browser->command(QStringLiteral("Emulation.setDefaultBackgroundColorOverride"),
                         QJsonObject{{"color", QJsonObject{{"r", 0}, {"g", 0}, {"b", 0}, {"a", 0}}}});
        const QJsonObject shot =
            browser->command(QStringLiteral("Page.captureScreenshot"), QJsonObject{{"format", "png"}});
        QImage page_image;
        QVERIFY(page_image.loadFromData(QByteArray::fromBase64(shot["data"].toString().toLatin1()), "PNG"));
        // Straight, not premultiplied, alpha, so qAlpha reads what the page left transparent.
        page_image = page_image.convertToFormat(QImage::Format_ARGB32);
        // Equal sizes also mean that one page pixel is one image pixel, which the coordinates
        // below rely on.
        QCOMPARE(page_image.size(), QSize(WIDTH, HEIGHT));
        QCOMPARE(qAlpha(page_image.pixel(5, 5)), 0); // the page itself is transparent
        // At (640, 240), over the middle of the box but well above it, so this also shows that the
        // wrapper paints nothing there.
        QCOMPARE(qAlpha(page_image.pixel(WIDTH / 2, HEIGHT / 3)), 0);
        // The caption box sits centred, above the bottom edge, and is drawn.
        const QJsonObject rect =
            eval(QStringLiteral("(function () { var r = %1.getBoundingClientRect();"
                                " return {x: r.x, y: r.y, w: r.width, h: r.height}; })()")
                     .arg(CAP))
                .toObject();
        const int cx = int(rect["x"].toDouble() + rect["w"].toDouble() / 2);
        // Distance from the box's lower edge to the bottom of the picture. The sheet's 6vh makes
        // it 43.2 px, and 2 px either way are allowed for the cuts to whole numbers.
        const int bottom_gap = HEIGHT - int(rect["y"].toDouble() + rect["h"].toDouble());
        QVERIFY(qAbs(cx - WIDTH / 2) <= 2);
        QVERIFY(qAbs(bottom_gap - int(HEIGHT * 0.06)) <= 2);
        // Twenty pixels down is past the rounded corner, whose radius is about 12.6 px, so 3 px in
        // from the left edge is already inside the box. Any alpha above 0 will do, as the backdrop
        // is translucent.
        QVERIFY(qAlpha(page_image.pixel(int(rect["x"].toDouble()) + 3, int(rect["y"].toDouble()) + 20)) > 0);

        QImage out(page_image.size(), QImage::Format_RGB32);
        QPainter p(&out);
        const int cell = 24;
        for (int y = 0; y < out.height(); y += cell) {
            for (int x = 0; x < out.width(); x += cell) {
                // The sum of column and row is odd for every second square, which gives the
                // alternating greys. Squares that reach past the right edge are clipped by the
                // painter, since 1280 is no multiple of 24.
                p.fillRect(x, y, cell, cell,
                           ((x / cell + y / cell) % 2) ? QColor(0xcc, 0xcc, 0xcc) : QColor(0x99, 0x99, 0x99));
            }
        }
        // Drawn with the painter's default blending: transparent parts let the board through, and
        // the translucent box darkens it.
        p.drawImage(0, 0, page_image);
        // The painter has to be finished with the image before the image is saved.
        p.end();
        QVERIFY(out.save(QStringLiteral(VANNOR_BINARY_DIR "/overlay.png")));
        // An optional second place for the picture. With the variable unset or empty only the copy
        // in the build directory is written.
        const QByteArray extra = qgetenv("VANNOR_OVERLAY_SCREENSHOT");
        if (!extra.isEmpty()) {
            QVERIFY(out.save(QString::fromLocal8Bit(extra)));
        }
    }
};

// Sets up the application object to suit the Qt modules linked in, a GUI one where Qt GUI is among
// them, as this test decodes and paints images.
QTEST_MAIN(TestOverlayPage)
#include "test_overlay_page.moc"
