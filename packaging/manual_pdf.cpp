// Builds the user manual (manual-en.pdf) from the Markdown chapters of docs/manual with Qt's own
// Markdown reader and PDF writer, so no other tool chain is needed.
//
//   halvex-manual OUT.pdf CHAPTER.md... [--curves FOLDER]
//
// An image whose name ends in ".asv" is a data file of FOLDER: its chart is drawn by the program's own
// chart view, at the size the main window shows it, so the pictures are what the user will see.
#include <qcustomplot.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPageSize>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextStream>
#include <cstdio>
#include <memory>

#include "files/data_file.h"
#include "platform/chart/chart_content.h"
#include "platform/chart/chart_view.h"

namespace {

int fail(const QString& text) {
    std::fprintf(stderr, "halvex-manual: %s\n", qPrintable(text));
    return 1;
}

// The chart of a data file as the main window draws it.
QImage chartPicture(const QString& path, QString* error) {
    halvex::ChartContent chart;
    if (!halvex::datafile::loadChart(path, chart, error)) return {};
    halvex::ChartView view;
    view.resize(900, 560);
    view.setContent(&chart);
    view.redrawNow();
    return view.plot()->toPixmap(900, 560, 2.0).toImage();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString curves;
    if (const qsizetype at = args.indexOf(QStringLiteral("--curves")); at >= 0 && at + 1 < args.size()) {
        curves = args.at(at + 1);
        args.remove(at, 2);
    }
    if (args.size() < 2)
        return fail(QStringLiteral("usage: halvex-manual OUT.pdf CHAPTER.md... [--curves FOLDER]"));
    const QString out = args.takeFirst();

    // The chapters in turn, each on a new page.
    QString markdown;
    for (const QString& chapter : args) {
        QFile file(chapter);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return fail(QStringLiteral("cannot read ") + chapter);
        if (!markdown.isEmpty()) markdown += QStringLiteral("\n\n");
        markdown += QString::fromUtf8(file.readAll());
    }

    QTextDocument document;
    QFont body(QStringLiteral("DejaVu Sans"));
    body.setPointSizeF(10.5);
    document.setDefaultFont(body);
    document.setMarkdown(markdown);

    // Every picture named by a data file, drawn once.
    const QRegularExpression asv(QStringLiteral(R"(\]\(([^)\s]+\.asv)\))"));
    for (auto match = asv.globalMatch(markdown); match.hasNext();) {
        const QString name = match.next().captured(1);
        QString error;
        const QImage picture = chartPicture(QDir(curves).filePath(name), &error);
        if (picture.isNull())
            return fail(QStringLiteral("cannot draw ") + name + QStringLiteral(": ") + error);
        document.addResource(QTextDocument::ImageResource, QUrl(name), picture);
    }
    // Pictures at the width of the text, headings of a chapter on a new page.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextCursor cursor(block);
        if (block.blockFormat().headingLevel() == 1 && block != document.begin()) {
            QTextBlockFormat format = block.blockFormat();
            format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
            cursor.setBlockFormat(format);
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat()) continue;
            QTextImageFormat image = fragment.charFormat().toImageFormat();
            image.setWidth(440);
            image.setHeight(440.0 * 560 / 900);
            QTextCursor select(&document);
            select.setPosition(fragment.position());
            select.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            select.setCharFormat(image);
        }
    }

    QPdfWriter writer(out);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
    writer.setTitle(QStringLiteral("Halvex user manual"));
    writer.setCreator(QStringLiteral("Halvex ") + QStringLiteral(HALVEX_VERSION));
    document.print(&writer);
    if (!QFileInfo(out).isFile() || QFileInfo(out).size() == 0)
        return fail(QStringLiteral("cannot write ") + out);
    return 0;
}
