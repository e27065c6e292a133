#include "ui/caption_text_area.h"
#include "common/look.h"
#include "ui/operator_window.h"
#include "app/queue_item.h"
#include "ui/status_dot.h"
#include "app/status_line.h"
#include "app/translation_display.h"
#include "ui/operator_controls.h"
#include "settings/language_catalogue.h"
#include "ui/level_meter.h"
#include "ui/quit_guard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QtTest>

#include <memory>

namespace {
void write_settings(const QByteArray& bytes) {
    QFile file(QDir::home().filePath(".live-translator-config.json"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

void remove_settings() {
    QFile::remove(QDir::home().filePath(".live-translator-config.json"));
}
} // namespace

class TestOperatorWindow : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void init() { remove_settings(); }

    void queue_item_kinds_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("error") << "[ERROR]Receive: boom" << int(QueueItemKind::Error) << "🔴 Receive: boom";
        QTest::newRow("status") << "[STATUS]Connection lost — reconnecting…" << int(QueueItemKind::Status)
                                << "🟡 Connection lost — reconnecting…";
        QTest::newRow("status alone") << "[STATUS]" << int(QueueItemKind::Status) << "🟡 ";
        QTest::newRow("ok") << "[OK]" << int(QueueItemKind::Ready) << "";
        QTest::newRow("ok with more is caption") << "[OK]x" << int(QueueItemKind::Caption) << "[OK]x";
        QTest::newRow("caption") << " good morning" << int(QueueItemKind::Caption) << " good morning";
        QTest::newRow("error prefix wins over caption") << "[ERROR] said" << int(QueueItemKind::Error)
                                                         << "🔴  said";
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

    void status_codes_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("visible");
        QTest::newRow("green") << "🟢 Swedish → English" << STATE_GREEN << "Swedish → English";
        QTest::newRow("amber") << "🟡 Connecting…" << STATE_AMBER << "Connecting…";
        QTest::newRow("red strips all leading space") << "🔴   \t Receive: x" << STATE_RED << "Receive: x";
        QTest::newRow("white") << READY_STATUS << GREY_DIM << READY_STATUS.mid(2);
        QTest::newRow("amber empty") << "🟡 " << STATE_AMBER << "";
        QTest::newRow("bell stays") << "🔔 Update 1.17 available" << BRAND_ACCENT << "🔔 Update 1.17 available";
        QTest::newRow("muted stays") << "🔇 Input muted" << STATE_AMBER << "🔇 Input muted";
        QTest::newRow("screen stays grey") << "🖥 Caption screen on display 2" << GREY_DIM
                                           << "🖥 Caption screen on display 2";
        QTest::newRow("letter") << "Captions hidden — press ▷ Show to bring them back" << GREY_DIM
                                << "Captions hidden — press ▷ Show to bring them back";
        QTest::newRow("empty") << "" << GREY_DIM << "";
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
        area.append_caption(emoji.repeated(before));
        QString fragment;
        for (int i = 0; i < added; ++i) {
            fragment += QChar(u'a' + i % 26);
        }
        area.append_caption(fragment);
        QCOMPARE(area.code_point_count(), qsizetype(after));
        // The newest text is what remains.
        QVERIFY(area.toPlainText().endsWith(fragment.right(std::min(added, after))));
    }

    void cut_counts_line_ends_and_falls_inside_words() {
        CaptionTextArea area;
        area.append_caption(QString(398, 'x') + "\n" + QString(400, 'y'));
        QCOMPARE(area.code_point_count(), qsizetype(799));
        area.append_caption("z");
        QCOMPARE(area.toPlainText(), QString(97, 'x') + "\n" + QString(400, 'y') + "z");
    }

    void window_starts_as_operators_expect() {
        TranslationDisplay app;
        OperatorWindow* w = app.root.get();
        QCOMPARE(w->windowTitle(), QStringLiteral("Vannor Live"));
        QCOMPARE(w->size(), QSize(1200, 400));
        QCOMPARE(app.root->brand->text(), QStringLiteral("● VANNOR LIVE"));
        const QList<QPair<QPushButton*, QString>> buttons = {
            {app.root->start_btn, "▶ Start"},   {app.root->stop_btn, "⏹ Stop"},          {app.root->clear_btn, "✕ Clear"},
            {app.root->mute_btn, "🔇 Mute"},    {app.root->screen_btn, "🖥 Screen"},     {app.root->settings_btn, "⚙ Settings"},
            {app.root->help_btn, "? Help"},     {app.root->guide_btn, "📖 Guide"}};
        for (const auto& [button, text] : buttons) {
            QCOMPARE(button->text(), text);
        }
        QVERIFY(app.root->start_btn->isEnabled());
        QVERIFY(!app.root->stop_btn->isEnabled());
        QCOMPARE(app.root->lang_menu->count(), 78);
        QCOMPARE(app.root->lang_menu->currentText(), QStringLiteral("Icelandic"));
        QCOMPARE(app.root->speak_chk->text(), QStringLiteral("🔊 Speak"));
        QVERIFY(!app.root->speak_chk->isChecked());
        QCOMPARE(app.root->gain_label->text(), QStringLiteral("Mic gain 1.0×"));
        QCOMPARE(app.root->gain_scale->value(), 10);
        QCOMPARE(app.root->level_canvas->size(), QSize(110, 12));
        QCOMPARE(app.root->level_canvas->bar_width(), 0);
        QCOMPARE(app.status_var, READY_STATUS);
        QCOMPARE(app.root->status->text(), READY_STATUS.mid(2));
        QVERIFY(app.root->status->text().contains(QStringLiteral("F9")));
#if !defined(__APPLE__) && !defined(_WIN32)
        // No overlay mode here, so F2 is not offered.
        QVERIFY(!app.root->status->text().contains(QStringLiteral("F2")));
#endif
        QCOMPARE(app.root->status_dot->colour(), QColor(GREY_DIM));
        QVERIFY(app.root->text_display->toPlainText().isEmpty());
        QCOMPARE(app.root->text_display->font().pointSize(), 36);
        QVERIFY(app.root->text_display->font().bold());
    }

    void settings_shape_the_start_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("speak");
        QTest::addColumn<QString>("gain");
        QTest::newRow("invalid json") << QByteArray("{not json") << "Icelandic" << false << "Mic gain 1.0×";
        QTest::newRow("array") << QByteArray("[1,2]") << "Icelandic" << false << "Mic gain 1.0×";
        QTest::newRow("stored values") << QByteArray(R"({"target_language": "Swedish", "audio_out_enabled": true, "mic_gain": 2.5})")
                                       << "Swedish" << true << "Mic gain 2.5×";
        QTest::newRow("gain as text") << QByteArray(R"({"mic_gain": "2.5"})") << "Icelandic" << false << "Mic gain 2.5×";
        QTest::newRow("gain unreadable") << QByteArray(R"({"mic_gain": "loud"})") << "Icelandic" << false
                                         << "Mic gain 1.0×";
        QTest::newRow("flag zero is off") << QByteArray(R"({"audio_out_enabled": 0})") << "Icelandic" << false
                                          << "Mic gain 1.0×";
        QTest::newRow("flag text is on") << QByteArray(R"({"audio_out_enabled": "yes"})") << "Icelandic" << true
                                         << "Mic gain 1.0×";
        QTest::newRow("language outside catalogue shown as stored")
            << QByteArray(R"({"target_language": "Klingon"})") << "Klingon" << false << "Mic gain 1.0×";
    }

