#pragma once
// Prompts for the script tests: file and text answers as queued, and modal dialogs answered by a hook
// per caption (which may set the dialog's controls, or show it for real), the others refused.

#include <functional>
#include <map>
#include <string>

#include "platform/services/messages.h"

namespace halvex::testing {

class ScriptPrompts final : public PromptService {
public:
    ScriptPrompts() : previous_(&prompts()) { setPromptService(this); }
    ~ScriptPrompts() override { setPromptService(previous_); }
    ScriptPrompts(const ScriptPrompts&) = delete;
    ScriptPrompts& operator=(const ScriptPrompts&) = delete;

    std::optional<std::string> input(const InputRequest& request) override { return recorded.input(request); }
    std::optional<std::string> file(const FileRequest& request) override { return recorded.file(request); }
    int lastFilterIndex() const override { return recorded.lastFilterIndex(); }
    bool modal(const std::string& caption, const std::function<bool()>& show) override {
        modals.push_back(caption);
        const auto hook = hooks.find(caption);
        if (hook != hooks.end()) return hook->second(show);
        return otherwise ? otherwise(caption) : false;
    }

    RecordingPromptService recorded;
    // caption -> answer; the argument shows the dialog for real.
    std::map<std::string, std::function<bool(const std::function<bool()>& show)>> hooks;
    // The answer for a caption without a hook (a technique window, say); empty refuses.
    std::function<bool(const std::string& caption)> otherwise;
    std::vector<std::string> modals;

private:
    PromptService* previous_;
};

}  // namespace halvex::testing
