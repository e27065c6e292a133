/*
 * Checks the window that gives an audience the caption page's address as text, as a QR code and
 * through the clipboard. Codes are judged by an outside scanner, zbarimg: the picture goes to a
 * PNG file, and the text read back must equal the address. The window gets its state through
 * show_server, as a port that may be absent, a list of addresses and sometimes an error text; the
 * tests take it through serving, off, failed and without a network. Requests from its buttons come
 * out as signals, which the tests answer by calling show_server or the caption screen themselves.
 */
#include "engine/live_caption.h"
#include "engine/run_state.h"
#include "outputs/obs_server_controller.h"
#include "ui/audience_window.h"
#include "ui/caption_screen.h"
#include "ui/caption_window.h"
#include "ui/qr_code.h"

#include <QTcpServer>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// What zbarimg reads from a picture: the texts of the codes it found.
QString decode_with_zbar(const QImage& image) {
    // The directory and the picture in it are deleted when this goes out of scope, so the scanner
    // has to finish before the function returns.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("code.png"));
    if (!image.save(path)) {
        // Failures come back as text in angle brackets. It can't equal an address, so the caller's
        // QCOMPARE fails and prints the reason.
        return QStringLiteral("<not saved>");
    }
    QProcess zbar;
    // --raw leaves out the code type that zbarimg otherwise puts before the text, so the output is
    // the bare text plus a line end, which trimmed() removes below.
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    if (!zbar.waitForFinished(30000)) {
        return QStringLiteral("<zbarimg hung>");
    }
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

} // namespace

