/*
 * Feeds server messages to a ResponseReader and checks what comes out: speech chunks in the speech
 * queue, caption text posted to the UI queue and the state of the LiveCaption record. A message is
 * parsed and checked as a whole before any of it is acted on, and the outcome says whether it was
 * handled, skipped, malformed or came when the run was no longer current. CaptionHarness holds the
 * reader with its queues, caption and run state; a test sets run.speech_on before sending, since
 * that flag decides whether speech data is read at all. Some tests also call speech_rate() and
 * parse_server_message() directly.
 */
#include "caption_harness.h"

#include "audio/audio_format.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

// Builds a model turn with a single speech part, the samples in base64. A null mime leaves the
// mimeType member out altogether, while an empty but non-null one would be written as an empty
// string.
QByteArray speech_message(const QByteArray& pcm, const QString& mime) {
    nlohmann::json part;
    part["inlineData"]["data"] = pcm.toBase64().toStdString();
    if (!mime.isNull()) {
        part["inlineData"]["mimeType"] = mime.toStdString();
    }
    nlohmann::json m;
    m["serverContent"]["modelTurn"]["parts"] = nlohmann::json::array({part});
    return QByteArray::fromStdString(m.dump());
}

// JSON written with single quotes, for readable tables.
QByteArray J(const char* text) {
    // Each single quote is replaced, so the text cannot hold a real apostrophe. A backslash before
    // a single quote becomes an escaped double quote inside a JSON string, which one of the tables
    // below relies on.
    return QByteArray(text).replace('\'', '"');
}

} // namespace

