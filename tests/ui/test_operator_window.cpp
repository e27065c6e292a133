/*
 * Drives the operator window through Qt Test, from single helpers up to the whole application
 * object. The first tests feed fixed strings to the item classifier, the status mapping and the
 * caption area; later ones build a TranslationDisplay, put items in its text queue, drain it by
 * hand or by its timer, and read the result back from the widgets. Slots ending in _data supply
 * rows to the slot of the same name, which runs once per row. The settings file in the home
 * directory is the state tests could pass to one another, so it is removed before each run, and a
 * test that needs one writes it before building the application. Checks of pixels, geometry or
 * keys first wait until the window is exposed or active.
 */
#include "app/status_line.h"
#include "app/translation_display.h"
#include "common/language_catalogue.h"
#include "common/look.h"
#include "common/queue_item.h"
#include "ui/caption_text_area.h"
#include "ui/elided_label.h"
#include "ui/language_rows.h"
#include "ui/level_meter.h"
#include "ui/operator_controls.h"
#include "ui/operator_window.h"
#include "ui/output_notice.h"
#include "ui/quit_guard.h"
#include "ui/status_dot.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

#include <memory>

namespace {
// QVERIFY only returns from the function it stands in: when the file can't be opened the test is
// marked failed, but the calling test still goes on. The bytes reach the disk when `file` is
// destroyed at the end, so the settings are complete once this returns.
void write_settings(const QByteArray& bytes) {
    QFile file(QDir::home().filePath(".live-translator-config.json"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The result is ignored because remove() also returns false when there was no file, which is the
// usual case.
void remove_settings() {
    QFile::remove(QDir::home().filePath(".live-translator-config.json"));
}
} // namespace

// The private slots are found by name through the meta-object, so a renamed test must keep its
// _data slot in step or it runs without rows. Slots share no members; each builds its own widgets
// on the stack, and they are destroyed when it ends.
class TestOperatorWindow : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so a row that
    // writes settings can't shape the next one.
    void init() { remove_settings(); }

    // The kind travels as an int, so a mismatch is printed as a number and the enum itself needs
    // no column type.
    void queue_item_kinds_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("error") << "[ERROR]Receive: boom" << int(QueueItemKind::Error) << "🔴 Receive: boom";
        QTest::newRow("status") << "[STATUS]Connection lost — reconnecting…" << int(QueueItemKind::Status)
                                << "🟡 Connection lost — reconnecting…";
        // A prefix with nothing after it still gives the mark and its space, not an empty text.
        QTest::newRow("status alone") << "[STATUS]" << int(QueueItemKind::Status) << "🟡 ";
        QTest::newRow("ok") << "[OK]" << int(QueueItemKind::Ready) << "";
        // [OK] counts only when it is the whole item, while [ERROR] and [STATUS] are matched as
        // prefixes. With one more character the item is caption text and keeps its brackets.
        QTest::newRow("ok with more is caption") << "[OK]x" << int(QueueItemKind::Caption) << "[OK]x";
        QTest::newRow("caption") << " good morning" << int(QueueItemKind::Caption) << " good morning";
        // Two spaces follow the circle: one belongs to the mark, the other is the item's own. The
        // classifier doesn't trim.
        QTest::newRow("error prefix wins over caption")
            << "[ERROR] said" << int(QueueItemKind::Error) << "🔴  said";
        QTest::newRow("lower case is caption") << "[error]x" << int(QueueItemKind::Caption) << "[error]x";
    }

    void queue_item_kinds() {
        QFETCH(QString, item);
        QFETCH(int, kind);
        QFETCH(QString, text);
        const QueueItem got = classify_queue_item(item);
        QCOMPARE(int(got.kind), kind);
        QCOMPARE(got.text, text);
    }

    // The leading symbol picks the dot's colour. Circles are then taken off the text, because the
    // dot shows them, while pictures such as the bell stay.
    void status_codes_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("visible");
        QTest::newRow("green") << "🟢 Swedish → English" << STATE_GREEN << "Swedish → English";
        QTest::newRow("amber") << "🟡 Connecting…" << STATE_AMBER << "Connecting…";
        QTest::newRow("red strips all leading space") << "🔴   \t Receive: x" << STATE_RED << "Receive: x";
        // mid(2) drops two UTF-16 units, the mark and its space. The 🟢 used further down takes two
        // units by itself, so there the same step is mid(3).
        QTest::newRow("white") << READY_STATUS << GREY_DIM << READY_STATUS.mid(2);
        QTest::newRow("amber empty") << "🟡 " << STATE_AMBER << "";
        QTest::newRow("bell stays") << "🔔 Update 1.17 available" << BRAND_ACCENT << "🔔 Update 1.17 available";
        QTest::newRow("muted stays") << "🔇 Input muted" << STATE_AMBER << "🔇 Input muted";
        QTest::newRow("screen stays grey")
            << "🖥 Caption screen on display 2" << GREY_DIM << "🖥 Caption screen on display 2";
        QTest::newRow("letter") << "Captions hidden — press ▷ Show to bring them back" << GREY_DIM
                                << "Captions hidden — press ▷ Show to bring them back";
        QTest::newRow("empty") << "" << GREY_DIM << "";
        // Only a symbol at the very start counts; a red circle further on neither colours the dot
        // nor leaves the text.
        QTest::newRow("circle later in text") << "x 🔴" << GREY_DIM << "x 🔴";
    }

