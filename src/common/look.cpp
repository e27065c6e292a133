/*
 * Builds one Qt palette from the shared colour constants and sets it on a given window, so that
 * the whole dark look is decided in one place.
 */
#include "common/look.h"

#include <QColor>
#include <QWidget>

QPalette dark_palette() {
    QPalette pal;
    const QColor ground(BAR_BG);
    const QColor field(FIELD_BG);
    const QColor raised(GREY_TROUGH);
    const QColor text(TEXT_LIGHT);
    const QColor label(GREY_LIGHT);
    const QColor accent(BRAND_ACCENT);
    pal.setColor(QPalette::Window, ground);
    pal.setColor(QPalette::WindowText, label);
    pal.setColor(QPalette::Base, field);
    pal.setColor(QPalette::AlternateBase, raised);
    pal.setColor(QPalette::Text, text);
    pal.setColor(QPalette::PlaceholderText, QColor(GREY_DIM));
    pal.setColor(QPalette::Button, raised);
    pal.setColor(QPalette::ButtonText, text);
    pal.setColor(QPalette::BrightText, Qt::white);
    pal.setColor(QPalette::Highlight, accent);
    pal.setColor(QPalette::HighlightedText, Qt::white);
    pal.setColor(QPalette::ToolTipBase, raised);
    pal.setColor(QPalette::ToolTipText, text);
    pal.setColor(QPalette::Link, accent.lighter(140));
    pal.setColor(QPalette::LinkVisited, accent.lighter(120));
    // Three of the bevel shades are scaled from the raised grey and follow it when it changes: its
    // brightness of 58 becomes about 75 at lighter(130) and 48 at darker(120).
    pal.setColor(QPalette::Light, raised.lighter(160));
    pal.setColor(QPalette::Midlight, raised.lighter(130));
    pal.setColor(QPalette::Mid, raised.darker(120));
    pal.setColor(QPalette::Dark, ground.darker(140));
    pal.setColor(QPalette::Shadow, Qt::black);
    const QColor disabled(TEXT_DISABLED);
    // The calls above set a role in every colour group, disabled included, so these overrides must
    // come after them.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText}) {
        pal.setColor(QPalette::Disabled, role, disabled);
    }
    pal.setColor(QPalette::Disabled, QPalette::Button, ground);
    pal.setColor(QPalette::Disabled, QPalette::Base, ground);
    return pal;
}

void apply_dark_look(QWidget* window) {
    window->setPalette(dark_palette());
    // Without this a child widget would leave its background to its parent and not show the ground
    // colour.
    window->setAutoFillBackground(true);
}
