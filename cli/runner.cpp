#include "cli/runner.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>

#include "analysis/curve_processing.h"
#include "app/chart_export.h"
#include "app/chart_peaks.h"
#include "app/report.h"
#include "app/shell_logic.h"
#include "engine/current_ranges.h"
#include "engine/emulated_galvanostat.h"
#include "engine/expbase_logic.h"
#include "engine/experiment_run.h"
#include "engine/interruption.h"
#include "engine/option_model.h"
#include "engine/run_journal.h"
#include "files/checked_write.h"
#include "files/data_file.h"
#include "files/experiment_info.h"
#include "files/project_file.h"
#include "files/text_export.h"
#include "instrument/calibration.h"
#include "instrument/tuqor.h"
#include "platform/chart/chart_content.h"
#include "platform/chart/chart_view.h"
#include "platform/services/log_sink.h"
#include "platform/services/messages.h"
#include "platform/settings/settings.h"
#include "scripting/script_language.h"
#include "scripting/script_runner.h"
#include "simulator/redox_cell.h"
#include "simulator/simulated_transport.h"
#include "simulator/stripping_cell.h"
#include "techniques/current_settings.h"
#include "techniques/pulse_settings.h"
#include "techniques/run_recovery.h"
#include "techniques/step_settings.h"
#include "techniques/summary_forms.h"
#include "techniques/sweep_settings.h"
#include "techniques/technique_registry.h"

namespace halvex::cli {

namespace {

// What the program would show in a box goes to standard error with the same text. A question is
// answered No: the runner has nobody to ask and keeps to what it was told.
class StderrMessages final : public MessageService {
public:
    explicit StderrMessages(std::ostream& err) : err_(err) {}
    MessageAnswer show(const MessageRequest& request) override {
        err_ << request.text << '\n';
        shown.push_back(request.text);
        switch (request.buttons) {
            case MessageButtons::Ok:
                return MessageAnswer::Ok;
            case MessageButtons::OkCancel:
                return MessageAnswer::Cancel;
            default:
                return MessageAnswer::No;
        }
    }
    std::vector<std::string> shown;

private:
    std::ostream& err_;
};

class NoPrompts final : public PromptService {
public:
    std::optional<std::string> input(const InputRequest&) override { return std::nullopt; }
    std::optional<std::string> file(const FileRequest&) override { return std::nullopt; }
    bool modal(const std::string&, const std::function<bool()>&) override { return false; }
};

std::string keyOf(const QString& line) { return line.left(line.indexOf(QLatin1Char(':'))).toStdString(); }

}  // namespace

bool applyInstrumentOptions(const RunOptions& o, Settings& settings, std::ostream& err) {
    if (o.model) settings.InstrumentModel = static_cast<std::uint16_t>(*o.model);
    if (o.serial) settings.InstrumentSerial = static_cast<std::uint32_t>(*o.serial);
    if (o.link)
        settings.link = *o.link == "usb"         ? InstrumentLink::Usb
                        : *o.link == "simulator" ? InstrumentLink::Simulator
                                                 : InstrumentLink::Auto;
    SimulatorSettings& sim = settings.simulator;
    if (o.simNoise) sim.noise = *o.simNoise;
    if (o.simCell) {
        const auto& cells = simulatorCellNames();
        if (std::find(cells.begin(), cells.end(), *o.simCell) != cells.end()) {
            sim.cell = *o.simCell;
        } else if (sim::strippingPreset(*o.simCell)) {
            // A named pair of metals: the stripping cell.
            sim.cell = "stripping";
            sim.strippingPreset = *o.simCell;
        } else if (const auto preset = sim::redoxPreset(*o.simCell)) {
            // A named solution: the redox cell with that solution's couple and electrode.
            sim.cell = "redox";
            sim.redoxPreset = *o.simCell;
            setRedoxValues(sim, *preset);
        } else {
            err << "Unknown simulated cell: " << *o.simCell << '\n';
            std::string names;
            for (const auto& n : cells) names += n + ", ";
            for (const auto& n : simulatorPresetNames()) names += n + ", ";
            names.resize(names.size() - 2);
            err << "--sim-cell takes one of: " << names << '\n';
            return false;
        }
    }
    // The speed after the settings file's rules: the command line may ask for more than the Tools dialog.
    const auto applySpeed = [&] {
        if (o.simSpeed) settings.simulator.speed = *o.simSpeed;
        return true;
    };
    if (o.simParams.empty()) return applySpeed();
    // The parameters by their settings keys, read with the settings file's own rules.
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("halvex.ini")).toStdString();
    if (!settings.save(path)) {
        err << "Cannot write the simulator parameters\n";
        return false;
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string ini = text.str();
    for (const auto& [name, value] : o.simParams) {
        const auto settingsKey = simulatorParameterKey(sim.cell, name);
        const std::string key = "\n" + settingsKey.value_or(name) + "=";
        const auto at = settingsKey ? ini.find(key) : std::string::npos;
        if (at == std::string::npos) {
            err << "Unknown simulator parameter: " << name << '\n';
            std::string names;
            for (const auto& p : simulatorParameters())
                if (sim.cell == p.cell || (sim.cell == "rde" && std::string_view(p.cell) == "redox"))
                    names += std::string(p.name) + ", ";
            err << "On the " << sim.cell << " cell it is " << (names.empty() ? "" : "one of " + names)
                << "or a settings key (halvex-run run --help lists them)\n";
            return false;
        }
        // One line: a line break would start a setting of its own (the command line refuses one).
        if (value.find_first_of("\r\n") != std::string::npos) {
            err << "--sim-param " << name << " takes a value of one line\n";
            return false;
        }
        const auto end = ini.find('\n', at + key.size());
        ini.replace(at + key.size(), end - at - key.size(), value);
    }
    std::ofstream(path, std::ios::trunc) << ini;
    std::vector<std::string> problems;
    settings = Settings::load(path, &problems);
    if (!problems.empty()) {
        for (const std::string& p : problems) err << p << '\n';
        return false;
    }
    return applySpeed();
}

namespace {

std::string programFolder() {
    return (QCoreApplication::applicationDirPath() + QLatin1Char('/')).toStdString();
}

// The live chart of a sweep run, as the technique window lays it out: one series per segment, the axis
// titles, the range's current axis and the parameter summary.
void layoutSweepChart(ChartContent& chart, int index, const SweepSettings& settings, double fullScale,
                      const std::vector<std::string>* summary = nullptr) {
    ChartContent::UpdateBlock block(chart);
    chart.removeAllSeries();
    for (int k = 1; k <= settings.segments; ++k) chart.addSeries(QString::number(k)).setPenWidth(2);
    chart.editAxis(ChartAxisId::Left, [&](ChartAxis& a) {
        a.title = QStringLiteral("Current(uA)");
        a.automatic = false;
        a.minimum = -fullScale;
        a.maximum = fullScale;
        a.logarithmic = false;
        if (techniqueEntry(index)->absoluteCurrent) {
            // log|I| against E: two decades below the range's full scale show the Tafel region.
            a.minimum = fullScale / 100;
            a.logarithmic = true;
        }
    });
    // A linear sweep's axis spans its initial and final potentials, as its window shows it.
    SweepSettings span = settings;
    if (sweepIsLinear(index) || pulseIsSingle(index)) followInitialAndFinal(span);
    chart.editAxis(ChartAxisId::Bottom, [&](ChartAxis& a) {
        a.title = QStringLiteral("Potential(V)");
        a.automatic = false;
        a.minimum = span.lowerE / 1000.0;
        a.maximum = span.upperE / 1000.0;
    });
    const std::string time =
        "Time:" +
        QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat).toStdString();
    QStringList lines;
    for (const std::string& line : summary ? *summary : sweepSummary(index, settings, time))
        lines << QString::fromStdString(line);
    if (summary && !lines.isEmpty()) lines[0] = QString::fromStdString(time);
    chart.setTextLines(ChartTextId::SubTitle, lines);
}

// The live chart of a step run, as the technique window lays it out: one series, the current (or the
// charge) against time over the stages on a rounded axis, and the parameter summary.
void layoutStepChart(ChartContent& chart, int index, const StepSettings& settings, double fullScale) {
    ChartContent::UpdateBlock block(chart);
    chart.removeAllSeries();
    ChartSeries& series = chart.addSeries(QStringLiteral("1"));
    series.setColor(QColor(0, 0, 0xFF));
    series.setPenWidth(2);
    const bool charge = index == technique::CC;
    chart.editAxis(ChartAxisId::Left, [&](ChartAxis& a) {
        a.title = charge ? QStringLiteral("Charge(uC)") : QStringLiteral("Current(uA)");
        a.automatic = charge;
        a.minimum = -fullScale;
        a.maximum = fullScale;
        a.logarithmic = false;
    });
    double milliseconds = settings.initialTime + settings.finalTime;
    if (index == technique::TCA) milliseconds += settings.middleTime;
    if (index == technique::It) milliseconds = settings.initialTime;
    const TimeAxis axis = roundedTimeAxis(0, milliseconds / 1000.0);
    chart.editAxis(ChartAxisId::Bottom, [&](ChartAxis& a) {
        a.title = QStringLiteral("Time(s)");
        // An I~t curve of no time, a repeated step and a curve without end find their own span.
        a.automatic = (index == technique::It && (settings.initialTime == 0 || settings.noStop)) ||
                      (index == technique::CA && settings.cycles >= 2);
        a.minimum = axis.minimum;
        a.maximum = axis.maximum;
        a.increment = axis.increment;
    });
    const std::string time =
        "Time:" +
        QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat).toStdString();
    QStringList lines;
    for (const std::string& line : stepSummary(index, settings, time)) lines << QString::fromStdString(line);
    chart.setTextLines(ChartTextId::SubTitle, lines);
}

