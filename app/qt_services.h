#pragma once
// The message and prompt services of the desktop: real message boxes, input boxes, file dialogs and
// modal dialogs. Installed by the program's main; tests install recording services instead.
//
// Thread: user-interface thread.

#include "platform/services/messages.h"

class QWidget;

namespace halvex {

class QtMessageService final : public MessageService {
public:
    MessageAnswer show(const MessageRequest& request) override;
};

class QtPromptService final : public PromptService {
public:
    std::optional<std::string> input(const InputRequest& request) override;
    std::optional<std::string> file(const FileRequest& request) override;
    std::optional<std::vector<std::string>> openFiles(const FileRequest& request) override;
    int lastFilterIndex() const override { return lastFilter_; }
    bool modal(const std::string& caption, const std::function<bool()>& show) override;

private:
    int lastFilter_ = 0;
};

}  // namespace halvex
