/*
 * Puts the program's questions on screen with Qt: a request is turned into a message box, a text
 * box or a file dialog, run modally, and its outcome is translated back into plain enums and
 * standard strings, so callers handle no Qt types. A dismissed prompt gives nullopt, which keeps
 * it apart from an accepted empty text. The one state kept between calls is the filter index of
 * the last accepted file() dialog, so lastFilterIndex() is meaningful only after a file() that
 * returned a path.
 */
#include "app/qt_services.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QRegularExpression>

namespace halvex {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Null when no window of the program is active; the dialog then opens without a parent.
QWidget* dialogParent() { return QApplication::activeWindow(); }

}  // namespace

MessageAnswer QtMessageService::show(const MessageRequest& request) {
    QMessageBox box(dialogParent());
    box.setWindowTitle(request.title.empty() ? QStringLiteral("Halvex") : qs(request.title));
    box.setText(qs(request.text));
    switch (request.kind) {
        case MessageKind::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case MessageKind::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case MessageKind::Error:
            box.setIcon(QMessageBox::Critical);
            break;
        case MessageKind::Question:
            box.setIcon(QMessageBox::Question);
            break;
    }
    switch (request.buttons) {
        case MessageButtons::Ok:
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case MessageButtons::OkCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            break;
        case MessageButtons::YesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
        case MessageButtons::YesNoCancel:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
    }
    // Closing the box without pressing a button gives its escape button: Cancel where there is
    // one, No in a YesNo box, Ok where that is the only button. A YesNo caller thus gets No from
    // the Escape key, not Cancel.
    switch (box.exec()) {
        case QMessageBox::Ok:
            return MessageAnswer::Ok;
        case QMessageBox::Yes:
            return MessageAnswer::Yes;
        case QMessageBox::No:
            return MessageAnswer::No;
        default:
            return MessageAnswer::Cancel;
    }
}

std::optional<std::string> QtPromptService::input(const InputRequest& request) {
    bool ok = false;
    const QString text = QInputDialog::getText(dialogParent(), qs(request.title), qs(request.prompt),
                                               QLineEdit::Normal, qs(request.initial), &ok);
    if (!ok) return std::nullopt;
    return text.toStdString();
}

std::optional<std::string> QtPromptService::file(const FileRequest& request) {
    QFileDialog dialog(dialogParent(), qs(request.title), qs(request.folder), qs(request.filter));
    dialog.setAcceptMode(request.mode == FileRequest::Mode::Save ? QFileDialog::AcceptSave
                                                                 : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.mode == FileRequest::Mode::Save ? QFileDialog::AnyFile
                                                               : QFileDialog::ExistingFile);
    if (!request.confirmOverwrite) dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!request.defaultSuffix.empty()) dialog.setDefaultSuffix(qs(request.defaultSuffix));
    const QStringList filters = qs(request.filter).split(QStringLiteral(";;"));
    // A name typed without an extension takes the one of the file type chosen, not always the first.
    const auto suffixOf = [](const QString& filter) {
        // Takes the first pattern with a plain extension: "Text (*.txt *.csv)" gives "txt". "All
        // (*.*)" matches nothing, and the suffix set before then stays in force.
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("\\*\\.([A-Za-z0-9]+)")).match(filter);
        return match.hasMatch() ? match.captured(1) : QString();
    };
    if (!request.defaultSuffix.empty())
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                         [&dialog, suffixOf](const QString& f) {
                             if (const QString suffix = suffixOf(f); !suffix.isEmpty())
                                 dialog.setDefaultSuffix(suffix);
                         });
    // Index 0 is the filter the dialog opens on anyway, and an index past the list is ignored. The
    // suffix is set here too because filterSelected reports the user's choice, not this call.
    if (request.selectedFilter > 0 && request.selectedFilter < filters.size()) {
        dialog.selectNameFilter(filters.at(request.selectedFilter));
        if (const QString suffix = suffixOf(filters.at(request.selectedFilter));
            !suffix.isEmpty() && !request.defaultSuffix.empty())
            dialog.setDefaultSuffix(suffix);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    // Reached only after acceptance, so a cancelled dialog keeps the earlier index. A filter text
    // not found in the list gives -1, which is raised to 0.
    lastFilter_ = std::max<qsizetype>(0, filters.indexOf(dialog.selectedNameFilter()));
    return dialog.selectedFiles().front().toStdString();
}

// Uses only the title, folder and filter of the request, and leaves lastFilter_ as file() set it.
std::optional<std::vector<std::string>> QtPromptService::openFiles(const FileRequest& request) {
    QFileDialog dialog(dialogParent(), qs(request.title), qs(request.folder), qs(request.filter));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    std::vector<std::string> chosen;
    for (const QString& f : dialog.selectedFiles()) chosen.push_back(f.toStdString());
    return chosen;
}

bool QtPromptService::modal(const std::string&, const std::function<bool()>& show) { return show(); }

}  // namespace halvex
