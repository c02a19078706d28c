// Tests of profile activation, the activation-listener list and the machine's
// local UTC offset.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "session_calendar_support.h"

namespace {

// Shared by the profile hooks and the listeners so that their calls land in one sequence. It has
// to be global because the hooks receive only a profile and no context pointer.
std::vector<std::string> g_log;

std::string name_of(const exchange_profile_t *p) { return p == nullptr ? "null" : p->profile_id; }

// Notes whether the calendar cache still exists at this moment, which shows where in the
// activation the cache is dropped.
void log_deactivate(exchange_profile_t *p) noexcept {
    g_log.push_back("deactivate " + name_of(p) + (EX_TRADE_CALENDAR_CACHE ? " cache" : " no-cache"));
}
// Logs the current profile next to the new one, which shows that EX_PROFILE has not been switched
// yet when this hook runs.
void log_activate(exchange_profile_t *p) noexcept {
    g_log.push_back("activate " + name_of(p) + " while " + name_of(EX_PROFILE));
}

// Value-initialization leaves the remaining fields zero or null. The id is copied without a length
// check, so it must fit in profile_id.
exchange_profile_t hooked_profile(const char *id) {
    exchange_profile_t p{};
    std::strcpy(p.profile_id, id);
    p.on_activate = log_activate;
    p.on_deactivate = log_deactivate;
    return p;
}

// What a listener does after logging its call.
struct ListenerContext {
    // The listener node keeps only a pointer to this context, so the context must outlive the
    // node's last call. An empty `action` means the listener just logs.
    const char *name;
    std::function<void(exchange_profile_t *next)> action;
};

void log_listener(exchange_profile_t *previous, exchange_profile_t *next, void *user_data) noexcept {
    auto *ctx = static_cast<ListenerContext *>(user_data);
    g_log.push_back(std::string(ctx->name) + " " + name_of(previous) + "->" + name_of(next) +
                    (EX_TRADE_CALENDAR_CACHE ? " cache" : ""));
    // Runs after the log line, so whatever a nested activation logs appears behind the call that
    // caused it. The context belongs to the test and not to the node, so the action may release
    // its own node.
    if (ctx->action) ctx->action(next);
}

class SessionActivation : public SessionGlobals {
protected:
    void SetUp() override {
        SessionGlobals::SetUp();
        g_log.clear();
    }
    void TearDown() override {
        // Releasing the head unlinks it, so the loop ends. It runs before the base teardown.
        while (EX_PROFILE_ACTIVATION_LISTENERS != nullptr)
            vantorra_profile_listener_release(EX_PROFILE_ACTIVATION_LISTENERS);
        // A depth above 0 would mean a walk that did not finish, and a non-null deferred list
        // would mean released nodes that were never freed.
        EXPECT_EQ(vantorra_profile_listener_walk_depth, 0);
        EXPECT_EQ(vantorra_profile_listener_deferred, nullptr);
        SessionGlobals::TearDown();
    }
    // The node comes from the C heap because releasing it also frees it; tests must not free it
    // themselves. Linking fills in `id` with the node's own address.
    profile_listener_t *listen(ListenerContext *ctx) {
        auto *node = static_cast<profile_listener_t *>(std::calloc(1, sizeof(profile_listener_t)));
        node->callback = log_listener;
        node->user_data = ctx;
        EXPECT_EQ(vantorra_profile_listener_link(node), 0);
        return node;
    }
    static std::vector<profile_listener_t *> linked() {
        std::vector<profile_listener_t *> nodes;
        for (profile_listener_t *n = EX_PROFILE_ACTIVATION_LISTENERS; n != nullptr; n = n->next)
            nodes.push_back(n);
        return nodes;
    }
};

using Log = std::vector<std::string>;

TEST_F(SessionActivation, HooksCacheAndListenersRunInOrder) {
    exchange_profile_t a = hooked_profile("A"), b = hooked_profile("B");
    EX_PROFILE = &a;
    // Activation takes over this range and frees it, so the test does not.
    EX_TRADE_CALENDAR_CACHE = make_range({make_date(2024, 1, 2)});
    ListenerContext first{"L1", {}}, second{"L2", {}};
    profile_listener_t *n1 = listen(&first);
    profile_listener_t *n2 = listen(&second);
    EXPECT_EQ(n1->id, reinterpret_cast<uintptr_t>(n1));
    EXPECT_EQ(n2->id, reinterpret_cast<uintptr_t>(n2));
    EXPECT_EQ(linked(), (std::vector<profile_listener_t *>{n1, n2}));

    c_ex_profile_activate(&b);
    // The cache is present for the deactivate hook and gone for L1, so it is dropped between the
    // two. Listeners follow in link order, then the activate hook, and EX_PROFILE changes last.
    EXPECT_EQ(g_log, (Log{"deactivate A cache", "L1 A->B", "L2 A->B", "activate B while A"}));
    EXPECT_EQ(EX_PROFILE, &b);
    EXPECT_EQ(EX_TRADE_CALENDAR_CACHE, nullptr);  // freed; the leak checker sees a miss
}

TEST_F(SessionActivation, ActivatingTheActiveProfileChangesNothing) {
    exchange_profile_t a = hooked_profile("A");
    EX_PROFILE = &a;
    session_date_range_t *cache = make_range({make_date(2024, 1, 2)});
    EX_TRADE_CALENDAR_CACHE = cache;
    ListenerContext ctx{"L1", {}};
    listen(&ctx);
    c_ex_profile_activate(&a);
    c_ex_profile_activate(nullptr);
    // The listener and both hooks are in place, so an empty log proves that both calls returned
    // before doing anything.
    EXPECT_EQ(g_log, Log{});
    EXPECT_EQ(EX_PROFILE, &a);
    EXPECT_EQ(EX_TRADE_CALENDAR_CACHE, cache);
}

TEST_F(SessionActivation, AbsentHooksAndCallbacksAreSkipped) {
    exchange_profile_t bare{};
    std::strcpy(bare.profile_id, "BARE");
    exchange_profile_t b = hooked_profile("B");
    ListenerContext ctx{"L1", {}};
    profile_listener_t *silent = listen(&ctx);
    // Cleared after linking because `listen` sets a callback. The walk must step over this node
    // and still reach the next one.
    silent->callback = nullptr;
    listen(&ctx);

    c_ex_profile_activate(&bare);  // from no profile at all
    EXPECT_EQ(EX_PROFILE, &bare);
    c_ex_profile_activate(&b);
    c_ex_profile_activate(&bare);
    EXPECT_EQ(g_log, (Log{"L1 null->BARE", "L1 BARE->B", "activate B while BARE", "deactivate B no-cache",
                          "L1 B->BARE"}));
}

// Listeners that release nodes of the list while it is walked: the walk goes on
// past them without reading freed memory, and released nodes are never called.
TEST_F(SessionActivation, ListenersMayReleaseNodesDuringTheWalk) {
    // `released` holds node numbers in the order the releaser frees them, `calls` the listeners
    // expected to run, and `left` the nodes still linked afterwards.
    struct Case {
        const char *what;
        int releaser;
        std::vector<int> released;
        Log calls;
        std::vector<int> left;
    };
    const Case cases[] = {
        {"first releases itself", 0, {0}, {"L0", "L1", "L2"}, {1, 2}},
        {"first releases the next", 0, {1}, {"L0", "L2"}, {0, 2}},
        {"middle releases the next, then itself", 1, {2, 1}, {"L0", "L1"}, {0}},
        {"last releases itself", 2, {2}, {"L0", "L1", "L2"}, {0, 1}},
        {"first releases every node", 0, {0, 1, 2}, {"L0"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        exchange_profile_t a = hooked_profile("A"), b = hooked_profile("B");
        // Without hooks the log holds listener lines only, which lets it be compared with `calls`
        // directly.
        a.on_activate = a.on_deactivate = b.on_activate = b.on_deactivate = nullptr;
        EX_PROFILE = &a;
        ListenerContext ctx[3] = {{"L0", {}}, {"L1", {}}, {"L2", {}}};
        profile_listener_t *nodes[3];
        for (int k = 0; k < 3; ++k) nodes[k] = listen(&ctx[k]);
        // A node released here may be the one the walk is standing on. Its memory must last until
        // the walk ends, which is what the deferred list is for.
        ctx[c.releaser].action = [&](exchange_profile_t *) {
            for (int k : c.released) vantorra_profile_listener_release(nodes[k]);
        };
        g_log.clear();
        c_ex_profile_activate(&b);
        Log calls;
        // Cuts "L0 A->B" down to "L0".
        for (const std::string &line : g_log) calls.push_back(line.substr(0, 2));
        EXPECT_EQ(calls, c.calls);
        std::vector<profile_listener_t *> left;
        for (int k : c.left) left.push_back(nodes[k]);
        EXPECT_EQ(linked(), left);
        EXPECT_EQ(vantorra_profile_listener_deferred, nullptr) << "freed when the walk ended";
        // The remaining nodes point at this iteration's contexts, so they must go before those are
        // destroyed.
        while (EX_PROFILE_ACTIVATION_LISTENERS != nullptr)
            vantorra_profile_listener_release(EX_PROFILE_ACTIVATION_LISTENERS);
    }
}

TEST_F(SessionActivation, NestedActivationFromAListener) {
    exchange_profile_t a = hooked_profile("A"), b = hooked_profile("B"), c = hooked_profile("C");
    EX_PROFILE = &a;
    ListenerContext first{"L1", {}}, second{"L2", {}};
    profile_listener_t *n1 = listen(&first);
    profile_listener_t *n2 = listen(&second);
    // The outer walk stands on L1 while the nested walk releases it.
    first.action = [&](exchange_profile_t *next) {
        // EX_PROFILE is still A at this point, so the nested call runs in full, including A's
        // deactivate hook a second time.
        if (next == &b) c_ex_profile_activate(&c);
        // Happens in the inner walk while the outer one is on the same node, so the end of the
        // inner walk is too early to free it.
        if (next == &c) vantorra_profile_listener_release(n1);
    };
    c_ex_profile_activate(&b);
    // After the inner activation has made C current, the outer walk goes on with "L2 C->B": the
    // previous profile is read again for each listener and not remembered from the start. The
    // outer call finishes last, so B wins.
    EXPECT_EQ(g_log, (Log{"deactivate A no-cache", "L1 A->B", "deactivate A no-cache", "L1 A->C", "L2 A->C",
                          "activate C while A", "L2 C->B", "activate B while C"}));
    EXPECT_EQ(EX_PROFILE, &b);
    EXPECT_EQ(linked(), std::vector<profile_listener_t *>{n2});
}

TEST_F(SessionActivation, NestedActivationOfTheCnProfileKeepsOneCache) {
    // The inner activation fills the cache through CN's hook; the outer one runs
    // the hook again and must not lose the first cache (LeakSanitizer would say).
    EX_PROFILE = &EX_PROFILE_DEFAULT;
    // Stops the recursion after one level. During the walk the current profile is still DEFAULT,
    // so activating CN again is not a no-op.
    bool nested = false;
    ListenerContext ctx{"L", [&](exchange_profile_t *next) {
                            if (next == &EX_PROFILE_CN && !nested) {
                                nested = true;
                                c_ex_profile_activate(&EX_PROFILE_CN);
                            }
                        }};
    listen(&ctx);
    c_ex_profile_activate(&EX_PROFILE_CN);
    EXPECT_EQ(g_log, (Log{"L DEFAULT->CN", "L DEFAULT->CN"}));
    EXPECT_EQ(EX_PROFILE, &EX_PROFILE_CN);
    ASSERT_NE(EX_TRADE_CALENDAR_CACHE, nullptr);
    EXPECT_EQ(EX_TRADE_CALENDAR_CACHE->n_days, c_ex_profile_cn_get_calendar()->n_days);
    c_ex_profile_activate(&EX_PROFILE_DEFAULT);
    EXPECT_EQ(EX_TRADE_CALENDAR_CACHE, nullptr);
}

TEST_F(SessionActivation, LinkAndReleaseOutsideAWalk) {
    EXPECT_EQ(vantorra_profile_listener_link(nullptr), -1);
    EXPECT_EQ(vantorra_profile_listener_release(nullptr), -1);
    ListenerContext ctx{"L", {}};
    profile_listener_t *n1 = listen(&ctx);
    // Several nodes may share one context; they are told apart by address.
    profile_listener_t *n2 = listen(&ctx);
    profile_listener_t *n3 = listen(&ctx);
    EXPECT_EQ(vantorra_profile_listener_release(n2), 0);
    EXPECT_EQ(vantorra_profile_listener_deferred, nullptr) << "freed at once";
    EXPECT_EQ(linked(), (std::vector<profile_listener_t *>{n1, n3}));
    // A new node goes to the tail, also after one has been taken out of the middle.
    profile_listener_t *n4 = listen(&ctx);
    EXPECT_EQ(linked(), (std::vector<profile_listener_t *>{n1, n3, n4}));
}

// ---------------------------------------------------------------------------
// Local UTC offset

class LocalOffset : public ::testing::Test {
protected:
    void SetUp() override {
        const char *tz = std::getenv("TZ");
        // Remembers whether TZ was set at all, because unset and empty are different states to
        // restore. The value is copied since a later setenv can invalidate the pointer.
        had_tz_ = tz != nullptr;
        if (had_tz_) saved_tz_ = tz;
    }
    void TearDown() override {
        if (had_tz_)
            setenv("TZ", saved_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        // The C library keeps the zone it has parsed, so changing the variable must be followed by
        // tzset.
        tzset();
    }

private:
    bool had_tz_ = false;
    std::string saved_tz_;
};

TEST_F(LocalOffset, FollowsTheMachineTimeZoneWithDaylightSaving) {
    // Offsets are seconds east of UTC, while POSIX zone strings count hours west, so the signs
    // flip: "XXX-5:30" is 5 * 3600 + 1800 = 19800 and "XXX+3" is -10800. Daylight time defaults to
    // one hour ahead, which turns -18000 into -14400.
    struct Case {
        const char *tz;
        double standard, daylight;
        bool always_daylight;
    };
    for (Case c : {Case{"UTC0", 0, 0, false}, Case{"XXX-8", 28800, 28800, false},
                   Case{"XXX-5:30", 19800, 19800, false}, Case{"XXX+3", -10800, -10800, false},
                   Case{"EST5EDT,M3.2.0,M11.1.0", -18000, -14400, false},
                   // Daylight saving all year round: summer time whatever today is.
                   Case{"XST5XDT,J1/0,J365/25", -18000, -14400, true}}) {
        ASSERT_EQ(setenv("TZ", c.tz, 1), 0);
        tzset();
        const time_t now = time(nullptr);
        struct tm local {};
        ASSERT_NE(localtime_r(&now, &local), nullptr);
        // Confirms that the all-year rule really took effect; otherwise this case would quietly
        // test standard time.
        if (c.always_daylight) {
            ASSERT_GT(local.tm_isdst, 0) << c.tz;
        }
        // The expected value follows the date of the run, so the zone with seasonal rules passes
        // in summer and in winter.
        const double want = local.tm_isdst > 0 ? c.daylight : c.standard;
        EXPECT_EQ(local_utc_offset_seconds(), want) << c.tz;
    }
}

}  // namespace
