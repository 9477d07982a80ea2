#pragma once
// Message and prompt services: every message box, modal question, input prompt, file prompt and modal
// dialog of the program goes through one of these two services. The shell installs implementations that
// show real dialogs; tests and the headless runner install recording ones that answer from a script and
// keep the texts, so nothing ever waits for a person.
//
// Thread: the user-interface thread only. The services are program-wide; whoever installs one keeps it
// alive until it installs another (or nullptr, which restores the silent default).

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvex {

enum class MessageKind { Information, Warning, Error, Question };
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MessageAnswer { Ok, Cancel, Yes, No };

struct MessageRequest {
    MessageKind kind = MessageKind::Information;
    MessageButtons buttons = MessageButtons::Ok;
    std::string title;  // empty: the program's own title
    std::string text;
};

class MessageService {
public:
    virtual ~MessageService() = default;
    virtual MessageAnswer show(const MessageRequest& request) = 0;
};

struct InputRequest {
    std::string title;
    std::string prompt;
    std::string initial;
};

struct FileRequest {
    enum class Mode { Open, Save };
    Mode mode = Mode::Open;
    std::string title;
    std::string folder;
    std::string filter;  // Qt filter text, e.g. "Data files (*.asv)"
    std::string defaultSuffix;
    // The filter chosen when the dialog opens, counted from 0 like lastFilterIndex.
    int selectedFilter = 0;
    // False when the command asks about replacing a file itself, once the name has its final
    // extension (the dialog would ask about the name as typed).
    bool confirmOverwrite = true;
};

class PromptService {
public:
    virtual ~PromptService() = default;
    // A line of text, or nothing when the user cancelled.
    virtual std::optional<std::string> input(const InputRequest& request) = 0;
    // A file path, or nothing when the user cancelled.
    virtual std::optional<std::string> file(const FileRequest& request) = 0;
    // One or more existing files to open, or nothing when the user cancelled. A service that picks one
    // file at a time answers with the one file() gives.
    virtual std::optional<std::vector<std::string>> openFiles(const FileRequest& request) {
        auto one = file(request);
        if (!one) return std::nullopt;
        return std::vector<std::string>{*one};
    }
    // The filter the user had chosen in the file dialog answered last, counted from 0 in the order of
    // the request's filter (";;" between filters): the file type a command then works with.
    virtual int lastFilterIndex() const { return 0; }
    // A modal dialog of the program: `show` shows it and returns true for OK. Recording services answer
    // instead of calling `show`.
    virtual bool modal(const std::string& caption, const std::function<bool()>& show) = 0;
};

MessageService& messages();
PromptService& prompts();
void setMessageService(MessageService* service);
void setPromptService(PromptService* service);

// The plain message box of the program: information, OK only.
void showMessage(const std::string& text);
// A Yes/No/Cancel warning question, as the unsaved-change questions ask.
MessageAnswer askYesNoCancel(const std::string& text);

// Answers from a script, keeps every request. When the script runs dry it answers `fallback`
// (Cancel for questions, nothing for prompts, false for modal dialogs) so that a forgotten answer shows
// up as a refusal in the test instead of a hang.
class RecordingMessageService final : public MessageService {
public:
    MessageAnswer show(const MessageRequest& request) override;
    std::vector<MessageRequest> shown;
    std::deque<MessageAnswer> answers;
    std::vector<std::string> texts() const;
};

class RecordingPromptService final : public PromptService {
public:
    std::optional<std::string> input(const InputRequest& request) override;
    std::optional<std::string> file(const FileRequest& request) override;
    int lastFilterIndex() const override { return lastFilter_; }
    bool modal(const std::string& caption, const std::function<bool()>& show) override;

    std::vector<InputRequest> inputs;
    std::vector<FileRequest> files;
    std::vector<std::string> modals;
    std::deque<std::optional<std::string>> inputAnswers;
    std::deque<std::optional<std::string>> fileAnswers;
    std::deque<bool> modalAnswers;
    // The filter chosen with each file answer (the request's preselected one when none is queued).
    std::deque<int> filterAnswers;

private:
    int lastFilter_ = 0;
};

// Installs a pair of recording services for the lifetime of the object, and restores the previous ones.
class ScopedRecordingServices {
public:
    ScopedRecordingServices();
    ~ScopedRecordingServices();
    ScopedRecordingServices(const ScopedRecordingServices&) = delete;
    ScopedRecordingServices& operator=(const ScopedRecordingServices&) = delete;
    RecordingMessageService messages;
    RecordingPromptService prompts;

private:
    MessageService* previousMessages_;
    PromptService* previousPrompts_;
};

}  // namespace halvex
