/*
 * Checks how stored settings turn into the first message of a live session, and how the credential
 * for a connection is looked up. The settings tests fill a SettingsRecord, pass it through
 * build_session_setup() and compare either the resulting fields or the JSON that setup_message()
 * makes from them. The credential tests put a fake key store behind a TokenSource and look at what
 * fetch() answers; one uses a default-built TokenSource and write_credentials() instead.
 * Table-driven tests get their rows from the function of the same name ending in _data, and run
 * once per row.
 */
#include "engine/session_setup.h"
#include "engine/token_source.h"

#include <QtTest>

#include <memory>

namespace {
// A store holding one key (or none), noting each key asked for.
class StoredKey final : public CredentialKeys {
  public:
    StoredKey(std::optional<QString> value, QStringList& asked) : value_(std::move(value)), asked_(asked) {}
    CredentialRead read(const QString& key) const override {
        asked_ << key;
        // A default CredentialRead stands for a key that is not set. An empty stored string still
        // counts as Found, which is what separates the "missing" row from the "empty" row in
        // token_source_data().
        return value_ ? CredentialRead{CredentialRead::Outcome::Found, *value_, {}} : CredentialRead{};
    }

  private:
    const std::optional<QString> value_;
    // Being a reference, the list can be appended to from the const read(). It must outlive the
    // store.
    QStringList& asked_;
};

// A store answering its reads in turn: a key, "-" not set, "!" unreadable.
class KeyReads final : public CredentialKeys {
  public:
    explicit KeyReads(QStringList reads) : reads_(std::move(reads)) {}
    CredentialRead read(const QString&) const override {
        // Each call consumes one entry. Past the end, value() gives an empty string, so an extra
        // read is answered as Found with an empty key instead of running out of range.
        const QString read = reads_.value(next_++);
        if (read == "!") {
            return CredentialRead{CredentialRead::Outcome::Unreadable,
                                  {},
                                  QStringLiteral("Could not read the system keychain")};
        }
        if (read == "-") {
            return CredentialRead{};
        }
        return CredentialRead{CredentialRead::Outcome::Found, read, {}};
    }
    int reads_done() const { return int(next_); }

  private:
    const QStringList reads_;
    // Mutable because read() is const and the store is handed over as a pointer to const.
    mutable qsizetype next_ = 0;
};
} // namespace