    void status_codes() {
        QFETCH(QString, status);
        QFETCH(QString, colour);
        QFETCH(QString, visible);
        const StatusAppearance look = status_appearance(status);
        QCOMPARE(look.dot_colour, colour);
        QCOMPARE(look.visible_text, visible);
    }

    // Reaching 800 code points triggers the cut, and 499 are left whatever the overshoot: 799 + 1
    // = 800 gives 499, and so does 100 + 900 = 1000. At 799 nothing is removed.
    void caption_cut_data() {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("added");
        QTest::addColumn<int>("after");
        QTest::newRow("799 stays") << 798 << 1 << 799;
        QTest::newRow("800 cuts to 499") << 799 << 1 << 499;
        QTest::newRow("big fragment") << 100 << 900 << 499;
        QTest::newRow("small") << 0 << 12 << 12;
    }

    void caption_cut() {
        QFETCH(int, before);
        QFETCH(int, added);
        QFETCH(int, after);
        CaptionTextArea area;
        // Emoji are two UTF-16 units but one code point each: the count must be in code points.
        const QString emoji = QStringLiteral("😀");
        // `before` never reaches 800, so this first append must not cut. With 799 emoji the text
        // holds 1598 UTF-16 units, so a count by units would cut here and spoil the final number.
        area.append_caption(emoji.repeated(before));
        QString fragment;
        for (int i = 0; i < added; ++i) {
            // Running through the alphabet makes neighbouring letters differ, so a tail that is
            // off by one place fails the comparison below. For 900 added letters only the last 499
            // are expected; for 12, the whole fragment.
            fragment += QChar(u'a' + i % 26);
        }
        area.append_caption(fragment);
        QCOMPARE(area.code_point_count(), qsizetype(after));
        // The newest text is what remains.
        QVERIFY(area.toPlainText().endsWith(fragment.right(std::min(added, after))));
    }

    // The first append holds 398 + 1 + 400 = 799, so the line end is counted and nothing is cut.
    // The "z" makes 800, and 301 characters go from the front: 398 - 301 = 97 x remain, and 97 + 1
    // + 400 + 1 = 499. The cut doesn't look for a word or line boundary.
    void cut_counts_line_ends_and_falls_inside_words() {
        CaptionTextArea area;
        area.append_caption(QString(398, 'x') + "\n" + QString(400, 'y'));
        QCOMPARE(area.code_point_count(), qsizetype(799));
        area.append_caption("z");
        QCOMPARE(area.toPlainText(), QString(97, 'x') + "\n" + QString(400, 'y') + "z");
    }

    // Fragment by fragment the area draws only what changed (and rolls the rest up): what it
    // shows must be what drawing it whole shows, in either direction, across a roll-up and the cut.
    void caption_drawn_as_a_whole_redraw_data() {
        QTest::addColumn<QStringList>("fragments");
        QTest::addColumn<bool>("dimmed");
        QStringList words;
        // The fragments are 22 characters for one-digit numbers and 23 after that. The text
        // reaches 818 at the 36th fragment and is cut, so these rows cross the cut as well as
        // rolling up.
        for (int i = 0; i < 60; ++i) {
            words << QStringLiteral("and the choir %1 sings ").arg(i);
        }
        QTest::newRow("words rolling up") << words << false;
        QTest::newRow("dimmed, captions off") << words << true;
        QStringList arabic;
        // 30 fragments of 21 characters make 630, below the cut, so this row is about
        // right-to-left drawing and rolling up alone.
        for (int i = 0; i < 30; ++i) {
            arabic << QStringLiteral("مساء الخير يا أصدقاء ");
        }
        QTest::newRow("right-to-left") << arabic << false;
        QStringList cut;
        // Each fragment is 91 characters: eight make 728, the ninth makes 819 and is cut to 499,
        // and the last three bring it to 772. So there is one cut, with ordinary appends on both
        // sides of it.
        for (int i = 0; i < 12; ++i) {
            cut << QString(90, QLatin1Char('w')) + QLatin1Char(' ');
        }
        QTest::newRow("past the cut") << cut << false;
        // The first fragment alone is past the limit and is cut in a single step; the full stop
        // then tests a tiny change on top of that.
        QTest::newRow("one fragment, then a mark")
            << QStringList{words.join(QString()), QStringLiteral(".")} << false;
    }