// The live chart of a current-controlled run, as the technique window lays it out: one series, the
// potential against time between the potential limits, and the parameter summary.
void layoutCurrentChart(ChartContent& chart, int index, const CurrentSettings& settings) {
    ChartContent::UpdateBlock block(chart);
    chart.removeAllSeries();
    ChartSeries& series = chart.addSeries(QStringLiteral("1"));
    series.setColor(QColor(0, 0, 0xFF));
    series.setPenWidth(2);
    const double top = currentNumber(settings.maxE).value_or(1000) / 1000;
    const double bottom = currentNumber(settings.minE).value_or(0) / 1000;
    chart.editAxis(ChartAxisId::Left, [&](ChartAxis& a) {
        a.title = QStringLiteral("Potential(V)");
        a.automatic = false;
        a.minimum = std::min(top, bottom);
        a.maximum = std::max(top, bottom);
        a.logarithmic = false;
    });
    const bool open = index == technique::CDC || settings.noStop || settings.initialTime == 0;
    const double seconds =
        index == technique::CDC ? 0 : (settings.initialTime + settings.finalTime) * settings.cycles / 1000.0;
    const TimeAxis axis = roundedTimeAxis(0, seconds);
    chart.editAxis(ChartAxisId::Bottom, [&](ChartAxis& a) {
        a.title = QStringLiteral("Time(s)");
        a.automatic = open || settings.cycles > 1;
        a.minimum = axis.minimum;
        a.maximum = axis.maximum;
        a.increment = axis.increment;
    });
    const std::string time =
        "Time:" +
        QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat).toStdString();
    QStringList lines;
    for (const std::string& line : currentSummary(index, settings, time))
        lines << QString::fromStdString(line);
    chart.setTextLines(ChartTextId::SubTitle, lines);
}

// The rebuilt curves into the chart's series; series without points go.
// The run journals' folder in the user's data folder.
QString journalFolder() {
    return QString::fromStdString(Settings::userDataFolder()) + QStringLiteral("journal");
}

// Why the runs of a command could not be journalled, or empty (also with --no-journal, which asks for
// none). A run the journal cannot follow would be lost whole by a crash or a kill: refused before
// anything is sent, unless it is asked for.
std::string journalProblem(const RunOptions& o) {
    if (o.noJournal) return {};
    const QString problem = journalFolderProblem(journalFolder());
    if (problem.isEmpty()) return {};
    return problem.toStdString() +
           "; nothing was run (--no-journal runs without a journal, which a crash would leave nothing of)";
}

// The chart as its data file holds it (its points are rebuilt from the journal's stores).
QByteArray chartBytes(const ChartContent& chart) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    datafile::writeChart(chart, buffer);
    return bytes;
}

// Why no file can be written at `path`, or empty. Asked before anything is sent to the instrument, so
// that a run is never made for a file that cannot take it. An output is a regular file or a new name:
// a device, a FIFO or a socket is left as it is (a save would put a regular file in its place).
std::string unwritable(const std::string& path) {
    const QFileInfo file(QString::fromStdString(path));
    if (file.isDir()) return path + " is a folder, not a file";
    if (const QString why = files::nonRegularTarget(file.filePath()); !why.isEmpty())
        return path + ": " + why.toStdString() + "; an output may replace only a regular file";
    const QFileInfo folder(file.absolutePath());
    if (!folder.isDir())
        return "The folder " + folder.filePath().toStdString() + " of " + path + " does not exist";
    if (file.exists() ? !file.isWritable() : !folder.isWritable()) return "No permission to write " + path;
    return {};
}

// One file a command names, by the option (or the argument) that names it.
struct CommandFile {
    const char* name;  // "--out", "the data file", ...
    std::string path;
    bool output = true;
};

// Why a command's files cannot be taken as they are, or empty: an output that cannot be written
// (unwritable), two outputs that are one file (by name or by inode: the second would replace the
// first, or a journal be removed for a file that holds something else), or an output that is one of
// the command's inputs (it would be replaced while, or before, it is read). Asked before anything
// runs; files without a path are not named.
std::string filesProblem(const std::vector<CommandFile>& named) {
    std::vector<CommandFile> list;
    for (const CommandFile& f : named)
        if (!f.path.empty()) list.push_back(f);
    for (const CommandFile& f : list)
        if (f.output)
            if (std::string why = unwritable(f.path); !why.empty()) return why;
    for (std::size_t i = 0; i < list.size(); ++i)
        for (std::size_t j = i + 1; j < list.size(); ++j) {
            const CommandFile& a = list[i];
            const CommandFile& b = list[j];
            if (!(a.output || b.output) ||
                !files::sameFile(QString::fromStdString(a.path), QString::fromStdString(b.path)))
                continue;
            if (a.output && b.output)
                return std::string(a.name) + " " + a.path + " and " + b.name + " " + b.path +
                       " are one file: each output needs a file of its own";
            const CommandFile& out = a.output ? a : b;
            const CommandFile& in = a.output ? b : a;
            return std::string(out.name) + " " + out.path + " is " + in.name + " " + in.path +
                   ", which the command reads: an output may not replace its own input";
        }
    return {};
}

}  // namespace

