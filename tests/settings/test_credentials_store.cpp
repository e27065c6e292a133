/*
 * Checks how API keys are read from and written to the credentials file, which permissions it
 * gets, and how a failed read is told apart from a missing key. Most tests pass a path in a
 * temporary folder, which init clears. Those that call read_credential or write_credentials
 * without a path work on the process's own store and clean up the home folder themselves, so they
 * need a home without saved keys. CredentialsStore is built here with its keychain switched off,
 * so that the file is its only storage.
 */
#include "byte_files.h"
#include "engine/token_source.h"
#include "settings/credentials_store.h"
#include "settings/settings_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

class TestCredentialsStore : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString path() const { return dir_.filePath(QStringLiteral("credentials.json")); }

  private Q_SLOTS:
    // Runs before each test function and each data row. It clears only this one path, either as a
    // file or as a folder; other files in the temporary folder and those in the home folder stay.
    void init() {
        QFile::remove(path());
        QDir(path()).removeRecursively();
    }

    void path_is_in_home() {
        QCOMPARE(credentials_file_path(),
                 QDir::home().filePath(QStringLiteral(".live-translator-credentials.json")));
    }

    void read_data() {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected"); // null: nothing
        const QByteArray both = R"({"gemini_api_key": "AIza-test-1", "relay_key": "relay-2"})";
        QTest::newRow("gemini key") << true << both << GEMINI_API_KEY << QStringLiteral("AIza-test-1");
        QTest::newRow("relay key") << true << both << RELAY_KEY << QStringLiteral("relay-2");
        // In the raw string, \n is a JSON escape that becomes a line end only after parsing, so
        // trimming has to work on the decoded value.
        QTest::newRow("surrounding blanks trimmed")
            << true << QByteArray(R"({"relay_key": "  abc\n"})") << RELAY_KEY << QStringLiteral("abc");
        QTest::newRow("no file") << false << QByteArray() << GEMINI_API_KEY << QString();
        QTest::newRow("key missing") << true << QByteArray(R"({"relay_key": "r"})") << GEMINI_API_KEY
                                     << QString();
        QTest::newRow("empty value") << true << QByteArray(R"({"gemini_api_key": ""})") << GEMINI_API_KEY
                                     << QString();
        // A value that is blank after trimming counts as no key at all, not as an empty key.
        QTest::newRow("blank value") << true << QByteArray(R"({"gemini_api_key": "  "})") << GEMINI_API_KEY
                                     << QString();
        QTest::newRow("null value") << true << QByteArray(R"({"gemini_api_key": null})") << GEMINI_API_KEY
                                    << QString();
        // Only JSON strings are accepted; a number is not turned into text.
        QTest::newRow("number value")
            << true << QByteArray(R"({"gemini_api_key": 12345})") << GEMINI_API_KEY << QString();
        QTest::newRow("zero bytes") << true << QByteArray() << GEMINI_API_KEY << QString();
        QTest::newRow("broken json") << true << QByteArray("{\"gemini_api_key\": \"abc") << GEMINI_API_KEY
                                     << QString();
        QTest::newRow("array") << true << QByteArray(R"(["gemini_api_key"])") << GEMINI_API_KEY << QString();
        // The byte ff never occurs in UTF-8, so nothing is taken from the file, not even the
        // readable part of the value.
        QTest::newRow("not utf-8") << true << QByteArray("{\"gemini_api_key\": \"k\xff\"}") << GEMINI_API_KEY
                                   << QString();
    }

    void read() {
        QFETCH(bool, exists);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        if (exists) {
            write_bytes(path(), bytes, 0600);
        }
        const auto got = read_credential_from(path(), key);
        // A null expected text stands for no value. Comparing has_value first also catches an
        // empty string returned where nothing should be.
        QCOMPARE(got.has_value(), !expected.isNull());
        if (got) {
            QCOMPARE(*got, expected);
        }
    }

    void read_of_folder_is_nothing() {
        QVERIFY(QDir().mkpath(path()));
        QCOMPARE(read_credential_from(path(), GEMINI_API_KEY), std::optional<QString>());
    }

    // Read at each use: a key entered while the program runs is used at the next read.
    void read_at_each_use() {
        // Uses the default store, so this first check holds only if no key was saved there before
        // the test.
        QCOMPARE(read_credential(GEMINI_API_KEY), std::optional<QString>());
        QVERIFY(write_credentials({{GEMINI_API_KEY, QStringLiteral("first")}}));
        QCOMPARE(read_credential(GEMINI_API_KEY), std::optional<QString>(QStringLiteral("first")));
        QVERIFY(write_credentials({{GEMINI_API_KEY, QStringLiteral("second")}}));
        QCOMPARE(read_credential(GEMINI_API_KEY), std::optional<QString>(QStringLiteral("second")));
        // Removing the file behind the program's back must show at the next read, so a value
        // remembered from the last read would fail here.
        QFile::remove(credentials_file_path());
        QCOMPARE(read_credential(GEMINI_API_KEY), std::optional<QString>());
    }

    void write_data() {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("gemini"); // null: not changed
        QTest::addColumn<QString>("relay");  // null: not changed
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("new file") << false << QByteArray() << QStringLiteral("g1") << QString()
                                  << QByteArray(R"({"gemini_api_key": "g1"})");
        // Members the program does not know are kept with their nested values, and a new key goes
        // to the end. As whole files are compared, member order and the spacing after commas and
        // colons are fixed too.
        QTest::newRow("keeps other keys")
            << true << QByteArray(R"({"relay_key": "r1", "other_tool_key": {"x": 1}})")
            << QStringLiteral(" g2 ") << QString()
            << QByteArray(R"({"relay_key": "r1", "other_tool_key": {"x": 1}, "gemini_api_key": "g2"})");
        // An existing key keeps its place, so the order of members does not change with a new
        // value.
        QTest::newRow("replaces in place")
            << true << QByteArray(R"({"gemini_api_key": "old", "relay_key": "r1"})") << QStringLiteral("new")
            << QStringLiteral("r2") << QByteArray(R"({"gemini_api_key": "new", "relay_key": "r2"})");
        // The two columns differ: the blank entry is passed on and removes its key, while the null
        // one is left out of the map, so relay_key stays.
        QTest::newRow("blank entry removes the key")
            << true << QByteArray(R"({"gemini_api_key": "old", "relay_key": "r1"})") << QStringLiteral("  ")
            << QString() << QByteArray(R"({"relay_key": "r1"})");
        // Content that cannot be parsed does not block the save; it is dropped, and the file then
        // holds just the new key.
        QTest::newRow("broken file replaced") << true << QByteArray("{nope") << QStringLiteral("g3")
                                              << QString() << QByteArray(R"({"gemini_api_key": "g3"})");
    }

    void write() {
        QFETCH(bool, exists);
        QFETCH(QByteArray, before);
        QFETCH(QString, gemini);
        QFETCH(QString, relay);
        QFETCH(QByteArray, after);
        if (exists) {
            // Starts from 0644, so the 0600 checked below must come from the write itself and
            // cannot be left over from the old file.
            write_bytes(path(), before, 0644);
        }
        QMap<QString, QString> changed;
        if (!gemini.isNull()) {
            changed.insert(GEMINI_API_KEY, gemini);
        }
        if (!relay.isNull()) {
            changed.insert(RELAY_KEY, relay);
        }
        QVERIFY(write_credentials(changed, path()));
        QCOMPARE(read_bytes(path()), after);
        QCOMPARE(file_mode(path()), mode_t(0600));
        // A temporary file left by the write, hidden or not, would show up here. Tests run in the
        // order they are declared, so the settings.json that unreadable_is_not_missing leaves in
        // this folder is not there yet; moving that test ahead of this one would break the
        // comparison.
        QCOMPARE(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("credentials.json")});
    }

    void secrets_stay_out_of_the_settings_file() {
        QVERIFY(write_credentials(
            {{GEMINI_API_KEY, QStringLiteral("secret-g")}, {RELAY_KEY, QStringLiteral("secret-r")}}));
        // The settings are written after the keys and in both ways, by single key and by merge, so
        // either would show if it carried credentials along.
        QVERIFY(save_config_key("ai_notice_shown", true));
        QVERIFY(merge_write_config(Json{{"target_language", "English"}}));
        const QByteArray settings = read_bytes(config_file_path());
        // Both values begin with "secret", so one search covers the two keys.
        QVERIFY(!settings.contains("secret"));
        QCOMPARE(read_credential(RELAY_KEY), std::optional<QString>(QStringLiteral("secret-r")));
        // These files lie in the home folder, out of init's reach, and would be found by later
        // tests.
        QFile::remove(config_file_path());
        QFile::remove(credentials_file_path());
    }

    // A read that fails for want of a descriptor is not a missing key: it says why, and the
    // token source marks it as worth another try.
    void unreadable_is_not_missing() {
        write_bytes(path(), R"({"gemini_api_key": "AIza-1"})", 0600);
        const QString settings = dir_.filePath(QStringLiteral("settings.json"));
        write_bytes(settings, R"({"target_language": "German"})", 0600);
        // Made (and later destroyed) with descriptors to spare: the sanitizers check objects
        // with a pipe of their own, which the low limit below would deny them.
        const TokenSource source(std::make_shared<const CredentialFile>(path()));
        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        // The lowest free descriptor as the limit: the next open fails with EMFILE.
        const int lowest = ::open("/dev/null", O_RDONLY);
        // open returns the lowest free number. With 0, 1 and 2 in use that is 3, and a limit of 3
        // allows only 0 to 2, so once this one is closed again no further descriptor can be
        // opened.
        QVERIFY(lowest >= 0);
        ::close(lowest);
        rlimit low = saved;
        // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft
        // one back without extra rights.
        low.rlim_cur = static_cast<rlim_t>(lowest);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
        // Results are only collected while the limit is low. A failing QCOMPARE returns from the
        // function at once, which would leave the process without descriptors for the remaining
        // tests.
        const CredentialRead read = read_credential_file(path(), GEMINI_API_KEY);
        const TokenAnswer answer = source.fetch();
        const ConfigFileLoad config = load_config_file_checked(settings);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);

        QCOMPARE(int(read.outcome), int(CredentialRead::Outcome::Unreadable));
        // The part after the colon is the system's text for EMFILE, so the cause must reach the
        // caller unchanged; the token source passes on the same text.
        QCOMPARE(read.error, QStringLiteral("Could not read the credentials file: Too many open files"));
        QCOMPARE(int(answer.status()), int(TokenAnswer::Status::ReadFailed));
        QCOMPARE(answer.error, read.error);
        QVERIFY(!answer.credential);
        QCOMPARE(config.error, QStringLiteral("Could not read the settings file: Too many open files"));
        // On failure the settings record is empty, just as it could be for a missing file; only
        // the error text shows the difference.
        QVERIFY(config.record.empty());

        // With descriptors again, the same reads find what is there.
        QCOMPARE(read_credential_file(path(), GEMINI_API_KEY).value, QStringLiteral("AIza-1"));
        // A new source is made here to show that the earlier failure lay in the limit and not in
        // the file.
        QCOMPARE(int(TokenSource(std::make_shared<const CredentialFile>(path())).fetch().status()),
                 int(TokenAnswer::Status::Ready));
        QCOMPARE(load_config_file_checked(settings).record.value("target_language", ""), "German");
    }

    void missing_key_is_no_key() {
        // init has removed the file, and a missing file means NoKey with its fixed text, in
        // contrast to the ReadFailed of the test above.
        const TokenAnswer answer = TokenSource(std::make_shared<const CredentialFile>(path())).fetch();
        QCOMPARE(int(answer.status()), int(TokenAnswer::Status::NoKey));
        QCOMPARE(answer.error, NO_API_KEY_TEXT);
    }

    // A key file that others can read is made owner-only at start, and the report says so.
    void others_readable_file_made_owner_only_data() {
        // The rows cover reading by group and others together, by others alone and by group alone.
        // The last two give neither of them access and must be left as they are.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("fixed");
        QTest::newRow("0644") << 0644 << true;
        QTest::newRow("0604") << 0604 << true;
        QTest::newRow("0640") << 0640 << true;
        QTest::newRow("0600 stays") << 0600 << false;
        QTest::newRow("0400 stays") << 0400 << false;
    }

    void others_readable_file_made_owner_only() {
        QFETCH(int, mode);
        QFETCH(bool, fixed);
        write_bytes(path(), R"({"gemini_api_key": "AIza-2"})", mode_t(mode));
        // Switching the keychain off keeps the test on the file even on a machine where a keychain
        // runs.
        CredentialsStore store({path(), KEYCHAIN_SERVICE, /*use_keychain=*/false});
        const auto report = store.prepare();
        QCOMPARE(report.permissions_fixed, fixed);
        QVERIFY(!report.keychain);
        // The mode is compared exactly: a file at 0400 must not be widened to 0600, since it is
        // already closed to others.
        QCOMPARE(file_mode(path()), fixed ? mode_t(0600) : mode_t(mode));
        QCOMPARE(store.read(GEMINI_API_KEY).value, QStringLiteral("AIza-2"));
    }

    // Without a keychain the store is the owner-only file.
    void file_store_round_trip() {
        CredentialsStore store({path(), KEYCHAIN_SERVICE, /*use_keychain=*/false});
        QVERIFY(store.write({{GEMINI_API_KEY, QStringLiteral(" g ")}, {RELAY_KEY, QStringLiteral("r")}}));
        QCOMPARE(read_bytes(path()), QByteArray(R"({"gemini_api_key": "g", "relay_key": "r"})"));
        QCOMPARE(file_mode(path()), mode_t(0600));
        // In the map itself a null value means removal, unlike the null column in write_data,
        // which leaves the key out of the map. Keys not named in the call keep their values.
        QVERIFY(store.write({{RELAY_KEY, QString()}}));
        QCOMPARE(int(store.read(RELAY_KEY).outcome), int(CredentialRead::Outcome::NotSet));
        QCOMPARE(store.read(GEMINI_API_KEY).value, QStringLiteral("g"));
    }

    void write_failure_is_reported_not_thrown() {
        // A folder at the path cannot be replaced by a file, and the failure must come back as
        // false rather than as an exception.
        QVERIFY(QDir().mkpath(path()));
        QVERIFY(!write_credentials({{GEMINI_API_KEY, QStringLiteral("g")}}, path()));
    }
};

QTEST_GUILESS_MAIN(TestCredentialsStore)
#include "test_credentials_store.moc"
