/*
 * Routes messages and prompts through two program-wide pointers that start at silent objects and
 * can be swapped at run time. The free functions read the pointer on each call, so a swap takes
 * effect at the next message. The recording services store the request first, then pop the next
 * scripted answer or use a fallback. The scoped object swaps both pointers when constructed and
 * puts the old ones back when destroyed.
 */
#include "platform/services/messages.h"

namespace halvex {
namespace {

// Until the shell installs its dialogs, messages go nowhere and questions are refused: a library used
// without a shell (the headless runner before set-up) never blocks.
class SilentMessages final : public MessageService {
public:
    MessageAnswer show(const MessageRequest& request) override {
        return request.buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
    }
};

class SilentPrompts final : public PromptService {
public:
    std::optional<std::string> input(const InputRequest&) override { return std::nullopt; }
    std::optional<std::string> file(const FileRequest&) override { return std::nullopt; }
    bool modal(const std::string&, const std::function<bool()>&) override { return false; }
};

SilentMessages silentMessages;
SilentPrompts silentPrompts;
MessageService* currentMessages = &silentMessages;
PromptService* currentPrompts = &silentPrompts;

template <typename T>
T takeFront(std::deque<T>& queue, T fallback) {
    if (queue.empty()) return fallback;
    T value = std::move(queue.front());
    queue.pop_front();
    return value;
}

}  // namespace

MessageService& messages() { return *currentMessages; }
PromptService& prompts() { return *currentPrompts; }
void setMessageService(MessageService* service) { currentMessages = service ? service : &silentMessages; }
void setPromptService(PromptService* service) { currentPrompts = service ? service : &silentPrompts; }

void showMessage(const std::string& text) {
    messages().show({MessageKind::Information, MessageButtons::Ok, {}, text});
}

MessageAnswer askYesNoCancel(const std::string& text) {
    return messages().show({MessageKind::Warning, MessageButtons::YesNoCancel, {}, text});
}

MessageAnswer RecordingMessageService::show(const MessageRequest& request) {
    shown.push_back(request);
    // A box with only an OK button still answers Ok when the script is empty; the other button
    // sets, YesNo included, get Cancel.
    const MessageAnswer fallback =
        request.buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
    return takeFront(answers, fallback);
}

std::vector<std::string> RecordingMessageService::texts() const {
    std::vector<std::string> result;
    for (const auto& request : shown) result.push_back(request.text);
    return result;
}

std::optional<std::string> RecordingPromptService::input(const InputRequest& request) {
    inputs.push_back(request);
    return takeFront(inputAnswers, std::optional<std::string>{});
}

std::optional<std::string> RecordingPromptService::file(const FileRequest& request) {
    files.push_back(request);
    // One filter answer is popped per file request, cancelled ones included, so the two scripts
    // stay in step only if a filter is queued for each request.
    lastFilter_ = takeFront(filterAnswers, request.selectedFilter);
    return takeFront(fileAnswers, std::optional<std::string>{});
}

bool RecordingPromptService::modal(const std::string& caption, const std::function<bool()>&) {
    modals.push_back(caption);
    return takeFront(modalAnswers, false);
}

// The old pointers are saved before the body replaces them, so nested objects unwind in reverse
// order. The halvex:: prefix is needed because the members hide the functions of the same name.
ScopedRecordingServices::ScopedRecordingServices()
    : previousMessages_(&halvex::messages()), previousPrompts_(&halvex::prompts()) {
    setMessageService(&messages);
    setPromptService(&prompts);
}

ScopedRecordingServices::~ScopedRecordingServices() {
    setMessageService(previousMessages_);
    setPromptService(previousPrompts_);
}

}  // namespace halvex
