/*
 * Exercises the replaceable services behind askYesNoCancel, showMessage and prompts().
 * ScopedRecordingServices installs recording ones for its lifetime: they answer from lists the
 * test fills and note what was asked. Its end brings back the services that were there before, so
 * such scopes have to nest. With no service set, a question gets the refusing answer at once.
 */
#include "platform/services/messages.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

TEST(Messages, RecordingServicesAnswerFromTheirScriptThenRefuse) {
    ScopedRecordingServices services;
    services.messages.answers = {MessageAnswer::No};
    EXPECT_EQ(askYesNoCancel("Project changed, save now?"), MessageAnswer::No);
    EXPECT_EQ(askYesNoCancel("Project changed, save now?"), MessageAnswer::Cancel);  // script ran dry
    showMessage("Stop experiment first!");
    EXPECT_EQ(services.messages.texts(),
              (std::vector<std::string>{"Project changed, save now?", "Project changed, save now?",
                                        "Stop experiment first!"}));
    EXPECT_EQ(services.messages.shown[0].kind, MessageKind::Warning);
    EXPECT_EQ(services.messages.shown[0].buttons, MessageButtons::YesNoCancel);

    services.prompts.inputAnswers = {std::string("2")};
    EXPECT_EQ(prompts().input({"Input Box", "Input Work Electrode number(1 or 2)", ""}), std::optional<std::string>("2"));
    // The one scripted input went to the call before, so this one gets nullopt.
    EXPECT_EQ(prompts().input({"Input Box", "again", ""}), std::nullopt);
    bool shown = false;
    EXPECT_FALSE(prompts().modal("About", [&] { return shown = true; }));
    EXPECT_FALSE(shown);  // a recording service never shows a real dialog
    EXPECT_EQ(services.prompts.modals, std::vector<std::string>{"About"});
}

TEST(Messages, ScopedServicesRestoreThePreviousOnes) {
    ScopedRecordingServices outer;
    {
        ScopedRecordingServices inner;
        showMessage("inner");
        EXPECT_EQ(inner.messages.texts(), std::vector<std::string>{"inner"});
    }
    showMessage("outer");
    // "inner" is missing here because it went to the inner recorder, whose destructor then put
    // this one back.
    EXPECT_EQ(outer.messages.texts(), std::vector<std::string>{"outer"});
}

TEST(Messages, WithoutAShellNothingBlocksAndQuestionsAreRefused) {
    setMessageService(nullptr);
    setPromptService(nullptr);
    EXPECT_EQ(askYesNoCancel("Experiment data changed, save now?"), MessageAnswer::Cancel);
    EXPECT_EQ(prompts().file({}), std::nullopt);
}

}  // namespace
}  // namespace halvex
