#include "byte_files.h"
#include "engine/token_source.h"
#include "settings/credentials_store.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QtTest>

#include <sys/stat.h>

// Runs twice: under a private Secret Service (VANNOR_EXPECT_KEYCHAIN=1) and with no session
// bus at all, where the owner-only file is the store.
namespace {

bool expect_keychain() {
    return qEnvironmentVariable("VANNOR_EXPECT_KEYCHAIN") == QLatin1String("1");
}

// Files under HOME that hold `secret`, leaving out the keychain's own storage.
QStringList files_holding(const QByteArray& secret) {
    QStringList found;
    const QString keyrings = QDir::home().filePath(QStringLiteral(".local/share/keyrings"));
    QDirIterator it(QDir::homePath(), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.startsWith(keyrings) && read_bytes(path).contains(secret)) {
            found << path;
        }
    }
    return found;
}

} // namespace

class TestCredentialsKeychain : public QObject {
    Q_OBJECT
    int service_number_ = 0;

    // A service of its own per test, so no test sees another's entries.
    CredentialsStore::Options options() {
        return {credentials_file_path(), QStringLiteral("Vannor Live test %1").arg(++service_number_), true};
    }

  private Q_SLOTS:
    void init() { QFile::remove(credentials_file_path()); }

    // The existing file's keys move into the keychain and the file goes; without a keychain
    // the file stays, owner-only.
    void existing_file_migrates() {
        write_bytes(credentials_file_path(),
                    R"({"gemini_api_key": "AIza-migrate-1", "relay_key": "relay-migrate-2"})", 0644);
        const auto opts = options();
        CredentialsStore store(opts);
        const auto report = store.prepare();
        QCOMPARE(report.keychain, expect_keychain());
        QCOMPARE(report.migrated, expect_keychain());
        QVERIFY(report.permissions_fixed);
        QCOMPARE(store.read(GEMINI_API_KEY).value, QStringLiteral("AIza-migrate-1"));
        QCOMPARE(store.read(RELAY_KEY).value, QStringLiteral("relay-migrate-2"));
        if (expect_keychain()) {
            QVERIFY(!QFileInfo::exists(credentials_file_path()));
            QCOMPARE(files_holding("AIza-migrate-1"), QStringList());
            QCOMPARE(files_holding("relay-migrate-2"), QStringList());
            // A store of a later start finds the keys in the keychain alone.
            CredentialsStore later(opts);
            QVERIFY(later.prepare().keychain);
            QVERIFY(!later.prepare().migrated);
            QCOMPARE(later.read(GEMINI_API_KEY).value, QStringLiteral("AIza-migrate-1"));
            QCOMPARE(later.read(RELAY_KEY).value, QStringLiteral("relay-migrate-2"));
        } else {
            QCOMPARE(file_mode(credentials_file_path()), mode_t(0600));
            QCOMPARE(files_holding("AIza-migrate-1"), QStringList{credentials_file_path()});
        }
    }

    // Members that are not keys stay in the file; the keys leave it.
    void other_members_stay_in_the_file() {
        if (!expect_keychain()) {
            QSKIP("only where a keychain runs");
        }
        write_bytes(credentials_file_path(), R"({"gemini_api_key": "AIza-3", "note": "mine"})", 0600);
        CredentialsStore store(options());
        QVERIFY(store.prepare().migrated);
        QCOMPARE(read_bytes(credentials_file_path()), QByteArray(R"({"note": "mine"})"));
        QCOMPARE(store.read(GEMINI_API_KEY).value, QStringLiteral("AIza-3"));
    }

    // The dialog's writes: into the keychain where it runs, never into a file there.
    void writes_and_removals() {
        const auto opts = options();
        CredentialsStore store(opts);
        QVERIFY(store.write(
            {{GEMINI_API_KEY, QStringLiteral(" AIza-typed-4 ")}, {RELAY_KEY, QStringLiteral("relay-5")}}));
        QCOMPARE(QFileInfo::exists(credentials_file_path()), !expect_keychain());
        QCOMPARE(files_holding("AIza-typed-4").isEmpty(), expect_keychain());
        CredentialsStore fresh(opts);
        QCOMPARE(fresh.read(GEMINI_API_KEY).value, QStringLiteral("AIza-typed-4"));
        QVERIFY(store.write({{RELAY_KEY, QString()}}));
        CredentialsStore after_removal(opts);
        QCOMPARE(int(after_removal.read(RELAY_KEY).outcome), int(CredentialRead::Outcome::NotSet));
        QCOMPARE(after_removal.read(GEMINI_API_KEY).value, QStringLiteral("AIza-typed-4"));
    }

    // The token source of a run reads the process's store.
    void token_source_reads_the_store() {
        QVERIFY(write_credentials({{GEMINI_API_KEY, QStringLiteral("AIza-run-6")}}));
        QCOMPARE(credentials_store().prepare().keychain, expect_keychain());
        const TokenAnswer answer = TokenSource().fetch();
        QCOMPARE(int(answer.status()), int(TokenAnswer::Status::Ready));
        QCOMPARE(*answer.credential, QStringLiteral("AIza-run-6"));
        QCOMPARE(files_holding("AIza-run-6").isEmpty(), expect_keychain());
        QVERIFY(write_credentials({{GEMINI_API_KEY, QString()}}));
        QCOMPARE(int(TokenSource().fetch().status()), int(TokenAnswer::Status::NoKey));
    }
};

QTEST_GUILESS_MAIN(TestCredentialsKeychain)
#include "test_credentials_keychain.moc"