bool prepareRun(const RunOptions& o, std::uint16_t model, PreparedRun& p, std::ostream& err) {
    // The technique: by short name, or the one of the template's summary.
    ChartContent templateChart;
    QStringList templateLines;
    std::vector<datafile::SeriesSummary> templateSeries;
    int index = -1;
    if (!o.templateFile.empty()) {
        // Its summary is all a template gives: its points are not read.
        QString error;
        if (!datafile::loadSummary(QString::fromStdString(o.templateFile), templateChart, &templateSeries,
                                   &error)) {
            err << error.toStdString() << '\n';
            return false;
        }
        templateLines = templateChart.subTitle().lines;
        p.information = templateChart.experimentInfo();
        if (templateLines.size() >= 2) index = techniqueOfSummaryLine(templateLines.at(1).toStdString());
    }
    if (!o.technique.empty()) index = techniqueIndexOfName(o.technique);
    if (index < 0) {
        err << "Unknown technique: "
            << (o.technique.empty() ? std::string("(the template names none)") : o.technique) << '\n';
        return false;
    }
    if (model > kHighestModel || !techniqueAllowed(model, index)) {
        err << "Not supported by your device!\n";
        return false;
    }
    const std::string name(techniqueEntry(index)->shortName);
    const bool steps = isStepTechnique(index);
    const bool currents = isCurrentTechnique(index);
    const bool pulses = isPulseTechnique(index);
    if (!isSweepTechnique(index) && !steps && !pulses && !currents) {
        err << "The " << name << " technique cannot be run from the command line yet\n";
        return false;
    }
    p.index = index;
    p.name = name;
    p.steps = steps;
    p.pulses = pulses;
    p.currents = currents;

    // The technique's settings as its window has them after its creation, then the template's and the
    // command line's summary lines, read with the family's table: all checked before the instrument is
    // opened.
    TOptionModel& options = *p.options;
    PulseSettings& pulse = p.pulse;
    SweepSettings& sweep = pulse.sweep;
    StepSettings& step = p.step;
    CurrentSettings& current = p.current;
    std::set<std::string> keys;
    if (currents) {
        current = currentDefaults(index, model);
        currentCreation(index, model, options, current);
        for (const std::string& key : currentSummaryKeys(index)) keys.insert(key);
    } else if (pulses) {
        pulse = pulseDefaults(index, model);
        pulseCreation(index, model, options, pulse);
        for (const std::string& key : pulseSummaryKeys(index)) keys.insert(key);
    } else if (steps) {
        step = stepDefaults(index, model);
        stepCreation(index, model, options, step);
        for (const std::string& key : stepSummaryKeys(index)) keys.insert(key);
    } else {
        sweep = sweepDefaults(index, model);
        sweepCreation(index, model, options, sweep);
        for (const std::string& key : sweepSummaryKeys(index)) keys.insert(key);
    }
    std::vector<std::string> lines;
    for (const QString& line : templateLines)
        if (keys.count(keyOf(line))) lines.push_back(line.toStdString());
    // A step technique's data file of an earlier version has no sample interval: said, not guessed
    // silently.
    if (steps && !templateLines.isEmpty()) {
        const auto given = [](const auto& list) {
            for (const auto& line : list)
                if (keyOf(QString(line).trimmed()) == "Sample Interval") return true;
            return false;
        };
        std::vector<QString> sets;
        for (const std::string& set : o.sets) sets.push_back(QString::fromStdString(set));
        if (!given(templateLines) && !given(sets))
            err << "The template holds no Sample Interval; the run samples every " << step.sampleInterval
                << " us, its window's default (--set \"Sample Interval:...us\" gives another)\n";
    }
    for (const std::string& set : o.sets) {
        const QString line = QString::fromStdString(set);
        if (!keys.count(keyOf(line))) {
            err << "The " << name << " technique has no parameter \"" << keyOf(line) << "\"\n";
            return false;
        }
        // A typed line carries the unit its key writes; the data file's own lines are read as they are.
        std::string normalized;
        if (const std::string why = typedSummaryLineProblem(index, set, &normalized); !why.empty()) {
            err << "--set \"" << set << "\": " << why << '\n';
            return false;
        }
        lines.push_back(normalized);
    }
    std::string& currentRange = currents ? current.currentRange
                                : steps  ? step.currentRange
                                         : sweep.currentRange;
    std::int64_t& filterDepth = currents ? current.filterDepth : steps ? step.filterDepth : sweep.filterDepth;
    std::string error;
    if (!(currents ? readCurrentSummary(index, lines, current, nullptr, &error)
          : steps  ? readStepSummary(index, lines, step, nullptr, &error)
          : pulses ? readPulseSummary(index, lines, pulse, nullptr, &error)
                   : readSweepSummary(index, lines, sweep, nullptr, &error))) {
        err << error << '\n';
        return false;
    }
    // What the summary cannot hold: a cyclic sweep's first direction is the way the template's own first
    // curve went (its potentials are those of the programme, never measured ones); the flags override.
    const bool cyclic =
        (isSweepTechnique(index) && !sweepIsLinear(index)) || (pulses && !pulseIsSingle(index));
    if (cyclic && !templateSeries.empty() && templateSeries.front().firstMove != 0)
        sweep.sweepUp = templateSeries.front().firstMove > 0;
    if (o.sweepUp) {
        if (!cyclic) {
            err << "The " << name
                << " technique sweeps from its Initial E to its Final E: --sweep is for the "
                << "cyclic sweeps\n";
            return false;
        }
        sweep.sweepUp = *o.sweepUp;
    }
    if (o.segments) {
        if (index != technique::CDC) {
            err << "--segments is for the charge-discharge curve (CDC); the " << name
                << " technique takes \"Segments\" or \"Cycles\" with --set\n";
            return false;
        }
        current.cycles = *o.segments;
    }
    if (o.noStop) {
        if (index != technique::It && index != technique::Et) {
            err << "--no-stop is for the I~t and E~t curves, not " << name << '\n';
            return false;
        }
        step.noStop = current.noStop = true;
    }
    // Without a window nobody would see a spin box clamp a value: one out of its control's range is
    // refused instead, before anything is sent. A range the model does not list is refused for every
    // technique.
    std::string problem = currents ? currentSettingsProblem(index, current, model)
                          : steps  ? stepLinesRangeProblem(index, model, lines)
                          : pulses ? pulseLinesRangeProblem(index, model, lines)
                                   : sweepLinesRangeProblem(index, model, lines);
    const std::vector<std::string> labels = rangeLabels(model);
    // The current-controlled techniques take their range from the requested currents (the emulated
    // galvanostat offers the list as well).
    const bool listedRange = !currents || index == technique::ECP;
    if (problem.empty() && listedRange &&
        std::find(labels.begin(), labels.end(), currentRange) == labels.end()) {
        std::string listed;
        for (const std::string& label : labels) listed += (listed.empty() ? "" : ", ") + label;
        problem = parameterProblem("Current Range", currentRange,
                                   "one of the ranges of model " + std::to_string(model) + ": " + listed);
    }
    if (!problem.empty()) {
        err << parametersErrorText(problem) << '\n';
        return false;
    }
    // The stage times as the window's time fields would have set the sample counts, before the depth.
    if (steps) applyStepTimes(options, step);
    if (currents) applyCurrentTimes(index, options, current);
    if (pulses && pulseIsSquareWave(index)) {
        // The frequency and the scan rate as the window's handler takes them, each refused as it would be.
        const std::string refused =
            applySquareWaveTiming(index, model, pulseRangeIndex(model, pulse), options, pulse);
        if (!refused.empty()) {
            err << refused << '\n';
            return false;
        }
    }
    if (pulses) applyPulseOptions(index, model, pulseRangeIndex(model, pulse), options, pulse);
    options.set(OptionControl::filter1, filterDepth);
    options.setChecked(OptionControl::Autorange, o.autorange);
    sweep.dummy = step.dummy = current.dummy = !o.cellOn;

    return true;
}

