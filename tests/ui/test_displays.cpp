/*
 * Checks how display geometry from three kinds of input becomes whole-pixel rectangles: a
 * CoreGraphics listing, monitor edges, and physical rectangles combined with screen scales. The
 * listing takes its two system calls as function pointers, so the tests pass in fakes that answer
 * from the globals below. A test fills those globals, runs the listing and compares the result,
 * and init() resets them first so that nothing carries over from one row to the next. The last
 * test asks the real system.
 */
#include "ui/displays.h"

#include <QtTest>

#include <limits>
#include <vector>

Q_DECLARE_METATYPE(DisplayList)
Q_DECLARE_METATYPE(DisplayRect)
Q_DECLARE_METATYPE(std::vector<CGRect>)

namespace {
// Stand-ins for the two CoreGraphics calls, driven by the table of the running row.
std::vector<CGRect> g_bounds;
CGError g_list_error = 0;
// Zero makes the fake report the number of ids it wrote. Another value is reported in its place,
// so the count can exceed what the array holds.
std::uint32_t g_reported_count = 0;
std::uint32_t g_max_asked = 0;

// Ids are 100 plus the index into g_bounds, which lets fake_display_bounds find the row again. On
// an error neither the ids nor the count is written.
CGError fake_active_display_list(std::uint32_t max_displays, CGDirectDisplayID* ids, std::uint32_t* count) {
    g_max_asked = max_displays;
    if (g_list_error != 0) {
        return g_list_error;
    }
    const std::uint32_t n =
        std::min<std::uint32_t>(static_cast<std::uint32_t>(g_bounds.size()), max_displays);
    for (std::uint32_t i = 0; i < n; ++i) {
        ids[i] = 100 + i;
    }
    *count = g_reported_count ? g_reported_count : n;
    return 0;
}

CGRect fake_display_bounds(CGDirectDisplayID id) {
    // The subtraction is unsigned, so an id below 100 wraps to a huge index and the single size
    // check rejects it too.
    const std::uint32_t i = id - 100;
    return i < g_bounds.size() ? g_bounds[i] : CGRect{{0, 0}, {0, 0}};
}

CGRect cg(double x, double y, double w, double h) {
    return CGRect{{x, y}, {w, h}};
}
} // namespace

class TestDisplays : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void init() {
        g_bounds.clear();
        g_list_error = 0;
        g_reported_count = 0;
        g_max_asked = 0;
    }

    void core_graphics_listing_data() {
        QTest::addColumn<std::vector<CGRect>>("bounds");
        QTest::addColumn<DisplayList>("expected");
        QTest::newRow("main display first")
            << std::vector<CGRect>{cg(0, 0, 1512, 982), cg(1512, -200, 1920, 1080)}
            << DisplayList{{0, 0, 1512, 982}, {1512, -200, 1920, 1080}};
        // Rounding down would give -1921 for -1920.7 and -1 for -0.5; cutting gives -1920 and 0.
        QTest::newRow("cut toward zero, also when negative")
            << std::vector<CGRect>{cg(-1920.7, -0.5, 1920.9, 1080.99)} << DisplayList{{-1920, 0, 1920, 1080}};
        QTest::newRow("none") << std::vector<CGRect>{} << DisplayList{};
        // The first display is valid, yet the expected list is empty: one bad bound discards the
        // whole listing, not just its own entry.
        QTest::newRow("a bound that is not a number fails the listing")
            << std::vector<CGRect>{cg(0, 0, 1920, 1080),
                                   cg(std::numeric_limits<double>::quiet_NaN(), 0, 10, 10)}
            << DisplayList{};
        QTest::newRow("a bound beyond whole pixels fails the listing")
            << std::vector<CGRect>{cg(1e12, 0, 1920, 1080)} << DisplayList{};
    }

    void core_graphics_listing() {
        QFETCH(std::vector<CGRect>, bounds);
        QFETCH(DisplayList, expected);
        g_bounds = bounds;
        QCOMPARE(list_cg_displays(fake_active_display_list, fake_display_bounds), expected);
        QCOMPARE(g_max_asked, MAX_CG_DISPLAYS);
    }

    void core_graphics_at_most_16() {
        for (int i = 0; i < 20; ++i) {
            g_bounds.push_back(cg(i * 100.0, 0, 100, 100));
        }
        // The table has 20 displays but the fake stops at the capacity it is given, so the last
        // one kept is index 15, at x = 1500.
        const DisplayList got = list_cg_displays(fake_active_display_list, fake_display_bounds);
        QCOMPARE(got.size(), std::size_t(16));
        QCOMPARE(got.back(), (DisplayRect{1500, 0, 100, 100}));
        // A count above what the array holds is never read past.
        g_reported_count = 40;
        QCOMPARE(list_cg_displays(fake_active_display_list, fake_display_bounds).size(), std::size_t(16));
    }

    void core_graphics_failures_give_nothing() {
        g_bounds = {cg(0, 0, 1920, 1080)};
        g_list_error = 1001; // kCGErrorFailure
        QVERIFY(list_cg_displays(fake_active_display_list, fake_display_bounds).empty());
        // Cleared so that the null function pointer, not the error code, is what empties the next
        // two results.
        g_list_error = 0;
        QVERIFY(list_cg_displays(nullptr, fake_display_bounds).empty());
        QVERIFY(list_cg_displays(fake_active_display_list, nullptr).empty());
    }

    void monitor_rectangles_data() {
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("right");
        QTest::addColumn<int>("bottom");
        QTest::addColumn<DisplayRect>("expected");
        QTest::newRow("primary") << 0 << 0 << 1920 << 1080 << DisplayRect{0, 0, 1920, 1080};
        QTest::newRow("left of primary") << -1280 << 100 << 0 << 1124 << DisplayRect{-1280, 100, 1280, 1024};
        // The true width is 2^32 - 1, which an int cannot hold, so the expected width is capped at
        // the largest int.
        QTest::newRow("no overflow") << std::numeric_limits<int>::min() << 0
                                     << std::numeric_limits<int>::max() << 1
                                     << DisplayRect{std::numeric_limits<int>::min(), 0,
                                                    std::numeric_limits<int>::max(), 1};
    }

    void monitor_rectangles() {
        QFETCH(int, left);
        QFETCH(int, top);
        QFETCH(int, right);
        QFETCH(int, bottom);
        QFETCH(DisplayRect, expected);
        QCOMPARE(display_from_monitor_rect(left, top, right, bottom), expected);
    }

    void scaled_screens() {
        const DisplayList physical{{0, 0, 2880, 1800}, {2880, 0, 1920, 1080}, {-100, 0, 800, 600}};
        // The first two scales share an origin with a physical display: 2880 x 1800 at 1.5 becomes
        // 1920 x 1200, and 1.0 changes nothing. The display at -100 has no scale at its origin and
        // keeps its size.
        const std::vector<ScreenScale> screens{{0, 0, 1.5}, {2880, 0, 1.0}, {5, 5, 0.0}};
        const DisplayList got = displays_in_window_pixels(physical, screens);
        QCOMPARE(got, (DisplayList{{0, 0, 1920, 1200}, {2880, 0, 1920, 1080}, {-100, 0, 800, 600}}));
    }

    void this_system() {
#if !defined(__APPLE__) && !defined(_WIN32)
        // Nothing to ask here: the caption screen falls back to its small window.
        QVERIFY(get_displays().empty());
#else
        for (const DisplayRect& d : get_displays()) {
            QVERIFY(d.width > 0 && d.height > 0);
        }
#endif
    }
};

QTEST_MAIN(TestDisplays)
#include "test_displays.moc"
