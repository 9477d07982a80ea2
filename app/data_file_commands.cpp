#include "app/data_file_commands.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabBar>

#include <limits>
#include <optional>

#include "app/main_window.h"
#include "app/technique_catalogue.h"
#include "engine/expbase.h"
#include "engine/option_model.h"
#include "files/data_file.h"
#include "platform/chart/chart_content.h"
#include "platform/chart/chart_view.h"
#include "platform/services/messages.h"

namespace halvex {
namespace {

const QString kDataFileFilter = QStringLiteral("ASV data file (*.asv)");

// --- The parameter summary ---------------------------------------------------------------------------

enum class Conversion {
    Integer,        // the control takes a whole number
    Text,           // the control takes the text as written
    FilterDepth,    // the filter depth of the advanced options
    CurrentRange,   // the range list entry of that caption
    StopCondition,  // the stop choice and its potential
};

// Unit characters removed from the value: the time keys carry "ms" in the chronoamperometric
// windows (their times are set in milliseconds) and "s" in all others.
constexpr int kTimeUnit = -1;

struct ParamRow {
    const char* key;
    int unitChars;  // or kTimeUnit
    Conversion conversion;
    const char* control;
    // The pulse windows name the step controls of their own stairs differently.
    const char* pulseControl = nullptr;
};

// Keys a window writes into its summary and the controls they return to. A window that lacks the
// control ignores the key, so one table serves every technique, including those still to come.
constexpr ParamRow kParamRows[] = {
    {"Initial Potential", 2, Conversion::Integer, "VStartE"},
    {"Final Potential", 2, Conversion::Integer, "VEndE"},
    {"Upper Potential", 2, Conversion::Integer, "VUpperE"},
    {"Lower Potential", 2, Conversion::Integer, "VLowerE"},
    {"Potential", 2, Conversion::Integer, "VStartE"},
    {"Scan Rate", 4, Conversion::Text, "Escanrate"},
    {"Segments", 0, Conversion::Integer, "VSegment"},
    {"Cycles", 0, Conversion::Integer, "Cycles"},
    {"Sample Interval", 2, Conversion::Integer, "samplerate"},
    {"Filter Depth", 0, Conversion::FilterDepth, "filter1"},
    {"Initial Current", 2, Conversion::Text, "EstartI"},
    {"Final Current", 2, Conversion::Text, "EendI"},
    {"Charge Current", 2, Conversion::Text, "EstartI"},
    {"Discharge Current", 2, Conversion::Text, "EendI"},
    {"Charge Limit", 2, Conversion::Integer, "VStartTime"},
    {"Discharge Limit", 2, Conversion::Integer, "VEndTime"},
    {"EXP Time", 2, Conversion::Integer, "VStartTime"},
    {"Max E", 2, Conversion::Text, "EmaxE"},
    {"Min E", 2, Conversion::Text, "EminE"},
    {"Initial Time", kTimeUnit, Conversion::Integer, "VStartTime"},
    {"Final Time", kTimeUnit, Conversion::Integer, "VEndTime"},
    {"Stop Condition", 0, Conversion::StopCondition, "Stopcondition"},
    {"Pulse Potential", 2, Conversion::Integer, "VpulseE"},
    {"Pulse Time", 2, Conversion::Integer, "VpulseT"},
    {"Step Potential", 2, Conversion::Integer, "Vstepe", "VstepE"},
    {"Step Time", 2, Conversion::Integer, "VStepT", "Vstept"},
    {"Frequency", 2, Conversion::Text, "EFreq"},
    {"Current Range", 0, Conversion::CurrentRange, "IV"},
};

// The control that receives the stop potential of "Stop Condition".
constexpr const char* kStopPotentialControl = "StopE";

// The chronoamperometry family (times in ms) and the pulse family, by short name.
constexpr std::string_view kChronoFamily[] = {"CA", "CC", "I~t", "TCA", "CP", "E~t", "CDC", "ECP"};
constexpr std::string_view kPulseFamily[] = {"DPV", "DPCV", "SWV", "SWCV"};

template <std::size_t N>
bool inFamily(const TDoexpbase& window, const std::string_view (&family)[N]) {
    const TechniqueEntry* entry = techniqueEntry(window.techniqueIndex);
    if (!entry) return false;
    for (std::string_view name : family)
        if (entry->shortName == name) return true;
    return false;
}

// An optional sign and decimal digits that fit an int, nothing else (no blanks, no hex).
std::optional<int> decimalInteger(const QString& text) {
    qsizetype i = 0;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) ++i;
    if (i == text.size()) return std::nullopt;
    for (qsizetype k = i; k < text.size(); ++k)
        if (text[k] < QLatin1Char('0') || text[k] > QLatin1Char('9')) return std::nullopt;
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

template <typename Control>
Control* control(TDoexpbase& window, const char* name) {
    return window.findChild<Control*>(QString::fromLatin1(name));
}

bool hasControl(TDoexpbase& window, const char* name) { return control<QWidget>(window, name) != nullptr; }

void setInteger(TDoexpbase& window, const char* name, int value) {
    if (auto* spin = control<QSpinBox>(window, name)) spin->setValue(value);
    else if (auto* edit = control<QLineEdit>(window, name)) edit->setText(QString::number(value));
}

void setText(TDoexpbase& window, const char* name, const QString& text) {
    if (auto* edit = control<QLineEdit>(window, name)) {
        edit->setText(text);
    } else if (auto* spin = control<QSpinBox>(window, name)) {
        if (const auto value = decimalInteger(text)) spin->setValue(*value);
    } else if (auto* combo = control<QComboBox>(window, name)) {
        const int index = combo->findText(text);
        if (index >= 0) combo->setCurrentIndex(index);
    }
}

void selectCurrentRange(TDoexpbase& window, const QString& caption) {
    QComboBox* list = window.IV;
    if (!list) return;
    // Some models list a caption twice (the booster's ranges repeat the internal ones): the last one is
    // the range the summary was written from.
    for (int i = list->count() - 1; i >= 0; --i) {
        if (list->itemText(i) != caption) continue;
        list->setCurrentIndex(i);
        window.IVChange();
        return;
    }
}

void setStopCondition(TDoexpbase& window, const QString& value) {
    // " E>500mV": the comparison is the third character, the potential follows it less its unit.
    if (auto* choice = control<QComboBox>(window, "Stopcondition"); choice && value.size() > 2) {
        if (value[2] == QLatin1Char('>')) choice->setCurrentIndex(0);
        else if (value[2] == QLatin1Char('<')) choice->setCurrentIndex(2);
    }
    if (auto* potential = control<QLineEdit>(window, kStopPotentialControl)) {
        QString text = value.mid(3);
        text.chop(2);
        potential->setText(text);
    }
}

}  // namespace

QString withDataFileExtension(const QString& name) {
    return name.contains(QLatin1String(datafile::kExtension)) ? name : name + QLatin1String(datafile::kExtension);
}

void renameSeriesForFile(ChartContent& chart, const QString& fileName) {
    const QString base = QFileInfo(fileName).completeBaseName();
    ChartContent::UpdateBlock block(chart);
    for (int i = 0; i < chart.seriesCount(); ++i) {
        ChartSeries& s = chart.series(i);
        const qsizetype channel = s.title().indexOf(QLatin1String("CH"));
        s.setTitle(base + QLatin1Char('-') + (channel >= 0 ? s.title().mid(channel) : QString::number(i + 1)));
    }
}

int techniqueOfSummary(const QStringList& summary) {
    if (summary.size() < 2) return -1;
    const QString& line = summary.at(1);
    return techniqueIndexOfName(line.mid(line.indexOf(QLatin1Char(':')) + 1).toStdString());
}

bool loadParams(const QStringList& lines, TDoexpbase& window, TOptionModel& options) {
    const bool chrono = inFamily(window, kChronoFamily);
    const bool pulse = inFamily(window, kPulseFamily);
    for (const QString& line : lines) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0) continue;
        const QString key = line.left(colon);
        const QString value = line.mid(colon + 1);
        for (const ParamRow& row : kParamRows) {
            if (key != QLatin1String(row.key)) continue;
            const char* name = pulse && row.pulseControl ? row.pulseControl : row.control;
            const int unitChars = row.unitChars == kTimeUnit ? (chrono ? 2 : 1) : row.unitChars;
            const QString number = value.left(std::max<qsizetype>(0, value.size() - unitChars));
            switch (row.conversion) {
            case Conversion::Integer: {
                if (!hasControl(window, name)) break;
                const auto converted = decimalInteger(number);
                if (!converted) {
                    showMessage("'" + number.toStdString() + "' is not a valid integer value");
                    return false;
                }
                setInteger(window, name, *converted);
                break;
            }
            case Conversion::Text:
                setText(window, name, number);
                break;
            case Conversion::FilterDepth:
                // The depth is a count of samples; a text that is none leaves the depth as it is.
                if (const auto depth = decimalInteger(number)) options.set(OptionControl::filter1, *depth);
                break;
            case Conversion::CurrentRange:
                selectCurrentRange(window, number);
                break;
            case Conversion::StopCondition:
                setStopCondition(window, value);
                break;
            }
        }
    }
    return true;
}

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
    return loadParams(main_.mainChart()->subTitle().lines, *window, main_.options());
}

