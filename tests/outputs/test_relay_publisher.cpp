// The relay publisher against a loopback fake relay: what it posts, when, and how often.

#include "relay_fixture.h"

using namespace std::chrono_literals;

// Each test sets the caption, credential or setting on the fixture, starts the publisher and reads
// back the requests that the fake relay recorded. The publisher's worker looks at the caption
// about every quarter second and posts when it differs from what it last posted, so results are
// polled for with generous limits. That nothing more is posted is shown by letting further checks
// pass and comparing the request count again. Whatever is set before the start goes into the first
// post; a test that needs a separate later post first waits for the count to reach 1.
class TestRelayPublisher : public QObject {
    Q_OBJECT

  private:
    // Rebuilt by init() for every test and data row, so no requests or counts carry over. The
    // _data functions run before init(), while this is null, and must not use it.
    std::unique_ptr<RelayFixture> f;

    // Waits until `checks` more checks of the worker have happened.
    void wait_checks(std::size_t more) {
        // The target is relative to the count at the call: at 7 checks, wait_checks(4) waits for
        // 11.
        const std::size_t target = f->checks->count() + more;
        QTRY_VERIFY_WITH_TIMEOUT(f->checks->count() >= target, 10000);
    }

  private Q_SLOTS:
    void init() {
        f = std::make_unique<RelayFixture>();
        // The relay is already listening when the publisher is made, so a first post cannot be
        // refused.
        QVERIFY(f->relay->listen());
        f->make_publisher();
    }
    void cleanup() { f.reset(); }

    void usable_credential_data() {
        QTest::addColumn<QString>("stored"); // "<none>" = no credential
        QTest::addColumn<QString>("usable"); // "<none>" = not usable
        QTest::newRow("none") << "<none>"
                              << "<none>";
        QTest::newRow("empty") << ""
                               << "<none>";
        QTest::newRow("blank") << "  \t"
                               << "<none>";
        QTest::newRow("plain") << "vl_live_abc123"
                               << "vl_live_abc123";
        QTest::newRow("pasted with a line end") << " vl_live_abc123\n"
                                                << "vl_live_abc123";
        // Trimming reaches only the ends. A line break in the middle would start a second HTTP
        // header, so the whole value is refused, not cut at the break.
        QTest::newRow("header line inside") << "abc\r\nX-Evil: 1"
                                            << "<none>";
        QTest::newRow("inner blank") << "abc def"
                                     << "<none>";
        QTest::newRow("non-ASCII") << QStringLiteral("schlüssel") << "<none>";
    }
    void usable_credential() {
        QFETCH(QString, stored);
        QFETCH(QString, usable);
        // A QString column cannot hold nullopt, so the marker stands for it; "" stays a credential
        // that is stored but empty.
        const auto in = stored == "<none>" ? std::nullopt : std::optional<QString>(stored);
        const auto out = usable_relay_credential(in);
        QCOMPARE(out.value_or("<none>"), usable);
    }

