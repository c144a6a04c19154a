/*
 * Pins down the decisions behind the main view, its toolbar and the client list as plain functions
 * from values to an enum, a flag, a text or an optional, so no window is built. Most tests hold a
 * table of inputs and wanted outputs, run each row through one function and compare. A missing
 * value goes in as nullopt and is kept apart from zero or an empty text. The tests share no state
 * and can run in any order; within them, only the change watcher remembers anything from one call
 * to the next.
 */
#include "multiclient/TolmCoordinator.h"
#include "multiclient/TolmPeerManager.h"
#include "testrun/TestRunRules.h"
#include "views/main/ClientStatusStyle.h"
#include "views/main/TolmViewRules.h"
#include "views/main/ToolbarRules.h"

#include <gtest/gtest.h>

using namespace TolmViewRules;

// The order of precedence matters here: a run beats everything, then a result in the post-test
// view, and only without one of those does the lucid flag choose between its panel and the idle
// prompt. Aggregated results count only once there is a post-test result, as the row with nullopt
// cycles and aggregated set shows.
TEST(TolmViewRules, ResultsCardBranch) {
    using B = ResultsBranch;
    struct Case {
        bool running, postTest;
        // nullopt means there is no result at all, while 0 is a result without cycles: 0 still
        // gives resultItem, nullopt falls through to the prompt or the panel.
        std::optional<std::size_t> cycles;
        bool aggregated, lucid;
        B want;
    };
    const std::vector<Case> cases = {
        {true, true, 3, true, true, B::progress},            // a run in progress hides everything else
        {false, true, 3, true, false, B::swarmSummary},      // client results win over the cycle count
        {false, true, 0, true, false, B::swarmSummary},
        {false, true, 0, false, false, B::resultItem},
        {false, true, 1, false, true, B::resultItem},
        {false, true, 2, false, false, B::compactSummary},
        {false, true, 12, false, false, B::compactSummary},
        {false, true, std::nullopt, true, false, B::idlePrompt},  // post-test view without a result
        {false, true, std::nullopt, false, true, B::lucidCachePanel},
        {false, false, 3, false, false, B::idlePrompt},      // a result but not the post-test view
        {false, false, std::nullopt, false, true, B::lucidCachePanel},
    };
    // The rows have no names, so a failure prints the index, counted from 0: case 5 is the row
    // with 2 cycles, the first to give compactSummary.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // The five values are matched by position, and swapping two of the flags would still
        // compile, so keep them in the order of the struct's fields.
        EXPECT_EQ(resultsBranch({c.running, c.postTest, c.cycles, c.aggregated, c.lucid}), c.want) << "case " << i;
    }
}