std::optional<RunRequest> readyPreparedRun(PreparedRun& p, ExperimentRun& run, Tuqor& uqor,
                                           std::uint16_t model, EmulatedGalvanostat& galvanostat,
                                           std::string* problem) {
    TOptionModel& options = *p.options;
    const int index = p.index;
    StepSettings& step = p.step;
    CurrentSettings& current = p.current;
    PulseSettings& pulse = p.pulse;
    SweepSettings& sweep = pulse.sweep;
    // The channel set-up's default: channel 0 on, the others off.
    static constexpr std::array<ChannelMode, 8> kChannels{ChannelMode::On};
    run.channelInit = [&run] { run.initChannels(kChannels, {}); };
    run.setFilterDepth(options.value(OptionControl::filter1));

    std::optional<RunRequest> request =
        p.currents ? currentRunRequest(index, current, options, uqor, model, true, problem)
        : p.steps  ? stepRunRequest(index, step, options, uqor, model)
        : p.pulses ? pulseRunRequest(index, pulse, options, uqor, model, &p.scanRate, problem)
                   : sweepRunRequest(index, sweep, options, uqor, model, &p.scanRate, problem);
    if (!request) return request;
    request->channels = kChannels;
    // The filter depth the run uses: the scan rate may have moved the sampling the depth follows.
    run.setFilterDepth(options.value(OptionControl::filter1));
    (p.currents ? current.filterDepth
     : p.steps  ? step.filterDepth
                : sweep.filterDepth) = options.value(OptionControl::filter1);
    // The emulated galvanostat's loop, and its range from the requested currents.
    if (p.currents) {
        const CurrentSetpoint setpoint =
            currentSetpointOf(index, current, model, SetpointConstants::of(uqor));
        configureCurrentAcquisition(run.acquisition(), index, current, setpoint, options, uqor, model);
        if (index == technique::ECP) {
            const std::optional<EcpRequest> ecp =
                ecpRequest(*currentNumber(current.initialI), *currentNumber(current.finalI));
            uqor.setcurrentrange(static_cast<std::uint8_t>(ecp->exponent));
            galvanostat.configure(ecpSchedule(current), ecp->loopMs,
                                  std::max(1, current.sampleInterval / 1000));
        }
    }
    if (p.steps) selectRangeInForce(run, *request);
    return request;
}

bool startPreparedRun(PreparedRun& p, ExperimentRun& run, const RunRequest& request,
                      EmulatedGalvanostat& galvanostat) {
    if (!run.start(request)) return false;
    // The emulated galvanostat's control loop starts with the run.
    if (p.currents && p.index == technique::ECP) galvanostat.start();
    return true;
}

std::unique_ptr<ExperimentRun> makePreparedRun(PreparedRun& p, Tuqor& uqor, std::uint16_t model) {
    return std::make_unique<ExperimentRun>(uqor, model, *p.options, nullptr,
                                           p.currents ? currentAcquisition(p.index)
                                           : p.steps  ? stepAcquisition(p.index, model)
                                                      : nullptr);
}

namespace {

// The instrument, as the program brings it up, with the USB log of what it is sent.
//
// Shutdown order: the sampler thread writes into `sink` (its "No Data" and data lines) until it is
// joined, so the samplers are stopped first, in the destructor, before any member goes; and the sink
// and the log file are declared before the component, so that even without that they outlive it.
struct OpenInstrument {
    LogSink sink;
    std::string usbLogPath;
    std::ofstream usbLog;
    std::string logError;
    std::shared_ptr<sim::SimulatedTransport> simulator;
    std::shared_ptr<usb::Transport> transport;
    std::unique_ptr<Tuqor> uqor;

    OpenInstrument() = default;
    OpenInstrument(const OpenInstrument&) = delete;
    OpenInstrument& operator=(const OpenInstrument&) = delete;
    ~OpenInstrument() {
        if (!uqor) return;
        uqor->stopSamplers();
        uqor->setLogSink(nullptr);
    }

    // The USB log is written as the run goes; a write that fails (a full disk) ends the run, since a log
    // with a hole in it is no record of what was sent.
    bool drainLog() {
        if (usbLogPath.empty() || !logError.empty()) return logError.empty();
        errno = 0;
        for (const std::string& line : sink.take()) usbLog << line << '\n';
        usbLog.flush();
        if (!usbLog) logError = errno ? files::systemReason(errno).toStdString() : std::string("write error");
        return logError.empty();
    }
};

bool openInstrument(const RunOptions& o, const Settings& settings, OpenInstrument& ins, std::ostream& err,
                    const std::string& folder = {}) {
    std::function<std::shared_ptr<usb::Transport>()> simulated;
    if (settings.link != InstrumentLink::Usb)
        simulated = [&] {
            ins.simulator = sim::makeSimulatedInstrument(simulatorConfigFrom(settings));
            return std::static_pointer_cast<usb::Transport>(ins.simulator);
        };
    ins.transport = makeTransport(settings.link, simulated);
    ins.uqor = std::make_unique<Tuqor>(ins.transport);
    ins.sink.setEnabled(!o.usbLog.empty());
    ins.usbLogPath = o.usbLog;
    if (!o.usbLog.empty()) {
        ins.usbLog.open(o.usbLog, std::ios::trunc);
        if (!ins.usbLog) {
            err << "Cannot write " << o.usbLog << '\n';
            return false;
        }
    }
    DeviceConfig device;
    device.model = settings.InstrumentModel;
    device.serial = settings.InstrumentSerial;
    device.programFolder = folder.empty() ? programFolder() : folder;
    device.userFolder = Settings::userDataFolder();
    device.logSinkIfShown = o.usbLog.empty() ? nullptr : &ins.sink;
    const InitDeviceResult init = initdevice(*ins.uqor, device);
    if (!init.calibrationLoaded) return false;  // initdevice said why
    ins.uqor->model = settings.InstrumentModel;
    ins.uqor->CheckState();
    if (!ins.uqor->attached) {
        err << "No instrument found on the " << linkName(settings.link) << " link\n";
        return false;
    }
    return true;
}

// The instrument time a run has been through, in s, for its progress line: what its phases and its
// samples account for, never more than its clock shows nor than the whole run. The clock alone would
// not do: the simulated instrument's clock runs on while its FIFO holds the run back (at "max" speed
// by far), so that it may read a hundred times the run's length in the middle of the run. A programme
// without a known length (no samples expected) is timed by the clock only.
double runSeconds(const RunProgress& p, double quietSeconds, double programmeSeconds, double holdSeconds) {
    const double clock = static_cast<double>(std::max<std::int64_t>(p.elapsedMs, 0)) / 1000.0;
    if (p.expectedSamples <= 0) return clock;
    const double measured = programmeSeconds * std::min(1.0, static_cast<double>(p.samples) /
                                                                 static_cast<double>(p.expectedSamples));
    double seconds = 0;
    switch (p.phase) {
        case 1:
            seconds = quietSeconds + measured;
            break;
        case 2:
            seconds = quietSeconds + programmeSeconds + std::min<double>(p.holdPassed, holdSeconds);
            break;
        default:
            // The quiet time before acquisition, or the run over: what it measured so far.
            seconds = p.samples > 0 ? quietSeconds + measured : std::min<double>(clock, quietSeconds);
            break;
    }
    return std::min({seconds, clock, quietSeconds + programmeSeconds + holdSeconds});
}

// How a run on the open instrument went.
struct RunResult {
    std::optional<RunEnd> ended;
    bool started = false;
    bool timedOut = false;
    bool interrupted = false;
    QString journal;  // the run's journal, kept until its data file is saved
};

// Runs the prepared experiment to its end (or a stop) into `chart`. `stopRequested`, asked every
// 100 ms, stops the run (a script's time-out or its interruption); `keepCellOn` leaves the cell on at
// the end. The samples go into a journal as they come, so that a run cut off by a crash or a kill can
// be recovered (halvex-run recover); the caller removes it once the data file is saved.
RunResult runOnInstrument(PreparedRun& p, OpenInstrument& ins, std::uint16_t model, const RunOptions& o,
                          std::ostream& err, ChartContent& chart, const std::function<bool()>& stopRequested,
                          bool keepCellOn,
                          const std::function<void(const std::vector<LivePoint>&)>& onPoints = {}) {
    RunResult result;
    TOptionModel& options = *p.options;
    const int index = p.index;
    const bool steps = p.steps;
    const bool pulses = p.pulses;
    const bool currents = p.currents;
    StepSettings& step = p.step;
    CurrentSettings& current = p.current;
    PulseSettings& pulse = p.pulse;
    SweepSettings& sweep = pulse.sweep;
    Tuqor& uqor = *ins.uqor;
    const std::unique_ptr<ExperimentRun> made = makePreparedRun(p, uqor, model);
    ExperimentRun& run = *made;
    run.setClock(instrumentClock(ins.transport, ins.simulator));
    run.wait = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
    EmulatedGalvanostat galvanostat(uqor, run);
    std::string problem;
    std::optional<RunRequest> request = readyPreparedRun(p, run, uqor, model, galvanostat, &problem);
    if (!request) {
        err << parametersErrorText(problem) << '\n';
        result.ended = RunEnd::Refused;
        return result;
    }
    if (keepCellOn) run.stopSettings.cellOff = false;

    run.journalSetup.folder = o.noJournal ? QString() : journalFolder();
    run.journalSetup.technique = index;
    // Said once, when it happens; the run itself goes on.
    QObject::connect(&run, &ExperimentRun::journalFailed, [&](const QString& message) {
        err << message.toStdString()
            << "; the run goes on without its journal (a crash from now on would lose what it measures)\n";
    });
    QObject::connect(&run, &ExperimentRun::overloaded,
                     [&](const QString& message) { err << message.toStdString() << '\n'; });
    run.journalSetup.chart = [&] { return chartBytes(chart); };
    QObject::connect(&galvanostat, &EmulatedGalvanostat::recorded, [&](double t, double volts) {
        if (ChartSeries* series = chart.seriesAt(0)) series->addXY(t, volts);
    });
    QObject::connect(&run, &ExperimentRun::preparing, [&] {
        if (currents) {
            layoutCurrentChart(chart, index, current);
        } else if (steps) {
            layoutStepChart(chart, index, step, run.range().fullScale);
        } else if (pulses) {
            const std::vector<std::string> summary = pulseSummary(index, pulse, "Time:");
            layoutSweepChart(chart, index, sweep, run.range().fullScale, &summary);
        } else
            layoutSweepChart(chart, index, sweep, run.range().fullScale);
    });
    QObject::connect(&run, &ExperimentRun::ticked, [&](const TickResult& tick) {
        for (const LivePoint& point : tick.live)
            if (ChartSeries* series = chart.seriesAt(point.series)) series->addXY(point.x, point.y);
        if (onPoints && !tick.live.empty()) onPoints(tick.live);
    });
    QEventLoop loop;
    QObject::connect(&run, &ExperimentRun::runEnded, [&](RunEnd end) {
        result.ended = end;
        if (end != RunEnd::Refused) putCurves(chart, run.rebuild(chart.seriesCount()));
        loop.quit();
    });
    if (!startPreparedRun(p, run, *request, galvanostat)) {  // the run said why
        result.ended = RunEnd::Refused;
        return result;
    }
    result.started = true;

    // What the programme takes on the instrument's clock (quiet time, the sweep, the final hold).
    const double quietSeconds = steps || currents ? 0.0 : request->quietSeconds;
    const double holdSeconds = steps || currents ? 0.0 : request->holdSeconds;
    const double programmeSeconds =
        steps || currents ? static_cast<double>(request->programme.samples) *
                                static_cast<double>(options.value(OptionControl::ADinterval)) / 1e6
                          : static_cast<double>(request->programme.points) *
                                static_cast<double>(options.pointInterval()) / 1e6;
    const double expectedSeconds = quietSeconds + programmeSeconds + holdSeconds;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, [&] {
        result.timedOut = true;
        run.stop(RunEnd::Stopped);
    });
    if (o.timeoutSeconds) timeout.start(static_cast<int>(std::min(*o.timeoutSeconds * 1000, 2.0e9)));
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!result.ended && stopRequested && stopRequested()) {
            result.interrupted = true;
            run.stop(RunEnd::Stopped);
        }
    });
    watch.start(100);
    QTimer progress;
    QElapsedTimer wall;
    wall.start();
    QObject::connect(&progress, &QTimer::timeout, [&] {
        if (!ins.drainLog() && !result.ended) {
            run.stop(RunEnd::Stopped);
            return;
        }
        if (o.quiet) return;
        static constexpr const char* kPhases[] = {"quiet time", "running", "final hold"};
        const RunProgress progressNow = run.progress();
        const double instrumentSeconds = runSeconds(progressNow, quietSeconds, programmeSeconds, holdSeconds);
        err << "[" << wall.elapsed() / 1000 << " s; instrument " << static_cast<long long>(instrumentSeconds)
            << " s of about " << std::lround(expectedSeconds) << " s] "
            << kPhases[std::min<int>(progressNow.phase, 2)] << ", segment " << progressNow.segment << ", "
            << progressNow.samples << " samples\n";
    });
    progress.start(1000);
    if (!result.ended) loop.exec();
    progress.stop();
    watch.stop();
    ins.drainLog();
    result.journal = run.journal().path();
    return result;
}

