/*
 * Tests the masking of blocked words in captions: the built-in lists, the user's own word file,
 * and the matcher made from both. Most tests write a word file, call build_censor() and compare
 * what censor() returns; the table-driven ones take their rows from the slot of the same name
 * ending in _data. Two work on the pattern functions directly, one of them against a plain
 * alternation built here as the reference. The last masks on one thread while another rebuilds.
 */
#include "common/language_catalogue.h"
#include "common/serial_worker.h"
#include "filter/blocklists.h"
#include "filter/caption_filter.h"
#include "settings/blocklist_file.h"
#include "settings/settings_store.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <random>
#include <thread>

namespace {

const QString MASK = QString(QChar(MASK_CHARACTER));

QString masks(int count) {
    return MASK.repeated(count);
}

// Counts a surrogate pair as one, where size() counts two; masks are counted in the same way.
qsizetype code_points(const QString& text) {
    return text.toUcs4().size();
}

// Unicode properties make ä or ö a word character like a to z. The reference and the patterns
// under test are compiled with the same options, so a difference can only come from the patterns.
constexpr auto OPTIONS =
    QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::CaseInsensitiveOption;

// An alternation takes the first branch that fits. With "fuck" ahead of "fuck off", the text "fuck
// off" would lose only its first word. Words of equal length keep their order.
QStringList longest_first(QStringList words) {
    std::stable_sort(words.begin(), words.end(),
                     [](const QString& a, const QString& b) { return code_points(a) > code_points(b); });
    return words;
}

// The literal form of the filter: one alternation of all words, longest first.
QString reference_censor(const QStringList& words, const QString& text) {
    if (words.isEmpty()) {
        return text;
    }
    const QRegularExpression plain(censor_pattern(longest_first(words)), OPTIONS);
    return mask_matches(plain, text);
}

} // namespace