    void settings_shape_the_start() {
        QFETCH(QByteArray, file);
        QFETCH(QString, language);
        QFETCH(bool, speak);
        QFETCH(QString, gain);
        write_settings(file);
        TranslationDisplay app;
        QCOMPARE(app.operator_controls->quick_lang(), language);
        const QString shown = app.root->lang_menu->currentIndex() >= 0 ? app.root->lang_menu->currentText()
                                                                  : app.root->lang_menu->placeholderText();
        QCOMPARE(shown, language);
        QCOMPARE(app.root->speak_chk->isChecked(), speak);
        QCOMPARE(app.root->gain_label->text(), gain);
    }

    void queue_drain_applies_items_in_order() {
        TranslationDisplay app;
        app.text_queue.put(" Good");
        app.text_queue.put("[STATUS]Connecting…");
        app.text_queue.put(" morning");
        app.text_queue.put("[OK]"); // no running status yet: nothing happens
        app.poll_queue();
        QCOMPARE(app.root->text_display->toPlainText(), QStringLiteral(" Good morning"));
        QCOMPARE(app.status_var, QStringLiteral("🟡 Connecting…"));
        QCOMPARE(app.root->status_dot->colour(), QColor(STATE_AMBER));
        QVERIFY(app.text_queue.empty());

        app.run_state.running_status = QStringLiteral("🟢 Speech → Icelandic | F2 overlay");
        app.text_queue.put("[ERROR]Receive: closed");
        app.poll_queue();
        QCOMPARE(app.root->status->text(), QStringLiteral("Receive: closed"));
        QCOMPARE(app.root->status_dot->colour(), QColor(STATE_RED));
        app.text_queue.put("[OK]");
        app.poll_queue();
        QCOMPARE(app.status_var, *app.run_state.running_status);
        QCOMPARE(app.root->status_dot->colour(), QColor(STATE_GREEN));
    }

