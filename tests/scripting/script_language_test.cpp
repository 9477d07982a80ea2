// The script language without a window: the words of a line, the lines the editor writes, the result
// names with the run number and the loop pass, the two files of a script, and the lines that would
// reach outside the script's folder.

#include "scripting/script_language.h"

#include <gtest/gtest.h>

#include <set>

#include "script_test_support.h"

namespace halvex::script {
namespace {

using halvex::testing::L;
using halvex::testing::S;

TEST(ScriptWords, SplitAtEveryBlankIntoAtMostTwentyWords) {
    struct Case {
        const char* line;
        QStringList words;
    };
    const Case cases[] = {
        {"", L({""})},
        {"END", L({"END"})},
        {"PAUSE 5 rinse the cell", L({"PAUSE", "5", "rinse", "the", "cell"})},
        // Two blanks in a row: an empty word (the SendMessage line begins this way).
        {"SendMessage  Class=\"X\"", L({"SendMessage", "", "Class=\"X\""})},
        {"LOOP 3 ", L({"LOOP", "3", ""})},
    };
    for (const Case& c : cases) EXPECT_EQ(words(S(c.line)), c.words) << c.line;

    QString longLine = S("PAUSE 1");
    for (int i = 0; i < 30; ++i) longLine += QStringLiteral(" w%1").arg(i);
    const QStringList w = words(longLine);
    ASSERT_EQ(w.size(), kMaxWords);
    EXPECT_EQ(w.back(), S("w17"));  // the twentieth word; w18 and beyond are dropped
}

TEST(ScriptWords, WholeNumbersAsTheLinesTakeThem) {
    EXPECT_EQ(wholeNumber(S("3")), 3);
    EXPECT_EQ(wholeNumber(S(" 30 ")), 30);
    EXPECT_EQ(wholeNumber(S("-2")), -2);
    EXPECT_EQ(wholeNumber(S("+7")), 7);
    for (const char* bad : {"", " ", "x", "3.5", "1e2", "3x", "--1", "99999999999999999999"})
        EXPECT_FALSE(wholeNumber(S(bad))) << bad;
}

TEST(ScriptLines, TheEditorsLines) {
    EXPECT_EQ(experimentLine(1, S("CV")), S("EXP1-CV"));
    EXPECT_EQ(experimentLine(3, S("DPV")), S("EXP3-DPV"));
    EXPECT_EQ(pauseLine(S("30"), S("Add sample")), S("PAUSE 30 Add sample"));
    EXPECT_EQ(loopLine(S("3")), S("LOOP 3"));
    EXPECT_EQ(setWELine(S("2")), S("SetWE 2"));
    EXPECT_TRUE(isExperimentLine(S("EXP2-CA")));
    EXPECT_FALSE(isExperimentLine(S("END")));
    EXPECT_FALSE(isExperimentLine(S(" EXP1-CV")));
}

TEST(ScriptLines, SendMessageNamesTheTickedFieldsInOrder) {
    SendMessageFields onlyClass;
    onlyClass.useClass = true;
    onlyClass.className = S("X");
    onlyClass.message = S("16");
    onlyClass.wParam = onlyClass.lParam = S("0");
    EXPECT_EQ(sendMessageLine(onlyClass), S("SendMessage  Class=\"X\" Message=16 WParam=0 LParam=0"));

    SendMessageFields all = onlyClass;
    all.useTitle = all.useChildClass = all.useChildTitle = all.useChildId = true;
    all.title = S("Untitled - Notepad");
    all.childClass = S("Edit");
    all.childId = S("15");
    EXPECT_EQ(sendMessageLine(all),
              S("SendMessage  Class=\"X\" Title=\"Untitled - Notepad\" ChildClass=\"Edit\" "
                "ChildTitle=\"\" ChildID=15 Message=16 WParam=0 LParam=0"));
    EXPECT_EQ(sendMessageLine(SendMessageFields{}), S("SendMessage  Message= WParam= LParam="));
}

TEST(ScriptLines, ResultNamesCarryTheRunAndTheLoopPass) {
    EXPECT_EQ(resultName(S("EXP2-CA"), 3, false, 0), S("EXP2-CA3"));
    EXPECT_EQ(resultName(S("EXP2-CA"), 3, true, 1), S("EXP2-CA3L2"));
    EXPECT_EQ(resultName(S("EXP1-CV"), 1, true, 0), S("EXP1-CV1L1"));
    EXPECT_EQ(nextExperimentCounter(65535), 0);
}

TEST(ScriptNames, ANewRunTakesTheFirstNumberNoneOfWhoseResultsExists) {
    const QStringList lines = L({"LOOP 3", "EXP1-CV", "ENDLOOP", "EXP2-CA", "END"});
    // Run 1's loop results and run 2's plain result are on disk; run 3 is free.
    const TakenNames taken(L({"EXP1-CV1L1", "EXP1-CV1L3", "EXP2-CA2", "EXP1-CV", "EXP1-CV11"}));
    EXPECT_TRUE(taken.taken(S("EXP1-CV1")));  // the stem of its loop results
    EXPECT_FALSE(taken.taken(S("EXP1-CV3")));
    EXPECT_EQ(freeRunCount(lines, 1, taken), 3);
    EXPECT_EQ(freeRunCount(lines, 4, taken), 4);
    EXPECT_EQ(freeRunCount(L({"CellON", "END"}), 1, taken), 1);  // no experiment: nothing to collide
    // Run 100 and on keep all their digits.
    EXPECT_EQ(freeRunCount(L({"EXP1-CV"}), 100, TakenNames(L({"EXP1-CV100", "EXP1-CV1"}))), 101);
}

TEST(ScriptNames, ANewEntrySkipsCountersAlreadyUsed) {
    const std::set<std::uint16_t> used{24, 25, 27};
    const auto isUsed = [&](std::uint16_t n) { return used.count(n) > 0; };
    EXPECT_EQ(nextFreeExperimentCounter(23, isUsed), std::optional<std::uint16_t>(26));
    EXPECT_EQ(nextFreeExperimentCounter(99, isUsed), std::optional<std::uint16_t>(100));
    EXPECT_EQ(nextFreeExperimentCounter(65534, isUsed), std::optional<std::uint16_t>(65535));
    EXPECT_EQ(nextFreeExperimentCounter(65535, isUsed), std::nullopt);  // never wraps to 0
}

TEST(ScriptFiles, ScriptAndListLines) {
    const QStringList tabs = L({"EXP1-CV1", "EXP2-CA1", "EXP1-CV2"});
    const QStringList script = scriptFileLines(4, tabs);
    ASSERT_EQ(script.size(), 5);
    EXPECT_EQ(script.at(0), S("EXPTYPE:"));
    EXPECT_EQ(script.at(1), S("Script 4"));
    EXPECT_EQ(script.mid(2), tabs);
    EXPECT_EQ(listFileLines(7, L({"EXP1-CV", "END"})), L({"EXPcount 7", "EXP1-CV", "END"}));
}

TEST(ScriptFiles, ExperimentLinesThatLeaveTheFolderAreRefusedWithTheirNumber) {
    EXPECT_TRUE(foreignFileProblem(L({"EXP1-CV", "LOOP 2", "EXP2-CA", "ENDLOOP", "END"})).isEmpty());
    // Only experiment lines name files; a pause text may say anything.
    EXPECT_TRUE(foreignFileProblem(L({"PAUSE 5 see ../notes or /tmp"})).isEmpty());
    for (const char* bad : {"EXP1-CV/../../secret", "EXPx/y", "EXP1-CV\\x"}) {
        const QString problem = foreignFileProblem({S("CellON"), S(bad)});
        EXPECT_TRUE(problem.startsWith(S("Line 2 of the script"))) << bad << ": " << problem.toStdString();
    }
}

}  // namespace
}  // namespace halvex::script
