#include "common/language_catalogue.h"
#include "dialog_helpers.h"
#include "settings/blocklist_file.h"
#include "settings/settings_store.h"
#include "ui/settings_dialog.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

namespace {

std::shared_ptr<const DeviceLists> fixed_devices() {
    return fixed_device_lists({"0: Built-in Microphone", "3: Scarlett 2i2 USB"}, {"1: Built-in Output"}, 1);
}

void close_boxes() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
            box->close();
        }
    }
}

QByteArray settings_with(const QByteArray& extra) {
    return "{\"ai_notice_shown\": true, \"server_url\": \"http://127.0.0.1:9\", \"target_language\": "
           "\"English\"" +
           extra + "}";
}

QStringList picked(const SettingsDialog& d) {
    QStringList names;
    for (const QComboBox* combo : d.extra_lang_combos) {
        names << combo->currentText();
    }
    return names;
}

// The stored member's text as it stands in the file.
QByteArray stored_member(const QByteArray& file) {
    const qsizetype at = file.indexOf("\"extra_target_languages\": ");
    if (at < 0) {
        return {};
    }
    const qsizetype start = at + qsizetype(sizeof("\"extra_target_languages\": ") - 1);
    qsizetype end = start;
    int depth = 0;
    for (; end < file.size(); ++end) {
        const char c = file[end];
        if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (depth == 0) {
                break;
            }
            --depth;
            if (depth == 0) {
                ++end;
                break;
            }
        } else if (c == ',' && depth == 0) {
            break;
        }
    }
    return file.mid(start, end - start);
}

} // namespace