    // Compares two pictures of the same text: the window as its piecemeal repaints left it, and a
    // fresh drawing of the viewport. A stale or missed region shows up as a differing pixel.
    void caption_drawn_as_a_whole_redraw() {
        QFETCH(QStringList, fragments);
        QFETCH(bool, dimmed);
        OperatorWindow w;
        w.resize(1000, 520);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        CaptionTextArea* area = w.text_display;
        // Set before the first fragment, so that all the drawing, and not just the last repaint,
        // happens in the dimmed state.
        area->set_captions_off(dimmed);
        for (const QString& fragment : fragments) {
            area->append_caption(fragment);
            // Drawn into the window's backing store before the next one comes, as in a run.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        // Makes sure the last fragment has arrived; otherwise two equally outdated pictures could
        // match.
        QCOMPARE(area->toPlainText().right(1), fragments.last().right(1));
        QWidget* view = area->viewport();
        QTRY_VERIFY(!view->visibleRegion().isEmpty());
        // The grab covers the whole window, so the viewport's place in it is needed to crop the
        // picture. These are logical pixels: the size check below holds only at a device pixel
        // ratio of 1.
        const QRect in_window(view->mapTo(&w, QPoint(0, 0)), view->size());
        const QImage shown =
            w.screen()->grabWindow(w.winId()).toImage().copy(in_window).convertToFormat(QImage::Format_RGB32);
        // grab() makes the viewport paint itself anew in full, which is the reference. Both
        // pictures go to RGB32 so that alpha or a different pixel format can't make equal colours
        // compare as unequal.
        const QImage whole = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown.size(), whole.size());
        // The margin is the caption's black, dimmed or not.
        QCOMPARE(QColor(shown.pixel(4, 4)), QColor(Qt::black));
        QVERIFY2(shown == whole, "the area shows other pixels than a whole redraw of it");
    }

