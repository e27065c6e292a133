/*
 * Pins the language table and the lookups built on it: its size, unique names and order, the
 * source list with one extra entry in front, and the translation code and speech locale for a
 * name. Names must match exactly. A name that is not in the table still gets a code, "is", but no
 * speech locale.
 */
#include "common/language_catalogue.h"

#include <QtTest>

class TestLanguageCatalogue : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // With one name per row, a single repeated name would leave 77 after removeDuplicates.
    void table_has_78_unique_rows() {
        QCOMPARE(language_table().size(), std::size_t(78));
        QStringList names = languages();
        names.removeDuplicates();
        QCOMPARE(names.size(), 78);
    }

    // languages() must already come out sorted, so a new language belongs at its sorted place and
    // not at the end.
    void sorted_order_equals_table_order() {
        QCOMPARE(languages_sorted(), languages());
        const QStringList sorted = languages_sorted();
        QCOMPARE(sorted.first(), QStringLiteral("Afrikaans"));
        QCOMPARE(sorted.last(), QStringLiteral("Zulu"));
        // A name sorts before any longer name that begins with it, so the bracketed variant comes
        // directly after the plain one.
        QCOMPARE(sorted.indexOf("Chinese (Traditional)"), sorted.indexOf("Chinese") + 1);
        QCOMPARE(sorted.indexOf("Portuguese (Portugal)"), sorted.indexOf("Portuguese") + 1);
    }

    void source_choices_start_with_auto_detect() {
        const QStringList sources = source_choices();
        // The 78 languages plus the auto-detect entry.
        QCOMPARE(sources.size(), 79);
        QCOMPARE(sources.at(0), QStringLiteral("Auto-detect"));
        QCOMPARE(sources.at(1), QStringLiteral("Afrikaans"));
    }

    void lookups_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("locale"); // empty: no speech locale
        QTest::newRow("icelandic") << "Icelandic"
                                   << "is"
                                   << "is-IS";
        QTest::newRow("english") << "English"
                                 << "en"
                                 << "en-US";
        // Code and locale can name the language differently, "no" against "nb", so a locale cannot
        // be built by adding a region to the code.
        QTest::newRow("norwegian") << "Norwegian"
                                   << "no"
                                   << "nb-NO";
        QTest::newRow("chinese") << "Chinese"
                                 << "zh"
                                 << "cmn-CN";
        QTest::newRow("chinese traditional") << "Chinese (Traditional)"
                                             << "zh-Hant"
                                             << "cmn-TW";
        QTest::newRow("portuguese") << "Portuguese"
                                    << "pt"
                                    << "pt-BR";
        QTest::newRow("portuguese portugal") << "Portuguese (Portugal)"
                                             << "pt-PT"
                                             << "pt-PT";
        QTest::newRow("arabic") << "Arabic"
                                << "ar"
                                << "ar-XA";
        QTest::newRow("filipino") << "Filipino"
                                  << "fil"
                                  << "fil-PH";
        QTest::newRow("zulu") << "Zulu"
                              << "zu"
                              << "zu-ZA";
        // The fallback code is the same as the one for Icelandic, so the code alone does not show
        // that a name was unknown; the absent locale does.
        QTest::newRow("unknown") << "Klingon"
                                 << "is"
                                 << "";
        QTest::newRow("wrong case") << "english"
                                    << "is"
                                    << "";
        // A caller has to handle this choice before asking for a code, or it would get "is".
        QTest::newRow("auto-detect is no row") << "Auto-detect"
                                               << "is"
                                               << "";
    }

    void lookups() {
        QFETCH(QString, name);
        QFETCH(QString, code);
        QFETCH(QString, locale);
        QCOMPARE(translation_code(name), code);
        const auto got = speech_locale(name);
        // An empty locale column means that no value at all is expected, not an empty string.
        QCOMPARE(got.has_value(), !locale.isEmpty());
        if (got) {
            QCOMPARE(*got, locale);
        }
    }
};

QTEST_APPLESS_MAIN(TestLanguageCatalogue)
#include "test_language_catalogue.moc"