// Waiting is tested before running, and running before the stored times. A plain run therefore has
// no reference time even when final and last are set; at rest, final wins over last.
TEST(TolmViewRules, GraphReferenceTime) {
    using TestRunRules::graphReferenceTime;
    // Three different times, so that picking the wrong one cannot pass unnoticed.
    const WallTime now = fromSecondsSince1970(1000);
    const WallTime final = fromSecondsSince1970(900);
    const WallTime last = fromSecondsSince1970(800);
    struct Case {
        bool waiting, running;
        std::optional<WallTime> final, last, want;
    };
    const std::vector<Case> cases = {
        {true, true, final, last, now},  // a coordinated start waits: the clock, even while marked running
        {true, false, final, last, now},
        {false, true, final, last, std::nullopt},
        {false, false, final, last, final},
        {false, false, std::nullopt, last, last},
        {false, false, std::nullopt, std::nullopt, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(graphReferenceTime(c.waiting, c.running, c.final, c.last, now), c.want) << "case " << i;
    }
}

TEST(TolmViewRules, ClientModeLinkSpeedAndMTU) {
    EXPECT_FALSE(isClientMode(std::nullopt));
    EXPECT_FALSE(isClientMode(PeerRole::idle));
    EXPECT_FALSE(isClientMode(PeerRole::controller));
    EXPECT_TRUE(isClientMode(PeerRole::client));

    // Megabits become megabytes by dividing by 8: 1000 / 8 = 125 and 10 / 8 = 1.25. Both are exact
    // in binary, so comparing doubles with EXPECT_EQ holds.
    EXPECT_EQ(networkMaxSpeedMBps(1000), 125.0);
    EXPECT_EQ(networkMaxSpeedMBps(10), 1.25);
    // A speed of zero or less is treated like an unknown one: no maximum, rather than a maximum of
    // 0.
    EXPECT_EQ(networkMaxSpeedMBps(0), std::nullopt);
    EXPECT_EQ(networkMaxSpeedMBps(-1), std::nullopt);
    EXPECT_EQ(networkMaxSpeedMBps(std::nullopt), std::nullopt);

    EXPECT_EQ(displayedMTU(1500), 1500);
    // 41 and 40 pin the limit: a value above 40 is shown unchanged, 40 and below give nothing.
    EXPECT_EQ(displayedMTU(41), 41);
    EXPECT_EQ(displayedMTU(40), std::nullopt);
    EXPECT_EQ(displayedMTU(0), std::nullopt);
    EXPECT_EQ(displayedMTU(std::nullopt), std::nullopt);
}

TEST(TolmViewRules, ChangeWatcherFiresOnlyOnRealChanges) {
    ChangeWatcher<QString> watcher;
    EXPECT_FALSE(watcher.update(QStringLiteral("/a")));  // first sight only records
    EXPECT_FALSE(watcher.update(QStringLiteral("/a")));
    EXPECT_TRUE(watcher.update(QStringLiteral("/b")));
    // An empty string is a value like any other: moving to it is a change, seeing it again is not.
    // The watcher must not use it to mean that nothing was recorded.
    EXPECT_TRUE(watcher.update(QString()));
    EXPECT_FALSE(watcher.update(QString()));
    // After a reset the next value is a first sight again; without it, going from the empty string
    // to /c would report a change.
    watcher.reset();
    EXPECT_FALSE(watcher.update(QStringLiteral("/c")));
}

TEST(ToolbarRules, ItemSetByRole) {
    using namespace ToolbarRules;
    EXPECT_EQ(itemSet(std::nullopt), ItemSet::standard);
    EXPECT_EQ(itemSet(PeerRole::idle), ItemSet::standard);
    EXPECT_EQ(itemSet(PeerRole::controller), ItemSet::standard);
    EXPECT_EQ(itemSet(PeerRole::client), ItemSet::client);
    // The controller shares the standard items with an idle peer, so the popover is what sets its
    // toolbar apart.
    EXPECT_FALSE(showsControllerPopover(std::nullopt));
    EXPECT_FALSE(showsControllerPopover(PeerRole::idle));
    EXPECT_TRUE(showsControllerPopover(PeerRole::controller));
    EXPECT_FALSE(showsControllerPopover(PeerRole::client));
}

TEST(ToolbarRules, ClientStatusText) {
    using namespace ToolbarRules;
    struct Case {
        ClientState state;
        bool advertising;
        const char* want;
    };
    // The advertising flag changes the text only for connected and authenticating. The other rows
    // name the controller with the flag either way, even for error and disconnected.
    const std::vector<Case> cases = {
        {ClientState::connected, true, "Listening on port 50123"},
        {ClientState::authenticating, true, "Listening on port 50123"},
        {ClientState::connected, false, "Starting listener..."},
        {ClientState::authenticating, false, "Starting listener..."},
        {ClientState::authenticated, false, "Controlled by studio-mac"},
        {ClientState::ready, true, "Controlled by studio-mac"},
        {ClientState::testing, true, "Controlled by studio-mac"},
        {ClientState::error, true, "Controlled by studio-mac"},
        {ClientState::disconnected, false, "Controlled by studio-mac"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clientStatusText(c.state, c.advertising, 50123, QStringLiteral("studio-mac")), QString::fromUtf8(c.want))
            << rawValue(c.state).toStdString();
    // An empty name is not replaced, so the text ends in a space.
    EXPECT_EQ(clientStatusText(ClientState::configured, true, 1, QString()), QStringLiteral("Controlled by "));
    // The highest port number must come out whole: no sign from a 16-bit type and no digit
    // grouping.
    EXPECT_EQ(clientStatusText(ClientState::connected, true, 65535, QString()), QStringLiteral("Listening on port 65535"));
}

TEST(ToolbarRules, ActionsEnabled) {
    using namespace ToolbarRules;
    struct Case {
        bool running, result;
        ActionsEnabled want;  // open, save, export, location
    };
    // A run disables all four actions, even with a result at hand. Otherwise open and location are
    // available, and save and export need a result.
    const std::vector<Case> cases = {
        {false, false, {true, false, false, true}},
        {false, true, {true, true, true, true}},
        {true, true, {false, false, false, false}},
        {true, false, {false, false, false, false}},
    };
    // GoogleTest writes a bool as a word, so a failure in the second row is labelled falsetrue.
    for (const Case& c : cases) EXPECT_EQ(actionsEnabled(c.running, c.result), c.want) << c.running << c.result;
}

// The difference in width goes to the narrower side and the other gets 0: 170 - 60 = 110 leading,
// 190 - 170 = 20 trailing.
TEST(ToolbarRules, CentreBalancePadsTheNarrowerSide) {
    using ToolbarRules::centreBalance;
    const struct { int leading, trailing; ToolbarRules::CentreBalance want; } table[] = {
        {100, 100, {0, 0}},
        {60, 170, {110, 0}},   // role selector alone against Actions and Settings
        {190, 170, {0, 20}},   // with the controller's console and its dots
        {0, 0, {0, 0}},
    };
    for (const auto& row : table) EXPECT_EQ(centreBalance(row.leading, row.trailing), row.want) << row.leading << " " << row.trailing;
}

TEST(ClientStatusStyle, BadgeWordsAndColours) {
    using namespace ClientStatusStyle;
    using T = Tint;
    struct Case {
        ClientState state;
        const char* word;
        Tint badge, label, symbol;
    };
    // The three tints cannot be folded into one: testing is blue with a green symbol,
    // authenticated yellow with an orange one, and disconnected has a gray badge beside a red
    // label.
    const std::vector<Case> cases = {
        {ClientState::connected, "Waiting", T::orange, T::orange, T::orange},
        {ClientState::authenticating, "Authenticating", T::orange, T::orange, T::orange},
        {ClientState::authenticated, "Authenticated", T::yellow, T::yellow, T::orange},
        {ClientState::configured, "Configuring", T::yellow, T::yellow, T::orange},
        {ClientState::ready, "Ready", T::green, T::green, T::green},
        {ClientState::testing, "Testing", T::blue, T::blue, T::green},
        {ClientState::reporting, "Complete", T::green, T::green, T::green},
        {ClientState::error, "Error", T::red, T::red, T::red},
        {ClientState::disconnected, "Disconnected", T::gray, T::red, T::red},
    };
    for (const Case& c : cases) {
        const std::string name = rawValue(c.state).toStdString();
        EXPECT_EQ(badgeWord(c.state), QString::fromUtf8(c.word)) << name;
        EXPECT_EQ(badgeDot(c.state), c.badge) << name;
        EXPECT_EQ(labelDot(c.state), c.label) << name;
        EXPECT_EQ(rowSymbol(c.state), c.symbol) << name;
    }
}

TEST(ClientStatusStyle, HelpTagBusyAndPhase) {
    using namespace ClientStatusStyle;
    // Only 1 takes the singular; 0 is plural.
    EXPECT_EQ(connectedClientsHelp(0), QStringLiteral("0 clients connected"));
    EXPECT_EQ(connectedClientsHelp(1), QStringLiteral("1 client connected"));
    EXPECT_EQ(connectedClientsHelp(12), QStringLiteral("12 clients connected"));

    // Idle gives no tag, the other states their raw name. Qt compares a null and an empty QString
    // as equal, so either would pass.
    EXPECT_EQ(coordinatorTag(CoordinatorState::idle), QString());
    EXPECT_EQ(coordinatorTag(CoordinatorState::waitingForReady), QStringLiteral("waitingForReady"));
    EXPECT_EQ(coordinatorTag(CoordinatorState::collectingResults), QStringLiteral("collectingResults"));

    // Configuring and waiting for clients do not count as busy; testing and collecting results do.
    for (CoordinatorState s : {CoordinatorState::idle, CoordinatorState::configuring, CoordinatorState::waitingForReady,
                               CoordinatorState::complete, CoordinatorState::error})
        EXPECT_FALSE(isCoordinatorBusy(s)) << rawValue(s).toStdString();
    EXPECT_TRUE(isCoordinatorBusy(CoordinatorState::testing));
    EXPECT_TRUE(isCoordinatorBusy(CoordinatorState::collectingResults));

    // A phase shows when the state allows it and the text is neither empty nor complete. Reporting
    // hides even a testing phase.
    EXPECT_TRUE(showsPhase(ClientState::testing, QStringLiteral("testing")));
    EXPECT_TRUE(showsPhase(ClientState::ready, QStringLiteral("waiting")));
    EXPECT_FALSE(showsPhase(ClientState::testing, QString()));
    EXPECT_FALSE(showsPhase(ClientState::testing, QStringLiteral("complete")));
    EXPECT_FALSE(showsPhase(ClientState::reporting, QStringLiteral("testing")));
}
