/*
 * Reads the Markdown chapters of a folder into one text and shows it in a dialog, with a button
 * for the PDF. A picture that names an .asv file is not an image on disk: the browser's
 * loadResource draws it from the data file when the text asks for it, so that folder must stay
 * readable while the window is in use. The constructor does the reading and leaves a reason in
 * problem_ when it found no text; fromProgramFolder checks this and hands out only a window with
 * something to read.
 */
#include "app/manual_window.h"

#include <qcustomplot.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include "app/shell_logic.h"
#include "files/data_file.h"
#include "platform/chart/chart_content.h"
#include "platform/chart/chart_view.h"
#include "platform/services/messages.h"

namespace halvex {
namespace {

// The chart of a data file as the main window draws it, at the width of the text.
QImage chartPicture(const QString& path) {
    // A null image means the data file could not be loaded. The error text is dropped, and
    // loadResource then falls back to the ordinary lookup.
    ChartContent chart;
    QString error;
    if (!datafile::loadChart(path, chart, &error)) return {};
    ChartView view;
    view.resize(900, 560);
    view.setContent(&chart);
    view.redrawNow();
    const QImage picture = view.plot()->toPixmap(900, 560, 1.0).toImage();
    // The view holds a pointer to the local chart, so it lets go of it before both leave scope.
    view.setContent(nullptr);
    // Drawn large and then shrunk with its proportions kept: 900 by 560 becomes 640 by about 398
    // pixels.
    return picture.scaledToWidth(640, Qt::SmoothTransformation);
}

// A browser that draws the pictures the chapters name by their data files.
class ManualBrowser final : public QTextBrowser {
public:
    ManualBrowser(QDir folder, QWidget* parent) : QTextBrowser(parent), folder_(std::move(folder)) {}

    QVariant loadResource(int type, const QUrl& name) override {
        // The suffix test is case-sensitive: a picture named .ASV goes to the base class.
        if (type == QTextDocument::ImageResource && name.path().endsWith(QStringLiteral(".asv"))) {
            const QImage picture = chartPicture(folder_.filePath(name.path()));
            if (!picture.isNull()) return picture;
        }
        return QTextBrowser::loadResource(type, name);
    }

private:
    QDir folder_;
};

}  // namespace

TManualWindow::TManualWindow(const QString& folder, const QString& pdf,
                             std::function<void(const QString&)> openPdf, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("ManualWindow"));
    setWindowTitle(QStringLiteral("Halvex user manual"));
    resize(760, 720);
    auto* column = new QVBoxLayout(this);
    const QDir dir(folder);
    browser_ = new ManualBrowser(dir, this);
    browser_->setObjectName(QStringLiteral("ManualText"));
    browser_->setOpenExternalLinks(true);
    column->addWidget(browser_, 1);
    auto* row = new QHBoxLayout;
    pdfButton_ = new QPushButton(QStringLiteral("Open the PDF manual"), this);
    pdfButton_->setObjectName(QStringLiteral("PdfButton"));
    // The click handler calls openPdf unchecked, and calling an empty std::function throws, so the
    // button stays disabled without one.
    pdfButton_->setEnabled(!pdf.isEmpty() && openPdf);
    pdfButton_->setToolTip(pdf.isEmpty() ? QStringLiteral("No PDF manual is beside the program") : pdf);
    connect(pdfButton_, &QPushButton::clicked, this, [pdf, openPdf] { openPdf(pdf); });
    auto* close = new QPushButton(QStringLiteral("&Close"), this);
    close->setObjectName(QStringLiteral("CloseButton"));
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    row->addWidget(pdfButton_);
    row->addStretch(1);
    row->addWidget(close);
    column->addLayout(row);

    QString markdown;
    // Names sort as text, so 10.md comes before 2.md; chapter numbers need leading zeros.
    for (const QString& name : dir.entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) continue;
        // The blank line keeps a chapter's last paragraph from running into the next chapter's
        // first line.
        if (!markdown.isEmpty()) markdown += QStringLiteral("\n\n");
        markdown += QString::fromUtf8(file.readAll());
    }
    if (markdown.isEmpty()) {
        problem_ = QStringLiteral("No chapter of the manual was found in ") + folder;
        return;
    }
    browser_->setMarkdown(markdown);
}

TManualWindow* TManualWindow::fromProgramFolder(const QString& programFolder,
                                                const std::function<bool(const QUrl&)>& openUrl,
                                                QWidget* parent) {
    const QString folder = programFolder + QString::fromUtf8(kManualFolder);
    if (!QDir(folder).exists()) return nullptr;
    QString pdf;
    // No break after a match, so the last PDF listed wins.
    for (const std::string& path : existingManuals(programFolder.toStdString()))
        if (QFileInfo(QString::fromStdString(path)).suffix() == QStringLiteral("pdf"))
            pdf = QString::fromStdString(path);
    auto* window = new TManualWindow(
        folder, pdf,
        [openUrl](const QString& path) {
            if (!openUrl || !openUrl(QUrl::fromLocalFile(path)))
                showMessage("No program of the desktop opens " + path.toStdString());
        },
        parent);
    if (window->loaded()) return window;
    // The parent would otherwise keep the useless window as a child.
    delete window;
    return nullptr;
}

void TManualWindow::showInFront() {
    show();
    raise();
    activateWindow();
}

}  // namespace halvex
