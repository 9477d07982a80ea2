#include "cli/runner.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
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
#include "engine/expbase_logic.h"
#include "engine/experiment_run.h"
#include "engine/interruption.h"
#include "engine/option_model.h"
#include "engine/run_journal.h"
#include "files/checked_write.h"
#include "files/data_file.h"
#include "files/text_export.h"
#include "instrument/calibration.h"
#include "instrument/tuqor.h"
#include "platform/chart/chart_content.h"
#include "platform/chart/chart_view.h"
#include "platform/services/log_sink.h"
#include "platform/services/messages.h"
#include "platform/settings/settings.h"
#include "simulator/redox_cell.h"
#include "simulator/simulated_transport.h"
#include "simulator/stripping_cell.h"
#include "techniques/pulse_settings.h"
#include "techniques/run_recovery.h"
#include "techniques/step_settings.h"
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

// The settings the run uses: the settings file, then the command line's instrument options.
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

// The rebuilt curves into the chart's series; series without points go.
// The run journals' folder in the user's data folder.
QString journalFolder() {
    return QString::fromStdString(Settings::userDataFolder()) + QStringLiteral("journal");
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
// that a run is never made for a file that cannot take it.
std::string unwritable(const std::string& path) {
    const QFileInfo file(QString::fromStdString(path));
    if (file.isDir()) return path + " is a folder, not a file";
    const QFileInfo folder(file.absolutePath());
    if (!folder.isDir())
        return "The folder " + folder.filePath().toStdString() + " of " + path + " does not exist";
    if (file.exists() ? !file.isWritable() : !folder.isWritable()) return "No permission to write " + path;
    return {};
}

int runExperiment(const RunOptions& o, std::ostream& err) {
    for (const std::string* path : {&o.out, &o.txt, &o.usbLog}) {
        if (path->empty()) continue;
        if (const std::string why = unwritable(*path); !why.empty()) {
            err << why << '\n';
            return kExitRefused;
        }
    }
    std::vector<std::string> problems;
    Settings settings = Settings::load(Settings::defaultPath(), &problems);
    if (!applyInstrumentOptions(o, settings, err)) return kExitRefused;

    // The technique: by short name, or the one of the template's summary.
    ChartContent templateChart;
    QStringList templateLines;
    int index = -1;
    if (!o.templateFile.empty()) {
        QString error;
        if (!datafile::loadChart(QString::fromStdString(o.templateFile), templateChart, &error)) {
            err << error.toStdString() << '\n';
            return kExitRefused;
        }
        templateLines = templateChart.subTitle().lines;
        if (templateLines.size() >= 2) index = techniqueOfSummaryLine(templateLines.at(1).toStdString());
    }
    if (!o.technique.empty()) index = techniqueIndexOfName(o.technique);
    if (index < 0) {
        err << "Unknown technique: "
            << (o.technique.empty() ? std::string("(the template names none)") : o.technique) << '\n';
        return kExitRefused;
    }
    const std::uint16_t model = settings.InstrumentModel;
    if (model > kHighestModel || !techniqueAllowed(model, index)) {
        err << "Not supported by your device!\n";
        return kExitRefused;
    }
    const std::string name(techniqueEntry(index)->shortName);
    const bool steps = isStepTechnique(index);
    const bool pulses = isPulseTechnique(index);
    if (!isSweepTechnique(index) && !steps && !pulses) {
        err << "The " << name << " technique cannot be run from the command line yet\n";
        return kExitRefused;
    }

    // The technique's settings as its window has them after its creation, then the template's and the
    // command line's summary lines, read with the family's table: all checked before the instrument is
    // opened.
    TOptionModel options;
    PulseSettings pulse;
    SweepSettings& sweep = pulse.sweep;
    StepSettings step;
    std::set<std::string> keys;
    if (pulses) {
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
    for (const std::string& set : o.sets) {
        const QString line = QString::fromStdString(set);
        if (!keys.count(keyOf(line))) {
            err << "The " << name << " technique has no parameter \"" << keyOf(line) << "\"\n";
            return kExitRefused;
        }
        lines.push_back(set);
    }
    std::string& currentRange = steps ? step.currentRange : sweep.currentRange;
    std::int64_t& filterDepth = steps ? step.filterDepth : sweep.filterDepth;
    std::string error;
    if (!(steps    ? readStepSummary(index, lines, step, nullptr, &error)
          : pulses ? readPulseSummary(index, lines, pulse, nullptr, &error)
                   : readSweepSummary(index, lines, sweep, nullptr, &error))) {
        err << error << '\n';
        return kExitRefused;
    }
    // Without a window nobody would see a spin box clamp a value: one out of its control's range is
    // refused instead, before anything is sent. A range the model does not list is refused for every
    // technique.
    std::string problem = steps    ? stepLinesRangeProblem(index, model, lines)
                          : pulses ? pulseLinesRangeProblem(index, model, lines)
                                   : sweepLinesRangeProblem(index, model, lines);
    const std::vector<std::string> labels = rangeLabels(model);
    if (problem.empty() && std::find(labels.begin(), labels.end(), currentRange) == labels.end()) {
        std::string listed;
        for (const std::string& label : labels) listed += (listed.empty() ? "" : ", ") + label;
        problem = parameterProblem("Current Range", currentRange,
                                   "one of the ranges of model " + std::to_string(model) + ": " + listed);
    }
    if (!problem.empty()) {
        err << parametersErrorText(problem) << '\n';
        return kExitRefused;
    }
    // The stage times as the window's time fields would have set the sample counts, before the depth.
    if (steps) applyStepTimes(options, step);
    if (pulses && pulseIsSquareWave(index)) {
        // The frequency and the scan rate as the window's handler takes them, each refused as it would be.
        const std::string refused =
            applySquareWaveTiming(index, model, pulseRangeIndex(model, pulse), options, pulse);
        if (!refused.empty()) {
            err << refused << '\n';
            return kExitRefused;
        }
    }
    if (pulses) applyPulseOptions(index, model, pulseRangeIndex(model, pulse), options, pulse);
    options.set(OptionControl::filter1, filterDepth);
    options.setChecked(OptionControl::Autorange, o.autorange);
    sweep.dummy = step.dummy = !o.cellOn;

    // The instrument, as the program brings it up.
    std::shared_ptr<sim::SimulatedTransport> simulator;
    std::function<std::shared_ptr<usb::Transport>()> simulated;
    if (settings.link != InstrumentLink::Usb)
        simulated = [&] {
            simulator = sim::makeSimulatedInstrument(simulatorConfigFrom(settings));
            return std::static_pointer_cast<usb::Transport>(simulator);
        };
    std::shared_ptr<usb::Transport> transport = makeTransport(settings.link, simulated);
    Tuqor uqor(transport);
    LogSink sink;
    sink.setEnabled(!o.usbLog.empty());
    std::ofstream usbLog;
    if (!o.usbLog.empty()) {
        usbLog.open(o.usbLog, std::ios::trunc);
        if (!usbLog) {
            err << "Cannot write " << o.usbLog << '\n';
            return kExitRefused;
        }
    }
    DeviceConfig device;
    device.model = model;
    device.serial = settings.InstrumentSerial;
    device.programFolder = programFolder();
    device.userFolder = Settings::userDataFolder();
    device.logSinkIfShown = o.usbLog.empty() ? nullptr : &sink;
    const InitDeviceResult init = initdevice(uqor, device);
    if (!init.calibrationLoaded) return kExitRefused;  // initdevice said why
    uqor.model = model;
    uqor.CheckState();
    if (!uqor.attached) {
        err << "No instrument found on the " << linkName(settings.link) << " link\n";
        return kExitRefused;
    }
    // The USB log is written as the run goes; a write that fails (a full disk) ends the run, since a log
    // with a hole in it is no record of what was sent.
    std::string logError;
    const auto drainLog = [&] {
        if (o.usbLog.empty() || !logError.empty()) return logError.empty();
        errno = 0;
        for (const std::string& line : sink.take()) usbLog << line << '\n';
        usbLog.flush();
        if (!usbLog) logError = errno ? files::systemReason(errno).toStdString() : std::string("write error");
        return logError.empty();
    };

    // From here on the instrument may be driving the cell: SIGINT, SIGTERM and SIGHUP stop the run as
    // Stop does (programme stopped, cell off), the data so far are saved, and the exit status says
    // which signal it was.
    Interruption interruption;
    ExperimentRun run(uqor, model, options, nullptr, steps ? stepAcquisition(index, model) : nullptr);
    run.setClock(instrumentClock(transport, simulator));
    run.wait = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
    // The channel set-up's default: channel 0 on, the others off.
    const std::array<ChannelMode, 8> channels{ChannelMode::On};
    run.channelInit = [&] { run.initChannels(channels, {}); };
    run.setFilterDepth(options.value(OptionControl::filter1));

    double scanRate = 0;
    std::optional<RunRequest> request =
        steps    ? stepRunRequest(index, step, options, uqor, model)
        : pulses ? pulseRunRequest(index, pulse, options, uqor, model, &scanRate, &problem)
                 : sweepRunRequest(index, sweep, options, uqor, model, &scanRate, &problem);
    if (!request) {
        err << parametersErrorText(problem) << '\n';
        return kExitRefused;
    }
    request->channels = channels;
    // The filter depth the run uses: the scan rate may have moved the sampling the depth follows.
    run.setFilterDepth(options.value(OptionControl::filter1));
    filterDepth = options.value(OptionControl::filter1);

    ChartContent chart;
    // The samples go into a journal as they come, so that a run cut off by a crash or a kill can be
    // recovered (halvex-run recover); it is removed once the data file is saved.
    run.journalSetup.folder = journalFolder();
    run.journalSetup.technique = index;
    run.journalSetup.chart = [&] { return chartBytes(chart); };
    QObject::connect(&run, &ExperimentRun::preparing, [&] {
        if (steps) {
            layoutStepChart(chart, index, step, run.range().fullScale);
        } else if (pulses) {
            const std::vector<std::string> summary = pulseSummary(index, pulse, "Time:");
            layoutSweepChart(chart, index, sweep, run.range().fullScale, &summary);
        } else
            layoutSweepChart(chart, index, sweep, run.range().fullScale);
    });
    QObject::connect(&run, &ExperimentRun::ticked, [&](const TickResult& result) {
        for (const LivePoint& p : result.live)
            if (ChartSeries* series = chart.seriesAt(p.series)) series->addXY(p.x, p.y);
    });
    QEventLoop loop;
    std::optional<RunEnd> ended;
    QObject::connect(&run, &ExperimentRun::runEnded, [&](RunEnd end) {
        ended = end;
        if (end != RunEnd::Refused) putCurves(chart, run.rebuild(chart.seriesCount()));
        loop.quit();
    });
    // The tripotential steps start on the range in force, which the window's range list selected when
    // it was chosen; here it is chosen now.
    if (steps && request->step->range == StepStart::Range::Keep && request->programme.refusal.empty())
        run.range().selectIndex(request->rangeIndex);
    if (!run.start(*request)) return kExitRefused;  // the run said why

    // What the programme takes on the instrument's clock (quiet time, the sweep, the final hold).
    const double expectedSeconds = steps ? static_cast<double>(request->programme.samples) *
                                               static_cast<double>(options.value(OptionControl::ADinterval)) /
                                               1e6
                                         : request->quietSeconds + request->holdSeconds +
                                               static_cast<double>(request->programme.points) *
                                                   static_cast<double>(options.pointInterval()) / 1e6;
    bool timedOut = false;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, [&] {
        timedOut = true;
        run.stop(RunEnd::Stopped);
    });
    QObject::connect(&interruption, &Interruption::interrupted, [&] {
        if (!ended) run.stop(RunEnd::Stopped);
    });
    if (o.timeoutSeconds) timeout.start(static_cast<int>(std::min(*o.timeoutSeconds * 1000, 2.0e9)));
    QTimer progress;
    QElapsedTimer wall;
    wall.start();
    QObject::connect(&progress, &QTimer::timeout, [&] {
        if (!drainLog() && !ended) {
            run.stop(RunEnd::Stopped);
            return;
        }
        if (o.quiet) return;
        static constexpr const char* kPhases[] = {"quiet time", "running", "final hold"};
        const RunProgress p = run.progress();
        err << "[" << wall.elapsed() / 1000 << " s; instrument " << p.elapsedMs / 1000 << " s of about "
            << std::lround(expectedSeconds) << " s] " << kPhases[std::min<int>(p.phase, 2)] << ", segment "
            << p.segment << ", " << p.samples << " samples\n";
    });
    progress.start(1000);
    if (!ended) loop.exec();
    progress.stop();
    drainLog();

    // A run that measured nothing is no result: the old file, if any, stays.
    qsizetype points = 0;
    for (int i = 0; i < chart.seriesCount(); ++i) points += chart.series(i).count();
    if (points == 0 && ended != RunEnd::Refused) {
        err << "The run produced no point: it ended (" << runEndName(ended.value_or(RunEnd::Finished))
            << (timedOut ? ", by --timeout" : "")
            << ") before the instrument sent a sample; nothing was saved\n";
        return kExitRefused;
    }

    QString fileError;
    const auto journalKept = [&] {
        if (!run.journal().path().isEmpty())
            err << "The run journal " << run.journal().path().toStdString()
                << " keeps the data: halvex-run recover writes them into a data file\n";
    };
    if (!datafile::saveChart(chart, QString::fromStdString(o.out), &fileError)) {
        err << fileError.toStdString() << '\n';
        journalKept();
        return kExitRefused;
    }
    run.journal().remove();
    if (!o.txt.empty() && !textexport::saveTable(chart, QString::fromStdString(o.txt), &fileError)) {
        err << fileError.toStdString() << '\n';
        return kExitRefused;
    }
    if (!logError.empty()) {
        err << "Cannot write the USB log " << o.usbLog << ": " << logError
            << "; the run was stopped and the data so far are saved\n";
        return kExitRefused;
    }
    if (interruption.signalNumber()) {
        err << "Interrupted by " << Interruption::signalName(interruption.signalNumber())
            << "; the run was stopped and the data so far are saved\n";
        return interruption.exitStatus();
    }
    if (timedOut) {
        err << "Stopped after " << *o.timeoutSeconds << " s; the data so far are saved\n";
        return kExitTimedOut;
    }
    switch (ended.value_or(RunEnd::Finished)) {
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
    if (!o.quiet) err << "Saved " << o.out << '\n';
    return kExitOk;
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

int describe(const std::string& file, std::ostream& out, std::ostream& err) {
    ChartContent chart;
    QString error;
    if (!datafile::loadChart(QString::fromStdString(file), chart, &error)) {
        err << error.toStdString() << '\n';
        return kExitRefused;
    }
    for (const QString& line : chart.subTitle().lines) out << line.toStdString() << '\n';
    for (int i = 0; i < chart.seriesCount(); ++i) {
        const ChartSeries& s = chart.series(i);
        out << s.title().toStdString() << ": " << s.count() << " points";
        if (!s.isEmpty())
            out << ", X " << s.minX() << " .. " << s.maxX() << ", Y " << s.minY() << " .. " << s.maxY();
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
    std::vector<std::string> paths;
    if (!c.txt.empty()) paths.push_back(c.txt);
    for (const auto& output : c.outputs) paths.push_back(output.second);
    for (const std::string& path : paths)
        if (const std::string why = unwritable(path); !why.empty()) {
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
    if (const std::string why = unwritable(c.pdf); !why.empty()) {
        err << why << '\n';
        return kExitRefused;
    }
    ChartContent chart;
    if (!loadData(c.file, chart, err)) return kExitRefused;
    std::vector<std::string> problems;
    const Settings settings = Settings::load(Settings::defaultPath(), &problems);
    ReportInfo info;
    info.summary = chart.subTitle().lines;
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
    for (int i = 0; i < chart.seriesCount(); ++i) findChartPeaks(chart, i, direction, table, curve);
    info.peaks = reportPeaks(table);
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
        for (const std::string& line : result.lines) out << line << '\n';
    }
    return kExitOk;
}

int smoothFile(const Command& command, std::ostream& err) {
    const AnalysisOptions& o = command.analysis;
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
        if (!s.isEmpty()) s.setPoints(s.xValues(), analysis::smoothed(s.yValues(), level));
    }
    if (!datafile::saveChart(chart, QString::fromStdString(o.out), &error)) {
        err << error.toStdString() << '\n';
        return kExitRefused;
    }
    return kExitOk;
}

}  // namespace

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