void TDataFileCommands::OpenClick() {
    if (!main_.checkdatasave() || !main_.checkprjsave()) return;
    const auto path = prompts().file({FileRequest::Mode::Open, "Open", main_.ProjectFolder,
                                      kDataFileFilter.toStdString(), "asv"});
    if (!path || !openchart(*path)) return;
    main_.ProjectFileName.clear();
    main_.setWindowTitle(QStringLiteral("Halvex-") + QString::fromStdString(*path));
    main_.tabStrip()->hide();  // its tabs stay for the project they belong to
    main_.TechniqueReady = false;
    main_.UpdateMenu();
}

bool TDataFileCommands::saveTo(const QString& path) {
    QString error;
    if (datafile::saveChart(*main_.mainChart(), path, &error)) return true;
    showMessage(error.toStdString());
    return false;
}

bool TDataFileCommands::SaveAsClick() {
    const auto answer = prompts().file({FileRequest::Mode::Save, "Save As", main_.ProjectFolder,
                                        kDataFileFilter.toStdString(), "asv"});
    if (!answer) return false;
    const QString path = withDataFileExtension(QString::fromStdString(*answer));
    main_.DataFileName = path.toStdString();
    renameSeriesForFile(*main_.mainChart(), path);
    if (!saveTo(path)) return false;
    main_.DataSaved = true;

    // The new file becomes the project's last tab. Its chart is already the one shown, so selecting the
    // tab must not open the file again.
    QTabBar* tabs = main_.tabStrip();
    {
        const QSignalBlocker quiet(tabs);
        tabs->addTab(QFileInfo(path).fileName());
        tabs->setCurrentIndex(tabs->count() - 1);
    }
    tabs->show();
    main_.ProjectSaved = false;
    return true;
}

void TDataFileCommands::SaveClick() {
    if (main_.DataFileName.empty()) {
        SaveAsClick();
    } else {
        switch (messages().show({MessageKind::Warning, MessageButtons::YesNoCancel, {}, "Overwrite current file?"})) {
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
    if (saveProject) saveProject();
    else if (main_.ProjectFileName.empty() && main_.saveProjectAs) main_.saveProjectAs();
}

}  // namespace halvex
