// The script runner driven tick by tick against a recording host: every row of its table, the loop
// passes and their result names, the pause, the stirrer per state, the lines nothing acts on, and the
// faults that stop the script once with the line's number.

#include "scripting/script_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "script_test_support.h"

namespace halvex {
namespace {

using testing::L;
using testing::S;
using testing::V;

// Records what the runner asks for; a run "goes" from startRun until the test ends it.
class RecordingHost : public ScriptHost {
public:
    bool runGoing() const override { return going; }
    void stopRun() override {
        calls << S("stopRun");
        going = false;
    }
    int tabCount() const override { return static_cast<int>(tabs.size()); }
    QString saveShownResult(const QString& resultName) override {
        calls << S("save ") + resultName;
        saved.insert(resultName);
        return saveError;
    }
    bool resultTaken(const QString& resultName) const override {
        return onDisk.count(resultName) || std::find(tabs.begin(), tabs.end(), resultName) != tabs.end();
    }
    QString copyTemplate(const QString& templateName, const QString& resultName) override {
        calls << QStringLiteral("copy %1 %2").arg(templateName, resultName);
        return missing.count(templateName)
                   ? QStringLiteral("the template %1.asv is missing").arg(templateName)
                   : QString();
    }
    QString openResultTab(const QString& resultName) override {
        tabs.push_back(resultName);
        return {};
    }
    bool startRun() override {
        calls << S("run");
        if (refuseRuns) return false;
        going = true;
        return true;
    }
    void selectWorkElectrode(int electrode) override { calls << QStringLiteral("WE %1").arg(electrode); }
    void cellOn() override { calls << S("cellOn"); }
    void cellOff() override { calls << S("cellOff"); }
    std::uint8_t stirrerOn() const override { return stirrer; }
    void toggleStirrer() override {
        calls << S("stir");
        stirrer = static_cast<std::uint8_t>(1 - stirrer);
    }
    void beginPause(long long seconds, const QString& message) override {
        pauses << QStringLiteral("%1|%2").arg(seconds).arg(message);
    }
    void reportFault(const QString& text) override { faults << text; }
    void showScriptStatus(const QString& text) override { statuses << text; }

