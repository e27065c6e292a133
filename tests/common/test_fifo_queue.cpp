// The queue under the UI messages and the speech: first in, first out, from any number of
// threads; a put never blocks and never drops, however long the queue gets; a waiting take
// wakes for the put it waits on and gives up at its time-out.
#include "common/fifo_queue.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

class TestFifoQueue : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // put reports whether the item is the first waiting: the speech player starts on it.
    void order_and_first_item() {
        FifoQueue<int> queue;
        QVERIFY(queue.empty());
        QVERIFY(!queue.try_take());
        QVERIFY(queue.put(1));
        QVERIFY(!queue.put(2));
        QVERIFY(!queue.put(3));
        QCOMPARE(queue.size(), std::size_t(3));
        QCOMPARE(queue.try_take(), std::optional<int>(1));
        QVERIFY(!queue.put(4));
        QCOMPARE(queue.try_take(), std::optional<int>(2));
        QCOMPARE(queue.try_take(), std::optional<int>(3));
        QCOMPARE(queue.try_take(), std::optional<int>(4));
        QVERIFY(!queue.try_take());
        QVERIFY(queue.empty());
        QVERIFY(queue.put(5));
        queue.clear();
        QVERIFY(queue.empty());
        QVERIFY(queue.put(6));
        QCOMPARE(queue.try_take(), std::optional<int>(6));
    }

    // Items that can only be moved (audio buffers are never copied on the way).
    void move_only_items() {
        FifoQueue<std::unique_ptr<int>> queue;
        queue.put(std::make_unique<int>(7));
        queue.put(std::make_unique<int>(8));
        const auto first = queue.try_take();
        QVERIFY(first && *first && **first == 7);
        const auto second = queue.take_for(0ms);
        QVERIFY(second && *second && **second == 8);
    }

    // No bound: a long backlog keeps every item, in order.
    void no_bound() {
        FifoQueue<int> queue;
        constexpr int count = 200000;
        for (int i = 0; i < count; ++i) {
            queue.put(i);
        }
        QCOMPARE(queue.size(), std::size_t(count));
        for (int i = 0; i < count; ++i) {
            const auto item = queue.try_take();
            QVERIFY(item);
            if (*item != i) {
                QFAIL(qPrintable(QStringLiteral("item %1 came out as %2").arg(i).arg(*item)));
            }
        }
        QVERIFY(queue.empty());
    }

    // An empty queue: take_for returns nothing once its time-out has passed, not before.
    void take_for_times_out() {
        FifoQueue<int> queue;
        const auto start = std::chrono::steady_clock::now();
        QVERIFY(!queue.take_for(30ms));
        QVERIFY(std::chrono::steady_clock::now() - start >= 30ms);
    }

    // A waiting take wakes for the put another thread makes, not at the end of its time-out.
    void take_for_wakes_for_a_put() {
        FifoQueue<int> queue;
        std::atomic<bool> waiting{false};
        std::optional<int> taken;
        std::chrono::steady_clock::duration waited{};
        std::thread taker([&] {
            waiting = true;
            const auto start = std::chrono::steady_clock::now();
            taken = queue.take_for(30s);
            waited = std::chrono::steady_clock::now() - start;
        });
        QTRY_VERIFY(waiting.load());
        queue.put(42);
        taker.join();
        QCOMPARE(taken, std::optional<int>(42));
        QVERIFY2(waited < 15s, "the waiting take slept through the put");
    }

    // Producers and consumers at once: every item comes out exactly once, and each producer's
    // items in the order it put them.
    void threads_lose_nothing() {
        FifoQueue<std::pair<int, int>> queue;
        constexpr int producers = 4;
        constexpr int per_producer = 20000;
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back([&queue, p] {
                for (int i = 0; i < per_producer; ++i) {
                    queue.put({p, i});
                }
            });
        }
        constexpr int consumers = 2;
        std::vector<std::vector<std::pair<int, int>>> seen(consumers);
        std::atomic<int> taken{0};
        for (int c = 0; c < consumers; ++c) {
            threads.emplace_back([&, c] {
                while (taken.load() < producers * per_producer) {
                    if (auto item = queue.take_for(10ms)) {
                        seen[c].push_back(*item);
                        ++taken;
                    }
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        QVERIFY(queue.empty());
        std::vector<std::vector<int>> times_taken(producers, std::vector<int>(per_producer, 0));
        for (const auto& items : seen) {
            std::vector<int> last(producers, -1);
            for (const auto& [p, i] : items) {
                // Within one consumer, one producer's items never come out of order.
                QVERIFY2(i > last[p],
                         qPrintable(QStringLiteral("producer %1: %2 after %3").arg(p).arg(i).arg(last[p])));
                last[p] = i;
                ++times_taken[p][i];
            }
        }
        for (int p = 0; p < producers; ++p) {
            for (int i = 0; i < per_producer; ++i) {
                QVERIFY2(times_taken[p][i] == 1,
                         qPrintable(QStringLiteral("producer %1's item %2 came out %3 times")
                                        .arg(p)
                                        .arg(i)
                                        .arg(times_taken[p][i])));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestFifoQueue)
#include "test_fifo_queue.moc"