// Qt Test calls the private slots in the order they are declared. Each test builds its own stores
// and records; only the credentials written through write_credentials() outlast the slot that made
// them.
class TestSessionSetup : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void silence_setting_data() {
        QTest::addColumn<QString>("stored"); // JSON text; empty = key missing
        QTest::addColumn<int>("silence");
        QTest::addColumn<QString>("sensitivity");
        QTest::newRow("missing") << "" << 800 << "END_SENSITIVITY_LOW";
        // The value is raised to the floor of 200. The sensitivity is HIGH below 500 and LOW from
        // 500 up, as the next two rows pin down at the boundary.
        QTest::newRow("100 clamps up") << "100" << 200 << "END_SENSITIVITY_HIGH";
        QTest::newRow("499") << "499" << 499 << "END_SENSITIVITY_HIGH";
        QTest::newRow("500") << "500" << 500 << "END_SENSITIVITY_LOW";
        QTest::newRow("9000 clamps down") << "9000" << 5000 << "END_SENSITIVITY_LOW";
        QTest::newRow("fraction cut") << "650.9" << 650 << "END_SENSITIVITY_LOW";
        // Cut to a whole number this is -12, which then clamps up to 200; a negative value does
        // not fall back to the default of 800.
        QTest::newRow("negative fraction") << "-12.5" << 200 << "END_SENSITIVITY_HIGH";
        // Text counts as a number when it is whole, with surrounding blanks ignored. The next two
        // rows show other text giving the default, so "650.5" becomes 800 although the bare number
        // 650.9 becomes 650.
        QTest::newRow("text whole") << "\" 300 \"" << 300 << "END_SENSITIVITY_HIGH";
        QTest::newRow("text no number") << "\"soon\"" << 800 << "END_SENSITIVITY_LOW";
        QTest::newRow("text fraction") << "\"650.5\"" << 800 << "END_SENSITIVITY_LOW";
        // A boolean is not taken as the number 1, which would have clamped to 200.
        QTest::newRow("boolean") << "true" << 800 << "END_SENSITIVITY_LOW";
        QTest::newRow("null") << "null" << 800 << "END_SENSITIVITY_LOW";
        // Far beyond the range of an int, so the limit has to be applied before narrowing;
        // converting first would be undefined.
        QTest::newRow("huge") << "1e300" << 5000 << "END_SENSITIVITY_LOW";
        // The largest unsigned 64-bit value. Taken as signed it would turn into -1 and end at 200
        // instead of 5000.
        QTest::newRow("huge integer") << "18446744073709551615" << 5000 << "END_SENSITIVITY_LOW";
        QTest::newRow("array") << "[700]" << 800 << "END_SENSITIVITY_LOW";
    }

    void silence_setting() {
        QFETCH(QString, stored);
        QFETCH(int, silence);
        QFETCH(QString, sensitivity);
        SettingsRecord config;
        // Empty text is not valid JSON, so the "missing" row must skip the parse as well as the
        // set.
        if (!stored.isEmpty()) {
            config.set("vad_silence_ms", Json::parse(stored.toStdString()));
        }
        const SessionSetup setup = build_session_setup(config, "Auto-detect", "English");
        QCOMPARE(setup.silence_duration_ms, silence);
        QCOMPARE(setup.end_of_speech_sensitivity, sensitivity);
    }

    void instruction_data() {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("expected");
        // The trailing space belongs to the sentence: the rules follow it directly, with no other
        // separator.
        const QString lead = "The speaker is speaking Swedish. Translate their Swedish speech to English. ";
        QTest::newRow("auto-detect: rules alone") << "Be brief."
                                                  << "Auto-detect"
                                                  << "Be brief.";
        QTest::newRow("empty source: rules alone") << "Be brief."
                                                   << ""
                                                   << "Be brief.";
        QTest::newRow("source sentence in front") << "Be brief."
                                                  << "Swedish" << lead + "Be brief.";
        QTest::newRow("empty rules: default") << ""
                                              << "Auto-detect" << DEFAULT_RULES;
        QTest::newRow("empty rules with source") << ""
                                                 << "Swedish" << lead + DEFAULT_RULES;
    }

    void instruction() {
        QFETCH(QString, rules);
        QFETCH(QString, source);
        QFETCH(QString, expected);
        // The same expectation is checked twice, on the text function alone and through a settings
        // record. In the empty rows the record holds an empty string, not a missing key, and must
        // still lead to the default rules.
        QCOMPARE(instruction_text(rules, source, "English"), expected);
        SettingsRecord config;
        config.set("rules", rules.toStdString());
        QCOMPARE(build_session_setup(config, source, "English").system_instruction, expected);
    }

    void default_rules_text() {
        // Only the beginning, the end and one sentence between are pinned, so the rest of the
        // wording can change without touching this test.
        QVERIFY(DEFAULT_RULES.startsWith(
            "Context: this is a live event with an audience, such as a conference,"));
        QVERIFY(DEFAULT_RULES.endsWith("Do not translate background noise or music into words."));
        QVERIFY(DEFAULT_RULES.contains(
            "Never use profanity, vulgarity or crude language in the translation. If speech"));
        SettingsRecord config; // rules missing
        QCOMPARE(build_session_setup(config, "Auto-detect", "Icelandic").system_instruction, DEFAULT_RULES);
        config.set("rules", 42); // not text: counts as missing
        QCOMPARE(build_session_setup(config, "Auto-detect", "Icelandic").system_instruction, DEFAULT_RULES);
    }

    // The whole first frame, field by field, in the service's own names.
    void setup_message_fields() {
        SettingsRecord config;
        config.set("rules", "Keep names.");
        const Json message = setup_message(build_session_setup(config, "Swedish", "English"));
        // "setup" must be the only top-level key of the message.
        QCOMPARE(message.size(), std::size_t(1));
        const Json& setup = message.at("setup");
        // The silence setting is left out of the record, so 800 and LOW here are the defaults.
        // English yields two codes: "en" for the translation and "en-US" for the speech.
        const Json expected = Json::parse(R"({
          "model": "models/gemini-3.5-live-translate-preview",
          "generationConfig": {"responseModalities": ["AUDIO"], "speechConfig": {"languageCode": "en-US"},
                               "translationConfig": {"targetLanguageCode": "en"}},
          "systemInstruction": {"parts": [{"text": "The speaker is speaking Swedish. Translate their Swedish speech to English. Keep names."}],
                                "role": "user"},
          "realtimeInputConfig": {"automaticActivityDetection": {"endOfSpeechSensitivity": "END_SENSITIVITY_LOW",
                                                                 "silenceDurationMs": 800}},
          "inputAudioTranscription": {},
          "outputAudioTranscription": {},
          "sessionResumption": {},
          "contextWindowCompression": {"slidingWindow": {}}})");
        // Dumping both sides removes the layout of the literal above, and a mismatch prints as
        // readable text.
        QCOMPARE(QString::fromStdString(setup.dump()), QString::fromStdString(expected.dump()));
    }

    // A later connection of the run names the latest handle; nothing else changes.
    void setup_message_resumption_data() {
        QTest::addColumn<QString>("handle");
        QTest::addColumn<QString>("expected");
        // Without a handle the object stays present but empty; it does not carry an empty "handle"
        // entry.
        QTest::newRow("first connection") << ""
                                          << R"({})";
        QTest::newRow("resumed") << "h-7f3a"
                                 << R"({"handle":"h-7f3a"})";
    }

    void setup_message_resumption() {
        QFETCH(QString, handle);
        QFETCH(QString, expected);
        SettingsRecord config;
        const SessionSetup built = build_session_setup(config, "Auto-detect", "Icelandic");
        Json setup = setup_message(built, handle).at("setup");
        QCOMPARE(QString::fromStdString(setup.at("sessionResumption").dump()), expected);
        QCOMPARE(QString::fromStdString(setup.at("contextWindowCompression").dump()),
                 QStringLiteral(R"({"slidingWindow":{}})"));
        // The resumption part is the one allowed difference, so it is taken out of both messages
        // before the rest is compared.
        setup.erase("sessionResumption");
        Json fresh = setup_message(built).at("setup");
        fresh.erase("sessionResumption");
        QCOMPARE(QString::fromStdString(setup.dump()), QString::fromStdString(fresh.dump()));
        // The byte form must be exactly the dumped JSON, handle included.
        QCOMPARE(setup_message_bytes(built, handle),
                 QByteArray::fromStdString(setup_message(built, handle).dump()));
    }

    void target_outside_catalogue() {
        SettingsRecord config;
        // An unknown target falls back to "is" and has no speech locale. The message must then
        // leave "speechConfig" out altogether, not send it with an empty code.
        const SessionSetup setup = build_session_setup(config, "Auto-detect", "Klingon");
        QCOMPARE(setup.translation_code, QStringLiteral("is"));
        QVERIFY(!setup.speech_locale);
        const Json generation = setup_message(setup)["setup"]["generationConfig"];
        QVERIFY(!generation.contains("speechConfig"));
        QCOMPARE(generation["translationConfig"]["targetLanguageCode"], Json("is"));
    }

    void token_source_data() {
        QTest::addColumn<QString>("stored");     // "<none>": key missing
        QTest::addColumn<QString>("credential"); // empty: an error is expected
        QTest::newRow("key") << "AIzaKEY"
                             << "AIzaKEY";
        // Blanks and line breaks around a key are trimmed, which also makes the "blank" row below
        // count as no key.
        QTest::newRow("pasted with blanks") << "  AIzaKEY\n"
                                            << "AIzaKEY";
        QTest::newRow("ephemeral token") << "auth_tokens/abc"
                                         << "auth_tokens/abc";
        QTest::newRow("missing") << "<none>"
                                 << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("blank") << "   "
                               << "";
    }

    void token_source() {
        QFETCH(QString, stored);
        QFETCH(QString, credential);
        // Declared before the source, so it is still alive while the store refers to it.
        QStringList asked;
        // Wrapping the text in std::optional gives both branches a common type; std::nullopt and a
        // plain QString have none.
        TokenSource source(std::make_shared<const StoredKey>(
            stored == "<none>" ? std::nullopt : std::optional(stored), asked));
        const TokenAnswer answer = source.fetch();
        // Comparing the whole list also catches a second read or a request for another key.
        QCOMPARE(asked, QStringList{"gemini_api_key"});
        if (credential.isEmpty()) {
            QVERIFY(!answer.credential);
            QCOMPARE(answer.error, QStringLiteral("No Gemini API key — enter it under ⚙ Settings → Account"));
        } else {
            QCOMPARE(answer.credential.value_or(QString()), credential);
            QVERIFY(answer.error.isEmpty());
        }
    }

    // A store that cannot be read (a keychain that stops answering) costs a run that had its
    // key nothing; one never read, or whose key was removed, is reported as such.
    void token_source_when_the_store_fails_data() {
        QTest::addColumn<QStringList>("reads"); // a key, "-" not set, "!" unreadable
        QTest::addColumn<QString>("last");      // the last answer: a key, "-" no key, "!" read failed
        QTest::newRow("never read") << QStringList{"!"} << "!";
        // The key from the first read keeps being answered through repeated failures.
        QTest::newRow("read before") << QStringList{"AIzaONE", "!", "!"} << "AIzaONE";
        QTest::newRow("changed key") << QStringList{"AIzaONE", "AIzaTWO", "!"} << "AIzaTWO";
        // A read that finds no key also clears the remembered one, so the failure after it is
        // reported instead of answered with AIzaONE.
        QTest::newRow("removed") << QStringList{"AIzaONE", "-", "!"} << "!";
        QTest::newRow("back again") << QStringList{"!", "AIzaONE"} << "AIzaONE";
    }

    void token_source_when_the_store_fails() {
        QFETCH(QStringList, reads);
        QFETCH(QString, last);
        const TokenSource source(std::make_shared<const KeyReads>(reads));
        // A copy shares what was read (the run's services hold copies).
        const TokenSource copy = source;
        TokenAnswer answer;
        for (qsizetype i = 0; i < reads.size(); ++i) {
            // Fetches alternate between the two objects: source, copy, source. In "changed key"
            // the copy reads AIzaTWO and the source then meets the failure, so it can answer
            // AIzaTWO only if both share what was read.
            answer = (i % 2 ? copy : source).fetch();
        }
        if (last == "!") {
            QCOMPARE(answer.status(), TokenAnswer::Status::ReadFailed);
            // The store's own message reaches the caller unchanged.
            QCOMPARE(answer.error, QStringLiteral("Could not read the system keychain"));
        } else if (last == "-") {
            QCOMPARE(answer.status(), TokenAnswer::Status::NoKey);
        } else {
            // A failed read covered by a remembered key counts as Ready, the same as a fresh read.
            QCOMPARE(answer.status(), TokenAnswer::Status::Ready);
            QCOMPARE(answer.credential.value_or(QString()), last);
        }
    }

    // The real credentials file in the test's own HOME.
    void token_source_reads_the_credentials_file() {
        TokenSource source;
        // Needs a start without a stored key, so it has to come before the first write.
        QVERIFY(!source.fetch().credential);
        QVERIFY(write_credentials({{"gemini_api_key", "AIzaFROMFILE"}}));
        QCOMPARE(source.fetch().credential.value_or(QString()), QStringLiteral("AIzaFROMFILE"));
        // The same source object must pick up the replaced value without being rebuilt.
        QVERIFY(write_credentials({{"gemini_api_key", "auth_tokens/rotated"}}));
        QCOMPARE(source.fetch().credential.value_or(QString()), QStringLiteral("auth_tokens/rotated"));
    }

    // Read afresh at every attempt: a key entered during a run counts at the next reconnect.
    void token_source_reads_each_time() {
        // Not set at first, then entered.
        const auto keys = std::make_shared<const KeyReads>(QStringList{"-", "later-key"});
        TokenSource source(keys);
        QVERIFY(!source.fetch().credential);
        QCOMPARE(source.fetch().credential.value_or(QString()), QStringLiteral("later-key"));
        // One read per fetch: the first miss is neither cached nor retried.
        QCOMPARE(keys->reads_done(), 2);
    }
};

// Runs on a QCoreApplication, so no display is needed. The .moc include below is required because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestSessionSetup)
#include "test_session_setup.moc"