int runExperiment(const RunOptions& o, std::ostream& err, ChartContent& chart, const RunHooks& hooks) {
    if (const std::string why = filesProblem({{"--out", o.out},
                                              {"--txt", o.txt},
                                              {"--usb-log", o.usbLog},
                                              {"the template", o.templateFile, false}});
        !why.empty()) {
        err << why << '\n';
        return kExitRefused;
    }
    std::vector<std::string> problems;
    Settings settings = Settings::load(Settings::defaultPath(), &problems);
    if (!applyInstrumentOptions(o, settings, err)) return kExitRefused;
    const std::uint16_t model = settings.InstrumentModel;
    PreparedRun prepared;
    if (!prepareRun(o, model, prepared, err)) return kExitRefused;
    if (const std::string why = journalProblem(o); !why.empty()) {
        err << why << '\n';
        return kExitRefused;
    }
    OpenInstrument ins;
    if (!openInstrument(o, settings, ins, err, hooks.programFolder)) return kExitRefused;

    // From here on the instrument may be driving the cell: SIGINT, SIGTERM and SIGHUP stop the run as
    // Stop does (programme stopped, cell off), the data so far are saved, and the exit status says
    // which signal it was.
    Interruption interruption;
    const RunResult result = runOnInstrument(
        prepared, ins, model, o, err, chart,
        [&] { return interruption.signalNumber() != 0 || (hooks.stopRequested && hooks.stopRequested()); },
        false, hooks.onPoints);
    if (hooks.signalNumber) *hooks.signalNumber = interruption.signalNumber();
    if (!result.started) return kExitRefused;

    // A run that measured nothing is no result: the old file, if any, stays.
    qsizetype points = 0;
    for (int i = 0; i < chart.seriesCount(); ++i) points += chart.series(i).count();
    if (points == 0 && result.ended != RunEnd::Refused && interruption.signalNumber()) {
        // Cut off before its first sample (in the quiet time, say): an interruption, not an empty result.
        err << "Interrupted by " << Interruption::signalName(interruption.signalNumber())
            << " before the instrument sent a sample; the run was stopped and nothing was saved\n";
        return interruption.exitStatus();
    }
    if (points == 0 && result.ended != RunEnd::Refused) {
        err << "The run produced no point: it ended (" << runEndName(result.ended.value_or(RunEnd::Finished))
            << (result.timedOut ? ", by --timeout" : "")
            << ") before the instrument sent a sample; nothing was saved\n";
        return kExitRefused;
    }

    chart.setExperimentInfo(prepared.information);
    QString fileError;
    if (!o.out.empty() && !datafile::saveChart(chart, QString::fromStdString(o.out), &fileError)) {
        err << fileError.toStdString() << '\n';
        if (!result.journal.isEmpty())
            err << "The run journal " << result.journal.toStdString()
                << " keeps the data: halvex-run recover writes them into a data file\n";
        return kExitRefused;
    }
    if (!result.journal.isEmpty()) QFile::remove(result.journal);
    if (!o.txt.empty() && !textexport::saveTable(chart, QString::fromStdString(o.txt), &fileError)) {
        err << fileError.toStdString() << '\n';
        return kExitRefused;
    }
    if (!ins.logError.empty()) {
        err << "Cannot write the USB log " << o.usbLog << ": " << ins.logError
            << "; the run was stopped and the data so far are saved\n";
        return kExitRefused;
    }
    if (interruption.signalNumber()) {
        err << "Interrupted by " << Interruption::signalName(interruption.signalNumber())
            << "; the run was stopped and the data so far are saved\n";
        return interruption.exitStatus();
    }
    if (result.timedOut) {
        err << "Stopped after " << *o.timeoutSeconds << " s; the data so far are saved\n";
        return kExitTimedOut;
    }
    switch (result.ended.value_or(RunEnd::Finished)) {
        case RunEnd::InstrumentLost:
            err << "The instrument was disconnected during the run; the data so far are saved\n";
            return kExitRefused;
        case RunEnd::BufferFull:
            err << "The instrument's buffer overflowed and it stopped sampling; the data so far are saved\n";
            return kExitRefused;
        case RunEnd::Refused:
            return kExitRefused;
        default:
            break;
    }
    if (!o.quiet && !o.out.empty()) err << "Saved " << o.out << '\n';
    return kExitOk;
}

