// The wire forms of the broadcast and platform caption outputs: OBS's authentication string,
// the 608 character set and the 128-byte cut, vMix's encoding and XML state, the stream's body,
// seq and clock, the meeting's language tags and addresses.

#include "outputs/caption_output_formats.h"

#include <QtTest>

using namespace std::chrono_literals;

// Qt Test runs each slot that has a `_data` partner once per row of that partner's table, and the
// other slots once. The functions under test are called directly, with no server and no event
// loop, so a failure here points at a format and not at a connection.
class TestCaptionOutputFormats : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void obs_auth_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("salt");
        QTest::addColumn<QString>("challenge");
        QTest::addColumn<QString>("expected");
        // Expected values from Python: base64(sha256(base64(sha256(p + s)) + c)) with hashlib.
        QTest::newRow("obs-websocket's documented example") << "supersecretpassword"
                                                            << "lM1GncleQOaCu9lT1yeUZhFYnqhsLLP1G5lAGo3ixaI="
                                                            << "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY="
                                                            << "1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4=";
        // Each umlaut is two bytes in UTF-8 and one in Latin-1, so this value only comes out when
        // the password is hashed as UTF-8.
        QTest::newRow("non-ASCII password as UTF-8") << QString::fromUtf8("pässwörd") << "salt"
                                                     << "chal"
                                                     << "qVaLOYAaxJE3d2DFwIHxTnRK9KBSaar3z1v0vjgRdt4=";
    }
    void obs_auth() {
        QFETCH(QString, password);
        QFETCH(QString, salt);
        QFETCH(QString, challenge);
        QFETCH(QString, expected);
        QCOMPARE(obs_auth_string(password, salt, challenge), expected);
    }

    void cea608_languages_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("carried");
        // The code is also the row's name, so a failure says which language broke. "pt-PT" checks
        // that a region suffix does not upset the lookup, as "zh-Hant" does for a script below.
        for (const char* code : {"en", "de", "fr", "es", "pl", "vi", "pt-PT", "tr", "is"}) {
            QTest::newRow(code) << code << true;
        }
        // None of these is written in Latin letters here, so transliteration, which only takes
        // marks off, would leave nothing to read.
        for (const char* code :
             {"zh", "zh-Hant", "ja", "ko", "ru", "ar", "he", "el", "hi", "th", "uk", "sr"}) {
            QTest::newRow(code) << code << false;
        }
    }
    void cea608_languages() {
        QFETCH(QString, code);
        QFETCH(bool, carried);
        QCOMPARE(cea608_carries(code), carried);
    }

    void cea608_transliteration_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        auto row = [](const char* name, const char* in, const char* out) {
            QTest::newRow(name) << QString::fromUtf8(in) << QString::fromUtf8(out);
        };
        row("Western accents stay", "Café, señor, Grüße, naïve, ¿qué?", "Café, señor, Grüße, naïve, ¿qué?");
        // Only what the set lacks is changed: in "Łódź" the ó stays, while Ł and ź fall back to L
        // and z.
        row("Polish letters lose their marks", "Łódź, zażółć gęślą jaźń", "Lódz, zazólc gesla jazn");
        row("Czech and Romanian", "Dvořák, ștrand, țară", "Dvorák, strand, tara");
        row("curly quotes and dashes", "“Yes” – it’s ‘fine’…", "\"Yes\" - it's 'fine'...");
        // ế loses its acute and stays ê, but ệ becomes a plain e. Unicode decomposes ế into ê and
        // an acute, and ệ into ẹ and a circumflex, so taking marks off one at a time never meets ê
        // in the second case.
        row("Vietnamese keeps what the set has", "Tiếng Việt", "Tiêng Viet");
        // Æ, œ and Þ each turn into two letters, so the result can be longer than the input; ß is
        // in the set and stays.
        row("ligatures and special letters", "Æther, œuvre, Þór, straße", "AEther, oeuvre, Thór, straße");
        row("a line break is a blank", "one\ntwo", "one two");
        // The blanks on both sides of a dropped character stay, hence two at the end. The emoji is
        // a surrogate pair in a QString, and both halves have to go.
        row("emoji and CJK are dropped", "ok 👍 好", "ok  ");
    }
    void cea608_transliteration() {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(cea608_text(in), out);
    }

    void split_at_words_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("max");
        QTest::addColumn<QStringList>("pieces");
        QTest::newRow("short line whole") << "Hello there" << 128 << QStringList{"Hello there"};
        // "aaa bbb" is 7 bytes and just fits; adding " ccc" would make 11. The blank at the cut
        // belongs to neither piece.
        QTest::newRow("at word boundaries") << "aaa bbb ccc ddd" << 7 << QStringList{"aaa bbb", "ccc ddd"};
        QTest::newRow("exactly the limit") << "aaaa bbb" << 8 << QStringList{"aaaa bbb"};
        // "é" is two bytes: 4 of them are 8 bytes, a fifth does not fit.
        QTest::newRow("bytes, not characters")
            << QString::fromUtf8("éééé éé") << 8
            << QStringList{QString::fromUtf8("éééé"), QString::fromUtf8("éé")};
        // "abcd" is 4 bytes and é would make 6, so the cut falls before é instead of inside it.
        // "éfgh" is then exactly 5, and "i" is left over.
        QTest::newRow("a longer word cut between characters")
            << QString::fromUtf8("abcdéfghi") << 5
            << QStringList{QString::fromUtf8("abcd"), QString::fromUtf8("éfgh"), "i"};
        QTest::newRow("blank runs collapse") << "  a   b  " << 128 << QStringList{"a b"};
        // Blank text gives an empty list, not a list with one empty piece, so a loop over the
        // pieces has nothing to send.
        QTest::newRow("nothing") << "   " << 128 << QStringList{};
    }
    void split_at_words() {
        QFETCH(QString, text);
        QFETCH(int, max);
        QFETCH(QStringList, pieces);
        const QStringList got = split_caption_bytes(text, max);
        QCOMPARE(got, pieces);
        for (const QString& piece : got) {
            QVERIFY(piece.toUtf8().size() <= max);
        }
    }

    // The 60 words and the 59 blanks between them are 469 bytes in UTF-8 (10 words of 6 bytes, 50
    // of 7). Three pieces hold 384 at most, so there must be more than three.
    void split_a_long_line_for_obs() {
        QString line;
        for (int i = 0; i < 60; ++i) {
            line += QStringLiteral("wörd%1 ").arg(i);
        }
        const QStringList pieces = split_caption_bytes(line, OBS_CAPTION_MAX_BYTES);
        QVERIFY(pieces.size() > 3);
        // The limit is written out as 128 here, so raising OBS_CAPTION_MAX_BYTES by mistake fails
        // this check.
        for (const QString& piece : pieces) {
            QVERIFY(piece.toUtf8().size() <= 128);
        }
        // Joining the pieces with blanks gives the line back only if no word was lost, moved or
        // cut in two.
        QCOMPARE(pieces.join(QLatin1Char(' ')), line.simplified());
    }

    void vmix_url_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("wire");
        // A bare plus in a query is commonly decoded as a blank, so it has to go out as %2B. For
        // the same reason a blank is sent as %20 and not as a plus.
        QTest::newRow("arithmetic prefix") << "+=5 apples" << QByteArray("%2B%3D5%20apples");
        QTest::newRow("minus equals") << "-=1" << QByteArray("-%3D1");
        // Left bare, the ampersand would start another parameter and the hash a fragment, and
        // either would cut the value short.
        QTest::newRow("ampersand and hash") << "a&b#c" << QByteArray("a%26b%23c");
        QTest::newRow("non-ASCII") << QString::fromUtf8("Grüße") << QByteArray("Gr%C3%BC%C3%9Fe");
        // An empty value still ends the address with "Value=". This is how a title is cleared, so
        // the parameter must not be dropped.
        QTest::newRow("empty") << "" << QByteArray("");
    }
    void vmix_url() {
        QFETCH(QString, value);
        QFETCH(QByteArray, wire);
        const auto url = vmix_set_text_url(QStringLiteral("http://127.0.0.1:8088"),
                                           QStringLiteral("My Title"), QStringLiteral("Message.Text"), value);
        QVERIFY(url);
        // The encoded bytes are compared because a decoded form could look right while the escapes
        // are wrong.
        QCOMPARE(url->toEncoded(), "http://127.0.0.1:8088/API/?Function=SetText&Input=My%20Title"
                                   "&SelectedName=Message.Text&Value=" +
                                       wire);
        // A scheme other than HTTP, or a user and password in the address, gives no URL at all,
        // whatever the value is.
        QVERIFY(!vmix_set_text_url(QStringLiteral("ftp://host"), QStringLiteral("a"), QStringLiteral("b"),
                                   value));
        QVERIFY(!vmix_set_text_url(QStringLiteral("http://u:p@host:8088"), QStringLiteral("a"),
                                   QStringLiteral("b"), value));
    }

    void vmix_inputs_data() {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<bool>("found");
        // The first four rows all look for the second input, each by another attribute. Only that
        // input has a short title.
        const QByteArray state =
            "<vmix><version>27</version><inputs>"
            "<input key=\"ab-12\" number=\"1\" type=\"Colour\" title=\"Black\">Black</input>"
            "<input key=\"cd-34\" number=\"2\" type=\"GT\" title=\"Captions\" shortTitle=\"Caps\">"
            "Captions</input></inputs></vmix>";
        QTest::newRow("by title, any case") << state << "captions" << true << true;
        QTest::newRow("by number") << state << "2" << true << true;
        QTest::newRow("by key") << state << "cd-34" << true << true;
        QTest::newRow("by short title") << state << "Caps" << true << true;
        // Parsed and found are separate results: here the answer is vMix's but the input is not in
        // it. The next row is well-formed markup with another root, which counts as not parsed.
        QTest::newRow("missing") << state << "Lower third" << true << false;
        QTest::newRow("not vMix") << QByteArray("<html><body>hi</body></html>") << "Captions" << false
                                  << false;
        QTest::newRow("broken XML") << QByteArray("<vmix><inputs><input title=") << "Captions" << false
                                    << false;
    }
    void vmix_inputs() {
        QFETCH(QByteArray, xml);
        QFETCH(QString, wanted);
        QFETCH(bool, parsed);
        QFETCH(bool, found);
        const VmixInputs inputs = vmix_find_input(xml, wanted);
        QCOMPARE(inputs.parsed, parsed);
        QCOMPARE(inputs.found, found);
        // The titles are filled in even when the wanted input is missing, in document order and
        // from `title` rather than `shortTitle`.
        if (parsed) {
            QCOMPARE(inputs.titles, (QStringList{"Black", "Captions"}));
        }
    }

    void stream_body_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("plain") << "Hello world" << QByteArray("2027-01-03T07:05:09.042\nHello world\n");
        // The body is made of lines, so a break inside the caption would end its text early.
        QTest::newRow("line break as <br>")
            << "one\ntwo" << QByteArray("2027-01-03T07:05:09.042\none<br>two\n");
        QTest::newRow("non-Latin intact")
            << QString::fromUtf8("你好，世界")
            << QByteArray("2027-01-03T07:05:09.042\n") + QString::fromUtf8("你好，世界").toUtf8() + '\n';
    }
    void stream_body() {
        QFETCH(QString, text);
        QFETCH(QByteArray, body);
        // A local time: the body is in UTC whatever the zone.
        const QDateTime spoken =
            QDateTime(QDate(2027, 1, 3), QTime(7, 5, 9, 42), QTimeZone::utc()).toOffsetFromUtc(3600);
        // At an offset of one hour `spoken` reads 08:05:09.042, and the body must still say
        // 07:05:09.042, with the milliseconds padded to three digits.
        QCOMPARE(stream_caption_body(spoken, text), body);
    }

    void server_time() {
        const QDateTime expected(QDate(2027, 1, 3), QTime(7, 5, 9, 120), QTimeZone::utc());
        QCOMPARE(*stream_server_time("2027-01-03T07:05:09.120\n"), expected);
        QCOMPARE(*stream_server_time("2027-01-03T07:05:09.120Z"), expected);
        // Without a fraction the time is read as .000, which is 120 ms before `expected`.
        QCOMPARE(*stream_server_time("2027-01-03T07:05:09"), expected.addMSecs(-120));
        QVERIFY(!stream_server_time("not a time"));
        QVERIFY(!stream_server_time(""));
    }

    // The stored form is the last seq, a blank and the fingerprint of the URL it was used with. A
    // result of 0 means that no number is in use yet, so the first post gets 1; damaged or
    // negative values fall back to it as well.
    void stored_seq_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("url");
        QTest::addColumn<qint64>("seq");
        const QString url = QStringLiteral("http://upload.example/closedcaption?cid=abc");
        const QString fp = url_fingerprint(url);
        QTest::newRow("same URL goes on") << QStringLiteral("41 ") + fp << url << qint64(41);
        QTest::newRow("another URL starts at 1") << QStringLiteral("41 ") + fp << url + "d" << qint64(0);
        QTest::newRow("nothing stored") << QString() << url << qint64(0);
        QTest::newRow("damaged") << QStringLiteral("x ") + fp << url << qint64(0);
        QTest::newRow("negative") << QStringLiteral("-3 ") + fp << url << qint64(0);
    }
    void stored_seq() {
        QFETCH(QString, stored);
        QFETCH(QString, url);
        QFETCH(qint64, seq);
        QCOMPARE(stored_seq_for(stored, url_fingerprint(url)), seq);
        // The fingerprint is kept next to the seq, so it must not show the URL's query, which
        // holds the stream's key.
        QVERIFY(!url_fingerprint(url).contains(QStringLiteral("cid")));
    }

    void meeting_lang_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("tag");
        QTest::newRow("English") << "English"
                                 << "en-US";
        QTest::newRow("German") << "German"
                                << "de-DE";
        QTest::newRow("Chinese") << "Chinese"
                                 << "zh-CN";
        QTest::newRow("Chinese (Traditional)") << "Chinese (Traditional)"
                                               << "zh-TW";
        QTest::newRow("Arabic") << "Arabic"
                                << "ar-SA";
        QTest::newRow("Portuguese (Portugal)") << "Portuguese (Portugal)"
                                               << "pt-PT";
        // The plain name gets the Brazilian tag and only the name with "(Portugal)" gets pt-PT, so
        // the whole name decides and not its first word.
        QTest::newRow("Portuguese") << "Portuguese"
                                    << "pt-BR";
    }
    void meeting_lang() {
        QFETCH(QString, language);
        QFETCH(QString, tag);
        QCOMPARE(meeting_lang_code(language), tag);
    }

    void meeting_addresses() {
        // The address already holds escapes, such as `a%2Bb%3D` in the signature. They must come
        // out byte for byte: decoded to `a+b=`, the signature would no longer be the one that was
        // issued.
        const QString token =
            QStringLiteral("https://wmcapi.example/closedcaption?id=200&ns=Zm9v&expire=86400"
                           "&spparams=id%2Cns%2Cexpire&signature=a%2Bb%3D");
        const auto post = with_query_items(token, {{"seq", "42"}, {"lang", "de-DE"}});
        QVERIFY(post);
        QCOMPARE(post->toEncoded(), "https://wmcapi.example/closedcaption?id=200&ns=Zm9v&expire=86400"
                                    "&spparams=id%2Cns%2Cexpire&signature=a%2Bb%3D&seq=42&lang=de-DE");
        // "/seq" is added to the path, in front of the query, and the query stays as it was.
        const auto seq = meeting_seq_url(token);
        QVERIFY(seq);
        QCOMPARE(seq->toEncoded(), "https://wmcapi.example/closedcaption/seq?id=200&ns=Zm9v&expire=86400"
                                   "&spparams=id%2Cns%2Cexpire&signature=a%2Bb%3D");
        // Both functions must turn down the same addresses: an empty one, one without a scheme, a
        // local file and one that carries a user and password.
        for (const char* bad :
             {"", "wmcapi.example/closedcaption", "file:///etc/passwd", "https://user:pw@host/x"}) {
            QVERIFY2(!with_query_items(QString::fromLatin1(bad), {{"seq", "1"}}), bad);
            QVERIFY2(!usable_caption_url(QString::fromLatin1(bad)), bad);
        }
    }

    // The wait doubles from one second, 2^(n-1) s for attempt n. The sixth would be 32 s and is
    // held at 30. At attempt 60 the doubled value in milliseconds would no longer fit 64 bits, so
    // the limit has to apply before that.
    void backoff() {
        QCOMPARE(output_backoff(1), 1000ms);
        QCOMPARE(output_backoff(2), 2000ms);
        QCOMPARE(output_backoff(3), 4000ms);
        QCOMPARE(output_backoff(5), 16000ms);
        QCOMPARE(output_backoff(6), 30000ms);
        QCOMPARE(output_backoff(60), 30000ms);
    }
};

// No GUI application is made, so the test runs without a display. The .moc include below is needed
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCaptionOutputFormats)
#include "test_caption_output_formats.moc"