class TestSettingsDialogLanguages : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void init() {
        // A write the last test queued lands before its files go, not in this test's files.
        QVERIFY(wait_for_settings_writes());
        QFile::remove(config_file_path());
        QFile::remove(blocklist_file_path());
    }
    void cleanup() { close_boxes(); }

    void extra_languages_parse_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("missing") << QByteArray() << QStringList();
        QTest::newRow("two names") << QByteArray(R"(["German", "French"])")
                                   << QStringList{"German", "French"};
        QTest::newRow("a string, not an array") << QByteArray(R"("German")") << QStringList();
        QTest::newRow("an object") << QByteArray(R"({"0": "German"})") << QStringList();
        QTest::newRow("numbers and null passed over")
            << QByteArray(R"([1, null, "French"])") << QStringList{"French"};
        QTest::newRow("unknown name passed over")
            << QByteArray(R"(["Klingon", "German"])") << QStringList{"German"};
        QTest::newRow("case must match the catalogue") << QByteArray(R"(["german"])") << QStringList();
        QTest::newRow("the primary passed over")
            << QByteArray(R"(["English", "German"])") << QStringList{"German"};
        QTest::newRow("repeats once")
            << QByteArray(R"(["German", "German", "French"])") << QStringList{"German", "French"};
        QTest::newRow("first three usable")
            << QByteArray(R"(["Klingon", "German", "French", "Swedish", "Danish"])")
            << QStringList{"German", "French", "Swedish"};
        QTest::newRow("empty array") << QByteArray("[]") << QStringList();
    }

    void extra_languages_parse() {
        QFETCH(QByteArray, value);
        QFETCH(QStringList, expected);
        const Json json = value.isEmpty() ? Json() : Json::parse(value.toStdString());
        QCOMPARE(read_extra_target_languages(json, QStringLiteral("English"), languages_sorted()), expected);
    }

    // The pickers show the usable entries; unchanged, Start leaves the stored value exactly as
    // the operator wrote it, broken or not; the rest of the file keeps its own form.
    void unchanged_pickers_keep_the_stored_value_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("two names") << QByteArray(R"(["German", "French"])")
                                   << QStringList{"German", "French", ""};
        QTest::newRow("a string") << QByteArray(R"("German")") << QStringList{"", "", ""};
        QTest::newRow("numbers and null") << QByteArray("[1, null]") << QStringList{"", "", ""};
        QTest::newRow("unknown name kept")
            << QByteArray(R"(["Klingon", "Swedish"])") << QStringList{"Swedish", "", ""};
    }

    void unchanged_pickers_keep_the_stored_value() {
        QFETCH(QByteArray, stored);
        QFETCH(QStringList, shown);
        write_file(config_file_path(), settings_with(", \"extra_target_languages\": " + stored));
        QWidget parent;
        SettingsRecord config(load_config_file());
        SettingsDialog d(&parent, config, fixed_devices());
        QCOMPARE(picked(d), shown);
        d.start_btn->click();
        QVERIFY(d.result().has_value());
        QCOMPARE(stored_member(read_file(config_file_path())), stored);
    }

    // Chosen in the dialog: stored as an array of names in the file's form, blanks, repeats
    // and the primary left out.
    void chosen_languages_stored() {
        write_file(config_file_path(), settings_with(""));
        QWidget parent;
        SettingsRecord config(load_config_file());
        SettingsDialog d(&parent, config, fixed_devices());
        QCOMPARE(picked(d), (QStringList{"", "", ""}));
        d.extra_lang_combos[0]->setCurrentText("German");
        d.extra_lang_combos[1]->setCurrentText("German");
        d.extra_lang_combos[2]->setCurrentText("French");
        d.start_btn->click();
        QVERIFY(d.result().has_value());
        QCOMPARE(stored_member(read_file(config_file_path())), QByteArray(R"(["German", "French"])"));

        // Opened again, the pickers show them, and the primary switched to one of them drops it.
        SettingsRecord again(load_config_file());
        SettingsDialog d2(&parent, again, fixed_devices());
        QCOMPARE(picked(d2), (QStringList{"German", "French", ""}));
        d2.lang_combo->setCurrentText("German");
        d2.start_btn->click();
        QCOMPARE(stored_member(read_file(config_file_path())), QByteArray(R"(["French"])"));
    }

    void nothing_chosen_stores_an_empty_array() {
        write_file(config_file_path(), settings_with(""));
        QWidget parent;
        SettingsRecord config(load_config_file());
        SettingsDialog d(&parent, config, fixed_devices());
        d.start_btn->click();
        QCOMPARE(stored_member(read_file(config_file_path())), QByteArray("[]"));
    }

    // A blocked-words file with lines that are not UTF-8: the words show, and so does the notice.
    void latin1_blocked_words_shown_with_notice() {
        write_file(blocklist_file_path(), "j\xe4vla\nfan\n");
        QWidget parent;
        SettingsRecord config;
        SettingsDialog d(&parent, config, fixed_devices());
        QCOMPARE(d.blocklist_text->toPlainText(), QStringLiteral("jävla\nfan\n"));
        QVERIFY(!d.blocklist_notice->parentWidget()->isHidden());
        QVERIFY(d.blocklist_notice->text().contains(BLOCKLIST_LATIN1_NOTICE));
        d.start_btn->click();
        QCOMPARE(read_file(blocklist_file_path()), QByteArray("j\xc3\xa4vla\nfan\n"));
    }

    void utf8_blocked_words_no_notice() {
        write_file(blocklist_file_path(), "j\xc3\xa4vla\n");
        QWidget parent;
        SettingsRecord config;
        SettingsDialog d(&parent, config, fixed_devices());
        QVERIFY(d.blocklist_notice->parentWidget()->isHidden());
    }

    // Words typed into a box whose file could not be read are not dropped in silence.
    void typed_words_that_cannot_be_saved_are_reported() {
        QVERIFY(QDir().mkpath(blocklist_file_path())); // a folder where the file should be
        QWidget parent;
        SettingsRecord config;
        // On the heap: Start closes it, and it goes while the test waits for the box.
        auto* d = new SettingsDialog(&parent, config, fixed_devices());
        QVERIFY(!d->blocklist_notice->parentWidget()->isHidden());
        QVERIFY(d->blocklist_notice->text().contains("could not be read"));
        d->blocklist_text->setPlainText("heck");
        d->start_btn->click();
        QVERIFY(d->result().has_value());
        // The box comes once the settings file has been written.
        QTRY_VERIFY(find_box(QStringLiteral("Settings not saved")));
        QMessageBox* box = find_box(QStringLiteral("Settings not saved"));
        QVERIFY(box->text().contains("Your blocked words could not be saved"));
        QDir(blocklist_file_path()).removeRecursively();
    }
};

QTEST_MAIN(TestSettingsDialogLanguages)
#include "test_settings_dialog_languages.moc"