int runExperiment(const RunOptions& o, std::ostream& err) {
    ChartContent chart;
    return runExperiment(o, err, chart, {});
}

int recover(const std::string& folder, std::ostream& err) {
    const QString target = QString::fromStdString(folder.empty() ? std::string(".") : folder);
    if (!QFileInfo(target).isDir()) {
        err << "The folder " << target.toStdString() << " does not exist\n";
        return kExitRefused;
    }
    const std::vector<QString> journals = pendingJournals(journalFolder());
    if (journals.empty()) {
        err << "No interrupted run to recover\n";
        return kExitOk;
    }
    int status = kExitOk;
    for (const QString& path : journals) {
        // One recovery at a time takes a journal; one that another has (or has just recovered) is
        // its business, and said so.
        const JournalClaim claim(path);
        if (claim.state() != JournalClaim::State::Taken) {
            err << claim.message().toStdString() << '\n';
            continue;
        }
        QString error;
        const std::optional<JournalContents> journal = readJournal(path, &error);
        if (!journal) {
            err << error.toStdString() << '\n';
            status = kExitRefused;
            continue;
        }
        const Recovery r = recoverJournal(path, recoveredFileName(target, *journal));
        err << r.message.toStdString() << '\n';
        if (!r.ok) status = kExitRefused;
    }
    return status;
}

// --- Scripts ------------------------------------------------------------------------------------------

// The runner's host without a window: each experiment line's result is saved as its data file and
// appended as a tab to the script file at once; a pause counts down on standard error; a line nothing
// can act on here (SendMessage) is refused.
class ScriptRunHost final : public QObject, public ScriptHost {
public:
    ScriptRunHost(const RunOptions& o, std::uint16_t model, OpenInstrument& ins, QString scriptPath,
                  const Interruption& interruption, std::ostream& err)
        : o_(o),
          model_(model),
          ins_(ins),
          scriptPath_(std::move(scriptPath)),
          interruption_(interruption),
          err_(err),
          runner_(*this) {
        folder_ = QFileInfo(scriptPath_).absolutePath() + QLatin1Char('/');
        connect(&countdown_, &QTimer::timeout, this, [this] { countdownTick(); });
        countdown_.setInterval(1000);
        // An interruption (Ctrl+C, kill, the end of the session) and the script's time-out are looked at
        // on the runner's own beat.
        connect(&watch_, &QTimer::timeout, this, [this] {
            if (stopRequested() && runner_.running()) {
                if (countdown_.isActive()) {
                    countdown_.stop();
                    runner_.endPause(false);
                }
                runner_.stop();
            }
        });
        watch_.start(ScriptRunner::kTickMs);
    }

    ScriptRunner& runner() { return runner_; }
    QStringList tabs;
    int runCount = 0;
    bool refused = false;
    bool timedOut = false;
    bool saveFailed = false;

    bool stopRequested() const { return interruption_.signalNumber() != 0 || timedOut; }
    bool writeScriptFile() {
        QString error;
        if (project::writeLines(scriptPath_, script::scriptFileLines(runCount, tabs), &error)) return true;
        err_ << error.toStdString() << '\n';
        saveFailed = true;
        return false;
    }

    bool runGoing() const override { return false; }  // runs are waited for inside startRun
    void stopRun() override {}
    int tabCount() const override { return static_cast<int>(tabs.size()); }
    // Each result was saved the moment its run ended.
    QString saveShownResult(const QString&) override { return {}; }
    bool resultTaken(const QString& resultName) const override {
        const QFileInfo file(folder_ + resultName + QLatin1String(datafile::kExtension));
        return file.exists() || file.isSymLink() || tabs.contains(resultName);
    }
    QString copyTemplate(const QString& templateName, const QString& resultName) override {
        const QString file = folder_ + templateName + QLatin1String(datafile::kExtension);
        if (!QFileInfo::exists(file)) return QStringLiteral("its template %1 is missing").arg(file);
        // Neither the template nor the result is reached through a link out of the script's folder.
        for (const QString& name : {templateName, resultName})
            if (const QString problem =
                    project::foreignFileProblem(folder_, name + QLatin1String(datafile::kExtension));
                !problem.isEmpty())
                return problem;
        ChartContent chart;
        QString error;
        if (!datafile::loadChart(file, chart, &error)) return error;
        templateFile_ = file;
        resultFile_ = folder_ + resultName + QLatin1String(datafile::kExtension);
        if (!datafile::saveChart(chart, resultFile_, &error)) return error;
        return {};
    }
    QString openResultTab(const QString& resultName) override {
        tabs << resultName;
        return writeScriptFile() ? QString() : QStringLiteral("the script file could not be written");
    }
    bool startRun() override {
        RunOptions o = o_;
        o.templateFile = templateFile_.toStdString();
        o.cellOn = cellOn_;
        o.timeoutSeconds.reset();
        PreparedRun prepared;
        if (!prepareRun(o, model_, prepared, err_)) return false;
        if (!o.quiet) err_ << "Running " << QFileInfo(resultFile_).completeBaseName().toStdString() << '\n';
        ChartContent chart;
        const RunResult result = runOnInstrument(
            prepared, ins_, model_, o, err_, chart, [this] { return stopRequested(); }, true);
        if (!result.started) return false;
        chart.setExperimentInfo(prepared.information);
        QString error;
        if (const QString problem = project::foreignFileProblem(folder_, QFileInfo(resultFile_).fileName());
            !problem.isEmpty() || !datafile::saveChart(chart, resultFile_, &error)) {
            err_ << (problem.isEmpty() ? error : problem).toStdString() << '\n';
            if (!result.journal.isEmpty())
                err_ << "The run journal " << result.journal.toStdString()
                     << " keeps the data: halvex-run recover writes them into a data file\n";
            saveFailed = true;
        } else {
            if (!result.journal.isEmpty()) QFile::remove(result.journal);
            if (!o.quiet) err_ << "Saved " << resultFile_.toStdString() << '\n';
        }
        runner_.runEnded(result.ended.value_or(RunEnd::Finished));
        if (saveFailed || !ins_.logError.empty()) runner_.stop();
        return true;
    }
    void selectWorkElectrode(int electrode) override {
        if (model_ != 12) return;
        if (const auto command = workElectrodeCommand(electrode)) ins_.uqor->USBCMD(*command);
    }
    void cellOn() override { cellOn_ = true; }
    void cellOff() override {
        ins_.uqor->settodummy();
        cellOn_ = false;
    }
    std::uint8_t stirrerOn() const override { return stirrerOn_; }
    void toggleStirrer() override {
        if (model_ == 13) {
            ins_.uqor->USBCMD(194);
            QThread::msleep(100);
            ins_.uqor->USBCMD(195);
        } else if (model_ == 15) {
            ins_.uqor->USBCMD(stirrerOn_ == 1 ? 195 : 194);
        }
        stirrerOn_ = static_cast<std::uint8_t>(1 - stirrerOn_);
    }
    void beginPause(long long seconds, const QString& message) override {
        left_ = seconds;
        err_ << "Pause: " << message.toStdString() << "(" << seconds << " s)\n";
        if (left_ <= 0) {
            runner_.endPause(true);
            return;
        }
        countdown_.start();
    }
    void reportFault(const QString& text) override {
        err_ << text.toStdString() << '\n';
        refused = true;
    }
    void reportNote(const QString& text) override { err_ << text.toStdString() << '\n'; }
    void showScriptStatus(const QString& text) override {
        if (text.isEmpty() || !runner_.running()) return;
        const int line = runner_.position() + 1;
        const QString words = line < runner_.lines().size() ? runner_.lines().at(line) : QString();
        err_ << "Line " << line + 1 << " of the script, \"" << words.toStdString() << "\": nothing acts on a "
             << script::words(words).front().toStdString()
             << " line without a desktop (a SendMessage line needs the program's window). The script "
                "stopped.\n";
        refused = true;
        QTimer::singleShot(0, this, [this] { runner_.stop(); });
    }

private:
    void countdownTick() {
        --left_;
        if (!o_.quiet) err_ << "Time left " << left_ << " s\n";
        if (left_ <= 0) {
            countdown_.stop();
            runner_.endPause(true);
        }
    }

