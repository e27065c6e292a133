/*
 * Tests the update check from pure functions up to a whole application start. The small cases pin
 * down version order, the base address and the message texts; the middle ones run UpdateCheck
 * against a loopback server and count its offer and finished signals; the last ones build a
 * TranslationDisplay and press its buttons. Data runs from the stored server_url to the manifest
 * address, from the manifest to an offer, and from there to the prompt, the status line and the
 * browser. Tests that start the application write the settings file first, since the server
 * address comes from it.
 */
#include "app/translation_display.h"
#include "common/look.h"
#include "common/vendor_urls.h"
#include "dialog_helpers.h"
#include "fakes/fake_http_server.h"
#include "settings/settings_store.h"
#include "ui/operator_controls.h"
#include "ui/operator_window.h"
#include "ui/status_dot.h"
#include "ui/update_check.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <chrono>
#include <cstring>

namespace {

// Receives what the application hands to the browser, for as long as it lives.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    // The handler is found by the slot's name, so "open" must match the public slot below. It is
    // registered for https alone; an address with another scheme would go past this object to the
    // desktop.
    UrlCatcher() { QDesktopServices::setUrlHandler("https", this, "open"); }
    // Handlers are global to the process, so this one has to be withdrawn before the object goes,
    // or a later https address would be sent to a dead receiver.
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler("https"); }
    QList<QUrl> opened;
  public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

// QVERIFY returns from the function it stands in without a value, which is why this helper is
// void. The file is closed and flushed when it goes out of scope, so the record is on disk before
// the caller builds the application.
void write_settings(const Json& record) {
    QFile file(config_file_path());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::fromStdString(record.dump()));
}

} // namespace

