#pragma once
// TManualWindow: Help -> Manual inside the program. The user manual's Markdown chapters (the same ones
// the PDF is built from) in a text browser, with their pictures drawn by the program's own chart view
// from the data files beside them, and a button that opens the PDF when one is there. No viewer of
// the desktop is needed to read it.
//
// Thread: user-interface thread. Made on first use and owned by the main window.

#include <QDialog>
#include <QString>
#include <functional>

class QPushButton;
class QUrl;
class QTextBrowser;

namespace halvex {

class TManualWindow : public QDialog {
    Q_OBJECT
public:
    // `folder`: the chapters (*.md, read in the order of their names) and the data files their pictures
    // name. `pdf`: the PDF manual, or empty without one; `openPdf` opens it.
    TManualWindow(const QString& folder, const QString& pdf, std::function<void(const QString&)> openPdf,
                  QWidget* parent = nullptr);

    // The window of the manual beside the program (its `manual/` folder, with the last PDF of the
    // folder offered beside), or nullptr when the program folder holds no chapter of it.
    static TManualWindow* fromProgramFolder(const QString& programFolder,
                                            const std::function<bool(const QUrl&)>& openUrl, QWidget* parent);
    void showInFront();

    // False with the reason when the folder held no chapter that could be read.
    bool loaded() const { return problem_.isEmpty(); }
    const QString& problem() const { return problem_; }
    QTextBrowser* browser() const { return browser_; }
    QPushButton* pdfButton() const { return pdfButton_; }

private:
    QTextBrowser* browser_ = nullptr;
    QPushButton* pdfButton_ = nullptr;
    QString problem_;
};

}  // namespace halvex
