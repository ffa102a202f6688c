/*
 * Tests when the sync loop starts its next cycle and how it fares against a rate-limited or
 * unreachable sheet service. The first two tests check the wait arithmetic on its own. The others
 * run real AppState objects against a fake Google server with a frozen clock. In the two quota
 * tests VirtualTime runs one loop thread per till, and since time jumps from one wake-up to the
 * next, minutes of selling take no real waiting. Sales are made from timed events that then wake
 * the loop, and the fake's change log shows which of them arrived.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <httplib.h>

#include "app_fixture.h"
#include "commands/sales.h"
#include "db/base/ids.h"
#include "db/base/kv.h"
#include "db/schema/pending.h"
#include "fake/fake_google.h"
#include "google_env.h"
#include "sale_rows.h"
#include "sync/cycle.h"
#include "sync/loop.h"
#include "sync/status.h"

namespace tillora {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeGoogle;

// Each failure doubles the interval, at most four times and up to 600 s: 30 s after 4 or 5
// failures gives 480, while 60 s after 4 would be 960 and gives 600. Without a failure the 600 s
// cap does not apply, so 1000 stays 1000. An interval of 0 counts as 3600, and INT64_MAX must come
// out as ten years, or as 600 after failures, without overflowing.
TEST(SyncLoop, WaitBacksOffAfterFailuresAndIsCappedOnlyThen) {
    const struct {
        int64_t interval;
        uint32_t failures;
        int64_t want;
    } cases[] = {
        {30, 0, 30},         {30, 1, 60},   {30, 2, 120},
        {30, 3, 240},        {30, 4, 480},  {30, 5, 480},
        {60, 1, 120},        {60, 3, 480},  {60, 4, 600},
        {60, 9, 600},        {300, 1, 600}, {1000, 0, 1000},
        {0, 0, 3600},        {0, 1, 600},   {INT64_MAX, 0, 10LL * 365 * 24 * 3600},
        {INT64_MAX, 2, 600},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sync::next_wait(c.interval, c.failures).count(), c.want)
            << c.interval << " s after " << c.failures << " failures";
    }
}

TEST(SyncLoop, ScheduleBacksOffWithJitterPacesAndHonoursRetryAfter) {
    // The schedule draws its jitter through a reference to this variable, so the test can choose
    // the fraction and expect exact times.
    double draw = 0.5;
    sync::LoopSchedule schedule([&] { return draw; });
    schedule.ended(0, true);
    EXPECT_EQ(schedule.due(30), 30'000);
    // The second change must not push the cycle back: the 5 s run from the first one, at 10 s, or
    // steady selling could put off the sync again and again.
    schedule.changed(10'000);
    schedule.changed(12'000);
    EXPECT_EQ(schedule.due(30), 15'000) << "5 s after the first change";
    // Six writes at a third of the budget, 3.75 s each, twice: paid for at 45 s, and the pace
    // may run 15 s ahead; but six more fit the minute's share of 16 only once the first have
    // left it.
    schedule.charge(0, 2, 6, 3);
    // The first charge is paid for at 22.5 s, and less the 15 s of allowed lead that is 7.5 s,
    // before the 15 s the change already asks for.
    EXPECT_EQ(schedule.due(30), 15'000);
    schedule.charge(15'000, 0, 6, 3);
    // Pace alone would allow 45 - 15 = 30 s. But 12 writes are counted and six more make 18, over
    // 16, so the cycle waits until the six charged at 0 are a minute old.
    EXPECT_EQ(schedule.due(30), 60'000);

    // A failure backs off 60 s less the jitter (half of a fifth here); a change does not shorten
    // it.
    schedule.ended(30'000, false);
    // One failure doubles 30 s to 60 s; a draw of 0.5 takes off half of 12 s, leaving 54 s after
    // the failure at 30 s.
    EXPECT_EQ(schedule.due(30), 30'000 + 54'000);
    schedule.changed(31'000);
    EXPECT_EQ(schedule.due(30), 84'000);
    schedule.retry_after(30'000, 100s);
    EXPECT_EQ(schedule.due(30), 130'000) << "Retry-After beyond the back-off";
    schedule.retry_after(30'000, 1000h);
    EXPECT_EQ(schedule.due(30), 30'000 + 3'600'000) << "an hour at most";

    // Two failures give 120 s, and jitter only shortens that, by up to a fifth: a draw of 0.0
    // leaves 120 s and 0.999 leaves just over 96 s.
    for (const double fraction : {0.0, 0.999}) {
        draw = fraction;
        sync::LoopSchedule again([&] { return draw; });
        again.ended(0, false);
        again.ended(0, false);
        EXPECT_LE(again.due(30), 120'000);
        EXPECT_GE(again.due(30), 96'000);
    }

    // A good cycle ends the back-off: a change is taken up 5 s later again.
    schedule.ended(3'700'000, true);
    schedule.changed(3'701'000);
    EXPECT_EQ(schedule.due(30), 3'706'000);
}

// Time for the loops of several devices: it moves on only while every loop waits, to the earliest
// of their wake times and the test's own events, and the fake's clock with it.
class VirtualTime {
  public:
    // One per loop. Its address is the loop's key in waiting_, so two loops must not share a
    // clock.
    class Clock : public sync::LoopClock {
      public:
        explicit Clock(VirtualTime& time) : time_(time) {}
        int64_t now_ms() override { return time_.now(); }
        bool wait_until(int64_t until) override { return time_.wait(this, until); }

      private:
        VirtualTime& time_;
    };

    // `loops` has to match the number of apps later given to run(), which pairs apps[i] with
    // clocks_[i].
    VirtualTime(FakeGoogle& fake, size_t loops) : fake_(fake) {
        for (size_t i = 0; i < loops; ++i) clocks_.push_back(std::make_unique<Clock>(*this));
    }
    Clock& clock(size_t i) { return *clocks_[i]; }
    int64_t now() {
        std::lock_guard lock(mutex_);
        return now_;
    }
    // Runs `action` at `when` while every loop waits.
    void at(int64_t when, std::function<void()> action) {
        // Takes no lock, so call it before run() or from within an event. Events of the same time
        // run in the order they were added.
        events_.emplace(when, std::move(action));
    }
    // The wake-up signal of a loop, from an event.
    void wake(Clock& clock) {
        std::lock_guard lock(mutex_);
        // Throws if the loop is not waiting, which cannot happen inside an event since every loop
        // is then held in wait().
        waiting_.at(&clock).woken = true;
    }
    // Runs one loop per app until `end`.
    void run(const std::vector<AppState*>& apps, int64_t end) {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < apps.size(); ++i) {
            threads.emplace_back([&, i] { sync::run_sync_loop(apps[i]->sync, *clocks_[i]); });
        }
        std::unique_lock lock(mutex_);
        while (true) {
            // A loop that was released but has not yet left wait() still has its entry in
            // waiting_, so it is not counted. Otherwise time could move on before that loop had
            // done its work.
            changed_.wait(lock, [&] {
                return std::ranges::count_if(waiting_, [](const auto& w) {
                           return !w.second.released;
                       }) == static_cast<long>(apps.size());
            });
            int64_t next = events_.empty() ? INT64_MAX : events_.begin()->first;
            for (const auto& [clock, waiter] : waiting_) next = std::min(next, waiter.until);
            // Events and wake times after `end` are dropped, not run early.
            if (next > end) break;
            // A loop may ask for a time already past; the difference is then held at 0 so that
            // neither clock runs backwards.
            fake_.advance_clock(std::chrono::milliseconds(std::max<int64_t>(0, next - now_)));
            now_ = std::max(now_, next);
            // All events that are due run before any loop is released, so several sales at one
            // moment are seen together.
            while (!events_.empty() && events_.begin()->first <= now_) {
                auto action = std::move(events_.begin()->second);
                events_.erase(events_.begin());
                // The action may call now() or wake(), which take the same mutex. The event was
                // moved out and erased first, so the action may also add new ones.
                lock.unlock();
                action();
                lock.lock();
            }
            release([&](const Waiter& waiter) { return waiter.woken || waiter.until <= now_; });
        }
        // Set before the release, so that a loop finds the flag as soon as it wakes. The lock is
        // then given up before joining because the threads need it to leave wait().
        for (auto* app : apps) app->stopping = true;
        release([](const Waiter&) { return true; });
        lock.unlock();
        for (auto& thread : threads) thread.join();
    }

  private:
    struct Waiter {
        int64_t until = 0;
        bool woken = false;
        bool released = false;
    };

    bool wait(Clock* clock, int64_t until) {
        std::unique_lock lock(mutex_);
        // A fresh entry clears `woken` and `released` from the previous wait; the notification
        // lets run() count this loop as waiting.
        waiting_[clock] = {until};
        changed_.notify_all();
        changed_.wait(lock, [&] { return waiting_.at(clock).released; });
        // Read before the entry is erased. True means an event woke the loop, false that its time
        // came or the run ended.
        const bool woken = waiting_.at(clock).woken;
        waiting_.erase(clock);
        changed_.notify_all();
        return woken;
    }
    template <class Pred>
    void release(Pred pred) {
        // Keeps a release already given, even if the predicate no longer holds.
        for (auto& [clock, waiter] : waiting_) waiter.released = waiter.released || pred(waiter);
        changed_.notify_all();
    }

    FakeGoogle& fake_;
    std::vector<std::unique_ptr<Clock>> clocks_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t now_ = 0;
    std::map<Clock*, Waiter> waiting_;
    std::multimap<int64_t, std::function<void()>> events_;
};

// A till linked to the fake's store that has synced once, with tea to sell.
struct LinkedTill {
    LinkedTill(FakeGoogle& fake, const std::string& sheet) {
        // The temporary stream is closed at the end of this statement, so the token is on disk
        // before the first cycle.
        std::ofstream(t.dir.path / "google-token") << fake.issue_refresh_token();
        t.app->google.signed_in = true;
        {
            auto conn = t.app->db.lock();
            db::kv_set(*conn, db::KvTable::SyncState, "spreadsheet_id", sheet).value();
            db::kv_set(*conn, db::KvTable::SyncState, "changes_cursor", 0).value();
            testing::store_product(*conn, {.id = "p-tea", .name = "Tea", .stock = 1000});
        }
        // Runs after the block above has given up the database lock. A failure is only an EXPECT
        // because ASSERT cannot return from a constructor.
        const auto first = sync::run_cycle(app().sync);
        EXPECT_TRUE(first) << (first ? "" : first.error().display());
    }
    AppState& app() { return *t.app; }
    void set_interval(int64_t seconds) {
        db::kv_set(*t.app->db.lock(), db::KvTable::LocalSettings, "sync_interval", seconds).value();
    }
    // One tea, paid cash; answers the sale's id.
    std::string sell() {
        const db::sales::SaleInput input{
            .lines = {{.product_id = "p-tea",
                       .name = "Tea",
                       .unit_price = 300,
                       .qty = 1,
                       .line_total = 300}},
            .subtotal = 300,
            .total = 300,
            .cart_discount_type = "amount",
            .payments = {{.method = "cash", .amount = 300, .tendered = 300}}};
        return commands::create_sale(app().db, input).value().row.id;
    }
    testing::TestApp t;
};

// The sales that have reached the store's change log.
std::set<std::string> sales_in(FakeGoogle& fake, const std::string& sheet) {
    std::set<std::string> ids;
    for (const auto& row : fake.grid(sheet, "_changes")) {
        // Column 3 names the table and column 4 the row's id; shorter rows are skipped. The set
        // counts a sale logged twice once.
        if (row.size() > 4 && row[3] == "sales") ids.insert(row[4].get<std::string>());
    }
    return ids;
}

// `fake` must stay the first member, as the environment and the sheet are built from it. From here
// on its clock moves only through advance_clock().
struct QuotaFixture : ::testing::Test {
    QuotaFixture() { fake.freeze_clock(); }
    FakeGoogle fake;
    testing::GoogleEnvironment env{fake};
    std::string sheet = fake.create_spreadsheet("Tillora — Corner", {});
};

TEST_F(QuotaFixture, AStormOfRefusalsHoldsTheLoopBackAndLosesNoSale) {
    LinkedTill till(fake, sheet);
    // Without Retry-After a failure would be tried again after 8 to 10 s.
    till.set_interval(5);
    // A minute after the link, another device of the account spends the minute's writes at once.
    fake.advance_clock(1min);
    // Leaves the requests of the link out of the count of writes made below.
    fake.clear_log();
    httplib::Client other(fake.base_url());
    const httplib::Headers bearer = {{"Authorization", "Bearer " + fake.issue_access_token()}};
    const auto write = [&] {
        return other.Post("/v4/spreadsheets/" + sheet + "/values:batchUpdate", bearer,
                          R"({"valueInputOption":"RAW","data":[]})", "application/json");
    };
    // With the clock frozen all sixty fall in the same instant, so the 61st is refused with the
    // full 60 s to wait.
    for (int i = 0; i < 60; ++i) ASSERT_EQ(write()->status, 200);
    const auto refused = write();
    ASSERT_EQ(refused->status, 429);
    EXPECT_EQ(refused->get_header_value("Retry-After"), "60");
    EXPECT_EQ(json::parse(refused->body)["error"]["status"], "RESOURCE_EXHAUSTED");
    EXPECT_EQ(other.Get("/v4/spreadsheets/" + sheet + "/values/_meta!A1", bearer)->status, 200)
        << "reads have a quota of their own";

    VirtualTime time(fake, 1);
    std::set<std::string> sold;
    for (int64_t at = 3'000; at <= 45'000; at += 3'000) {
        time.at(at, [&] {
            sold.insert(till.sell());
            time.wake(time.clock(0));
        });
    }
    size_t writes_in_storm = 0;
    std::optional<sync::SyncStatus> backing_off;
    // Just before the wait ends: refused at 2 s plus 60 s makes 62 s.
    time.at(59'000, [&] {
        const auto mine = "Bearer " + till.app().google.token.get()->access_token;
        for (const auto& entry : fake.log()) {
            // The log also holds the other device's writes, so only those with this till's own
            // token are counted.
            writes_in_storm += entry.authorization == mine && entry.method == "POST";
        }
        backing_off = sync::read_status(till.app().sync).value();
    });
    time.run({&till.app()}, 120'000);

    // The first pass (at 2 s) was refused and Google's minute was waited out, sales or not.
    EXPECT_EQ(writes_in_storm, 1U);
    ASSERT_TRUE(backing_off);
    EXPECT_EQ(backing_off->state, "error");
    EXPECT_NE(backing_off->last_error.value_or("").find("(429)"), std::string::npos);
    EXPECT_GT(backing_off->retry_at.value_or(0), now_ms());
    EXPECT_EQ(sales_in(fake, sheet), sold);
    EXPECT_EQ(db::pending_total(*till.app().db.lock()).value(), 0);
    EXPECT_EQ(sync::read_status(till.app().sync).value().state, "idle");
}

TEST_F(QuotaFixture, ThreeTillsSellingEverySixSecondsStayWithinTheQuota) {
    std::vector<std::unique_ptr<LinkedTill>> tills;
    std::vector<AppState*> apps;
    for (int i = 0; i < 3; ++i) {
        tills.push_back(std::make_unique<LinkedTill>(fake, sheet));
        apps.push_back(&tills.back()->app());
    }
    // As after a while of selling: each till has counted the three in _devices.
    for (auto* app : apps) app->sync.quota_share.counted_at = 0;
    fake.advance_clock(1min);

    VirtualTime time(fake, apps.size());
    std::map<std::string, int64_t> sold_at;
    size_t late = 0;
    for (size_t i = 0; i < tills.size(); ++i) {
        // The tills start 2 s apart, so some till sells every 2 s.
        for (int64_t at = 6'000 + 2'000 * static_cast<int64_t>(i); at <= 180'000; at += 6'000) {
            // `i` and `at` are copied because the loops have ended by the time the event runs.
            time.at(at, [&, i, at] {
                const auto arrived = sales_in(fake, sheet);
                // Every sale more than 60 s old is checked at each later sale, so one late sale
                // may count several times; only zero matters.
                for (const auto& [id, when] : sold_at)
                    late += when < at - 60'000 && !arrived.contains(id);
                sold_at[tills[i]->sell()] = at;
                time.wake(time.clock(i));
            });
        }
    }
    // Leaves a minute after the last sale, at 180 s, for the rest to arrive.
    time.run(apps, 240'000);

    // 30 sales from the first till and 29 from each of the others.
    ASSERT_EQ(sold_at.size(), 88U);
    EXPECT_EQ(fake.quota_refusals(), 0);
    EXPECT_EQ(late, 0U) << "a sale took a minute or more to reach the sheet";
    EXPECT_EQ(sales_in(fake, sheet).size(), sold_at.size());
    for (auto* app : apps) EXPECT_EQ(db::pending_total(*app->db.lock()).value(), 0);
}

// A listener that closes every connection without a word.
struct Silent {
    Silent() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, so the system picks a free one, which getsockname then reports.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(fd, 8);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
        thread = std::thread([this] {
            for (int client; (client = ::accept(fd, nullptr, nullptr)) >= 0;) {
                // The request is read before closing, since closing with unread data can reset the
                // connection instead of ending it.
                char buffer[4096];
                (void)::recv(client, buffer, sizeof buffer, 0);
                ::close(client);
            }
        });
    }
    // The shutdown makes the blocked accept fail, which ends the thread's loop; only then can the
    // join return.
    ~Silent() {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        thread.join();
    }
    int fd = -1;
    int port = 0;
    std::thread thread;
};

TEST_F(QuotaFixture, ARefusedOrUnansweredConnectionIsOffline) {
    LinkedTill till(fake, sheet);
    std::string refusing;
    {
        // Destroyed at the end of the block, which leaves a port where nothing listens and
        // connections are refused.
        const Silent gone;
        refusing = "http://127.0.0.1:" + std::to_string(gone.port);
    }
    const Silent silent;
    for (const auto& base : {refusing, "http://127.0.0.1:" + std::to_string(silent.port)}) {
        SCOPED_TRACE(base);
        ::setenv("TILLORA_SHEETS_URL", base.c_str(), 1);
        // Called directly, without a loop, so the status read next comes from this one cycle.
        const auto cycle = sync::run_cycle(till.app().sync);
        ASSERT_FALSE(cycle);
        const auto status = sync::read_status(till.app().sync).value();
        EXPECT_EQ(status.state, "offline");
        EXPECT_EQ(status.last_error, cycle.error().display());
    }
}

}  // namespace
}  // namespace tillora
