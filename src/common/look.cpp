/*
 * Builds the shared dark palette and applies it to windows and to the lists their combo boxes
 * open. A window is marked with a dynamic property, and one event filter on the application looks
 * for that mark whenever a combo box's list is shown. The mark can therefore be set before the
 * window has any combo boxes.
 */
#include "common/look.h"

#include <QColor>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

namespace {

const char* const DARK_POPUPS = "vannor_dark_popups";

// Items painted with the list's palette, as roomy as the style's menu rows.
class DarkListItems : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QStyledItemDelegate::sizeHint(option, index) + QSize(12, 8);
    }
};

// One filter for the process: it sees every combo box's list as it is about to open.
class DarkPopups : public QObject {
  public:
    using QObject::QObject;

    static DarkPopups* instance() {
        // The application owns the filter and deletes it; the QPointer then turns null, so a later
        // application object gets a new filter instead of a dangling pointer. Without an
        // application the result is null.
        static QPointer<DarkPopups> filter;
        if (!filter && QCoreApplication::instance()) {
            filter = new DarkPopups(QCoreApplication::instance());
            QCoreApplication::instance()->installEventFilter(filter);
        }
        return filter;
    }

  protected:
    // Returns false on every path, so the event still reaches its widget. The type test comes
    // first because the filter sees the events of all objects, and it makes the cast below valid.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The show event comes before the list is on screen, after the box set its palette.
        if (event->type() != QEvent::Show || !watched->isWidgetType()) {
            return false;
        }
        auto* popup = static_cast<QWidget*>(watched);
        // The open list is a top-level widget whose parent is the combo box; other widgets give
        // null here.
        auto* combo = popup->isWindow() ? qobject_cast<QComboBox*>(popup->parentWidget()) : nullptr;
        if (combo && combo->window()->property(DARK_POPUPS).toBool()) {
            popup->setPalette(dark_palette());
            // The style's own item painter takes the menus' palette whatever the list's is; a
            // plain one paints with the list's.
            if (!qobject_cast<QStyledItemDelegate*>(combo->itemDelegate())) {
                // On the next opening the cast above finds this delegate, so it is installed once
                // per box. The box is its parent and deletes it.
                combo->setItemDelegate(new DarkListItems(combo));
            }
        }
        return false;
    }
};

} // namespace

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
    pal.setColor(QPalette::Light, raised.lighter(160));
    pal.setColor(QPalette::Midlight, raised.lighter(130));
    pal.setColor(QPalette::Mid, raised.darker(120));
    pal.setColor(QPalette::Dark, ground.darker(140));
    pal.setColor(QPalette::Shadow, Qt::black);
    // The calls above set a role for all colour groups at once, so the disabled colours must come
    // after them or they would be overwritten.
    const QColor disabled(TEXT_DISABLED);
    for (const auto role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText}) {
        pal.setColor(QPalette::Disabled, role, disabled);
    }
    pal.setColor(QPalette::Disabled, QPalette::Button, ground);
    pal.setColor(QPalette::Disabled, QPalette::Base, ground);
    return pal;
}

void apply_dark_look(QWidget* window) {
    window->setPalette(dark_palette());
    window->setAutoFillBackground(true);
    keep_popups_dark(window);
}

// Expects a top-level window: the filter reads the mark from combo->window(), so one set on an
// inner panel is not found.
void keep_popups_dark(QWidget* window) {
    if (window && DarkPopups::instance()) {
        window->setProperty(DARK_POPUPS, true);
    }
}
