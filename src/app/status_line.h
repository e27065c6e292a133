#pragma once

#include <QString>

// The status line's first code point is a status code: it colours the dot, and the four
// circles are stripped from what the operator reads.
struct StatusAppearance {
    QString dot_colour;
    QString visible_text;
};

StatusAppearance status_appearance(const QString& status_text);