class TestUpdateCheck : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // QtTest calls this before every test function and every data row, so a server_url written by
    // one case can't reach the next.
    void init() { QFile::remove(config_file_path()); }

    // Each row is compared with 1.16 as the running version; offered says whether that counts as
    // older than latest.
    void version_order_data() {
        QTest::addColumn<QString>("latest");
        QTest::addColumn<bool>("offered");
        QTest::newRow("1.17") << "1.17" << true;
        QTest::newRow("1.16.1") << "1.16.1" << true;
        // Only parts made of digits count: "0-beta" is dropped, which leaves 2 against 1.16, and 2
        // > 1 decides.
        QTest::newRow("2.0-beta reads as 2") << "2.0-beta" << true;
        QTest::newRow("1.16 same") << "1.16" << false;
        QTest::newRow("1.9 (16 > 9)") << "1.9" << false;
        // With no usable part the version has nothing to compare and must rank below 1.16, so no
        // offer is made.
        QTest::newRow("beta has no digit parts") << "beta" << false;
        QTest::newRow("leading zeros are the same number") << "01.016" << false;
        // The part has 23 digits, more than 64 bits can hold, so parts can't simply be converted
        // to integers: an overflow or a failed conversion read as 0 would lose the offer.
        QTest::newRow("a part too long for any integer") << "1.99999999999999999999999" << true;
        // Dropping the empty part gives 1.17, newer than 1.16. Read as zero it would give 1.0.17,
        // which is older.
        QTest::newRow("empty parts dropped") << "1..17" << true;
    }

    void version_order() {
        QFETCH(QString, latest);
        QFETCH(bool, offered);
        QCOMPARE(version_older(QStringLiteral("1.16"), latest), offered);
        // The order is strict: never both ways round.
        QVERIFY(!(version_older(QStringLiteral("1.16"), latest) &&
                  version_older(latest, QStringLiteral("1.16"))));
    }

    // A null QString stands for a missing setting and "" for one stored empty; the test turns the
    // first into a JSON null and the second into an empty JSON string.
    void base_address_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("base");
        QTest::newRow("absent") << QString() << SERVER_URL;
        QTest::newRow("empty counts as absent") << "" << SERVER_URL;
        QTest::newRow("as set") << "http://127.0.0.1:5000"
                                << "http://127.0.0.1:5000";
        QTest::newRow("one slash") << "http://127.0.0.1:5000/"
                                   << "http://127.0.0.1:5000";
        QTest::newRow("many slashes") << "http://127.0.0.1:5000///"
                                      << "http://127.0.0.1:5000";
        // Only the slashes at the end go; the path itself stays, so the manifest is then looked
        // for at /api/version.json.
        QTest::newRow("with a path") << "https://example.test/api//"
                                     << "https://example.test/api";
    }

    void base_address() {
        QFETCH(QString, setting);
        QFETCH(QString, base);
        const Json value = setting.isNull() ? Json() : Json(setting.toStdString());
        QCOMPARE(update_base_url(value, SERVER_URL), base);
        // The base must come without a closing slash because the manifest name is joined on with
        // its own.
        QCOMPARE(manifest_url(update_base_url(value, SERVER_URL)).toString(), base + "/version.json");
        // A value of the wrong kind counts as absent too.
        QCOMPARE(update_base_url(Json(42), SERVER_URL), SERVER_URL);
    }

    // The manifest as the vendor's server sends it, read by the real request over loopback.
    void manifest_rows_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("notes");
        // The page an offer falls back to when the manifest gives no url, or one that can't be
        // used.
        const QString download = download_page_url();
        QTest::newRow("full") << 200
                              << QByteArray("{\"version\": \"1.17\", \"url\": \"https://example.test/get\", "
                                            "\"notes\": \"Faster captions.\"}")
                              << true << "1.17"
                              << "https://example.test/get"
                              << "Faster captions.";
        QTest::newRow("no url") << 200 << QByteArray("{\"version\": \"1.17\", \"notes\": \"n\"}") << true
                                << "1.17" << download << "n";
        QTest::newRow("no notes") << 200
                                  << QByteArray(
                                         "{\"version\": \"1.17\", \"url\": \"https://example.test/get\"}")
                                  << true << "1.17"
                                  << "https://example.test/get"
                                  << "";
        // A number is taken as its text, "2", and then compared like any other version.
        QTest::newRow("version as a number")
            << 200 << QByteArray("{\"version\": 2}") << true << "2" << download << "";
        // The manifest holds the JSON escape \n, which decodes to a real line break; blanks and
        // break are trimmed from both ends, leaving 1.17.
        QTest::newRow("version with blanks")
            << 200 << QByteArray("{\"version\": \"  1.17\\n\"}") << true << "1.17" << download << "";
        // The body alone decides: a 500 with a readable manifest still makes an offer, while the
        // 404 row further down fails because its text isn't JSON.
        QTest::newRow("status code ignored")
            << 500 << QByteArray("{\"version\": \"1.17\"}") << true << "1.17" << download << "";
        // The url ends up being opened on the user's desktop, so a file address is replaced by the
        // download page while the offer itself stands.
        QTest::newRow("a url that is no web address")
            << 200 << QByteArray("{\"version\": \"1.17\", \"url\": \"file:///etc/passwd\"}") << true << "1.17"
            << download << "";
        // In rows without an offer the last three columns are fillers; the test doesn't look at
        // them.
        QTest::newRow("same version")
            << 200 << QByteArray("{\"version\": \"1.16\", \"url\": \"x\"}") << false << ""
            << ""
            << "";
        QTest::newRow("older") << 200 << QByteArray("{\"version\": \"1.9\"}") << false << ""
                               << ""
                               << "";
        QTest::newRow("no version") << 200 << QByteArray("{\"url\": \"https://example.test/get\"}") << false
                                    << ""
                                    << ""
                                    << "";
        QTest::newRow("blank version") << 200 << QByteArray("{\"version\": \"   \"}") << false << ""
                                       << ""
                                       << "";
        QTest::newRow("not an object") << 200 << QByteArray("[\"1.17\"]") << false << ""
                                       << ""
                                       << "";
        QTest::newRow("a bare string") << 200 << QByteArray("\"1.17\"") << false << ""
                                       << ""
                                       << "";
        QTest::newRow("not json") << 200 << QByteArray("<html>1.17</html>") << false << ""
                                  << ""
                                  << "";
        QTest::newRow("empty body") << 200 << QByteArray() << false << ""
                                    << ""
                                    << "";
        QTest::newRow("404 page") << 404 << QByteArray("not found") << false << ""
                                  << ""
                                  << "";
    }

    void manifest_rows() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, offered);
        QFETCH(QString, latest);
        QFETCH(QString, url);
        QFETCH(QString, notes);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.set_reply("/version.json", {status, "application/json", body, false});
        UpdateCheck check(QStringLiteral(VANNOR_APP_BINARY));
        // Both spies are attached before start, so no signal can slip by unseen.
        QSignalSpy offers(&check, &UpdateCheck::offer);
        QSignalSpy finished(&check, &UpdateCheck::finished);
        // The two added slashes send the address through the same trimming a stored setting gets;
        // if they stayed, the target below would not be exactly /version.json.
        const QString base = update_base_url(Json((server.base_url() + "//").toStdString()), SERVER_URL);
        check.start(manifest_url(base), QStringLiteral("1.16"), download_page_url());
        QVERIFY(finished.wait(15000));
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().method, QByteArray("GET"));
        QCOMPARE(server.requests().first().target, QByteArray("/version.json"));
        // Checked once finished has come, so an offer has to be emitted no later than that signal.
        // Nothing is reported for a manifest without a newer version except finished.
        QCOMPARE(offers.size(), offered ? 1 : 0);
        if (offered) {
            const auto offer = offers.first().first().value<UpdateOffer>();
            QCOMPARE(offer.latest, latest);
            QCOMPARE(offer.url, url);
            QCOMPARE(offer.notes, notes);
        }
    }

    void unreachable_server_ends_silently() {
        quint16 closed_port = 0;
        {
            // Port 0 lets the system pick a free port. The listener closes at the end of the
            // block, which leaves a port number where a connection is refused.
            QTcpServer gone;
            QVERIFY(gone.listen(QHostAddress::LocalHost, 0));
            closed_port = gone.serverPort();
        }
        UpdateCheck check(QStringLiteral(VANNOR_APP_BINARY));
        QSignalSpy offers(&check, &UpdateCheck::offer);
        QSignalSpy finished(&check, &UpdateCheck::finished);
        check.start(QUrl(QStringLiteral("http://127.0.0.1:%1/version.json").arg(closed_port)), "1.16",
                    download_page_url());
        QVERIFY(finished.wait(15000));
        QCOMPARE(offers.size(), 0);
    }

    // A server that takes the request and never answers: the check gives up after 8 s and
    // nothing shows.
    void stalled_server_times_out() {
        FakeHttpServer server;
        QVERIFY(server.listen());
        // The last field, true here, makes the server hold back its answer after taking the
        // request.
        server.set_reply("/version.json", {200, "application/json", "", true});
        UpdateCheck check(QStringLiteral(VANNOR_APP_BINARY));
        QSignalSpy offers(&check, &UpdateCheck::offer);
        QSignalSpy finished(&check, &UpdateCheck::finished);
        const auto began = std::chrono::steady_clock::now();
        check.start(QUrl(server.base_url() + "/version.json"), "1.16", download_page_url());
        QVERIFY(finished.wait(30000));
        const auto waited = std::chrono::steady_clock::now() - began;
        // The lower bound, half a second under the 8 s limit, shows that the check really waited
        // and didn't end early on some other error.
        QVERIFY(waited >= std::chrono::milliseconds(7500));
        QCOMPARE(offers.size(), 0);
    }

    void prompt_texts() {
        const UpdateOffer offer{"1.17", "https://example.test/get", ""};
        // No notes: the middle paragraph is empty.
        QCOMPARE(update_prompt_body(offer),
                 QStringLiteral(
                     "A new version of Vannor Live (1.17) is available.\n\n\n\nOpen the download page now?"));
        // The second argument is the bare host; the text adds /download itself.
        QCOMPARE(update_status_text("1.17", "vannor.live"),
                 QStringLiteral("🔔 Update 1.17 available — 📖 Guide bar → vannor.live/download"));
    }

    // The whole road at start-up: the manifest from server_url (trailing slashes and all),
    // the prompt 1500 ms after the manifest was read, the bell status after either answer,
    // and Yes handing the page to the browser.
    void prompt_at_start_up_data() {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("opened");
        QTest::newRow("no") << false << QByteArray("{\"version\": \"1.17\", \"notes\": \"Better paging.\"}")
                            << QString();
        QTest::newRow("yes opens url")
            << true << QByteArray("{\"version\": \"1.17\", \"url\": \"https://example.test/get\"}")
            << "https://example.test/get";
        // The full text "2.0-beta" is what the status line shows later, though the comparison
        // reads it as 2.
        QTest::newRow("yes without url opens download page")
            << true << QByteArray("{\"version\": \"2.0-beta\"}") << download_page_url();
    }

    void prompt_at_start_up() {
        QFETCH(bool, yes);
        QFETCH(QByteArray, body);
        QFETCH(QString, opened);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.set_reply("/version.json", {200, "application/json", body, false});
        write_settings(
            {{"ai_notice_shown", true}, {"server_url", (server.base_url() + "///").toStdString()}});
        // Declared before the application, so it's destroyed after it and still catches an address
        // opened while the window closes.
        UrlCatcher catcher;

        TranslationDisplay app;
        // The spy is attached once the application is built, so it counts on the request being
        // taken while wait runs the event loop, not inside the constructor.
        QSignalSpy served(&server, &FakeHttpServer::request_received);
        QVERIFY(served.wait(15000));
        QCOMPARE(server.requests().first().target, QByteArray("/version.json"));
        QMessageBox* box = nullptr;
        // The macro evaluates its expression again and again while events run, so the assignment
        // inside it leaves box pointing at the prompt as soon as that appears.
        QTRY_VERIFY_WITH_TIMEOUT((box = find_box("Update available")) != nullptr, 15000);
        const auto shown_after = std::chrono::steady_clock::now() - server.requests().first().at;
        // Timers never fire early; the margin only covers the reply's own trip.
        QVERIFY2(shown_after >= std::chrono::milliseconds(1400), "the prompt came before 1500 ms had passed");
        QVERIFY(box->text().startsWith("A new version of Vannor Live ("));
        QVERIFY(box->text().endsWith("\n\nOpen the download page now?"));
        // While the prompt is open the status must still be the ready text; the bell comes only
        // with an answer.
        QCOMPARE(app.status(), READY_STATUS);

        box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        // The prompt is looked up again by title, since the old pointer may not outlive the click.
        QTRY_VERIFY(find_box("Update available") == nullptr);
        const QString latest = body.contains("2.0-beta") ? "2.0-beta" : "1.17";
        QCOMPARE(app.status(), update_status_text(latest, vendor_site_host()));
        QCOMPARE(app.window().status->text(), app.status()); // the bell stays in the visible text
        QCOMPARE(app.window().status_dot->colour(), QColor(BRAND_ACCENT));
        // Yes opens exactly one address, No opens none.
        QCOMPARE(catcher.opened.size(), opened.isEmpty() ? 0 : 1);
        if (!opened.isEmpty()) {
            QCOMPARE(catcher.opened.first(), QUrl(opened));
        }
    }

    // A test binary is no helper (it would only print its usage): the application's own
    // binary answers, here as in a real start (prompt_at_start_up goes the whole road with it).
    void helper_is_the_application() {
        // Canonical paths resolve links and relative parts, so two spellings of the same binary
        // compare equal.
        QCOMPARE(QFileInfo(update_helper_program()).canonicalFilePath(),
                 QFileInfo(QStringLiteral(VANNOR_APP_BINARY)).canonicalFilePath());
        QVERIFY(update_helper_program() != QCoreApplication::applicationFilePath());
    }

    void guide_button_opens_the_online_guide() {
        // A loopback server_url keeps an update check begun by this start away from the vendor's
        // server.
        write_settings({{"ai_notice_shown", true}, {"server_url", "http://127.0.0.1:9"}});
        UrlCatcher catcher;
        TranslationDisplay app;
        app.window().guide_btn->click();
        // Comparing the whole list also proves the guide was opened once and nothing else with it.
        // There is no wait, so the click has to hand over the address before it returns.
        QCOMPARE(catcher.opened, QList<QUrl>{QUrl(GUIDE_URL)});
        QVERIFY(GUIDE_URL.startsWith(vendor_site_url()));
    }
};

// Supplies main with a QApplication, which the widgets need. The .moc include after it is required
// because classes with Q_OBJECT are defined in this source file and not in a header.
QTEST_MAIN(TestUpdateCheck)
#include "test_update_check.moc"