    const RunOptions& o_;
    const std::uint16_t model_;
    OpenInstrument& ins_;
    QString scriptPath_, folder_, templateFile_, resultFile_;
    const Interruption& interruption_;
    std::ostream& err_;
    ScriptRunner runner_;
    QTimer countdown_, watch_;
    long long left_ = 0;
    bool cellOn_ = false;
    std::uint8_t stirrerOn_ = 0;
};

int runScript(const std::string& file, const RunOptions& o, std::ostream& err) {
    const QString path = QString::fromStdString(file);
    QString error;
    const std::optional<project::ProjectContent> content =
        project::readProject(path, project::FileKind::Script, &error);
    if (!content) {
        err << error.toStdString() << '\n';
        return kExitRefused;
    }
    const std::optional<project::ScriptList> list =
        project::readScriptList(project::listFileOf(path), &error);
    if (!list) {
        err << error.toStdString() << '\n';
        return kExitRefused;
    }
    if (const QString problem = script::foreignFileProblem(list->lines); !problem.isEmpty()) {
        err << path.toStdString() << ": " << problem.toStdString() << '\n';
        return kExitRefused;
    }
    // The script file itself is rewritten as its results come (its tabs): only the log is checked
    // against it.
    if (const std::string why =
            filesProblem({{"--usb-log", o.usbLog},
                          {"the script file", file, false},
                          {"the script's list file", project::listFileOf(path).toStdString(), false}});
        !why.empty()) {
        err << why << '\n';
        return kExitRefused;
    }
    std::vector<std::string> problems;
    Settings settings = Settings::load(Settings::defaultPath(), &problems);
    if (!applyInstrumentOptions(o, settings, err)) return kExitRefused;
    if (const std::string why = journalProblem(o); !why.empty()) {
        err << why << '\n';
        return kExitRefused;
    }
    OpenInstrument ins;
    if (!openInstrument(o, settings, ins, err)) return kExitRefused;

    // From here on SIGINT, SIGTERM and SIGHUP stop the running experiment as Stop does and end the
    // script, the results so far saved.
    Interruption interruption;
    ScriptRunHost host(o, settings.InstrumentModel, ins, path, interruption, err);
    host.tabs = content->tabs;
    // The first run number none of whose results lies in the folder yet: no earlier result is
    // written over, whatever number the script file kept.
    QStringList names = script::dataFileNames(QFileInfo(path).absolutePath());
    names += content->tabs;
    host.runCount = script::freeRunCount(list->lines, content->scriptRunCount + 1, script::TakenNames(names));
    if (!host.writeScriptFile()) return kExitRefused;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, [&] { host.timedOut = true; });
    if (o.timeoutSeconds) timeout.start(static_cast<int>(std::min(*o.timeoutSeconds * 1000, 2.0e9)));

    QEventLoop loop;
    QObject::connect(&host.runner(), &ScriptRunner::finished, &loop, &QEventLoop::quit);
    host.runner().setLines(list->lines);
    host.runner().start(host.runCount);
    if (host.runner().running()) loop.exec();
    ins.drainLog();
    host.writeScriptFile();

    if (!ins.logError.empty()) {
        err << "Cannot write the USB log " << o.usbLog << ": " << ins.logError
            << "; the script was stopped\n";
        return kExitRefused;
    }
    if (host.saveFailed || host.refused) return kExitRefused;
    if (host.timedOut) {
        err << "Stopped after " << *o.timeoutSeconds << " s; the results so far are saved\n";
        return kExitTimedOut;
    }
    if (interruption.signalNumber()) {
        err << "Interrupted by " << Interruption::signalName(interruption.signalNumber())
            << "; the script was stopped and the results so far are saved\n";
        return interruption.exitStatus();
    }
    if (!o.quiet) err << "The script reached its end: " << host.tabs.size() << " results in " << file << '\n';
    return kExitOk;
}

int describe(const std::string& file, std::ostream& out, std::ostream& err) {
    // The summary and each curve's extent, its points read a piece at a time and not kept.
    ChartContent chart;
    std::vector<datafile::SeriesSummary> series;
    QString error;
    if (!datafile::loadSummary(QString::fromStdString(file), chart, &series, &error)) {
        err << error.toStdString() << '\n';
        return kExitRefused;
    }
    for (const QString& line : chart.subTitle().lines) out << line.toStdString() << '\n';
    for (const QString& line : experimentinfo::lines(chart.experimentInfo()))
        out << line.toStdString() << '\n';
    for (const datafile::SeriesSummary& s : series) {
        out << s.title.toStdString() << ": " << s.points << " points";
        if (s.points) out << ", X " << s.minX << " .. " << s.maxX << ", Y " << s.minY << " .. " << s.maxY;
        out << '\n';
    }
    return kExitOk;
}

bool loadData(const std::string& file, ChartContent& chart, std::ostream& err) {
    QString error;
    if (datafile::loadChart(QString::fromStdString(file), chart, &error)) return true;
    err << error.toStdString() << '\n';
    return false;
}

// The Export command's types, by the option that names them here.
std::optional<chartexport::ExportType> exportTypeOf(const std::string& option) {
    for (const chartexport::ExportTypeInfo& info : chartexport::exportTypes())
        if (option == info.option) return info.type;
    return std::nullopt;
}

// Every output asked for, each under the name given; the first that cannot be written ends the
// command (those before it are kept, each whole).
int exportData(const Command& c, std::ostream& err) {
    std::vector<CommandFile> named{{"the data file", c.file, false}, {"--txt", c.txt}};
    for (const auto& [option, path] : c.outputs) named.push_back({option.c_str(), path});
    if (const std::string why = filesProblem(named); !why.empty()) {
        err << why << '\n';
        return kExitRefused;
    }
    ChartContent chart;
    if (!loadData(c.file, chart, err)) return kExitRefused;
    QString error;
    if (!c.txt.empty() && !textexport::saveTable(chart, QString::fromStdString(c.txt), &error)) {
        err << error.toStdString() << '\n';
        return kExitRefused;
    }
    // Drawn as the main window draws it, at the size asked for.
    std::unique_ptr<ChartView> view;
    const QSize size(c.width, c.height);
    for (const auto& [option, path] : c.outputs) {
        const std::optional<chartexport::ExportType> type = exportTypeOf(option);
        if (!type) continue;  // the command line takes only the listed options
        bool written;
        if (*type == chartexport::ExportType::Csv) {
            written = textexport::saveCsv(chart, QString::fromStdString(path), &error);
        } else {
            if (!view) {
                view = std::make_unique<ChartView>();
                view->resize(size);
                chartexport::showAsMainChart(*view, chart);
            }
            written = chartexport::exportChart(*view, *type, QString::fromStdString(path), &error, size);
        }
        if (!written) {
            err << error.toStdString() << '\n';
            return kExitRefused;
        }
    }
    return kExitOk;
}