class TestResponseReader : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // The rate is the text after the first "rate=", up to the next semicolon, with white space
    // trimmed. It must be a whole number above 0 that fits an int; otherwise 24000 is used. For
    // "audio/pcm; rate= 22050 ;x=y" the piece " 22050 " gives 22050.
    void speech_rate_data() {
        QTest::addColumn<QString>("mime");
        QTest::addColumn<int>("rate");
        QTest::newRow("names 16000") << QStringLiteral("audio/pcm;rate=16000") << 16000;
        QTest::newRow("names 24000") << QStringLiteral("audio/pcm;rate=24000") << 24000;
        QTest::newRow("no rate") << QStringLiteral("audio/pcm") << 24000;
        QTest::newRow("empty") << QString() << 24000;
        QTest::newRow("further parameters") << QStringLiteral("audio/pcm;rate=44100;channels=1") << 44100;
        QTest::newRow("white space around") << QStringLiteral("audio/pcm; rate= 22050 ;x=y") << 22050;
        QTest::newRow("first rate= counts") << QStringLiteral("audio/pcm;rate=8000;rate=16000") << 8000;
        QTest::newRow("not a number") << QStringLiteral("audio/pcm;rate=fast") << 24000;
        QTest::newRow("fraction") << QStringLiteral("audio/pcm;rate=16000.5") << 24000;
        QTest::newRow("empty rate") << QStringLiteral("audio/pcm;rate=") << 24000;
        QTest::newRow("zero") << QStringLiteral("audio/pcm;rate=0") << 24000;
        QTest::newRow("negative") << QStringLiteral("audio/pcm;rate=-16000") << 24000;
        // 99999999999 is above 2147483647, the largest 32-bit int, so the default is taken instead
        // of a wrapped value.
        QTest::newRow("too large for an int") << QStringLiteral("audio/pcm;rate=99999999999") << 24000;
        QTest::newRow("plus sign") << QStringLiteral("audio/pcm;rate=+16000") << 16000;
        // The search is for the bare characters "rate=", not for a parameter of that name, so
        // "samplerate=48000" matches too.
        QTest::newRow("rate= inside another name") << QStringLiteral("audio/pcm;samplerate=48000") << 48000;
    }
    void speech_rate() {
        QFETCH(QString, mime);
        QFETCH(int, rate);
        // The leading :: is needed: inside the class the plain name means this test slot, which
        // hides the function under test.
        QCOMPARE(::speech_rate(mime), rate);
    }

    // The same rate rule, now followed through the reader to the sample_rate of the queued chunk.
    // A part without a mimeType is still taken as speech, at the default 24000.
    void speech_parts_queued_with_rate_data() {
        QTest::addColumn<QString>("mime");
        QTest::addColumn<int>("rate");
        QTest::newRow("rate=16000") << QStringLiteral("audio/pcm;rate=16000") << 16000;
        QTest::newRow("audio/pcm alone") << QStringLiteral("audio/pcm") << 24000;
        QTest::newRow("no mime type") << QString() << 24000;
    }
    void speech_parts_queued_with_rate() {
        QFETCH(QString, mime);
        QFETCH(int, rate);
        CaptionHarness h;
        h.run.speech_on = true;
        const QByteArray pcm("\x01\x02\x03\x04", 4);
        QCOMPARE(h.message(speech_message(pcm, mime)).outcome, ResponseReader::Outcome::Handled);
        const QList<SpeechChunk> queued = h.speech();
        QCOMPARE(queued.size(), 1);
        QCOMPARE(queued[0].pcm, pcm);
        QCOMPARE(queued[0].sample_rate, rate);
        // A chunk carrying samples must not look like the marker that ends a stream.
        QVERIFY(!queued[0].end_of_stream);
    }

    // The message is still handled when its speech is not wanted; only the queue stays empty.
    void speech_ignored_while_spoken_output_off() {
        CaptionHarness h;
        h.run.speech_on = false;
        QCOMPARE(h.message(speech_message("abcd", "audio/pcm")).outcome, ResponseReader::Outcome::Handled);
        QVERIFY(h.speech().isEmpty());
        // Off means not even looked at: a malformed model turn does not fail the reader.
        QCOMPARE(h.message(J("{'serverContent':{'modelTurn':{'parts':'nonsense'}}}")).outcome,
                 ResponseReader::Outcome::Handled);
    }

    void one_message_speech_text_turn_end() {
        // Speech, then text, then the end of the turn, all from one message.
        CaptionHarness h;
        h.run.speech_on = true;
        const QByteArray pcm(480, '\x11');
        nlohmann::json m;
        // Of these four parts two reach the queue: the text part is ignored here, since captions
        // come from outputTranscription, and the part with empty data adds no chunk.
        m["serverContent"]["modelTurn"]["parts"] = nlohmann::json::array(
            {nlohmann::json{{"text", "ignored"}},
             nlohmann::json{{"inlineData",
                             {{"mimeType", "audio/pcm;rate=24000"}, {"data", pcm.toBase64().toStdString()}}}},
             nlohmann::json{{"inlineData", {{"mimeType", "audio/pcm;rate=24000"}, {"data", ""}}}},
             nlohmann::json{{"inlineData", {{"mimeType", "audio/pcm;rate=16000"}, {"data", "AAAA"}}}}});
        m["serverContent"]["outputTranscription"]["text"] = "Good morning.";
        // The transcription of the input must not show up among the posted captions.
        m["serverContent"]["inputTranscription"]["text"] = "God morgon.";
        m["serverContent"]["turnComplete"] = true;
        QCOMPARE(h.message(QByteArray::fromStdString(m.dump())).outcome, ResponseReader::Outcome::Handled);
        const QList<SpeechChunk> queued = h.speech();
        QCOMPARE(queued.size(), 2);
        QCOMPARE(queued[0].pcm, pcm);
        QCOMPARE(queued[0].sample_rate, 24000);
        // "AAAA" is four base64 characters of six zero bits each, 24 bits in all, so it decodes to
        // three zero bytes. The chunk also keeps its own rate, apart from that of the part before
        // it.
        QCOMPARE(queued[1].pcm, QByteArray(3, '\0'));
        QCOMPARE(queued[1].sample_rate, 16000);
        QCOMPARE(h.posted(), QStringList{QStringLiteral("Good morning.")});
        // turnComplete closes the segment after the text was posted, so the current segment is
        // empty again, while the time of the last text stays recorded.
        QCOMPARE(h.caption.current_segment(), QString());
        QVERIFY(h.caption.last_text_time().has_value());
    }

    // The reader accepts snake_case member names as well as camelCase ones, and a frame that
    // arrives as a QString as well as one in bytes. turn_complete is false here, so the segment
    // stays open and keeps its text.
    void snake_case_and_text_frames() {
        CaptionHarness h;
        h.run.speech_on = true;
        const QString frame =
            QString::fromUtf8(J("{'server_content':{'model_turn':{'parts':[{'inline_data':{'mime_type':'"
                                "audio/pcm;rate=16000','data':'AAAA'}}]},"
                                "'output_transcription':{'text':'Hej då. '},'turn_complete':false}}"));
        QCOMPARE(h.reader.handle_message(frame, h.now).outcome, ResponseReader::Outcome::Handled);
        QCOMPARE(h.speech().size(), 1);
        QCOMPARE(h.posted(), QStringList{QStringLiteral("Hej då. ")});
        QCOMPARE(h.caption.current_segment(), QStringLiteral("Hej då. "));
    }

    void url_safe_base64_accepted() {
        CaptionHarness h;
        h.run.speech_on = true;
        // These bytes encode to "-__--w" in the URL-safe alphabet without padding; the standard
        // form would be "+//++w==". Both the other two characters and the missing equals signs
        // have to be accepted.
        const QByteArray pcm("\xfb\xff\xfe\xfb", 4);
        const QByteArray b64 = pcm.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        // Guards the test's own input: without one of these characters the text would read the
        // same in both alphabets and show nothing about the URL-safe one.
        QVERIFY(b64.contains('_') || b64.contains('-'));
        nlohmann::json m;
        m["serverContent"]["modelTurn"]["parts"] =
            nlohmann::json::array({{{"inlineData", {{"data", b64.toStdString()}}}}});
        const QByteArray frame = QByteArray::fromStdString(m.dump());
        QCOMPARE(h.message(frame).outcome, ResponseReader::Outcome::Handled);
        const QList<SpeechChunk> queued = h.speech();
        QCOMPARE(queued.size(), 1);
        QCOMPARE(queued[0].pcm, pcm);
    }

    // Skipped means a well-formed object that has no serverContent. A null serverContent counts as
    // absent and not as a wrong type, so it is skipped too.
    void messages_without_server_content_skipped_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("setupComplete") << QByteArray(J("{'setupComplete':{}}"));
        QTest::newRow("goAway") << QByteArray(J("{'goAway':{'timeLeft':'10s'}}"));
        QTest::newRow("usageMetadata") << QByteArray(J("{'usageMetadata':{'totalTokenCount':'200'}}"));
        QTest::newRow("serverContent null") << QByteArray(J("{'serverContent':null}"));
        QTest::newRow("empty object") << QByteArray("{}");
    }
    void messages_without_server_content_skipped() {
        QFETCH(QByteArray, frame);
        CaptionHarness h;
        h.run.speech_on = true;
        QCOMPARE(h.message(frame).outcome, ResponseReader::Outcome::Skipped);
        QVERIFY(h.posted().isEmpty());
        QVERIFY(h.speech().isEmpty());
    }

    // Here serverContent is present but holds nothing to post or queue. The outcome is Handled and
    // the caption stays as it was; even "interrupted" and "generationComplete" do not close the
    // segment.
    void ignored_content_handled_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("input transcription only")
            << QByteArray(J("{'serverContent':{'inputTranscription':{'text':'hej'}}}"));
        QTest::newRow("interrupted") << QByteArray(J("{'serverContent':{'interrupted':true}}"));
        QTest::newRow("generationComplete") << QByteArray(J("{'serverContent':{'generationComplete':true}}"));
        QTest::newRow("empty text") << QByteArray(J("{'serverContent':{'outputTranscription':{'text':''}}}"));
        QTest::newRow("no text") << QByteArray(
            J("{'serverContent':{'outputTranscription':{'finished':true}}}"));
        QTest::newRow("nulls count as absent") << QByteArray(J(
            "{'serverContent':{'outputTranscription':{'text':null},'turnComplete':null,'modelTurn':null}}"));
        // A UTF-8 byte order mark ahead of the JSON is passed over and does not make the message
        // malformed.
        QTest::newRow("BOM before JSON") << QByteArray("\xEF\xBB\xBF{\"serverContent\":{}}");
    }
    void ignored_content_handled() {
        QFETCH(QByteArray, frame);
        CaptionHarness h;
        h.run.speech_on = true;
        // A segment already under way, so that clearing or extending it by mistake would be
        // noticed.
        h.caption.with_state([](LiveCaptionState& s) { s.current_segment = QStringLiteral("kept "); });
        QCOMPARE(h.message(frame).outcome, ResponseReader::Outcome::Handled);
        QVERIFY(h.posted().isEmpty());
        QVERIFY(h.speech().isEmpty());
        QCOMPARE(h.caption.current_segment(), QStringLiteral("kept "));
        // Empty, null or missing text does not count as text, so it must not set the time of the
        // last text.
        QVERIFY(!h.caption.last_text_time().has_value());
    }

    // Two kinds of error are covered. Text that is not valid JSON or not valid UTF-8 reports a
    // byte position, which is left out of the expected start. Valid JSON with a member of the
    // wrong type names that member by its path.
    void malformed_skipped_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("error"); // the start of the text
        QTest::newRow("not JSON") << QByteArray("hello there")
                                  << "server message is not valid JSON (at byte ";
        QTest::newRow("empty frame") << QByteArray() << "server message is not valid JSON (at byte ";
        QTest::newRow("truncated JSON")
            << QByteArray(J("{'serverContent':{'outputTr")) << "server message is not valid JSON (at byte ";
        // The length is given because the first byte is zero; without it the array would end there
        // and repeat the empty frame row.
        QTest::newRow("binary junk") << QByteArray("\x00\xff\x13\x37", 4)
                                     << "server message is not valid JSON (at byte ";
        // 0xC3 starts a two-byte sequence and needs a byte from 0x80 to 0xBF next; 0x28 is a plain
        // parenthesis.
        QTest::newRow("invalid UTF-8 in text")
            << QByteArray("{\"serverContent\":{\"outputTranscription\":{\"text\":\"caf\xC3\x28\"}}}")
            << "server message is not valid JSON (at byte ";
        // 0xC0 0xAF spells the slash, 0x2F, in two bytes where one is enough. UTF-8 forbids such
        // longer forms.
        QTest::newRow("overlong UTF-8 in text")
            << QByteArray("{\"serverContent\":{\"outputTranscription\":{\"text\":\"\xC0\xAF\"}}}")
            << "server message is not valid JSON (at byte ";
        // An escape for the first half of a surrogate pair with no second half after it names no
        // character, so the parser refuses it.
        QTest::newRow("lone surrogate escape")
            << QByteArray(J("{'serverContent':{'outputTranscription':{'text':'\\ud800 x'}}}"))
            << "server message is not valid JSON (at byte ";
        QTest::newRow("top level is a list")
            << QByteArray("[1,2]") << "malformed server message: not a JSON object";
        QTest::newRow("top level is a string")
            << QByteArray("\"hi\"") << "malformed server message: not a JSON object";
        QTest::newRow("serverContent is text") << QByteArray(J("{'serverContent':'x'}"))
                                               << "malformed server message: serverContent is not an object";
        QTest::newRow("outputTranscription is a list")
            << QByteArray(J("{'serverContent':{'outputTranscription':[]}}"))
            << "malformed server message: serverContent.outputTranscription is not an object";
        QTest::newRow("text is a number")
            << QByteArray(J("{'serverContent':{'outputTranscription':{'text':5}}}"))
            << "malformed server message: serverContent.outputTranscription.text is not a "
               "string";
        // Values are not converted: a text such as "yes" is refused and not read as true.
        QTest::newRow("turnComplete is text")
            << QByteArray(J("{'serverContent':{'turnComplete':'yes'}}"))
            << "malformed server message: serverContent.turnComplete is not true or false";
        QTest::newRow("parts is an object")
            << QByteArray(J("{'serverContent':{'modelTurn':{'parts':{}}}}"))
            << "malformed server message: serverContent.modelTurn.parts is not a list";
        QTest::newRow("part is a number")
            << QByteArray(J("{'serverContent':{'modelTurn':{'parts':[7]}}}"))
            << "malformed server message: a part of serverContent.modelTurn is not an object";
        QTest::newRow("data is a number")
            << QByteArray(J("{'serverContent':{'modelTurn':{'parts':[{'inlineData':{'data':12}}]}}}"))
            << "malformed server message: part.inlineData.data is not a string";
        // The data alone would be usable, but a mimeType of the wrong type condemns the whole
        // message.
        QTest::newRow("mimeType is a list")
            << QByteArray(J("{'serverContent':{'modelTurn':{'parts':[{'inlineData':{'data':'AAAA','mimeType':"
                            "[]}}]}}}"))
            << "malformed server message: part.inlineData.mimeType is not a string";
        // The at sign and the space belong to neither base64 alphabet. The decoder has to be
        // strict here, as one that passes over unknown characters would queue noise.
        QTest::newRow("data not base64")
            << QByteArray(
                   J("{'serverContent':{'modelTurn':{'parts':[{'inlineData':{'data':'@@not base64@@'}}]}}}"))
            << "malformed server message: speech data is not valid base64";
    }
    void malformed_skipped() {
        QFETCH(QByteArray, frame);
        QFETCH(QString, error);
        CaptionHarness h;
        h.run.speech_on = true;
        // Both fields are filled beforehand, so the checks at the end can tell an untouched record
        // from one that was reset.
        h.caption.with_state([](LiveCaptionState& s) {
            s.current_segment = QStringLiteral("kept ");
            s.pending_word = QStringLiteral("held");
        });
        const ResponseReader::Result result = h.message(frame);
        QCOMPARE(result.outcome, ResponseReader::Outcome::Malformed);
        // Malformed concerns this message only; failed() stays false, so the caller has no reason
        // to stop reading.
        QVERIFY(!result.failed());
        QVERIFY2(result.error_text.startsWith(error), qPrintable(result.error_text));
        // Nothing of a malformed message is acted on, not even the parts before the bad field.
        QVERIFY(h.posted().isEmpty());
        QVERIFY(h.speech().isEmpty());
        QCOMPARE(h.caption.current_segment(), QStringLiteral("kept "));
        QCOMPARE(h.caption.pending_word(), QStringLiteral("held"));
    }

    // With spoken output off the speech data is passed over unread: whatever it holds, the
    // message's text comes through whole, and text that looks like a data member is kept.
    void text_kept_when_speech_unread_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("text");
        // 3 MiB of base64 characters would decode to 2359296 bytes, three for each four
        // characters. The text sent along with it must still arrive.
        const QByteArray huge(3 * 1024 * 1024, 'A');
        // At 24000 samples a second of two bytes each, one second is 48000 bytes, or 64000 base64
        // characters.
        QTest::newRow("a second of speech")
            << QByteArray(
                   R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"mimeType":"audio/pcm;rate=24000",)"
                   R"("data":")" +
                   QByteArray(48000, '\x11').toBase64() +
                   R"("}}]},"outputTranscription":{"text":"Hello. "}}})")
            << "Hello. ";
        QTest::newRow("larger than any part may be")
            << QByteArray(R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"data":")" + huge +
                          R"("}}]},"outputTranscription":{"text":"Still here. "}}})")
            << "Still here. ";
        // The same broken bytes in a caption text make a message malformed; here they sit in data
        // that is not read. The space before the colon and the escaped quote inside the value test
        // that the end of the data is still found.
        QTest::newRow("not base64, broken UTF-8")
            << QByteArray("{\"serverContent\":{\"modelTurn\":{\"parts\":[{\"inlineData\":{\"data\" : "
                          "\"@@\xC3\x28\\\"@@\"}}]},\"outputTranscription\":{\"text\":\"Good. \"}}}")
            << "Good. ";
        // After J() the value holds escaped quotes, so its content looks like a member named data.
        // It lies inside a string and must not be cut out.
        QTest::newRow("text that reads like a data member")
            << QByteArray(J("{'serverContent':{'outputTranscription':{'text':'say \\'data\\':\\'x\\' "
                            "data '}}}"))
            << "say \"data\":\"x\" data ";
        // Here the word stands as a value and not as a member name, so what follows it must be
        // left alone.
        QTest::newRow("a text value that is data")
            << QByteArray(J("{'serverContent':{'outputTranscription':{'text':'data '}}}")) << "data ";
        // The two backslashes are one escaped backslash, so the quote after them closes the
        // string. Looking only at the character before the quote would take it for an escaped one
        // and run on into the caption text.
        QTest::newRow("escaped backslash before the data's end")
            << QByteArray(R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"data":"AA\\"}}]},)"
                          R"("outputTranscription":{"text":"Fine. "}}})")
            << "Fine. ";
    }
    void text_kept_when_speech_unread() {
        QFETCH(QByteArray, frame);
        QFETCH(QString, text);
        CaptionHarness h;
        h.run.speech_on = false;
        QCOMPARE(h.message(frame).outcome, ResponseReader::Outcome::Handled);
        QVERIFY(h.speech().isEmpty());
        QCOMPARE(h.posted(), text.isEmpty() ? QStringList{} : QStringList{text});
        // The second argument says whether speech is wanted. Parsing directly shows that the
        // speech is left out of the parsed message itself, not merely held back from the queue.
        const ParsedServerMessage parsed = parse_server_message(frame, false);
        QVERIFY(parsed.message);
        QVERIFY(parsed.message->speech.isEmpty());
    }

    // The bad member, a number for turnComplete, is the last one in the message. The speech and
    // text before it are valid, so this fails if the reader queues or posts while it is still
    // checking.
    void malformed_does_not_act_on_earlier_fields() {
        CaptionHarness h;
        h.run.speech_on = true;
        const ResponseReader::Result result =
            h.message(J("{'serverContent':{'modelTurn':{'parts':[{'inlineData':{'data':'AAAA'}}]},"
                        "'outputTranscription':{'text':'Hello. '},'turnComplete':1}}"));
        QCOMPARE(result.outcome, ResponseReader::Outcome::Malformed);
        QVERIFY(h.speech().isEmpty());
        QVERIFY(h.posted().isEmpty());
    }

    void oversized_speech_part_skipped() {
        // The oversized part is dropped; the rest of the message goes on as usual.
        CaptionHarness h;
        h.run.speech_on = true;
        // (MAX / 3 + 2) * 4 characters decode to (MAX / 3 + 2) * 3 bytes, which is 4 to 6 bytes
        // over the limit whatever the division drops. With a limit of 10 that is 5 * 4 = 20
        // characters and 15 bytes. The length is a multiple of 4, so no padding is needed.
        const std::string huge(static_cast<size_t>((MAX_SPEECH_PART_BYTES / 3 + 2) * 4), 'A');
        nlohmann::json m;
        m["serverContent"]["modelTurn"]["parts"] = nlohmann::json::array(
            {nlohmann::json{{"inlineData", {{"mimeType", "audio/pcm;rate=24000"}, {"data", huge}}}},
             nlohmann::json{{"inlineData", {{"mimeType", "audio/pcm;rate=24000"}, {"data", "AAAA"}}}}});
        m["serverContent"]["outputTranscription"]["text"] = "Still here. ";
        QCOMPARE(h.message(QByteArray::fromStdString(m.dump())).outcome, ResponseReader::Outcome::Handled);
        const QList<SpeechChunk> queued = h.speech();
        QCOMPARE(queued.size(), 1);
        // Three bytes can only come from the small "AAAA" part, so it is the oversized one that
        // was dropped.
        QCOMPARE(queued[0].pcm.size(), 3);
        QCOMPARE(h.posted(), QStringList{QStringLiteral("Still here. ")});

        const ParsedServerMessage parsed = parse_server_message(QByteArray::fromStdString(m.dump()), true);
        QVERIFY(parsed.message);
        // The dropped part is counted, which lets a caller learn of the loss although the message
        // is valid.
        QCOMPARE(parsed.message->dropped_speech_parts, 1);
    }

    // The limit is inclusive: a part of exactly MAX_SPEECH_PART_BYTES is queued whole. Together
    // with the test above this pins the boundary from both sides.
    void largest_allowed_speech_part_queued() {
        CaptionHarness h;
        h.run.speech_on = true;
        const QByteArray pcm(MAX_SPEECH_PART_BYTES, '\x01');
        QCOMPARE(h.message(speech_message(pcm, "audio/pcm;rate=24000")).outcome,
                 ResponseReader::Outcome::Handled);
        const QList<SpeechChunk> queued = h.speech();
        QCOMPARE(queued.size(), 1);
        QCOMPARE(queued[0].pcm.size(), MAX_SPEECH_PART_BYTES);
    }

    void deep_nesting_does_not_crash() {
        // The parser and the value's destructor must not recurse on a hostile message.
        CaptionHarness h;
        const int depth = 200000;
        QByteArray frame = J("{'serverContent':{'junk':");
        // The brackets balance and the two braces close the objects opened by J(), so this is
        // valid JSON. The unknown member is ignored and the message is handled.
        frame += QByteArray(depth, '[') + QByteArray(depth, ']') + "}}";
        QCOMPARE(h.message(frame).outcome, ResponseReader::Outcome::Handled);
        // With no closing brackets the input ends 200000 levels deep, so the parser also has to
        // give up cleanly at full depth.
        QByteArray unclosed = QByteArray(depth, '[');
        QCOMPARE(h.message(unclosed).outcome, ResponseReader::Outcome::Malformed);
    }

    void reader_keeps_going_after_bad_messages() {
        // A malformed message is one message lost, not the reader's end.
        CaptionHarness h;
        QCOMPARE(h.message("not json").outcome, ResponseReader::Outcome::Malformed);
        QCOMPARE(h.fragment(QStringLiteral("Fine. ")).outcome, ResponseReader::Outcome::Handled);
        QCOMPARE(h.posted(), QStringList{QStringLiteral("Fine. ")});
    }

    void mutated_messages_never_break_the_record() {
        // Bytes flipped, cut and duplicated in valid messages: never a failure of the reader,
        // and the record keeps its rules (pending_word never holds white space).
        CaptionHarness h;
        h.run.speech_on = true;
        const QList<QByteArray> seeds{
            fragment_message(QStringLiteral(" Hej, hur mår du? \u00e5\u00e4\u00f6 \U0001F600")),
            J("{'serverContent':{'modelTurn':{'parts':[{'inlineData':{'mimeType':'audio/"
              "pcm;rate=24000','data':'AAECAwQF'}}]},"
              "'outputTranscription':{'text':' morning'},'turnComplete':true}}"),
            turn_complete_message(),
        };
        // A fixed seed gives the same edits in each run, so a failure can be repeated.
        QRandomGenerator random(20261220);
        int malformed = 0;
        // The seeds take turns, so each of the three is damaged 1000 times.
        for (int i = 0; i < 3000; ++i) {
            QByteArray frame = seeds[i % seeds.size()];
            const int edits = 1 + int(random.bounded(4));
            // One to four edits per frame. A truncation at 0 leaves nothing, and the next
            // bounded() call needs a size above 0, so the loop stops at an empty frame.
            for (int e = 0; e < edits && !frame.isEmpty(); ++e) {
                const qsizetype at = random.bounded(frame.size());
                switch (random.bounded(4)) {
                case 0:
                    frame[at] = char(random.bounded(256));
                    break;
                case 1:
                    frame.truncate(at);
                    break;
                case 2:
                    // Repeats up to 7 bytes in place; mid() returns fewer near the end of the
                    // frame. An edit may split a UTF-8 sequence, an escape or a base64 group.
                    frame.insert(at, frame.mid(at, random.bounded(8)));
                    break;
                default:
                    frame.remove(at, 1);
                    break;
                }
            }
            const ResponseReader::Result result = h.message(frame);
            // The run stays current through the whole loop, so damaged content alone must never
            // give this outcome.
            QVERIFY(result.outcome != ResponseReader::Outcome::NotCurrent);
            QVERIFY(!result.failed());
            if (result.outcome == ResponseReader::Outcome::Malformed) {
                ++malformed;
                QVERIFY(!result.error_text.isEmpty());
            }
            const QString pending = h.caption.pending_word();
            // Checked after each frame and not once at the end, because one harness serves the
            // whole loop and a later message could hide a broken state.
            for (QChar c : pending) {
                QVERIFY(!c.isSpace());
            }
            h.posted();
            h.speech();
        }
        // Without this the loop could pass while its edits never produced a malformed message.
        QVERIFY(malformed > 0);
    }

    void not_current_does_nothing() {
        CaptionHarness h;
        h.run.speech_on = true;
        h.run.is_running = false; // the run has ended
        QCOMPARE(h.fragment(QStringLiteral("Too late. ")).outcome, ResponseReader::Outcome::NotCurrent);
        // The run is checked before the content: a frame that is not JSON gives NotCurrent here,
        // not Malformed.
        QCOMPARE(h.message("not json").outcome, ResponseReader::Outcome::NotCurrent);
        QVERIFY(h.posted().isEmpty());
        QCOMPARE(h.caption.current_segment(), QString());
    }

    void receive_error_text() {
        QCOMPARE(ResponseReader::receive_error(QStringLiteral("connection closed (1011)")),
                 QStringLiteral("[ERROR]Receive: connection closed (1011)"));
    }

    // The harness's reader has a censor. The masked text goes both to the UI queue and into the
    // caption record, so the unmasked word is in neither.
    void filter_applied_to_released_text() {
        CaptionHarness h;
        h.fragment(QStringLiteral("Darn it. "));
        QCOMPARE(h.posted(), QStringList{QStringLiteral("**** it. ")});
        QCOMPARE(h.caption.current_segment(), QStringLiteral("**** it. "));
    }

    // Built by hand because the harness comes with a censor. The empty last argument means none,
    // and the text must then pass unchanged.
    void without_censor_text_passes() {
        LiveCaption caption;
        UiMessageQueue queue;
        SpeechQueue speech;
        RunState run;
        // Must be set before the message is handled; as the test above shows, a run that is not
        // running gets nothing but NotCurrent.
        run.is_running = true;
        ResponseReader reader(caption, queue, speech, run, 0, {});
        QCOMPARE(reader.handle_message(fragment_message("Darn it. "), SteadyClock::now()).outcome,
                 ResponseReader::Outcome::Handled);
        QCOMPARE(caption.current_segment(), QStringLiteral("Darn it. "));
    }
};

QTEST_GUILESS_MAIN(TestResponseReader)
#include "test_response_reader.moc"