    bool going = false;
    bool refuseRuns = false;
    QString saveError;
    std::uint8_t stirrer = 0;
    std::set<QString> missing;
    std::set<QString> onDisk;  // result names whose files exist
    std::vector<QString> tabs;
    std::set<QString> saved;
    QStringList calls, pauses, faults, statuses;
};

class Runner : public ::testing::Test {
protected:
    void start(const QStringList& lines, int runCount = 1) {
        runner.setLines(lines);
        runner.start(runCount);
        runner.timer().stop();  // the test is the clock
    }
    // Ticks until the script ends, finishing each run it starts and closing each pause with OK.
    void runToEnd(int maxTicks = 200) {
        for (int i = 0; i < maxTicks && runner.running(); ++i) {
            runner.tick();
            if (host.going) {
                runner.tick();  // a tick while the run goes takes nothing
                host.going = false;
                runner.runEnded(RunEnd::Finished);
            }
            if (runner.paused()) {
                runner.endPause(true);
                runner.timer().stop();
            }
        }
    }
    RecordingHost host;
    ScriptRunner runner{host};
};

TEST_F(Runner, ALoopOfThreeRunsThreeExperimentsAndSavesTheLastAtEnd) {
    start(L({"LOOP 3", "EXP1-CV", "ENDLOOP", "END"}));
    runToEnd();
    EXPECT_EQ(host.tabs, V({"EXP1-CV1L1", "EXP1-CV1L2", "EXP1-CV1L3"}));
    EXPECT_EQ(host.calls.count(S("run")), 3);
    // Each result is saved by the next experiment line, the last one by END.
    EXPECT_EQ(host.calls.filter(S("save")), L({"save EXP1-CV1L1", "save EXP1-CV1L2", "save EXP1-CV1L3"}));
    EXPECT_EQ(host.calls.filter(S("copy")),
              L({"copy EXP1-CV EXP1-CV1L1", "copy EXP1-CV EXP1-CV1L2", "copy EXP1-CV EXP1-CV1L3"}));
    EXPECT_TRUE(runner.reachedEnd());
    EXPECT_FALSE(runner.running());
    EXPECT_TRUE(host.faults.isEmpty());
}

TEST_F(Runner, TheNextLineWaitsForTheRunsEnd) {
    start(L({"EXP1-CV", "CellOFF", "END"}), 4);
    runner.tick();
    ASSERT_TRUE(host.going);
    EXPECT_EQ(host.tabs.back(), S("EXP1-CV4"));
    for (int i = 0; i < 5; ++i) runner.tick();
    EXPECT_FALSE(host.calls.contains(S("cellOff")));
    EXPECT_EQ(runner.position(), 0);
    // The Run button back on "Run!" is not enough: the runner waits for the run core's end signal.
    host.going = false;
    runner.tick();
    EXPECT_FALSE(host.calls.contains(S("cellOff")));
    runner.runEnded(RunEnd::Finished);
    runner.tick();
    EXPECT_TRUE(host.calls.contains(S("cellOff")));
}

TEST_F(Runner, EveryControlLine) {
    struct Case {
        const char* line;
        QStringList calls;
    };
    const Case cases[] = {
        {"SetWE 2", L({"WE 2"})},  {"SetWE 1", L({"WE 1"})},
        {"CellON", L({"cellOn"})}, {"CellOFF", L({"cellOff"})},
        {"StirON", L({"stir"})},   {"StirOFF", {}},  // the stirrer is off: nothing to switch
    };
    for (const Case& c : cases) {
        RecordingHost h;
        ScriptRunner r(h);
        r.setLines({S(c.line)});
        r.start(1);
        r.tick();
        EXPECT_EQ(h.calls, c.calls) << c.line;
        EXPECT_EQ(r.position(), 0) << c.line;
        r.tick();  // past the last line: as if END followed
        EXPECT_FALSE(r.running()) << c.line;
        EXPECT_TRUE(r.reachedEnd()) << c.line;
    }
}

TEST_F(Runner, StirOnTwiceSwitchesOnceAndStirOffOnlyWhenOn) {
    start(L({"StirON", "StirON", "StirOFF", "StirOFF", "END"}));
    runToEnd();
    EXPECT_EQ(host.calls, L({"stir", "stir"}));
    EXPECT_EQ(host.stirrer, 0);
}

TEST_F(Runner, AScriptWithoutEndStopsAfterItsLastLineAndSavesItsResult) {
    start(L({"EXP1-CV"}));
    runToEnd();
    EXPECT_TRUE(runner.reachedEnd());
    EXPECT_EQ(host.saved, (std::set<QString>{S("EXP1-CV1")}));
}

TEST_F(Runner, AnEmptyLineEndsTheScript) {
    start(L({"CellON", "", "CellOFF"}));
    runToEnd();
    EXPECT_EQ(host.calls, L({"cellOn"}));
    EXPECT_TRUE(runner.reachedEnd());
}

TEST_F(Runner, PauseShowsItsWordsEachFollowedByABlankAndGoesOnAfterOk) {
    start(L({"PAUSE 5 rinse the cell", "CellON", "END"}));
    runner.tick();
    ASSERT_TRUE(runner.paused());
    EXPECT_EQ(host.pauses, L({"5|rinse the cell "}));
    EXPECT_FALSE(runner.timer().isActive());  // the runner's timer is stopped while paused
    runner.tick();
    EXPECT_TRUE(host.calls.isEmpty());
    runner.endPause(true);
    EXPECT_TRUE(runner.timer().isActive());
    runner.timer().stop();
    runner.tick();
    EXPECT_EQ(host.calls, L({"cellOn"}));

    RecordingHost bare;
    ScriptRunner r(bare);
    r.setLines(L({"PAUSE 3"}));
    r.start(1);
    r.tick();
    EXPECT_EQ(bare.pauses, L({"3|"}));
}

TEST_F(Runner, ACancelledPauseEndsTheScriptOnItsLine) {
    start(L({"CellON", "PAUSE 30 Add sample", "CellOFF"}));
    runner.tick();
    runner.tick();
    ASSERT_TRUE(runner.paused());
    runner.endPause(false);
    EXPECT_FALSE(runner.running());
    EXPECT_EQ(runner.position(), 0);  // the PAUSE line was not consumed
    EXPECT_FALSE(runner.timer().isActive());
    EXPECT_FALSE(host.calls.contains(S("cellOff")));
}

TEST_F(Runner, ASendMessageLineWaitsUntilStopScriptAndSaysSoOnce) {
    start(L({"CellON", "SendMessage  Class=\"X\" Message=16 WParam=0 LParam=0", "CellOFF"}));
    for (int i = 0; i < 20; ++i) runner.tick();
    EXPECT_TRUE(runner.running());
    EXPECT_EQ(runner.position(), 0);
    EXPECT_EQ(host.calls, L({"cellOn"}));
    ASSERT_EQ(host.statuses.size(), 1);
    EXPECT_TRUE(host.statuses.front().startsWith(S("Script waits on line 2 (SendMessage")))
        << host.statuses.front().toStdString();
    runner.stop();
    EXPECT_FALSE(runner.running());
    EXPECT_EQ(host.statuses.back(), QString());       // the status is cleared with the script
    EXPECT_FALSE(host.calls.contains(S("stopRun")));  // no run was going
}

TEST_F(Runner, StopScriptStopsTheRunningExperiment) {
    start(L({"EXP1-CV", "END"}));
    runner.tick();
    ASSERT_TRUE(host.going);
    runner.stop();
    EXPECT_TRUE(host.calls.contains(S("stopRun")));
    EXPECT_FALSE(runner.running());
    // Its result stays in the chart unsaved: nothing saved it.
    EXPECT_TRUE(host.saved.empty());
}

TEST_F(Runner, RunScriptWhileRunningStopsIt) {
    start(L({"EXP1-CV", "END"}));
    runner.tick();
    runner.start(2);
    EXPECT_FALSE(runner.running());
    EXPECT_TRUE(host.calls.contains(S("stopRun")));
}

TEST_F(Runner, LoopsDoNotNest) {
    // The inner LOOP resets the one loop state: after it the outer ENDLOOP sees a finished loop.
    start(L({"LOOP 2", "LOOP 3", "EXP1-CV", "ENDLOOP", "EXP2-CA", "ENDLOOP", "END"}));
    runToEnd();
    EXPECT_EQ(host.tabs, V({"EXP1-CV1L1", "EXP1-CV1L2", "EXP1-CV1L3", "EXP2-CA1"}));
    EXPECT_TRUE(host.faults.isEmpty());
}

TEST_F(Runner, ALoopOfOneRunsTheBodyOnce) {
    start(L({"LOOP 1", "EXP1-CV", "ENDLOOP", "EXP2-CA", "END"}));
    runToEnd();
    EXPECT_EQ(host.tabs, V({"EXP1-CV1L1", "EXP2-CA1"}));
}

TEST_F(Runner, LoopCountsRunTheirPassesAndNeverWrap) {
    struct Case {
        const char* count;
        int passes;
    };
    for (const Case c : {Case{"0", 1}, Case{"1", 1}, Case{"2", 2}, Case{"255", 255}}) {
        RecordingHost h;
        ScriptRunner r(h);
        r.setLines(QStringList{S("LOOP ") + S(c.count), S("CellON"), S("ENDLOOP"), S("CellOFF"), S("END")});
        r.start(1);
        for (int i = 0; i < 2000 && r.running(); ++i) r.tick();
        EXPECT_TRUE(r.reachedEnd()) << c.count;
        EXPECT_EQ(h.calls.count(S("cellOn")), c.passes) << c.count;
        EXPECT_EQ(h.calls.count(S("cellOff")), 1) << c.count;
        EXPECT_TRUE(h.faults.isEmpty()) << c.count;
    }
}

TEST_F(Runner, AnEndloopWhoseLoopHasEndedEndsTheScriptNamingTheLine) {
    // The 255th pass used to wrap the 8-bit pass count and jump back for ever.
    start(L({"LOOP 255", "EXP1-CV", "ENDLOOP", "ENDLOOP", "EXP2-CA", "END"}));
    runToEnd(3000);
    EXPECT_FALSE(runner.running());
    EXPECT_EQ(host.tabs.size(), 255u);
    EXPECT_EQ(host.tabs.back(), S("EXP1-CV1L255"));
    EXPECT_EQ(std::set<QString>(host.tabs.begin(), host.tabs.end()).size(), 255u);  // each name once
    EXPECT_EQ(host.saved.count(S("EXP1-CV1L255")), 1u);  // the last result is stored as at END
    EXPECT_EQ(host.calls.filter(S("copy EXP2-CA")).size(), 0);
    EXPECT_TRUE(host.faults.isEmpty());
    ASSERT_FALSE(host.statuses.isEmpty());
    EXPECT_TRUE(host.statuses.back().startsWith(S("Line 4 of the script, \"ENDLOOP\"")))
        << host.statuses.back().toStdString();
}

TEST_F(Runner, AResultNameAlreadyTakenGetsTheNextFreeRunNumber) {
    // An earlier run's file, and the same line twice in one run: neither is written over.
    host.onDisk = {S("EXP1-CV2")};
    start(L({"EXP1-CV", "EXP1-CV", "EXP2-CA", "END"}), 2);
    runToEnd();
    EXPECT_EQ(host.tabs, V({"EXP1-CV3", "EXP1-CV4", "EXP2-CA2"}));
    EXPECT_EQ(host.calls.filter(S("copy")),
              L({"copy EXP1-CV EXP1-CV3", "copy EXP1-CV EXP1-CV4", "copy EXP2-CA EXP2-CA2"}));
    EXPECT_EQ(host.saved, (std::set<QString>{S("EXP1-CV3"), S("EXP1-CV4"), S("EXP2-CA2")}));
}

TEST_F(Runner, OnlyTheResultOfARunThisStartBeganIsSaved) {
    // A script stopped during its run leaves that run's result in the chart; the next start begins with
    // a template and must not save the chart (by then perhaps processed) into the old result's file.
    start(L({"EXP1-CV", "EXP2-CA", "END"}));
    runner.tick();
    runner.stop();
    host.going = false;
    start(L({"EXP1-CV", "EXP2-CA", "END"}), 2);
    runToEnd();
    EXPECT_EQ(host.calls.filter(S("save")), L({"save EXP1-CV2", "save EXP2-CA2"}));
}

TEST_F(Runner, FaultsStopTheScriptOnceWithTheLineNumber) {
    struct Case {
        QStringList lines;
        const char* start;  // the fault begins so
        const char* reason;
    };
    const Case cases[] = {
        {L({"CellON", "EXP1-CV", "END"}), "Line 2 of the script, \"EXP1-CV\"", "missing"},
        {L({"LOOP x", "END"}), "Line 1 of the script, \"LOOP x\"", "whole number from 0 to 255"},
        {L({"LOOP -1", "END"}), "Line 1", "from 0 to 255"},
        {L({"LOOP 256", "END"}), "Line 1", "from 0 to 255"},
        {L({"LOOP", "END"}), "Line 1", "from 0 to 255"},
        {L({"CellON", "SetWE two"}), "Line 2 of the script, \"SetWE two\"", "whole number"},
        {L({"PAUSE 2.5 wait"}), "Line 1", "whole number of seconds"},
        {L({"CellON", "ENDLOOP", "END"}), "Line 2", "no LOOP line above"},
    };
    for (const Case& c : cases) {
        RecordingHost h;
        h.missing = {S("EXP1-CV")};
        ScriptRunner r(h);
        r.setLines(c.lines);
        r.start(1);
        for (int i = 0; i < 30; ++i) r.tick();
        const std::string name = c.lines.join(QLatin1Char('/')).toStdString();
        ASSERT_EQ(h.faults.size(), 1) << name;
        EXPECT_TRUE(h.faults.front().startsWith(S(c.start))) << h.faults.front().toStdString();
        EXPECT_TRUE(h.faults.front().contains(S(c.reason))) << h.faults.front().toStdString();
        EXPECT_FALSE(r.running()) << name;
        EXPECT_FALSE(r.reachedEnd()) << name;
        EXPECT_TRUE(h.tabs.empty()) << name;  // a failing experiment line adds no tab
        EXPECT_FALSE(h.calls.contains(S("run"))) << name;
    }
}

TEST_F(Runner, ARefusedRunStopsTheScript) {
    host.refuseRuns = true;
    start(L({"LOOP 3", "EXP1-CV", "ENDLOOP", "END"}));
    for (int i = 0; i < 10; ++i) runner.tick();
    EXPECT_EQ(host.calls.count(S("run")), 1);
    ASSERT_EQ(host.faults.size(), 1);
    EXPECT_TRUE(host.faults.front().contains(S("refused"))) << host.faults.front().toStdString();

    // A refusal that arrives as the run's end signal stops it the same way.
    RecordingHost h;
    ScriptRunner r(h);
    r.setLines(L({"EXP1-CV", "EXP2-CA"}));
    r.start(1);
    r.tick();
    h.going = false;
    r.runEnded(RunEnd::Refused);
    r.tick();
    EXPECT_EQ(h.calls.count(S("run")), 1);
    EXPECT_EQ(h.faults.size(), 1);
}

TEST_F(Runner, AStoppedRunGoesOnWithTheNextLine) {
    start(L({"EXP1-CV", "EXP2-CA", "END"}));
    runner.tick();
    host.going = false;
    runner.runEnded(RunEnd::Stopped);
    runner.tick();
    EXPECT_EQ(host.tabs.back(), S("EXP2-CA1"));
}

TEST_F(Runner, TheEditorFollowsThePosition) {
    std::vector<int> positions;
    QObject::connect(&runner, &ScriptRunner::positionChanged, [&](int p) { positions.push_back(p); });
    start(L({"CellON", "LOOP 2", "CellOFF", "ENDLOOP", "END"}));
    runToEnd();
    EXPECT_EQ(positions, (std::vector<int>{-1, 0, 1, 2, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace halvex
