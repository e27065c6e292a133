#pragma once

#include <QString>
#include <QStringList>

// `HELP_TEXT`: the built-in manual shown by ? Help. Plain text for a monospaced face: the title
// underlined with "=", section headings in capitals underlined with "-", "•" items indented
// two spaces, lines of at most 70 characters.
extern const QString HELP_TEXT;

// The manual's section headings in their order, and the sub-headings of the ProPresenter
// section; the help window's own test reads the manual against them.
extern const QStringList HELP_SECTIONS;
extern const QStringList HELP_PROPRESENTER_SUBHEADINGS;

inline const QString HELP_TITLE_LINE = QStringLiteral("VANNOR LIVE — REAL-TIME SPEECH TRANSLATION");
