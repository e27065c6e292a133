/*
 * Decides from a fixed set of translation codes, built once on the first call, whether a language
 * uses Latin letters.
 */
#include "common/language_scripts.h"

#include <QSet>

bool written_in_latin_letters(const QString& code) {
    // Entries must be lower case, because the lookup lowers its argument: "pt-PT" is found as
    // "pt-pt". A code that is absent, such as "sr", "zh-Hant" or an unknown one, gives false, so a
    // new Latin-script row in the catalogue needs its code here too.
    static const QSet<QString> latin = {
        QStringLiteral("af"),  QStringLiteral("ak"), QStringLiteral("sq"),    QStringLiteral("az"),
        QStringLiteral("eu"),  QStringLiteral("ca"), QStringLiteral("hr"),    QStringLiteral("cs"),
        QStringLiteral("da"),  QStringLiteral("nl"), QStringLiteral("en"),    QStringLiteral("et"),
        QStringLiteral("fil"), QStringLiteral("fi"), QStringLiteral("fr"),    QStringLiteral("gl"),
        QStringLiteral("de"),  QStringLiteral("ha"), QStringLiteral("hu"),    QStringLiteral("is"),
        QStringLiteral("id"),  QStringLiteral("it"), QStringLiteral("jv"),    QStringLiteral("rw"),
        QStringLiteral("lv"),  QStringLiteral("lt"), QStringLiteral("ms"),    QStringLiteral("no"),
        QStringLiteral("pl"),  QStringLiteral("pt"), QStringLiteral("pt-pt"), QStringLiteral("ro"),
        QStringLiteral("sk"),  QStringLiteral("sl"), QStringLiteral("es"),    QStringLiteral("su"),
        QStringLiteral("sw"),  QStringLiteral("sv"), QStringLiteral("tr"),    QStringLiteral("uz"),
        QStringLiteral("vi"),  QStringLiteral("zu")};
    return latin.contains(code.toLower());
}
