#include "engine_harness.h"

#include "engine/session_setup.h"

#include <QSemaphore>
#include <QSignalSpy>

using namespace std::chrono_literals;

// Bad input from the service: the reader's failure path (and so a reconnect) or skipped;
// never a crash, never a stall.
class TestSessionBadInput : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void bad_input_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("binary");
        QTest::addColumn<bool>("fails");
        QTest::newRow("not JSON") << QByteArray("<html>502</html>") << true << true;
        QTest::newRow("JSON but not an object") << QByteArray("[1,2,3]") << false << true;
        QTest::newRow("wrong field types") << QByteArray(R"({"serverContent":{"outputTranscription":{"text":17},"turnComplete":"yes"}})") << true << true;
        QTest::newRow("invalid UTF-8 in text") << QByteArray("{\"serverContent\":{\"outputTranscription\":{\"text\":\"a\xff\xfe b\"}}}") << true << true;
        QTest::newRow("oversized base64 speech part")
            << (QByteArray(R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"mimeType":"audio/pcm;rate=24000","data":")") +
                QByteArray(6 * 1024 * 1024, 'A') + QByteArray(R"("}}]}}})"))
            << true << false;
        QTest::newRow("no server content") << QByteArray(R"({"usageMetadata":{"totalTokenCount":"200"}})") << true << false;
        QTest::newRow("goAway") << QByteArray(R"({"goAway":{"timeLeft":"10s"}})") << true << false;
        QTest::newRow("empty frame") << QByteArray() << true << true;
    }

    void bad_input() {
        QFETCH(QByteArray, frame);
        QFETCH(bool, binary);
        QFETCH(bool, fails);
        EngineRig rig;
        rig.config.set("audio_out_enabled", true);
        rig.make();
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 20000);
        rig.fake.send_raw(frame, binary);
        rig.fake.send_transcription("still here ");
        if (fails) {
            QTRY_VERIFY_WITH_TIMEOUT(rig.index_of_prefix("[ERROR]Receive: ") >= 0, 10000);
            QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 2, 20000);
            QCOMPARE(rig.fake.connection_count(), 2);
            rig.fake.send_transcription("still here ");
        }
        QTRY_VERIFY_WITH_TIMEOUT(rig.caption.current_segment().endsWith("still here "), 10000);
        if (!fails) {
            QCOMPARE(rig.index_of_prefix("[ERROR]"), -1);
            QCOMPARE(rig.fake.connection_count(), 1);
        }
        // The speech queue holds no oversized part.
        while (auto chunk = rig.audio_out_queue.try_take()) {
            QVERIFY(chunk->pcm.size() < 5 * 1024 * 1024);
        }
    }

};

QTEST_GUILESS_MAIN(TestSessionBadInput)
#include "test_session_bad_input.moc"