// The start of the standard-curve file names of --curves: a folder's own "Standardcurve1" .. files, or
// a project's, named after its file.
std::string curvesBase(const std::string& curves) {
    std::error_code ec;
    if (!curves.empty() && std::filesystem::is_directory(curves, ec))
        return curves.back() == '/' ? curves : curves + '/';
    return curves;
}

int writeReportOf(const Command& c, std::ostream& err) {
    if (const std::string why = filesProblem({{"the data file", c.file, false}, {"--pdf", c.pdf}});
        !why.empty()) {
        err << why << '\n';
        return kExitRefused;
    }
    ChartContent chart;
    if (!loadData(c.file, chart, err)) return kExitRefused;
    std::vector<std::string> problems;
    const Settings settings = Settings::load(Settings::defaultPath(), &problems);
    ReportInfo info;
    info.summary = chart.subTitle().lines;
    info.experiment = experimentinfo::lines(chart.experimentInfo());
    info.currentUnit = unitOfAxisTitle(chart.leftAxis().title);
    info.instrumentModel = c.model.value_or(settings.InstrumentModel);
    const auto serial = static_cast<std::uint32_t>(c.serial.value_or(settings.InstrumentSerial));
    info.serialNumber = QString::number(serial);
    info.calibrationFile = QString::fromStdString(calibrationFileName(serial));
    info.version = QStringLiteral(HALVEX_VERSION);
    info.date = QDateTime::currentDateTime();
    info.pageSize = c.letter ? QPageSize::Letter : QPageSize::A4;
    // The peaks of every curve, as Auto Find Peak lists them, with the concentrations of the standard
    // curves of --curves.
    std::function<analysis::StandardCurve(int)> curve;
    if (!c.analysis.curves.empty())
        curve = [base = curvesBase(c.analysis.curves)](int n) { return standardCurveAt(base, n); };
    analysis::PeakTable table;
    const int direction = chartScanDirection(chart);
    // The chart shows them as the main chart does after Auto Find Peak: the list in its foot, and the
    // baselines over the curves.
    QStringList lines = chart.subFoot().lines;
    for (int i = 0; i < chart.seriesCount(); ++i)
        for (const std::string& line : findChartPeaks(chart, i, direction, table, curve).lines)
            lines << QString::fromStdString(line);
    chart.setTextLines(ChartTextId::SubFoot, lines);
    info.peaks = reportPeaks(table);
    info.couples = reportCouples(table);
    info.overlay = [&table](QPainter& painter, const ChartView& v) { drawPeakBaselines(painter, v, table); };
    ChartView view;
    view.resize(c.width, c.height);
    chartexport::showAsMainChart(view, chart);
    QString error;
    if (!writeReport(view, info, QString::fromStdString(c.pdf), &error)) {
        err << error.toStdString() << '\n';
        return kExitRefused;
    }
    return kExitOk;
}

int listPeaks(const Command& command, std::ostream& out, std::ostream& err) {
    const AnalysisOptions& o = command.analysis;
    ChartContent chart;
    QString error;
    if (!datafile::loadChart(QString::fromStdString(command.file), chart, &error)) {
        err << error.toStdString() << '\n';
        return kExitRefused;
    }
    if (o.series && *o.series >= chart.seriesCount()) {
        err << "There is no curve " << *o.series << " in " << command.file << " (curves 0 to "
            << chart.seriesCount() - 1 << ")\n";
        return kExitRefused;
    }
    if (o.manual) {
        const ManualMeasurement m =
            measureManualPeak(chart, o.series.value_or(0), o.manual->first, o.manual->second);
        if (!m.peak) {
            err << m.error << '\n';
            return kExitRefused;
        }
        out << m.line << '\n';
        return kExitOk;
    }
    const int direction = chartScanDirection(chart);
    std::function<analysis::StandardCurve(int)> curve;
    if (!o.curves.empty()) curve = [base = curvesBase(o.curves)](int n) { return standardCurveAt(base, n); };
    analysis::PeakTable table;
    for (int i = 0; i < chart.seriesCount(); ++i) {
        if (o.series && i != *o.series) continue;
        const analysis::SearchResult result = findChartPeaks(chart, i, direction, table, curve);
        // A curve without a potential span is reported, and the others are still searched.
        if (!result.error.empty()) err << "Curve " << i << ": " << result.error << '\n';
        if (!o.csv)
            for (const std::string& line : result.lines) out << line << '\n';
    }
    if (o.csv) {
        const std::vector<analysis::PeakRow> rows = analysis::peakRows(table);
        const QString unit = unitOfAxisTitle(chart.leftAxis().title);
        out << analysis::resultsText(rows, analysis::couplePairs(rows),
                                     unit.isEmpty() ? std::string("A") : unit.toStdString(), ',',
                                     chart.experimentInfo().area.value_or(0.0));
    }
    return kExitOk;
}

int smoothFile(const Command& command, std::ostream& err) {
    const AnalysisOptions& o = command.analysis;
    // The smoothed curves go to a file of their own: the measured ones stay as they were.
    if (const std::string why = filesProblem({{"the data file", command.file, false}, {"--out", o.out}});
        !why.empty()) {
        err << why << '\n';
        return kExitRefused;
    }
    ChartContent chart;
    QString error;
    if (!datafile::loadChart(QString::fromStdString(command.file), chart, &error)) {
        err << error.toStdString() << '\n';
        return kExitRefused;
    }
    const int level = o.level.value_or(0);
    // Every curve is checked before any is changed: a refusal writes nothing.
    for (int i = 0; i < chart.seriesCount(); ++i) {
        const ChartSeries& s = chart.series(i);
        if (s.isEmpty()) continue;
        const std::string refusal = analysis::smoothRefusal(level, static_cast<std::size_t>(s.count()));
        if (!refusal.empty()) {
            err << "Curve " << i << ": " << refusal << '\n';
            return kExitRefused;
        }
    }
    for (int i = 0; i < chart.seriesCount(); ++i) {
        ChartSeries& s = chart.series(i);
        if (!s.isEmpty())
            s.setPoints(s.xValues(), analysis::smoothedAscending(s.xValues(), s.yValues(), level));
    }
    if (!datafile::saveChart(chart, QString::fromStdString(o.out), &error)) {
        err << error.toStdString() << '\n';
        return kExitRefused;
    }
    return kExitOk;
}

}  // namespace

int runExperimentInto(const RunOptions& o, std::ostream& err, ChartContent& chart, const RunHooks& hooks) {
    StderrMessages messages(err);
    NoPrompts prompts;
    setMessageService(&messages);
    setPromptService(&prompts);
    const int status = runExperiment(o, err, chart, hooks);
    setPromptService(nullptr);
    setMessageService(nullptr);
    return status;
}

int runCommand(const Command& command, std::ostream& out, std::ostream& err) {
    StderrMessages messages(err);
    NoPrompts prompts;
    setMessageService(&messages);
    setPromptService(&prompts);
    int status = kExitOk;
    switch (command.kind) {
        case CommandKind::Help:
            out << helpText(command.helpFor);
            break;
        case CommandKind::Version:
            out << versionText();
            break;
        case CommandKind::Run:
            status = runExperiment(command.run, err);
            break;
        case CommandKind::Script:
            status = runScript(command.file, command.run, err);
            break;
        case CommandKind::Info:
            status = describe(command.file, out, err);
            break;
        case CommandKind::Export:
            status = exportData(command, err);
            break;
        case CommandKind::Report:
            status = writeReportOf(command, err);
            break;
        case CommandKind::Peaks:
            status = listPeaks(command, out, err);
            break;
        case CommandKind::Smooth:
            status = smoothFile(command, err);
            break;
        case CommandKind::Recover:
            status = recover(command.file, err);
            break;
    }
    setPromptService(nullptr);
    setMessageService(nullptr);
    return status;
}

}  // namespace halvex::cli