    void start_up_with_no_run_posts_the_empty_text_once() {
        f->publisher->start_cloud_overlay();
        QTRY_COMPARE_WITH_TIMEOUT(f->relay->count(), 1, 10000);
        const auto r = f->relay->requests().first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.target, QByteArray("/caption"));
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer test-relay-key"));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(r.body, caption_body(""));
        // Then nothing while the caption stands still.
        wait_checks(4);
        // Four checks without a second request show that the worker compares with its last post
        // and does not post on each check.
        QCOMPARE(f->relay->count(), 1);
    }

    void each_change_is_posted_once_data() {
        QTest::addColumn<QString>("segment");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("ASCII") << "Welcome" << caption_body("Welcome");
        // The expected text is already escaped, and the raw string keeps its backslashes. The
        // emoji lies above U+FFFF, so JSON writes it as the surrogate pair d83c df89.
        QTest::newRow("accents and emoji")
            << QStringLiteral("Grüße 🎉") << caption_body(R"(Gr\u00fc\u00dfe \ud83c\udf89)");
        QTest::newRow("trimmed") << QStringLiteral("  spaced out \n") << caption_body("spaced out");
    }
    void each_change_is_posted_once() {
        QFETCH(QString, segment);
        QFETCH(QByteArray, body);
        f->publisher->start_cloud_overlay();
        // Without this wait the first check could already see the segment, and there would be one
        // post instead of two.
        QTRY_COMPARE_WITH_TIMEOUT(f->relay->count(), 1, 10000);
        f->source->set(segment);
        QTRY_COMPARE_WITH_TIMEOUT(f->relay->count(), 2, 10000);
        QCOMPARE(f->last_body(), body);
        wait_checks(4);
        QCOMPARE(f->relay->count(), 2);
    }

    void several_changes_within_one_pass_post_once() {
        f->publisher->start_cloud_overlay();
        QTRY_COMPARE_WITH_TIMEOUT(f->relay->count(), 1, 10000);
        // Right after a check, three changes: the next check, a quarter second later, sees the
        // last of them only.
        const std::size_t seen = f->checks->count();
        QTRY_VERIFY_WITH_TIMEOUT(f->checks->count() > seen, 10000);
        f->source->set("One");
        f->source->set("One more");
        f->source->set("One more word");
        QTRY_COMPARE_WITH_TIMEOUT(f->relay->count(), 2, 10000);
        wait_checks(3);
        // Comparing the whole list also rules out that "One" or "One more" was posted in between.
        QCOMPARE(f->bodies(), (QList<QByteArray>{caption_body(""), caption_body("One more word")}));
    }

    void error_status_counts_as_posted_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("400") << 400;
        QTest::newRow("401") << 401;
        QTest::newRow("407, from the relay itself") << 407;
        QTest::newRow("418") << 418;
        QTest::newRow("422") << 422;
        QTest::newRow("500") << 500;
        QTest::newRow("503") << 503;
        QTest::newRow("302, not followed") << 302;
    }
    void error_status_counts_as_posted() {
        QFETCH(int, status);
        f->relay->set_status(status);
        // Set before the start, so the first post carries this text and no empty one comes before
        // it.
        f->source->set("Refused text");
        f->publisher->start_cloud_overlay();
        QTRY_COMPARE_WITH_TIMEOUT(f->relay->count(), 1, 10000);
        // No retry of that text...
        wait_checks(5);
        // Waiting by checks also covers a status wrongly handled as a failure: each check would
        // then be a retry at least 3.25 s after the last, and five of them would outlast the 10 s
        // limit.
        QCOMPARE(f->relay->count(), 1);
        // ...and the next change is posted as usual.
        f->source->set("Next text");
        QTRY_COMPARE_WITH_TIMEOUT(f->relay->count(), 2, 10000);
        QCOMPARE(f->last_body(), caption_body("Next text"));
        wait_checks(3);
        QCOMPARE(f->relay->count(), 2);
    }

    void clear_and_show_reach_the_relay_quickly() {
        f->source->set("Caption on screen");
        f->publisher->start_cloud_overlay();
        QTRY_COMPARE_WITH_TIMEOUT(f->relay->count(), 1, 10000);

        auto started = std::chrono::steady_clock::now();
        // Only the flag changes; the source keeps its text, which is why Show brings it back below
        // without another set().
        f->source->hidden = true; // Clear
        QTRY_COMPARE_WITH_TIMEOUT(f->relay->count(), 2, 10000);
        // Uses the arrival time recorded by the relay, so the polling delay of the wait above is
        // not counted.
        const auto clear_ms =
            std::chrono::duration<double, std::milli>(f->relay->requests().last().at - started).count();
        QCOMPARE(f->last_body(), caption_body(""));

        started = std::chrono::steady_clock::now();
        f->source->hidden = false; // Show
        QTRY_COMPARE_WITH_TIMEOUT(f->relay->count(), 3, 10000);
        const auto show_ms =
            std::chrono::duration<double, std::milli>(f->relay->requests().last().at - started).count();
        QCOMPARE(f->last_body(), caption_body("Caption on screen"));
        qInfo("Clear reached the relay after %.0f ms, Show after %.0f ms", clear_ms, show_ms);
        // One check interval plus the post; generous for a loaded machine.
        QVERIFY(clear_ms < 2000 && show_ms < 2000);
    }

    void two_starts_leave_one_worker() {
        f->publisher->start_cloud_overlay();
        f->publisher->start_cloud_overlay();
        // Each start raises the generation by one, which is how an older worker can tell that it
        // has been replaced.
        QCOMPARE(f->publisher->generation(), std::uint64_t(2));
        QTRY_VERIFY_WITH_TIMEOUT(f->relay->count() >= 1, 10000);
        wait_checks(4);
        // One or two posts are both valid here, so the rest is measured from this count.
        const int settled = f->relay->count();
        QVERIFY(settled <= 2); // the older worker may have made its first post before it noticed
        f->source->set("Only once");
        QTRY_COMPARE_WITH_TIMEOUT(f->relay->count(), settled + 1, 10000);
        wait_checks(4);
        QCOMPARE(f->relay->count(), settled + 1);
        QCOMPARE(f->last_body(), caption_body("Only once"));
        // With one worker there are about four checks a second, not eight.
        const std::size_t before = f->checks->count();
        QTest::qWait(1000);
        QVERIFY2(f->checks->count() - before <= 6, "a second worker is still checking");
    }

    void stop_posts_no_final_empty_text() {
        f->source->set("Last words");
        f->publisher->start_cloud_overlay();
        QTRY_COMPARE_WITH_TIMEOUT(f->relay->count(), 1, 10000);
        f->publisher->stop_cloud_overlay();
        f->source->set("");
        // A fixed wait, because a stopped worker makes no checks to count. One second is about
        // four check intervals, enough for a worker still running to post the empty text.
        QTest::qWait(1000);
        QCOMPARE(f->relay->count(), 1);
        QCOMPARE(f->last_body(), caption_body("Last words"));
    }

    void restart_follows_the_setting() {
        f->config.set("cloud_overlay_enabled", false);
        f->publisher->restart_cloud_overlay();
        // With the setting off, a restart only stops, which raises the generation by one. With it
        // on, the restart below stops and starts, adding two: 1 becomes 3.
        QCOMPARE(f->publisher->generation(), std::uint64_t(1));
        QTest::qWait(700);
        QCOMPARE(f->relay->count(), 0);

        f->config.set("cloud_overlay_enabled", true);
        f->source->set("After restart");
        f->publisher->restart_cloud_overlay();
        QCOMPARE(f->publisher->generation(), std::uint64_t(3));
        QTRY_COMPARE_WITH_TIMEOUT(f->relay->count(), 1, 10000);
        QCOMPARE(f->last_body(), caption_body("After restart"));

        // A restart posts the current state again at once, though it has not changed.
        f->publisher->restart_cloud_overlay();
        QTRY_COMPARE_WITH_TIMEOUT(f->relay->count(), 2, 10000);
        QCOMPARE(f->last_body(), caption_body("After restart"));
    }

    void no_credential_posts_nothing_until_one_appears() {
        f->set_credential(std::nullopt);
        f->source->set("Waiting for a key");
        f->publisher->start_cloud_overlay();
        wait_checks(4);
        // Counts connections, not requests, so even one opened without sending anything would
        // show.
        QCOMPARE(f->relay->connections(), 0);
        f->set_credential(QStringLiteral("   "));
        wait_checks(2);
        QCOMPARE(f->relay->connections(), 0);
        // The text has not changed, but it was never posted: it goes at the first check.
        f->set_credential(QStringLiteral("fresh-key\n"));
        QTRY_COMPARE_WITH_TIMEOUT(f->relay->count(), 1, 10000);
        QCOMPARE(f->relay->requests().first().header("Authorization"), QByteArray("Bearer fresh-key"));
        QCOMPARE(f->last_body(), caption_body("Waiting for a key"));
    }

    void credential_is_read_at_each_post() {
        f->publisher->start_cloud_overlay();
        QTRY_COMPARE_WITH_TIMEOUT(f->relay->count(), 1, 10000);
        // The credential changes before the text, since the text change triggers the post; the
        // other way round, the post could still carry the old key.
        f->set_credential(QStringLiteral("rotated-key"));
        f->source->set("With the new key");
        QTRY_COMPARE_WITH_TIMEOUT(f->relay->count(), 2, 10000);
        QCOMPARE(f->relay->requests().last().header("Authorization"), QByteArray("Bearer rotated-key"));
    }

    void one_post_in_flight_and_in_order() {
        // Each answer takes longer than the 300 ms between changes. While the start-up post waits
        // its 700 ms, "first" and "second" are already replaced, so some texts are skipped.
        f->relay->set_delay(700ms);
        f->publisher->start_cloud_overlay();
        QTRY_COMPARE_WITH_TIMEOUT(f->relay->count(), 1, 10000);
        const QStringList texts{"first", "second", "third", "fourth"};
        for (const QString& t : texts) {
            f->source->set(t);
            QTest::qWait(300);
        }
        QTRY_COMPARE_WITH_TIMEOUT(f->last_body(), caption_body("fourth"), 15000);
        QCOMPARE(f->relay->max_in_flight(), 1);
        // Whatever was skipped, what was posted went in the order it was set.
        QList<QByteArray> seen = f->bodies();
        // Drops the empty start-up text, which is not in the list and would get index -1.
        seen.removeFirst();
        qsizetype last_index = -1;
        for (const QByteArray& b : seen) {
            const qsizetype i =
                texts.indexOf(QString::fromUtf8(Json::parse(b.toStdString())["text"].get<std::string>()));
            // Strictly greater, so a repeated text fails as well as one out of order. Posting
            // "second" then "fourth" gives 1 and 3 and passes; an unknown text gives -1 and fails.
            QVERIFY(i > last_index);
            last_index = i;
        }
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc include has to follow because the
// Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestRelayPublisher)
#include "test_relay_publisher.moc"