    void drain_runs_on_its_own_timer() {
        TranslationDisplay app;
        app.text_queue.put("hello");
        QTRY_COMPARE_WITH_TIMEOUT(app.root->text_display->toPlainText(), QStringLiteral("hello"), 5000);
        app.text_queue.put(" again");
        QTRY_COMPARE_WITH_TIMEOUT(app.root->text_display->toPlainText(), QStringLiteral("hello again"), 5000);
    }

    // Hidden captions blank the outputs only: the operator's window goes on showing what is
    // said, dimmed, under the banner.
    void hidden_captions_stay_in_the_operator_window() {
        TranslationDisplay app;
        app.root->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.root.get()));
        app.text_queue.put("before ");
        app.poll_queue();
        app.root->clear_btn->click();
        QVERIFY(app.live_caption.captions_hidden());
        QVERIFY(app.root->text_display->captions_off());
        QVERIFY(app.root->text_display->banner()->isVisible());
        QCOMPARE(app.root->text_display->banner()->text(), CAPTIONS_OFF_BANNER);
        app.live_caption.with_state([](LiveCaptionState& st) { st.current_segment = QStringLiteral("secret"); });
        app.text_queue.put("secret");
        app.poll_queue();
        QCOMPARE(app.root->text_display->toPlainText(), QStringLiteral("before secret"));
        QCOMPARE(app.caption_output_text(), QString());
        app.root->clear_btn->click();
        QVERIFY(!app.root->text_display->captions_off());
        QVERIFY(!app.root->text_display->banner()->isVisible());
        app.text_queue.put(" shown");
        app.poll_queue();
        QCOMPARE(app.root->text_display->toPlainText(), QStringLiteral("before secret shown"));
    }

    // Without a run Escape and the close request quit at once; with one they ask first.
    void escape_and_close_request_quit() {
        TranslationDisplay app;
        app.root->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.root.get()));
        app.run_state.is_running = true;
        QTest::keyClick(app.root.get(), Qt::Key_Escape);
        QVERIFY(app.run_state.is_running);
        QVERIFY(app.quit_guard->question());
        app.quit_guard->question()->button(QMessageBox::No)->click();
        QTRY_VERIFY(!app.quit_guard->question());
        QVERIFY(app.run_state.is_running);
        // Quit ends the event loop; exec() returns at once when started afterwards.
        app.run_state.is_running = false;
        QTest::keyClick(app.root.get(), Qt::Key_Escape);
        QVERIFY(!app.quit_guard->question());
        app.root->close();
        QVERIFY(!app.quit_guard->question());
        QVERIFY(app.root->isVisible()); // nothing is torn down first
    }

    // F5, F6 and F9 press Clear/Show, Mute/Unmute and Start/Stop.
    void function_keys_press_the_buttons() {
        TranslationDisplay app;
        app.root->show();
        QVERIFY(QTest::qWaitForWindowActive(app.root.get()));
        QTest::keyClick(app.root.get(), Qt::Key_F5);
        QVERIFY(app.live_caption.captions_hidden());
        QTest::keyClick(app.root.get(), Qt::Key_F5);
        QVERIFY(!app.live_caption.captions_hidden());
        QTest::keyClick(app.root.get(), Qt::Key_F6);
        QVERIFY(app.muted);
        QTest::keyClick(app.root.get(), Qt::Key_F6);
        QVERIFY(!app.muted);
        QSignalSpy started(app.root->start_btn, &QPushButton::clicked);
        QSignalSpy stopped(app.root->stop_btn, &QPushButton::clicked);
        QTest::keyClick(app.root.get(), Qt::Key_F9);
        QCOMPARE(started.count(), 1);
        QCOMPARE(stopped.count(), 0);
        app.root->stop_btn->setEnabled(true);
        QTest::keyClick(app.root.get(), Qt::Key_F9);
        QCOMPARE(stopped.count(), 1);
        app.stop_translation();
    }
};

QTEST_MAIN(TestOperatorWindow)
#include "test_operator_window.moc"
