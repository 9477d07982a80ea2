#include "app/data_file_commands.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabBar>
#include <limits>
#include <optional>

#include "app/curve_history.h"
#include "app/main_window.h"
#include "app/project_commands.h"
#include "engine/expbase.h"
#include "engine/option_model.h"
#include "files/data_file.h"
#include "platform/chart/chart_content.h"
#include "platform/chart/chart_view.h"
#include "platform/services/messages.h"
#include "techniques/technique_registry.h"

namespace halvex {
namespace {

const QString kDataFileFilter = QStringLiteral("ASV data file (*.asv)");

}  // namespace

QString withDataFileExtension(const QString& name) {
    return name.contains(QLatin1String(datafile::kExtension)) ? name
                                                              : name + QLatin1String(datafile::kExtension);
}

void renameSeriesForFile(ChartContent& chart, const QString& fileName) {
    const QString base = QFileInfo(fileName).completeBaseName();
    ChartContent::UpdateBlock block(chart);
    for (int i = 0; i < chart.seriesCount(); ++i) {
        ChartSeries& s = chart.series(i);
        const qsizetype channel = s.title().indexOf(QLatin1String("CH"));
        // What was done to a processed curve ("(smoothed, level 3)") stays in its new title.
        s.setTitle(base + QLatin1Char('-') +
                   (channel >= 0 ? s.title().mid(channel) : QString::number(i + 1) + notesOf(s.title())));
    }
}

int techniqueOfSummary(const QStringList& summary) {
    if (summary.size() < 2) return -1;
    return techniqueOfSummaryLine(summary.at(1).toStdString());
}

bool loadParams(const QStringList& lines, TDoexpbase& window) { return window.LoadParams(lines); }

// --- Commands --------------------------------------------------------------------------------------

TDataFileCommands::TDataFileCommands(TMainform& mainform) : main_(mainform) {
    main_.saveDataAs = [this] { return SaveAsClick(); };
}

TDataFileCommands::~TDataFileCommands() { main_.saveDataAs = nullptr; }

bool TDataFileCommands::openchart(const std::string& path) {
    const QString file = QString::fromStdString(path);
    if (!QFileInfo::exists(file)) return false;
    ChartContent& chart = *main_.mainChart();
    QString error;
    // Everything is read before the chart is touched, so a refused file leaves the chart (and the
    // curve picked in it) as it was.
    if (!datafile::loadChart(file, chart, &error)) {
        showMessage(error.toStdString());
        return false;
    }
    main_.clearSelectedSeries();
    main_.peakDisplayMode = 0;
    if (TDoexpbase* window = main_.CurrentTechnique()) window->Chart1 = &chart;
    // The new content re-attached: its look, the events, the read-out and the markers.
    main_.setchart();
    if (ChartView* view = main_.chartView()) view->requestRedraw();
    FileTechnique = techniqueOfSummary(chart.subTitle().lines);
    if (clearPeaks) clearPeaks();
    return true;
}

bool TDataFileCommands::LoadParams() {
    TDoexpbase* window = main_.CurrentTechnique();
    if (!window) return true;
    return loadParams(main_.mainChart()->subTitle().lines, *window);
}

bool TDataFileCommands::openDataFile(const std::string& path) {
    if (!openchart(path)) {
        if (!QFileInfo::exists(QString::fromStdString(path)))
            showMessage("The data file " + path + " does not exist.");
        return false;
    }
    main_.ProjectFileName.clear();
    main_.DataFileName.clear();
    main_.setWindowTitle(QStringLiteral("Halvex-") + QString::fromStdString(path));
    main_.tabStrip()->hide();  // its tabs stay for the project they belong to
    main_.TechniqueReady = false;
    main_.UpdateMenu();
    return true;
}

bool TDataFileCommands::saveTo(const QString& path) {
    QString error;
    if (datafile::saveChart(*main_.mainChart(), path, &error)) return true;
    showMessage(error.toStdString());
    return false;
}

bool TDataFileCommands::SaveAsClick() {
    // A project's data files lie in its folder, so the dialog starts there.
    const std::string folder = main_.ProjectFolder.empty() ? main_.fileDialogFolder() : main_.ProjectFolder;
    FileRequest request{FileRequest::Mode::Save, "Save As", folder, kDataFileFilter.toStdString(), "asv"};
    // Asked about below, once the name has its ".asv".
    request.confirmOverwrite = false;
    const auto answer = prompts().file(request);
    if (!answer) return false;
    const QString path = withDataFileExtension(QString::fromStdString(*answer));
    if (!mayReplace({path})) return false;
    renameSeriesForFile(*main_.mainChart(), path);
    if (!saveTo(path)) return false;
    main_.DataFileName = path.toStdString();
    main_.DataSaved = true;
    main_.rememberFolder(main_.DataFileName);
    // A tab names its file in the project's folder: a project without a folder yet takes this one.
    const QString folderOfFile = QFileInfo(path).absolutePath() + QLatin1Char('/');
    if (main_.ProjectFolder.empty()) main_.ProjectFolder = folderOfFile.toStdString();
    // A file saved into another folder is no tab of this project: a tab of its name would open (and F2
    // overwrite) the project folder's file of that name instead.
    if (QDir(folderOfFile).canonicalPath() !=
        QDir(QString::fromStdString(main_.ProjectFolder)).canonicalPath())
        return true;

    // The new file becomes the project's tab: its last one, or the tab that already names it (one tab
    // per file). Its chart is already the one shown, so selecting the tab must not open the file again.
    TProjectCommands& projects = main_.projects();
    const QString caption =
        projects.ModeIndex == 2 ? QFileInfo(path).completeBaseName() : QFileInfo(path).fileName();
    if (!projects.selectShownTab(caption)) {
        projects.appendTab(caption);
        main_.ProjectSaved = false;
    }
    return true;
}

void TDataFileCommands::SaveClick() {
    if (main_.DataFileName.empty()) {
        SaveAsClick();
    } else {
        switch (messages().show(
            {MessageKind::Warning, MessageButtons::YesNoCancel, {}, "Overwrite current file?"})) {
            case MessageAnswer::Yes: {
                const QString path = QString::fromStdString(main_.DataFileName);
                renameSeriesForFile(*main_.mainChart(), path);
                if (saveTo(path)) main_.DataSaved = true;
                break;
            }
            case MessageAnswer::No:
                SaveAsClick();
                break;
            default:
                break;
        }
    }
    if (saveProject)
        saveProject();
    else if (main_.ProjectFileName.empty() && main_.saveProjectAs)
        main_.saveProjectAs();
}

}  // namespace halvex