// Qt Test runs each private slot as a test of its own. The temporary folder lives as long as this
// object and is removed with its contents at the end.
class TestCaptionFilter : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Raised before use, so the first file is blocklist-1.txt and no two calls share a path.
    int files_ = 0;

    // A blocked-words file with these bytes; a path with no file for a null array.
    QString user_file(const QByteArray& bytes) {
        const QString path = dir_.filePath(QStringLiteral("blocklist-%1.txt").arg(++files_));
        // Null and empty differ: QByteArray() leaves no file at all, while QByteArray("") would
        // create an empty one.
        if (!bytes.isNull()) {
            QFile file(path);
            if (file.open(QIODevice::WriteOnly)) {
                file.write(bytes);
            }
        }
        return path;
    }

  private Q_SLOTS:
    // The counts are fixed on purpose: a word added to or taken from a list has to be followed
    // here and in the sum in ten_lists().
    void builtin_lists_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("sample");
        QTest::newRow("swedish") << "Swedish" << 24 << "rövhål";
        QTest::newRow("english") << "English" << 20 << "motherfucker";
        QTest::newRow("icelandic") << "Icelandic" << 12 << "helvítis";
        QTest::newRow("norwegian") << "Norwegian" << 8 << "jævlig";
        QTest::newRow("danish") << "Danish" << 7 << "kneppe";
        QTest::newRow("finnish") << "Finnish" << 7 << "kyrpä";
        QTest::newRow("german") << "German" << 10 << "scheiße";
        QTest::newRow("spanish") << "Spanish" << 9 << "coño";
        QTest::newRow("french") << "French" << 8 << "enculé";
        QTest::newRow("portuguese") << "Portuguese" << 6 << "caralho";
        QTest::newRow("portuguese (portugal) has none") << "Portuguese (Portugal)" << 0 << "";
        QTest::newRow("japanese has none") << "Japanese" << 0 << "";
        QTest::newRow("lookup is exact") << "english" << 0 << "";
    }

    void builtin_lists() {
        QFETCH(QString, language);
        QFETCH(int, count);
        QFETCH(QString, sample);
        const QStringList words = builtin_blocklist(language);
        QCOMPARE(words.size(), count);
        // A set drops repeats, so an equal size shows that no word is listed twice.
        QCOMPARE(QSet<QString>(words.begin(), words.end()).size(), count);
        for (const QString& word : words) {
            QCOMPARE(word, word.toLower());
            // In form C, ä is one code point. Written as a plus a combining mark it would be two,
            // a different spelling to a matcher that compares code points.
            QCOMPARE(word, word.normalized(QString::NormalizationForm_C));
            QVERIFY(!word.isEmpty());
        }
        // Rows with an empty list carry no sample, so the catalogue check is skipped for them too.
        if (!sample.isEmpty()) {
            QVERIFY(words.contains(sample));
            QVERIFY(is_catalogue_language(language));
        }
    }

    void ten_lists() {
        QCOMPARE(BLOCKLISTS.size(), std::size_t(10));
        int total = 0;
        for (const BuiltInBlocklist& list : BLOCKLISTS) {
            total += int(list.words.size());
        }
        // The terms are the counts from builtin_lists_data(), 111 in all. An eleventh list, or a
        // changed count, fails here even if no row covers it.
        QCOMPARE(total, 24 + 20 + 12 + 8 + 7 + 7 + 10 + 9 + 8 + 6);
    }

    void censor_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QByteArray>("user"); // the blocked-words file; null: none
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        const QByteArray none;
        const QString en = QStringLiteral("English");
        const QString sv = QStringLiteral("Swedish");
        const QString pt_pt = QStringLiteral("Portuguese (Portugal)");

        QTest::newRow("en: full stop stays") << en << true << none << "fuck." << masks(4) + ".";
        QTest::newRow("en: capitals") << en << true << none << "FUCKING hell" << masks(7) + " hell";
        QTest::newRow("en: capital first letter") << en << true << none << "Fuck" << masks(4);
        // "fucker" is an entry, but the s after it is a word character, so the entry does not end
        // there and nothing is masked.
        QTest::newRow("en: plural without entry passes") << en << true << none << "fuckers"
                                                         << "fuckers";
        QTest::newRow("en: longest entry whole") << en << true << none << "motherfucker" << masks(12);
        QTest::newRow("en: entry before its prefix")
            << en << true << none << "fucker fuck" << masks(6) + " " + masks(4);
        QTest::newRow("en: not inside a word") << en << true << none << "Scunthorpe cunt"
                                               << "Scunthorpe " + masks(4);
        QTest::newRow("en: apostrophe ends a word") << en << true << none << "fucker's" << masks(6) + "'s";
        // An underscore or digit beside the entry continues the word, so none of the three is a
        // whole "shit".
        QTest::newRow("en: underscore and digit are word characters")
            << en << true << none << "shit_x shit2 _shit"
            << "shit_x shit2 _shit";
        QTest::newRow("en: every occurrence") << en << true << none << "Shit, shit; SHIT!"
                                              << masks(4) + ", " + masks(4) + "; " + masks(4) + "!";
        QTest::newRow("en: swedish words pass") << en << true << none << "skit jävla"
                                                << "skit jävla";
        QTest::newRow("sv: skit") << sv << true << none << "det är skit."
                                  << "det är " + masks(4) + ".";
        QTest::newRow("sv: english slut passes") << sv << true << none << "slut"
                                                 << "slut";
        QTest::newRow("sv: longer word starting with skit passes") << sv << true << none << "skitbra"
                                                                   << "skitbra";
        // JÄVLA has five code points and Förbannade ten; Ä and ä must count as the same letter.
        QTest::newRow("sv: non-ascii capitals")
            << sv << true << none << "JÄVLA Förbannade" << masks(5) + " " + masks(10);
        QTest::newRow("sv: letters around are word characters") << sv << true << none << "ÄjävlaÄ"
                                                                << "ÄjävlaÄ";
        // Caseless matching compares one code point with one, so ß never equals SS. This row needs
        // the entry spelled with ss (8 masks), the next one the entry with ß (7 masks).
        QTest::newRow("de: ss entry in capitals") << "German" << true << none << "SCHEISSE" << masks(8);
        QTest::newRow("de: sharp s entry") << "German" << true << none << "Scheiße!" << masks(7) + "!";
        QTest::newRow("pt: list applies") << "Portuguese" << true << none << "porra" << masks(5);
        QTest::newRow("pt-pt: no built-in words") << pt_pt << true << none << "porra merda"
                                                  << "porra merda";
        QTest::newRow("pt-pt: user words only")
            << pt_pt << true << QByteArray("caramba\n") << "porra, caramba"
            << "porra, " + masks(7);
        QTest::newRow("ja: user words in any language")
            << "Japanese" << true << QByteArray("hora\n") << "hora です" << masks(4) + " です";
        QTest::newRow("filter off masks nothing") << en << false << QByteArray("hora\n") << "fuck hora"
                                                  << "fuck hora";
        // Only "jävla" is left as an entry. A # starts a comment even after blanks, so "skit",
        // "fan" and "#fan" all pass.
        QTest::newRow("user lines: trim, lower-case, skip blank and #")
            << pt_pt << true << QByteArray("  J\xc3\xa4vla  \n\n   \n# skit\n   #fan\n")
            << "JÄVLA skit fan #fan" << masks(5) + " skit fan #fan";
        // The ends are CR LF, CR, U+2028, U+0085, form feed, vertical tab and U+2029. The literal
        // is split before "delta" and "epsilon" because a \x escape would otherwise take their
        // first letter as a hex digit.
        QTest::newRow("user lines: every line end")
            << pt_pt << true
            << QByteArray("alpha\r\nbeta\rgamma\xe2\x80\xa8"
                          "delta\xc2\x85"
                          "epsilon\x0czeta\x0bomega\xe2\x80\xa9"
                          "psi")
            << "alpha beta gamma delta epsilon zeta omega psi"
            << QStringList{masks(5), masks(4), masks(5), masks(5), masks(7), masks(4), masks(5), masks(3)}
                   .join(' ');
        // Left in place, the mark would become part of the first entry, and "hora" would not
        // match.
        QTest::newRow("user file: bom dropped")
            << "Japanese" << true << QByteArray("\xef\xbb\xbfhora\n") << "hora" << masks(4);
        // The byte 0xE4 is ä in Latin-1 but is not valid UTF-8 before a v, while "höra" is proper
        // UTF-8. Both must come out right, so one bad line may not change how the others are
        // decoded.
        QTest::newRow("user file not utf-8: its latin-1 lines and the rest still masked")
            << en << true << QByteArray("j\xe4vla\nfan\nh\xc3\xb6ra\n") << "fuck JÄVLA fan höra nej"
            << masks(4) + " " + masks(5) + " " + masks(3) + " " + masks(4) + " nej";
        // The phrase is 8 code points with its single blank. "holy  cow" has two blanks, so only
        // the entry "cow" is masked there, and "holy cows" passes because the s continues the
        // word.
        QTest::newRow("user phrase with a blank masked whole")
            << en << true << QByteArray("holy cow\ncow\n") << "Holy cow! holy  cow, cow holy, holy cows"
            << masks(8) + "! holy  " + masks(3) + ", " + masks(3) + " holy, holy cows";
        // In "fuck off" the longer entry wins with 8 masks. In "fuck offset" it cannot end inside
        // a word, so the built-in "fuck" is masked alone.
        QTest::newRow("user phrase longer than a listed word")
            << en << true << QByteArray("fuck off\n") << "fuck off, fuck offset"
            << masks(8) + ", " + masks(4) + " offset";
        // Read as patterns, a.b would match "axb" and c*t would match "ct". The lone \d stays
        // because a blank comes before its backslash, while the one after x is masked.
        QTest::newRow("pattern characters stand for themselves")
            << pt_pt << true << QByteArray("a.b\nc*t\n1+1\n[x]\n\\d\n")
            << "a.b axb c*t ct cccct 1+1 11 a[x]b x\\d \\d 5"
            << masks(3) + " axb " + masks(3) + " ct cccct " + masks(3) + " 11 a" + masks(3) + "b x" +
                   masks(2) + " \\d 5";
        // There is a word boundary before $ only when a word character stands in front of it.
        // After a blank or at the start of the text there is none, so the entry does not match.
        QTest::newRow("user entry starting with $ needs a word character before it")
            << pt_pt << true << QByteArray("$money\n") << "pay$money now, pay $money now, $money"
            << "pay" + masks(6) + " now, pay $money now, $money";
        // Each letter takes two UTF-16 units, so the word has size 4 but gets two masks.
        QTest::newRow("caseless beyond U+FFFF, one mask per code point")
            << pt_pt << true << QByteArray("\xf0\x90\x90\xa8\xf0\x90\x90\xa9\n")
            << QString::fromUtf8("\xf0\x90\x90\x80\xf0\x90\x90\x81!") << masks(2) + "!";
        QTest::newRow("sharp s is not SS") << pt_pt << true
                                           << QByteArray("stra\xc3\x9f"
                                                         "e\n")
                                           << "STRASSE STRAßE"
                                           << "STRASSE " + masks(6);
        // An emoji is not a word character, so the word ends on both sides.
        QTest::newRow("emoji around stays") << en << true << none << "😀fuck😀"
                                            << "😀" + masks(4) + "😀";
        QTest::newRow("empty text") << en << true << none << ""
                                    << "";
    }

    void censor() {
        QFETCH(QString, language);
        QFETCH(bool, enabled);
        QFETCH(QByteArray, user);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        CaptionFilter filter;
        filter.build_censor(language, enabled, user_file(user));
        const QString got = filter.censor(input);
        QCOMPARE(got, expected);
        // Code points, not size(): a masked surrogate pair shrinks from two units to one mask, so
        // size() would differ in the row beyond U+FFFF.
        QCOMPARE(code_points(got), code_points(input));
    }

    void has_filter_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<bool>("expected");
        QTest::newRow("off") << "English" << false << QByteArray("fan\n") << false;
        QTest::newRow("no list, no file") << "Japanese" << true << QByteArray() << false;
        QTest::newRow("no list, only comments and blanks")
            << "Japanese" << true << QByteArray("# x\n\n  \n") << false;
        // The file has no line end, so the last line must count without one.
        QTest::newRow("no list, a user word") << "Japanese" << true << QByteArray("fan") << true;
        QTest::newRow("list") << "English" << true << QByteArray() << true;
    }

    void has_filter() {
        QFETCH(QString, language);
        QFETCH(bool, enabled);
        QFETCH(QByteArray, user);
        QFETCH(bool, expected);
        CaptionFilter filter;
        // A filter that was never built has no words and returns the text unchanged.
        QVERIFY(!filter.has_filter());
        QCOMPARE(filter.censor(QStringLiteral("fuck")), QStringLiteral("fuck"));
        filter.build_censor(language, enabled, user_file(user));
        QCOMPARE(filter.has_filter(), expected);
    }

    // Each build replaces the words of the one before instead of adding to them: after the Swedish
    // build "fuck" passes again, and after the build with the filter off both words do.
    void rebuild_replaces_the_filter() {
        CaptionFilter filter;
        const QString path = user_file(QByteArray());
        filter.build_censor(QStringLiteral("English"), true, path);
        QCOMPARE(filter.censor(QStringLiteral("fuck skit")), masks(4) + QStringLiteral(" skit"));
        filter.build_censor(QStringLiteral("Swedish"), true, path);
        QCOMPARE(filter.censor(QStringLiteral("fuck skit")), QStringLiteral("fuck ") + masks(4));
        filter.build_censor(QStringLiteral("Swedish"), false, path);
        QCOMPARE(filter.censor(QStringLiteral("fuck skit")), QStringLiteral("fuck skit"));
    }

    void default_file_is_home_blocklist() {
        QFile file(blocklist_file_path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("hora\n");
        // Closing flushes the buffered bytes, so the build below finds the word on disk.
        file.close();
        CaptionFilter filter;
        filter.build_censor(QStringLiteral("Japanese"), true);
        QCOMPARE(filter.censor(QStringLiteral("hora")), masks(4));
        // Left behind, the file would feed every later build that names no path.
        QFile::remove(blocklist_file_path());
    }

    // Start queues the dialog's words on the settings writer and starts the run at once: the
    // run's filter reads the file only once they are in it.
    void words_queued_before_the_build_count() {
        const QString path = user_file("old\n");
        BlocklistBox box(path);
        QCOMPARE(box.load(), QStringLiteral("old\n"));
        // Shared by the queued task and the guard, so the semaphore still exists if a check fails
        // and this slot returns while the task is waiting.
        auto disk = std::make_shared<QSemaphore>();
        // A failing check returns early, and the writer would then wait for ever. On the normal
        // path this is a second release, which merely leaves one permit over.
        const auto release = qScopeGuard([disk] { disk->release(); });
        // This holds up the writer, so the save queued next cannot reach the file before
        // release().
        settings_writer().run([disk] { disk->acquire(); }); // a disk that takes its time
        const QFuture<bool> written = box.save_queued(QStringLiteral("old\nfresh\n"));
        CaptionFilter filter;
        filter.build_censor(QStringLiteral("Japanese"), true, path);
        // Gives a build that does not wait for the writer enough time to finish and be caught by
        // the next check.
        QTest::qWait(50);
        QVERIFY(!filter.is_built()); // waiting for the words, not reading the file without them
        disk->release();
        // Called straight after the release, so censor() itself has to wait for the pending build.
        // Masking "fresh" proves that the file was read after the save.
        QCOMPARE(filter.censor(QStringLiteral("fresh old")), masks(5) + QStringLiteral(" ") + masks(3));
        QVERIFY(written.isFinished() && written.result());
    }

    // Each call sees only its own piece. "fu" and "ck" are no entries, so the joined word comes
    // out readable; "fucker" is an entry by itself, so its 6 letters are masked and "mother"
    // stays.
    void word_split_across_pieces_passes() {
        CaptionFilter filter;
        filter.build_censor(QStringLiteral("English"), true, user_file(QByteArray()));
        QCOMPARE(filter.censor(QStringLiteral("what the fu")) + filter.censor(QStringLiteral("ck")),
                 QStringLiteral("what the fuck"));
        QCOMPARE(filter.censor(QStringLiteral("mother")) + filter.censor(QStringLiteral("fucker")),
                 QStringLiteral("mother") + masks(6));
    }

    void lone_surrogate_does_not_switch_the_filter_off() {
        CaptionFilter filter;
        filter.build_censor(QStringLiteral("English"), true, user_file(QByteArray()));
        // Half a surrogate pair makes the text invalid UTF-16, which a regular expression match
        // refuses by default. Both words would then pass, so the half must be got round and still
        // come out unchanged.
        const QString broken = QStringLiteral("fuck ") + QChar(0xD800) + QStringLiteral(" shit");
        QCOMPARE(filter.censor(broken),
                 masks(4) + QStringLiteral(" ") + QChar(0xD800) + QStringLiteral(" ") + masks(4));
    }

    void unreadable_user_file_adds_nothing() {
        // A folder exists at the path but cannot be read as a file. The English list must still
        // work, and Japanese, which has no list, must end up without a filter.
        const QString folder = dir_.filePath(QStringLiteral("a-folder.txt"));
        QVERIFY(QDir().mkpath(folder));
        CaptionFilter filter;
        filter.build_censor(QStringLiteral("English"), true, folder);
        QCOMPARE(filter.censor(QStringLiteral("fuck fan")), masks(4) + QStringLiteral(" fan"));
        filter.build_censor(QStringLiteral("Japanese"), true, folder);
        QVERIFY(!filter.has_filter());
    }

    // The prefix-tree pattern and the split into several expressions give exactly what the
    // plain longest-first alternation gives, on random words and texts built to collide:
    // shared prefixes, case pairs, sigma forms, blanks, pattern and non-word characters.
    void same_as_plain_alternation() {
        // The fixed seed keeps the draws the same from run to run.
        std::mt19937 random(7);
        const QString word_letters = QStringLiteral("abä σς.$1_");
        // Adds capitals to the word letters, and x and a comma, which occur in no word. Σ is the
        // capital of both σ and ς, so caseless matching has to treat the three as one.
        const QString text_letters = QStringLiteral("abäABÄσςΣ .$1_x,");
        const auto pick = [&](const QString& from, int min, int max) {
            QString s;
            const int n = std::uniform_int_distribution<int>(min, max)(random);
            for (int i = 0; i < n; ++i) {
                s += from[std::uniform_int_distribution<int>(0, int(from.size()) - 1)(random)];
            }
            return s;
        };
        for (int round = 0; round < 400; ++round) {
            QSet<QString> set;
            const int count = std::uniform_int_distribution<int>(1, 12)(random);
            while (set.size() < count) {
                // A pick of blanks only is empty after trimming and is skipped, and the set
                // ignores repeats, so the loop goes on until there are `count` distinct words.
                const QString word = pick(word_letters, 1, 4).trimmed();
                if (!word.isEmpty()) {
                    set.insert(word);
                }
            }
            const QStringList words(set.begin(), set.end());
            const QRegularExpression tree(censor_tree_pattern(words), OPTIONS);
            QVERIFY2(tree.isValid(), qPrintable(tree.pattern()));
            // Three expressions over an arbitrary split, as a too-large set gets.
            std::vector<QRegularExpression> parts;
            for (int part = 0; part < 3; ++part) {
                QStringList some;
                // Word i goes to part i % 3: of four words, part 0 gets words 0 and 3, and the
                // others one each. With fewer than three words some parts stay empty and get no
                // expression.
                for (int i = part; i < words.size(); i += 3) {
                    some.append(words[i]);
                }
                if (!some.isEmpty()) {
                    // Longest first holds only inside a part. When "a" and "a.b" land in different
                    // parts and both fit at one place, mask_matches() has to pick the longer one
                    // itself to equal the reference.
                    parts.emplace_back(censor_pattern(longest_first(some)), OPTIONS);
                }
            }
            // 400 rounds of five texts give 2000 comparisons for each form; a text may also be
            // empty.
            for (int t = 0; t < 5; ++t) {
                const QString text = pick(text_letters, 0, 24);
                const QString expected = reference_censor(words, text);
                QCOMPARE(mask_matches(tree, text), expected);
                QCOMPARE(mask_matches(parts, text), expected);
                QCOMPARE(code_points(expected), code_points(text));
            }
        }
    }

    // Thousands of user words do not fit one PCRE2 pattern; the filter splits them and still
    // masks every word, built-in ones included.
    void thousands_of_user_words() {
        std::mt19937 random(11);
        QStringList words;
        QByteArray file;
        for (int i = 0; i < 6000; ++i) {
            QString word;
            const int n = std::uniform_int_distribution<int>(5, 12)(random);
            for (int k = 0; k < n; ++k) {
                word += QChar(u'a' + std::uniform_int_distribution<int>(0, 25)(random));
            }
            words.append(word);
            file += word.toUtf8() + '\n';
        }
        // Secures the premise: if all 6000 words fitted one expression, the checks below would not
        // test the split.
        QVERIFY(compile_censor(words).size() > 1);
        CaptionFilter filter;
        filter.build_censor(QStringLiteral("English"), true, user_file(file));
        // Words from the start, middle and end of the list plus a built-in one, so that a lost
        // part of the split is likely to show. Upper case checks that each part still ignores
        // case.
        for (const QString& word : {words.first(), words[2999], words.last(), QStringLiteral("fuck")}) {
            const QString text = QStringLiteral("so ") + word.toUpper() + QStringLiteral(" then");
            QCOMPARE(filter.censor(text),
                     QStringLiteral("so ") + masks(int(word.size())) + QStringLiteral(" then"));
        }
        QCOMPARE(filter.censor(QStringLiteral("nothing here")), QStringLiteral("nothing here"));
    }

    // An entry of 200000 letters may not take the other words with it: the user word before it and
    // the built-in one are both still masked.
    void very_long_user_line_costs_nothing_else() {
        QByteArray file = "hora\n";
        file += QByteArray(200000, 'x') + '\n';
        CaptionFilter filter;
        filter.build_censor(QStringLiteral("English"), true, user_file(file));
        QCOMPARE(filter.censor(QStringLiteral("hora fuck")), masks(4) + QStringLiteral(" ") + masks(4));
    }

    // A session thread masks while the UI thread builds the next run's filter: every result is
    // the work of one whole matcher, never a torn one.
    void censor_while_rebuilding() {
        CaptionFilter filter;
        const QString path = user_file(QByteArray());
        filter.build_censor(QStringLiteral("English"), true, path);
        const QString text = QStringLiteral("fuck skit");
        // The three results are English, Swedish and filter off. Both words masked at once would
        // mean that two matchers had been mixed.
        const QSet<QString> allowed{masks(4) + QStringLiteral(" skit"), QStringLiteral("fuck ") + masks(4),
                                    text};
        std::atomic<bool> done{false};
        std::atomic<int> bad{0};
        std::atomic<int> calls{0};
        std::thread reader([&] {
            while (!done.load()) {
                // The reader only counts bad results; the checks are made on the test's own
                // thread, since a failing QCOMPARE merely returns from the function it stands in.
                if (!allowed.contains(filter.censor(text))) {
                    bad.fetch_add(1);
                }
                calls.fetch_add(1);
            }
        });
        for (int i = 0; i < 150; ++i) {
            // Language and switch change at different rates: i = 0 is Swedish but off, 1 is
            // English and on, 3 is Swedish and on, 5 is English but off.
            filter.build_censor(i % 3 == 0 ? QStringLiteral("Swedish") : QStringLiteral("English"),
                                i % 5 != 0, path);
        }
        // Builds return at once now: let the reader meet at least one of them.
        while (calls.load() == 0) {
            std::this_thread::yield();
        }
        // The reader is joined before the checks: a failing check leaves the slot at once, and
        // destroying a std::thread that is still joinable ends the program.
        done.store(true);
        reader.join();
        QCOMPARE(bad.load(), 0);
        QVERIFY(calls.load() > 0);
    }
};

// Runs on a QCoreApplication, so no display is needed. The .moc include below is needed because a
// class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCaptionFilter)
#include "test_caption_filter.moc"
