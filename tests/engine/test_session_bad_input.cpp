#include "engine_harness.h"

#include "engine/response_reader.h"
#include "engine/session_setup.h"

#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>

using namespace std::chrono_literals;

// Bad input from the service: a malformed message is skipped (said in the log) and the
// session goes on; only a message over the size bound ends the connection, and so a
// reconnect. Never a crash, never a stall.
class TestSessionBadInput : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void bad_input_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("binary");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("error");  // the start of what is posted when it fails
        QTest::addColumn<QString>("logged"); // the start of the reason logged when skipped
        const QString too_large = QStringLiteral("[ERROR]Receive: message too large");
        const QString not_json = QStringLiteral("server message is not valid JSON");
        QTest::newRow("not JSON") << QByteArray("<html>502</html>") << true << false << "" << not_json;
        QTest::newRow("JSON but not an object") << QByteArray("[1,2,3]") << false << false << ""
                                                << "malformed server message: not a JSON object";
        QTest::newRow("wrong field types")
            << QByteArray(R"({"serverContent":{"outputTranscription":{"text":17},"turnComplete":"yes"}})")
            << true << false << ""
            << "malformed server message: serverContent.outputTranscription.text";
        QTest::newRow("invalid UTF-8 in text")
            << QByteArray("{\"serverContent\":{\"outputTranscription\":{\"text\":\"a\xff\xfe b\"}}}") << true
            << false << "" << not_json;
        QTest::newRow("speech part over the message limit")
            << (QByteArray(
                    R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"mimeType":"audio/pcm;rate=24000","data":")") +
                QByteArray(6 * 1024 * 1024, 'A') + QByteArray(R"("}}]}}})"))
            << true << true << too_large << "";
        QTest::newRow("a fragment over 1 MiB")
            << (QByteArray(R"({"serverContent":{"outputTranscription":{"text":")") +
                QByteArray(1024 * 1024, 'a') + QByteArray(R"("}}})"))
            << false << true << too_large << "";
        QTest::newRow("no server content")
            << QByteArray(R"({"usageMetadata":{"totalTokenCount":"200"}})") << true << false << ""
            << "";
        QTest::newRow("empty frame") << QByteArray() << true << false << "" << not_json;
    }

    void bad_input() {
        QFETCH(QByteArray, frame);
        QFETCH(bool, binary);
        QFETCH(bool, fails);
        QFETCH(QString, error);
        QFETCH(QString, logged);
        EngineRig rig;
        rig.config.set("audio_out_enabled", true);
        rig.make();
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 20000);
        if (!logged.isEmpty()) {
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^Live API: skipped a server message: ") +
                                                    QRegularExpression::escape(logged)));
        }
        rig.fake.send_transcription("before ");
        rig.fake.send_raw(frame, binary);
        rig.fake.send_transcription("still here ");
        if (fails) {
            QTRY_VERIFY_WITH_TIMEOUT(rig.index_of_prefix(error) >= 0, 10000);
            // The yellow status that follows at once still says why.
            QTRY_VERIFY_WITH_TIMEOUT(rig.index_of_prefix(RECONNECTING_MESSAGE) >= 0, 10000);
            QCOMPARE(rig.posted.at(rig.index_of_prefix(RECONNECTING_MESSAGE)),
                     RECONNECTING_MESSAGE + QStringLiteral(" (message too large)"));
            QVERIFY(rig.index_of_prefix(RECONNECTING_MESSAGE) > rig.index_of_prefix(error));
            QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 2, 20000);
            QCOMPARE(rig.fake.connection_count(), 2);
            rig.fake.send_transcription("still here ");
        }
        QTRY_VERIFY_WITH_TIMEOUT(rig.caption.current_segment().endsWith("still here "), 10000);
        if (!fails) {
            // The same connection goes on: nothing said, nothing lost around the bad message.
            QCOMPARE(rig.caption.current_segment(), QStringLiteral("before still here "));
            QCOMPARE(rig.index_of_prefix("[ERROR]"), -1);
            QCOMPARE(rig.count_posted(RECONNECTING_MESSAGE), 0);
            QCOMPARE(rig.fake.connection_count(), 1);
        }
        // The speech queue holds no oversized part.
        while (auto chunk = rig.audio_out_queue.try_take()) {
            QVERIFY(chunk->pcm.size() < 5 * 1024 * 1024);
        }
    }

    // Before setupComplete the service gets 32 frames or 64 KiB; past that the attempt ends
    // and the next one is made.
    void bounded_before_setup_data() {
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("bytes");
        QTest::newRow("many small frames") << 40 << 20;
        QTest::newRow("one large frame") << 1 << 70 * 1024;
    }

    void bounded_before_setup() {
        QFETCH(int, frames);
        QFETCH(int, bytes);
        EngineRig rig;
        rig.fake.set_stall_setup(true);
        rig.make();
        QSignalSpy setups(&rig.fake, &FakeLiveServer::setup_received);
        QSignalSpy closed(&rig.fake, &FakeLiveServer::client_closed);
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QVERIFY(setups.wait(20000));
        const QByteArray frame =
            QByteArray(R"({"usageMetadata":{"note":")") + QByteArray(bytes, 'x') + "\"}}";
        for (int i = 0; i < frames; ++i) {
            rig.fake.send_raw(frame);
        }
        QVERIFY(closed.wait(5000)); // the client ended it, long before its open time-out
        rig.fake.set_stall_setup(false);
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 20000);
        // Never set up, so nothing was lost: said as a connection that could not be made.
        QCOMPARE(rig.count_posted(RECONNECTING_MESSAGE), 0);
        QVERIFY(rig.index_of_prefix(UNREACHABLE_PREFIX) >= 0);
    }

    // A fragment longer than 2,000 characters is cut at a word boundary before it is shown.
    void truncate_fragment_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("expected");
        QTest::newRow("short") << "a few words" << 20 << "a few words";
        QTest::newRow("exactly the limit") << "abcd efgh" << 9 << "abcd efgh";
        QTest::newRow("cut at the last space") << "one two three four" << 12 << "one two ";
        QTest::newRow("space right at the limit") << "one two three" << 8 << "one two ";
        QTest::newRow("no space: hard cut") << "abcdefghij" << 4 << "abcd";
        QTest::newRow("code points, not units")
            << QString::fromUtf8("😀😀😀 😀😀") << 5 << QString::fromUtf8("😀😀😀 ");
        QTest::newRow("a pair is never split") << QString::fromUtf8("😀😀😀😀") << 3 << QString::fromUtf8("😀😀😀");
    }

    void truncate_fragment() {
        QFETCH(QString, text);
        QFETCH(int, max);
        QFETCH(QString, expected);
        QCOMPARE(::truncate_fragment(text, max), expected);
    }

    void long_fragment_reaches_the_caption_cut() {
        EngineRig rig;
        rig.make();
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 20000);
        QString text;
        while (text.size() < 5000) {
            text += QStringLiteral("word ");
        }
        rig.fake.send_transcription(text + "end.");
        // The window is posted the fragment cut to MAX_FRAGMENT_CHARS at a word's end.
        QTRY_VERIFY_WITH_TIMEOUT(rig.index_of_prefix(QStringLiteral("word ")) >= 0, 10000);
        const QString posted = rig.posted[rig.index_of_prefix(QStringLiteral("word "))];
        QCOMPARE(posted.size(), MAX_FRAGMENT_CHARS);
        QVERIFY(posted.endsWith("word "));
        // The outputs show its newest page, paged as it came.
        QVERIFY(rig.caption.output_text().toUcs4().size() <= settings_keys::PP_MAX_CHARS.fallback);
        QVERIFY(rig.caption.output_text().endsWith("word"));
        QCOMPARE(rig.index_of_prefix("[ERROR]"), -1);
    }
};

QTEST_GUILESS_MAIN(TestSessionBadInput)
#include "test_session_bad_input.moc"