// Qt Test runs the private slots in the order declared, initTestCase first. A slot ending in _data
// fills the table for the test of the same name, which then runs once per row.
class TestAudienceWindow : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase() {
        // A skip in initTestCase skips the whole class, including tests such as no_network_says_so
        // that scan nothing.
        if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty()) {
            QSKIP("zbarimg (zbar-tools) is not installed");
        }
    }

    void addresses_data() {
        QTest::addColumn<QStringList>("candidates");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("loopback and link-local left out")
            << QStringList{"127.0.0.1", "169.254.3.4", "192.168.1.20"} << QStringList{"192.168.1.20"};
        QTest::newRow("private ranges first")
            << QStringList{"203.0.113.9", "10.1.2.3", "172.20.0.5", "172.32.0.1"}
            << QStringList{"10.1.2.3", "172.20.0.5", "203.0.113.9", "172.32.0.1"};
        // Even 2001:db8::5, which is neither loopback nor link-local, is dropped, so a list of
        // IPv6 addresses alone ends up empty.
        QTest::newRow("IPv6 left out") << QStringList{"fe80::1", "::1", "2001:db8::5"} << QStringList{};
        QTest::newRow("once each") << QStringList{"192.168.0.2", "192.168.0.2"} << QStringList{"192.168.0.2"};
    }
    void addresses() {
        QFETCH(QStringList, candidates);
        QFETCH(QStringList, expected);
        QList<QHostAddress> list;
        for (const QString& c : candidates) {
            list.append(QHostAddress(c));
        }
        QCOMPARE(lan_addresses(list), expected);
    }

    void code_decodes_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("audience page") << audience_url(QStringLiteral("192.168.1.20"), 8899);
        // Three-digit parts and a five-digit port make a longer text than the row above, 33
        // characters against 29, so the code has more to hold.
        QTest::newRow("long address") << audience_url(QStringLiteral("203.255.255.255"), 65535);
        QTest::newRow("with a language") << QStringLiteral("http://10.0.0.7:8899/live?lang=zh-Hant");
    }
    void code_decodes() {
        QFETCH(QString, text);
        QCOMPARE(decode_with_zbar(qr_image(text, 6)), text);
    }

    void nothing_to_encode() {
        QVERIFY(!encode_qr(QString()).has_value());
        QVERIFY(qr_image(QString(), 4).isNull());
        // Byte mode, which lower-case letters need, holds at most 2953 bytes in the largest QR
        // code. 8000 can't fit, and the encoder has to report that with an empty result.
        QVERIFY(!encode_qr(QString(8000, QLatin1Char('x'))).has_value());
    }

    void window_shows_this_machines_address() {
        // The real addresses of the machine running the test are used here, so the expected text
        // is built from the first of them and not written out.
        const QStringList addresses = lan_addresses();
        if (addresses.isEmpty()) {
            QSKIP("this machine has no network address but loopback");
        }
        AudienceWindow window;
        window.show_server(8899, addresses);
        window.resize(500, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString expected = QStringLiteral("http://%1:8899/live").arg(addresses.front());
        QCOMPARE(window.audience_label->text(), expected);
        QCOMPARE(window.overlay_label->text(), QStringLiteral("http://%1:8899/").arg(addresses.front()));
        // The code as drawn on screen, read back by a scanner.
        const QString decoded = decode_with_zbar(window.qr_code->grab().toImage());
        QCOMPARE(decoded, expected);
        // A phone that scanned a loopback name would look for the page on itself, not on this
        // machine.
        QVERIFY(!decoded.contains(QLatin1String("127.0.0.1")) &&
                !decoded.contains(QLatin1String("localhost")));
        window.copy_audience_btn->click();
        QCOMPARE(QApplication::clipboard()->text(), expected);
        window.copy_overlay_btn->click();
        QCOMPARE(QApplication::clipboard()->text(), window.overlay_label->text());
    }

    // "Show the QR code on the caption screen" hands over the address shown (the network
    // picked), only while there is one; on the caption screen the code, as drawn, reads back
    // as that address from the whole window, and the address is there in large type.
    void qr_code_on_the_caption_screen() {
        AudienceWindow window;
        QSignalSpy asked(&window, &AudienceWindow::qr_on_screen_requested);
        // Nothing has been passed to show_server yet, so there is no address to hand over. Hidden
        // or disabled are both accepted.
        QVERIFY(!window.qr_on_screen_btn->isVisibleTo(&window) || !window.qr_on_screen_btn->isEnabled());
        window.show_server(8899, {QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.7")});
        // Picking the second entry shows that the signal carries the chosen address and not merely
        // the first in the list.
        window.address_pick->setCurrentIndex(1);
        QVERIFY(window.qr_on_screen_btn->isEnabled());
        window.qr_on_screen_btn->click();
        QCOMPARE(asked.size(), 1);
        const QString address = asked.at(0).at(0).toString();
        QCOMPARE(address, QStringLiteral("http://10.0.0.7:8899/live"));
        // The same port with an empty list takes the address away again, and the button must
        // follow.
        window.show_server(8899, {});
        QVERIFY(!window.qr_on_screen_btn->isEnabled());

        // Both are declared before the screen that is built on them, so they are destroyed after
        // it.
        RunState run;
        LiveCaption live;
        CaptionScreen screen(run, live);
        screen.show_qr_code(address, {DisplayRect{0, 0, 1280, 720}, DisplayRect{1280, 0, 1280, 720}});
        CaptionWindow* win = screen._capwin;
        QVERIFY(win);
        QVERIFY(QTest::qWaitForWindowExposed(win));
        QCOMPARE(decode_with_zbar(win->grab().toImage()), address);
        QCOMPARE(win->qr_address()->text(), address);
    }

    void several_networks_let_the_operator_pick() {
        AudienceWindow window;
        window.show_server(9000, {QStringLiteral("192.168.1.20"), QStringLiteral("10.8.0.2")});
        QVERIFY(!window.address_pick->isHidden());
        window.address_pick->setCurrentIndex(1);
        QCOMPARE(window.qr_code->text(), QStringLiteral("http://10.8.0.2:9000/live"));
        // A refresh keeps the choice.
        window.show_server(9000, {QStringLiteral("192.168.1.20"), QStringLiteral("10.8.0.2")});
        QCOMPARE(window.current_address(), QStringLiteral("10.8.0.2"));
    }

    void server_off_offers_to_turn_it_on() {
        AudienceWindow window;
        // Without a port the server counts as off, even though there is an address that could be
        // shown.
        window.show_server(std::nullopt, {QStringLiteral("192.168.1.20")});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.off_label->isVisible());
        QVERIFY(!window.qr_code->isVisible());
        QVERIFY(window.off_label->text().contains(QStringLiteral("caption server is off")));
        // The click only emits a request. The window stays in its off state until show_server
        // brings a port, which the test does next in place of the application.
        QSignalSpy turn_on(&window, &AudienceWindow::turn_on_requested);
        window.turn_on_btn->click();
        QCOMPARE(turn_on.count(), 1);
        window.show_server(8899, {QStringLiteral("192.168.1.20")});
        QVERIFY(window.qr_code->isVisible());
        QVERIFY(!window.off_label->isVisible());
    }

    // The server is on but its port is taken by another program: the window says so, with the
    // reason, and offers to try again, not to "turn it on".
    void port_taken_says_why() {
        QTcpServer squatter;
        // Port 0 lets the system choose a free port. The listener stays open, so the controller's
        // own attempt on that port has to fail.
        QVERIFY(squatter.listen(QHostAddress::Any, 0));
        // The controller needs a source of captions, but no caption is asked for in this test, so
        // empty answers do.
        struct NoCaptions final : ServedCaptions {
            QString primary_caption() const override { return {}; }
            std::optional<QString> caption_for(std::string_view) const override { return std::nullopt; }
        };
        SettingsRecord config;
        config.set(settings_keys::OBS_ENABLED, true);
        config.set(settings_keys::OBS_PORT, std::to_string(squatter.serverPort()));
        ObsServerController controller(config, std::make_shared<NoCaptions>());
        QSignalSpy status(&controller, &ObsServerController::status_changed);
        controller.start_obs_server();
        QVERIFY(!controller.is_serving());
        QCOMPARE(status.count(), 1);
        // The message has to name the port, since that is what the operator needs in order to find
        // the other program or choose another number.
        QVERIFY2(controller.start_error().contains(QString::number(squatter.serverPort())),
                 qPrintable(controller.start_error()));

        AudienceWindow window;
        window.show();
        // serving_port() has no value after the failed start. The error text is what separates
        // this case from a server that is simply off.
        window.show_server(controller.serving_port(), {QStringLiteral("192.168.1.20")},
                           controller.start_error());
        QVERIFY(window.off_label->isVisible());
        QVERIFY2(window.off_label->text().contains(QStringLiteral("could not start")),
                 qPrintable(window.off_label->text()));
        QVERIFY2(window.off_label->text().contains(controller.start_error()),
                 qPrintable(window.off_label->text()));
        QVERIFY(!window.off_label->text().contains(QStringLiteral("turn it on")));
        QCOMPARE(window.turn_on_btn->text(), QStringLiteral("Try again"));

        // The port is free again: the next try serves, and the window shows the address.
        squatter.close();
        controller.start_obs_server();
        QVERIFY(controller.is_serving());
        // A successful start also clears the old error, which would otherwise be passed on to the
        // window in the next call.
        QCOMPARE(controller.start_error(), QString());
        window.show_server(controller.serving_port(), {QStringLiteral("192.168.1.20")},
                           controller.start_error());
        QVERIFY(!window.off_label->isVisible());
        controller.stop_obs_server();
    }

    void no_network_says_so() {
        AudienceWindow window;
        // The server is on but no address leads to it. This is a third case beside serving and
        // off: the label explains it, no code is drawn, and copying is disabled so that the
        // explanation can't land on the clipboard as an address.
        window.show_server(8899, {});
        QVERIFY(!window.qr_code->has_code());
        QVERIFY(window.audience_label->text().contains(QStringLiteral("No network")));
        QVERIFY(!window.copy_audience_btn->isEnabled());
    }
};

// Widgets and the clipboard need the QApplication that this macro creates. The moc file is
// included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestAudienceWindow)
#include "test_audience_window.moc"