    // An extra language's last line starts beside its name, left-to-right or right-to-left.
    void language_line_beside_its_name_data() {
        QTest::addColumn<QString>("line");
        QTest::newRow("German") << QStringLiteral("Guten Abend");
        QTest::newRow("Arabic") << QStringLiteral("مساء الخير");
        QTest::newRow("Hebrew") << QStringLiteral("ערב טוב");
    }
    // Looks for the first column of the label that holds anything but background. A right-to-left
    // line set against the far edge would put it far from the left, where the name stands.
    void language_line_beside_its_name() {
        QFETCH(QString, line);
        OperatorWindow window;
        window.resize(1200, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The name stays "Arabic" for all rows; only the line's text changes, so the name's width
        // can't explain a difference between them.
        window.language_rows->show_row(0, QStringLiteral("Arabic"), QColor(STATE_GREEN), QString(), line);
        auto* label = window.language_rows->findChild<QLabel*>(QStringLiteral("language_line_0"));
        QVERIFY(label);
        // The layout settles through events. The width matters too: in a narrow label, text
        // aligned to the right could still start within the 40 pixels allowed.
        QTRY_VERIFY(label->isVisible() && label->width() > 400);
        const QImage image = label->grab().toImage();
        // The top right corner is taken as background, which assumes the text leaves that pixel
        // free.
        const QColor ground = image.pixelColor(image.width() - 1, 0);
        int first_ink = -1;
        // The inner break leaves only the column; the outer loop stops through its own condition
        // once first_ink is set.
        for (int x = 0; x < image.width() && first_ink < 0; ++x) {
            for (int y = 0; y < image.height(); ++y) {
                if (image.pixelColor(x, y) != ground) {
                    first_ink = x;
                    break;
                }
            }
        }
        // A label with nothing drawn keeps -1 and fails on the first half of the condition.
        QVERIFY2(first_ink >= 0 && first_ink < 40,
                 qPrintable(QStringLiteral("text starts at x %1 of %2").arg(first_ink).arg(image.width())));
    }

    // With no settings file present, these are the built-in defaults. Changing a label, the
    // default size or the number of languages in the catalogue means changing the figures here.
    void window_starts_as_operators_expect() {
        TranslationDisplay app;
        OperatorWindow* w = &app.window();
        QCOMPARE(w->windowTitle(), QStringLiteral("Vannor Live"));
        QCOMPARE(w->size(), QSize(1200, 400));
        QCOMPARE(app.window().brand->text(), QStringLiteral("VANNOR LIVE"));
        const QList<QPair<QPushButton*, QString>> buttons = {
            {app.window().start_btn, "▶ Start"},      {app.window().stop_btn, "⏹ Stop"},
            {app.window().clear_btn, "✕ Clear"},      {app.window().mute_btn, "🔇 Mute"},
            {app.window().screen_btn, "🖥 Screen"}, {app.window().settings_btn, "⚙ Settings"},
            {app.window().help_btn, "? Help"},        {app.window().guide_btn, "📖 Guide"}};
        for (const auto& [button, text] : buttons) {
            QCOMPARE(button->text(), text);
        }
        QVERIFY(app.window().start_btn->isEnabled());
        QVERIFY(!app.window().stop_btn->isEnabled());
        QCOMPARE(app.window().lang_menu->count(), 78);
        QCOMPARE(app.window().lang_menu->currentText(), QStringLiteral("Icelandic"));
        QCOMPARE(app.window().speak_chk->text(), QStringLiteral("🔊 Speak"));
        QVERIFY(!app.window().speak_chk->isChecked());
        QCOMPARE(app.window().gain_label->text(), QStringLiteral("Mic gain 1.0×"));
        // The slider works in whole tenths: position 10 is the 1.0× shown on the label.
        QCOMPARE(app.window().gain_scale->value(), 10);
        QCOMPARE(app.window().level_canvas->size(), QSize(110, 12));
        QCOMPARE(app.window().level_canvas->bar_width(), 0);
        QCOMPARE(app.status(), READY_STATUS);
        QCOMPARE(app.window().status->text(), READY_STATUS.mid(2));
        QVERIFY(app.window().status->text().contains(QStringLiteral("F9")));
#if !defined(__APPLE__) && !defined(_WIN32)
        // No overlay mode here, so F2 is not offered.
        QVERIFY(!app.window().status->text().contains(QStringLiteral("F2")));
#endif
        QCOMPARE(app.window().status_dot->colour(), QColor(GREY_DIM));
        QVERIFY(app.window().text_display->toPlainText().isEmpty());
        QCOMPARE(app.window().text_display->font().pointSize(), 36);
        QVERIFY(app.window().text_display->font().bold());
        // The line's clear button comes on the loop's first turn (its icon is a slow lookup).
        QTRY_VERIFY(app.window().line_entry->isClearButtonEnabled());
    }

    // At the smallest size the window can be made, every label, button and picker of the
    // control bar has the room its text needs and lies inside the window, and the caption area
    // still shows a line of caption.
    void nothing_clipped_at_the_minimum_size() {
        // Walks the control bar's descendants and compares each one's real size with the size it
        // asks for. Slots that show text cut to fit are left out.
        TranslationDisplay app;
        OperatorWindow* w = &app.window();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // Asks for less than is allowed on purpose; Qt holds the window at its minimum size, which
        // is the size under test.
        w->resize(100, 100);
        QTRY_COMPARE(w->size(), w->minimumSize());
        QVERIFY(w->minimumSize().width() <= 1200);
        int checked = 0;
        for (QWidget* child : w->controls->findChildren<QWidget*>()) {
            // The status label shortens its text to the room it gets, so its size hint is no
            // measure here.
            if (!child->isVisible() || child == w->status ||
                child == static_cast<QWidget*>(w->output_notice)) {
                continue;
            }
            const bool has_text = qobject_cast<QLabel*>(child) || qobject_cast<QAbstractButton*>(child) ||
                                  qobject_cast<QComboBox*>(child) || qobject_cast<QSlider*>(child);
            // A combo box has child widgets of its own, which it lays out itself; only the box as
            // a whole is measured.
            if (!has_text || child->parentWidget()->inherits("QComboBox")) {
                continue;
            }
            ++checked;
            // A combo box may be narrower than its preferred size, so it is held to its minimum
            // hint. The other kinds must get their full size hint.
            const QSize needed =
                qobject_cast<QComboBox*>(child) ? child->minimumSizeHint() : child->sizeHint();
            const QString name =
                child->objectName().isEmpty() ? child->metaObject()->className() : child->objectName();
            QVERIFY2(child->width() >= needed.width() && child->height() >= needed.height(),
                     qPrintable(QStringLiteral("%1 is %2×%3, needs %4×%5")
                                    .arg(name)
                                    .arg(child->width())
                                    .arg(child->height())
                                    .arg(needed.width())
                                    .arg(needed.height())));
            const QRect in_window(child->mapTo(w, QPoint(0, 0)), child->size());
            QVERIFY2(w->rect().contains(in_window),
                     qPrintable(name + QStringLiteral(" reaches outside the window")));
        }
        // Guards against an empty pass: if the bar's children were hidden or moved to another
        // parent, the loop would check nothing and still succeed.
        QVERIFY(checked >= 16);
        const int caption_line = QFontMetrics(w->text_display->font()).lineSpacing();
        QVERIFY2(w->text_display->viewport()->height() >= caption_line + 2 * 40,
                 qPrintable(QString::number(w->text_display->viewport()->height())));
    }

    // A 300-character error is cut to the room the status row has and never widens the
    // window; more of it shows when the window grows, less when it shrinks, all of it on hover.
    void long_status_cut_to_the_window() {
        TranslationDisplay app;
        OperatorWindow* w = &app.window();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // 9 characters and seven times 46 make 331, enough to pass the check below and to overflow
        // the row even at 1600 pixels.
        const QString reason = QStringLiteral("Receive: ") +
                               QStringLiteral("the service closed the connection, code 1011; ").repeated(7);
        QVERIFY(reason.size() > 300);
        app.set_status(QStringLiteral("🔴 ") + reason);
        QCOMPARE(w->size(), QSize(1200, 400));
        // A failing QVERIFY in here leaves only the lambda; the test is marked failed, but the
        // lines after the call still run.
        const auto shown_fits = [w] {
            const QString shown = w->status->text();
            QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
            // chopped(1) takes off the ellipsis; what is left must be the beginning of the full
            // text, so the cut is at the end and not in the middle.
            QVERIFY(w->status->full_text().startsWith(shown.chopped(1)));
            QVERIFY(w->status->fontMetrics().horizontalAdvance(shown) <= w->status->contentsRect().width());
            const QRect in_window(w->status->mapTo(w, QPoint(0, 0)), w->status->size());
            QVERIFY(w->rect().contains(in_window));
        };
        shown_fits();
        QCOMPARE(w->status->toolTip(), reason);
        // The number of characters shown at the default width is the yardstick for both resizes
        // below.
        const qsizetype at_default = w->status->text().size();

        w->resize(1600, 400);
        // The new size reaches the label through layout events, so the text changes some time
        // after resize() and has to be waited for.
        QTRY_VERIFY(w->status->text().size() > at_default);
        QCOMPARE(w->width(), 1600);
        shown_fits();
        w->resize(w->minimumSize());
        QTRY_VERIFY(w->status->text().size() < at_default);
        QCOMPARE(w->size(), w->minimumSize());
        shown_fits();

        // A short text again is shown whole.
        app.set_status(READY_STATUS);
        QCOMPARE(w->status->text(), READY_STATUS.mid(2));
        QVERIFY(!w->status->elided());
    }

    // The caption area lays its text out again at every width, the newest line in view.
    void caption_relaid_on_resize() {
        TranslationDisplay app;
        OperatorWindow* w = &app.window();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        const QString words = QStringLiteral("and the choir sings the evening hymn together ");
        // 8 × 46 + 4 = 372 characters, well below the cut, so a change in the number of lines
        // comes from the width alone.
        w->text_display->append_caption(words.repeated(8) + QStringLiteral("LAST"));
        // The text is wrapped, not broken, so counting blocks would miss the change; the lines of
        // each block's layout are added up.
        const auto lines = [w] {
            int n = 0;
            for (QTextBlock b = w->text_display->document()->begin(); b.isValid(); b = b.next()) {
                n += b.layout()->lineCount();
            }
            return n;
        };
        // A scroll bar at its maximum means the end of the text is in view. It also holds when
        // everything fits and the maximum is the minimum.
        const auto newest_in_view = [w] {
            const QScrollBar* bar = w->text_display->verticalScrollBar();
            return bar->value() == bar->maximum();
        };
        const int at_default = lines();
        QVERIFY(at_default >= 4);
        QVERIFY(newest_in_view());
        w->resize(w->minimumSize());
        QTRY_VERIFY(lines() > at_default);
        QVERIFY(newest_in_view());
        w->resize(1900, 400);
        QTRY_VERIFY(lines() < at_default);
        QVERIFY(newest_in_view());
    }

    // A button that cannot be pressed is drawn in greys, its colour emoji too; pressable, the
    // emoji keeps its colours.
    void disabled_button_greyed_emoji_and_all() {
        TranslationDisplay app;
        OperatorWindow* w = &app.window();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // Counts pixels that have a hue. Grey has equal channels, so its spread is 0; (200, 120,
        // 40) has 200 - 40 = 160 and counts, while a faint tint like (60, 64, 72) has 12 and
        // doesn't.
        const auto coloured_pixels = [](QWidget* button) {
            const QImage image = button->grab().toImage().convertToFormat(QImage::Format_ARGB32);
            int n = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    const int spread =
                        std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()});
                    n += spread > 24 ? 1 : 0;
                }
            }
            return n;
        };
        // Without this font the emoji may come out in a single colour, so only the checks that
        // expect colour depend on it. The checks for grey run either way.
        const bool colour_emoji = QFontDatabase::families().contains(QStringLiteral("Noto Color Emoji"));
        QVERIFY(!w->stop_btn->isEnabled());
        QCOMPARE(coloured_pixels(w->stop_btn), 0);
        w->stop_btn->setEnabled(true);
        if (colour_emoji) {
            // ⏹ in the emoji font's own colours.
            QVERIFY(coloured_pixels(w->stop_btn) > 20);
        }
        // These buttons are switched off by hand, and grab() paints them in their new state at
        // once. Each is enabled again, so the mute button below also shows that the colours come
        // back.
        for (QPushButton* button : {w->start_btn, w->mute_btn, w->screen_btn, w->guide_btn}) {
            button->setEnabled(false);
            QVERIFY2(coloured_pixels(button) == 0, qPrintable(button->text()));
            button->setEnabled(true);
        }
        if (colour_emoji) {
            QVERIFY(coloured_pixels(w->mute_btn) > 20);
        }
    }

    // Each row is a settings file and the start it must lead to. A file that can't be used as a
    // whole gives the defaults, and a single unusable value falls back by itself.
    void settings_shape_the_start_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("speak");
        QTest::addColumn<QString>("gain");
        QTest::newRow("invalid json") << QByteArray("{not json") << "Icelandic" << false << "Mic gain 1.0×";
        QTest::newRow("array") << QByteArray("[1,2]") << "Icelandic" << false << "Mic gain 1.0×";
        QTest::newRow("stored values")
            << QByteArray(R"({"target_language": "Swedish", "audio_out_enabled": true, "mic_gain": 2.5})")
            << "Swedish" << true << "Mic gain 2.5×";
        // A number written as text is accepted, so "2.5" gives the same gain as 2.5; text that is
        // no number gives 1.0.
        QTest::newRow("gain as text")
            << QByteArray(R"({"mic_gain": "2.5"})") << "Icelandic" << false << "Mic gain 2.5×";
        QTest::newRow("gain unreadable")
            << QByteArray(R"({"mic_gain": "loud"})") << "Icelandic" << false << "Mic gain 1.0×";
        QTest::newRow("flag zero is off")
            << QByteArray(R"({"audio_out_enabled": 0})") << "Icelandic" << false << "Mic gain 1.0×";
        // The flag goes by truthiness: non-empty text switches speech on, the number 0 leaves it
        // off.
        QTest::newRow("flag text is on")
            << QByteArray(R"({"audio_out_enabled": "yes"})") << "Icelandic" << true << "Mic gain 1.0×";
        QTest::newRow("language outside catalogue shown as stored")
            << QByteArray(R"({"target_language": "Klingon"})") << "Klingon" << false << "Mic gain 1.0×";
    }

    void settings_shape_the_start() {
        QFETCH(QByteArray, file);
        QFETCH(QString, language);
        QFETCH(bool, speak);
        QFETCH(QString, gain);
        // Must come before the application object is built, since nothing afterwards asks it to
        // read the file again.
        write_settings(file);
        TranslationDisplay app;
        QCOMPARE(app.operator_controls().quick_lang(), language);
        // A stored language that isn't in the list has no index, and the picker then shows it as
        // placeholder text. currentText() alone would miss the "Klingon" row.
        const QString shown = app.window().lang_menu->currentIndex() >= 0
                                  ? app.window().lang_menu->currentText()
                                  : app.window().lang_menu->placeholderText();
        QCOMPARE(shown, language);
        QCOMPARE(app.window().speak_chk->isChecked(), speak);
        QCOMPARE(app.window().gain_label->text(), gain);
    }

    void queue_drain_applies_items_in_order() {
        TranslationDisplay app;
        // A status between two caption fragments must not split them: " Good" and " morning" join
        // as " Good morning", with the leading space kept.
        app.text_queue().put(" Good");
        app.text_queue().put("[STATUS]Connecting…");
        app.text_queue().put(" morning");
        app.text_queue().put("[OK]"); // no running status yet: nothing happens
        // Draining by hand handles the whole queue in this call, so the test needs no event loop
        // and no waiting.
        app.poll_queue();
        QCOMPARE(app.window().text_display->toPlainText(), QStringLiteral(" Good morning"));
        QCOMPARE(app.status(), QStringLiteral("🟡 Connecting…"));
        QCOMPARE(app.window().status_dot->colour(), QColor(STATE_AMBER));
        QVERIFY(app.text_queue().empty());

        // Set by hand in place of a real run. It is the text that [OK] brings back after an error;
        // until it is set, [OK] leaves the status alone.
        app.run_state().running_status = QStringLiteral("🟢 Speech → Icelandic | F2 overlay");
        app.text_queue().put("[ERROR]Receive: closed");
        app.poll_queue();
        QCOMPARE(app.window().status->text(), QStringLiteral("Receive: closed"));
        QCOMPARE(app.window().status_dot->colour(), QColor(STATE_RED));
        app.text_queue().put("[OK]");
        app.poll_queue();
        QCOMPARE(app.status(), *app.run_state().running_status);
        QCOMPARE(app.window().status_dot->colour(), QColor(STATE_GREEN));
    }

    // What a screen reader (and the binary tests, over AT-SPI) learns of the status: the dot's
    // colour and meaning as its description, the whole message as the label's name, also when
    // the label shows it cut short.
    void status_reads_aloud_data() {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("dot");
        QTest::addColumn<QString>("text");
        const QString running = QStringLiteral("🟢 Speech → Icelandic | F2 overlay");
        // 309 characters, too long for the row, so this row tells the spoken text from the
        // shortened one on screen.
        const QString long_reason = QStringLiteral("Receive: ") + QString(300, QLatin1Char('x'));
        QTest::newRow("idle") << QStringList{} << "grey: idle" << READY_STATUS.mid(2);
        QTest::newRow("connecting") << QStringList{"[STATUS]Connecting…"} << "amber: waiting"
                                    << "Connecting…";
        QTest::newRow("refused") << QStringList{"[ERROR]Receive: closed"} << "red: trouble"
                                 << "Receive: closed";
        // The error comes first so that [OK] has something to clear; the running status must then
        // be read out without its circle.
        QTest::newRow("live again") << QStringList{"[ERROR]Receive: closed", "[OK]"} << "green: live"
                                    << running.mid(3);
        QTest::newRow("long reason, cut on screen")
            << QStringList{"[ERROR]" + long_reason} << "red: trouble" << long_reason;
    }

    void status_reads_aloud() {
        QFETCH(QStringList, items);
        QFETCH(QString, dot);
        QFETCH(QString, text);
        TranslationDisplay app;
        app.window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&app.window()));
        // Set for all rows, yet it shows only where an [OK] arrives: the idle row still expects
        // the ready text.
        app.run_state().running_status = QStringLiteral("🟢 Speech → Icelandic | F2 overlay");
        for (const QString& item : items) {
            app.text_queue().put(item);
        }
        app.poll_queue();
        QAccessibleInterface* dot_said = QAccessible::queryAccessibleInterface(app.window().status_dot);
        QAccessibleInterface* text_said = QAccessible::queryAccessibleInterface(app.window().status);
        QVERIFY(dot_said && text_said);
        // For the dot the name is fixed and the description changes; for the label it is the other
        // way round. Swapping them would break readers that look for the changing part where it is
        // now.
        QCOMPARE(dot_said->text(QAccessible::Name), QStringLiteral("Status"));
        QCOMPARE(dot_said->text(QAccessible::Description), dot);
        QCOMPARE(text_said->text(QAccessible::Description), QStringLiteral("Status message"));
        QCOMPARE(text_said->text(QAccessible::Name), text);
        if (text.size() > 200) {
            QVERIFY(app.window().status->elided());
        }
    }

    // poll_queue() isn't called here, so the text can only arrive by the application's own drain.
    // The second item shows that a drain can follow the first.
    void drain_runs_on_its_own_timer() {
        TranslationDisplay app;
        app.text_queue().put("hello");
        QTRY_COMPARE_WITH_TIMEOUT(app.window().text_display->toPlainText(), QStringLiteral("hello"), 5000);
        app.text_queue().put(" again");
        QTRY_COMPARE_WITH_TIMEOUT(app.window().text_display->toPlainText(), QStringLiteral("hello again"),
                                  5000);
    }

    // The drain wakes only for an item: none is armed once the queue is empty, and an item
    // that comes soon after a drain waits for the rest of the interval, not for a second item.
    void drain_rests_until_an_item_comes() {
        TranslationDisplay app;
        QTRY_VERIFY_WITH_TIMEOUT(!app.drain_pending(), 5000); // the first drain is over
        app.text_queue().put("hello");
        QTRY_COMPARE_WITH_TIMEOUT(app.window().text_display->toPlainText(), QStringLiteral("hello"), 5000);
        QVERIFY(!app.drain_pending());
        // Lets the event loop run for a while with an empty queue; a drain that armed itself again
        // would show up here.
        QTest::qWait(20);
        QVERIFY(!app.drain_pending());
        // A drain just before the next item puts that item inside the interval, so it has to wait.
        // Draining an empty queue must not arm another one.
        app.poll_queue();
        QVERIFY(!app.drain_pending());
        QElapsedTimer since_drain;
        since_drain.start();
        app.text_queue().put(" again");
        QCoreApplication::processEvents(); // the queued `arrived`
        // On a slow machine the interval may already have passed and the item been drained, so the
        // in-between state is checked only when little time has gone by. The final text is checked
        // in either case.
        if (since_drain.elapsed() < 40) {
            QVERIFY(app.drain_pending());
            QCOMPARE(app.window().text_display->toPlainText(), QStringLiteral("hello"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(app.window().text_display->toPlainText(), QStringLiteral("hello again"),
                                  5000);
        QVERIFY(!app.drain_pending());
    }

    // Hidden captions blank the outputs only: the operator's window goes on showing what is
    // said, dimmed, under the banner.
    void hidden_captions_stay_in_the_operator_window() {
        TranslationDisplay app;
        app.window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&app.window()));
        app.text_queue().put("before ");
        app.poll_queue();
        app.window().clear_btn->click();
        QVERIFY(app.live_caption().captions_hidden());
        QVERIFY(app.window().text_display->captions_off());
        QVERIFY(app.window().text_display->banner()->isVisible());
        QCOMPARE(app.window().text_display->banner()->text(), CAPTIONS_OFF_BANNER);
        // Gives the outputs a segment they could show. Without it the empty output text below
        // would prove nothing about hiding.
        app.live_caption().with_state(
            [](LiveCaptionState& st) { st.current_segment = QStringLiteral("secret"); });
        app.text_queue().put("secret");
        app.poll_queue();
        QCOMPARE(app.window().text_display->toPlainText(), QStringLiteral("before secret"));
        QCOMPARE(app.caption_output_text(), QString());
        // The same button brings the captions back. The text that came in while they were hidden
        // is still there, and new text goes on after it.
        app.window().clear_btn->click();
        QVERIFY(!app.window().text_display->captions_off());
        QVERIFY(!app.window().text_display->banner()->isVisible());
        app.text_queue().put(" shown");
        app.poll_queue();
        QCOMPARE(app.window().text_display->toPlainText(), QStringLiteral("before secret shown"));
    }

    // With captions off the operator still reads along: the newest lines of a long caption
    // stay in view and are not covered by the banner.
    void newest_lines_readable_beside_the_banner_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("first start") << QSize(1200, 400);
        QTest::newRow("small") << QSize(1012, 300);
        QTest::newRow("tall") << QSize(1200, 800);
    }
    void newest_lines_readable_beside_the_banner() {
        QFETCH(QSize, size);
        TranslationDisplay app;
        app.window().resize(size);
        app.window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&app.window()));
        app.text_queue().put("Good evening and welcome, everyone, to tonight's concert in the town hall. "
                             "We are very glad that you could join us. The choir will sing first, then the "
                             "orchestra plays the second half. Please keep your phones silent.");
        app.poll_queue();
        app.window().clear_btn->click();
        CaptionTextArea* area = app.window().text_display;
        QVERIFY(area->banner()->isVisible());
        // The banner takes room from the text, and the scrolling that follows may need a few
        // events; measuring earlier could find the last line out of view.
        QTRY_VERIFY(area->verticalScrollBar()->value() == area->verticalScrollBar()->maximum());
        const QRect banner = area->banner()->geometry();
        // cursorRect() counts from the viewport's corner, while the banner's geometry counts from
        // the area's. Both are brought to the area's coordinates, or the overlap test would
        // compare unrelated positions.
        const QRect view(area->viewport()->mapTo(area, QPoint(0, 0)), area->viewport()->size());
        // The last line, and the one before it where the area has room for two.
        QTextCursor cursor(area->document());
        cursor.movePosition(QTextCursor::End);
        const int line = area->fontMetrics().lineSpacing();
        // Two lines are asked for only where they fit with 80 pixels to spare; in a lower window
        // the last line is enough.
        const int lines = view.height() >= 2 * line + 80 ? 2 : 1;
        for (int i = 0; i < lines; ++i) {
            const QRect r = area->cursorRect(cursor).translated(view.topLeft());
            QVERIFY2(view.contains(r), qPrintable(QStringLiteral("line %1 at %2,%3 outside %4,%5 %6x%7")
                                                      .arg(i)
                                                      .arg(r.x())
                                                      .arg(r.y())
                                                      .arg(view.x())
                                                      .arg(view.y())
                                                      .arg(view.width())
                                                      .arg(view.height())));
            QVERIFY2(!banner.intersects(r),
                     qPrintable(QStringLiteral("line %1 at y %2 under the banner %3..%4")
                                    .arg(i)
                                    .arg(r.y())
                                    .arg(banner.top())
                                    .arg(banner.bottom())));
            // Up goes by lines as wrapped on screen, not by paragraphs, so this reaches the line
            // just above even within one paragraph.
            cursor.movePosition(QTextCursor::Up);
        }
        // Back on: the whole area is the text's again.
        app.window().clear_btn->click();
        QVERIFY(!area->banner()->isVisible());
        QCOMPARE(area->viewport()->height(), area->height() - 2 * area->frameWidth());
    }

    // Without a run Escape and the close request quit at once; with one they ask first.
    void escape_and_close_request_quit() {
        TranslationDisplay app;
        app.window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&app.window()));
        // Only the flag is set, so the guard believes in a run while none has been started.
        app.run_state().is_running = true;
        QTest::keyClick(&app.window(), Qt::Key_Escape);
        QVERIFY(app.run_state().is_running);
        QVERIFY(app.quit_guard().question());
        // Answering No must leave the run as it was. The question goes away through the event
        // loop, hence the wait before the next check.
        app.quit_guard().question()->button(QMessageBox::No)->click();
        QTRY_VERIFY(!app.quit_guard().question());
        QVERIFY(app.run_state().is_running);
        // Quit ends the event loop; exec() returns at once when started afterwards.
        app.run_state().is_running = false;
        QTest::keyClick(&app.window(), Qt::Key_Escape);
        QVERIFY(!app.quit_guard().question());
        app.window().close();
        QVERIFY(!app.quit_guard().question());
        QVERIFY(app.window().isVisible()); // nothing is torn down first
    }

    // F5, F6 and F9 press Clear/Show, Mute/Unmute and Start/Stop.
    void function_keys_press_the_buttons() {
        TranslationDisplay app;
        app.window().show();
        // Key shortcuts reach only an active window, so being exposed isn't enough here.
        QVERIFY(QTest::qWaitForWindowActive(&app.window()));
        QTest::keyClick(&app.window(), Qt::Key_F5);
        QVERIFY(app.live_caption().captions_hidden());
        QTest::keyClick(&app.window(), Qt::Key_F5);
        QVERIFY(!app.live_caption().captions_hidden());
        QTest::keyClick(&app.window(), Qt::Key_F6);
        QVERIFY(app.muted());
        QTest::keyClick(&app.window(), Qt::Key_F6);
        QVERIFY(!app.muted());
        // The spies watch the buttons' own signal, so the test shows that F9 really presses them,
        // whatever the start itself leads to.
        QSignalSpy started(app.window().start_btn, &QPushButton::clicked);
        QSignalSpy stopped(app.window().stop_btn, &QPushButton::clicked);
        QTest::keyClick(&app.window(), Qt::Key_F9);
        QCOMPARE(started.count(), 1);
        QCOMPARE(stopped.count(), 0);
        // Enabled by hand so that the second F9 goes to Stop without depending on how far the
        // start got.
        app.window().stop_btn->setEnabled(true);
        QTest::keyClick(&app.window(), Qt::Key_F9);
        QCOMPARE(stopped.count(), 1);
        // Ends whatever the F9 start set going before `app` is destroyed.
        app.stop_translation();
    }
};

// Supplies main() with an application object and runs the slots. The .moc file has to be included
// after the class, because Q_OBJECT is used in a source file and not in a header.
QTEST_MAIN(TestOperatorWindow)
#include "test_operator_window.moc"
