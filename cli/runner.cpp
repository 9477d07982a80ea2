#include "cli/runner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThread>
#include <QCheckBox>
#include <QPushButton>
#include <QTimer>

#include <cmath>
#include <fstream>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>

#include "app/data_file_commands.h"
#include "app/shell_logic.h"
#include "app/technique_catalogue.h"
#include "engine/channel_setup.h"
#include "engine/expbase.h"
#include "engine/experiment_host.h"
#include "engine/option_model.h"
#include "files/data_file.h"
#include "files/text_export.h"
#include "instrument/tuqor.h"
#include "platform/chart/chart_content.h"
#include "platform/services/log_sink.h"
#include "platform/services/messages.h"
#include "platform/settings/settings.h"
#include "simulator/redox_cell.h"
#include "simulator/simulated_transport.h"
#include "techniques/technique_factory.h"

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
        case MessageButtons::Ok: return MessageAnswer::Ok;
        case MessageButtons::OkCancel: return MessageAnswer::Cancel;
        default: return MessageAnswer::No;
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

// The technique window's host without a main window: the shared options, a chart for the run, the
// channel set-up's default, and nowhere to show a Run button.
class HeadlessHost final : public ExperimentHost {
public:
    explicit HeadlessHost(std::uint16_t model) : model_(model) {}
    std::uint16_t instrumentModel() const override { return model_; }
    bool scriptMode() const override { return false; }
    TOptionModel& options() override { return options_; }
    bool showOptions() override { return false; }
    ChartContent* mainChart() override { return &chart_; }
    void mainChartZoom() override {}
    int mainLegendLastShown() const override { return chart_.seriesCount() - 1; }
    void deselectAll() override {}
    void clearSelectedSeries() override {}
    void setRunButton(const QString& caption, int) override { runCaption = caption; }
    void setStatusText(int, const QString&) override {}
    void setCellButtonDown(bool) override {}
    bool colorEachLine() const override { return true; }
    QColor singleLineColor() const override { return QColor(0, 0, 0); }
    void initchannel(TDoexpbase& window) override { halvex::initchannel(channels_, window); }
    std::array<ChannelMode, 8> channelModes() const override { return channels_.modes(); }
    QColor channelColor(int channel) const override { return channels_.channels[static_cast<std::size_t>(channel & 7)].color; }
    bool highVoltageAutoOn() const override { return false; }
    double highVoltageSeparateVolts() const override { return 600; }

    QString runCaption;

private:
    std::uint16_t model_;
    TOptionModel options_;
    ChartContent chart_;
    ChannelSetup channels_ = ChannelSetup::defaults();
};

std::string keyOf(const QString& line) { return line.left(line.indexOf(QLatin1Char(':'))).toStdString(); }

// The settings the run uses: the settings file, then the command line's instrument options.
bool applyInstrumentOptions(const RunOptions& o, Settings& settings, std::ostream& err) {
    if (o.model) settings.InstrumentModel = static_cast<std::uint16_t>(*o.model);
    if (o.serial) settings.InstrumentSerial = static_cast<std::uint32_t>(*o.serial);
    if (o.link) settings.link = *o.link == "usb" ? InstrumentLink::Usb : *o.link == "simulator" ? InstrumentLink::Simulator : InstrumentLink::Auto;
    SimulatorSettings& sim = settings.simulator;
    if (o.simSpeed) sim.speed = *o.simSpeed;
    if (o.simNoise) sim.noise = *o.simNoise;
    if (o.simCell) {
        static const std::set<std::string> kCells = {"resistor", "rc", "randles", "source", "redox", "rde", "corrosion", "battery"};
        if (kCells.count(*o.simCell)) {
            sim.cell = *o.simCell;
        } else if (const auto preset = sim::redoxPreset(*o.simCell)) {
            // A named solution: the redox cell with that solution's couple and electrode.
            sim.cell = "redox";
            sim.redoxPreset = *o.simCell;
            setRedoxValues(sim, *preset);
        } else {
            err << "Unknown simulated cell: " << *o.simCell << '\n';
            return false;
        }
    }
    if (o.simParams.empty()) return true;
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
        const std::string key = "\n" + name + "=";
        const auto at = ini.find(key);
        if (at == std::string::npos) {
            err << "Unknown simulator parameter: " << name << '\n';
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
    return true;
}

std::string programFolder() {
    return (QCoreApplication::applicationDirPath() + QLatin1Char('/')).toStdString();
}

int runExperiment(const RunOptions& o, std::ostream& err) {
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
        index = techniqueOfSummary(templateLines);
    }
    if (!o.technique.empty()) index = techniqueIndexOfName(o.technique);
    if (index < 0) {
        err << "Unknown technique: " << (o.technique.empty() ? std::string("(the template names none)") : o.technique) << '\n';
        return kExitRefused;
    }
    if (settings.InstrumentModel > kHighestModel || !techniqueAllowed(settings.InstrumentModel, index)) {
        err << "Not supported by your device!\n";
        return kExitRefused;
    }

    // The instrument, as the program brings it up.
    std::function<std::shared_ptr<usb::Transport>()> simulated;
    if (settings.link != InstrumentLink::Usb)
        simulated = [&] { return std::static_pointer_cast<usb::Transport>(sim::makeSimulatedInstrument(simulatorConfigFrom(settings))); };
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
    device.model = settings.InstrumentModel;
    device.serial = settings.InstrumentSerial;
    device.programFolder = programFolder();
    device.userFolder = Settings::userDataFolder();
    device.logSinkIfShown = o.usbLog.empty() ? nullptr : &sink;
    const InitDeviceResult init = initdevice(uqor, device);
    if (!init.calibrationLoaded) return kExitRefused;  // initdevice said why
    uqor.model = settings.InstrumentModel;
    uqor.CheckState();
    if (!uqor.attached) {
        err << "No instrument found on the " << linkName(settings.link) << " link\n";
        return kExitRefused;
    }
    const auto drainLog = [&] {
        if (!usbLog) return;
        for (const std::string& line : sink.take()) usbLog << line << '\n';
    };

    HeadlessHost host(settings.InstrumentModel);
    std::unique_ptr<TDoexpbase> window(createTechniqueWindow(index, uqor, &host, nullptr));
    if (!window) {
        err << "Not supported by your device!\n";
        return kExitRefused;
    }
    window->Chart1 = host.mainChart();
    window->initGraph();
    // The keys this technique writes into its summary: the lines --set may give.
    std::set<std::string> keys;
    for (const QString& line : host.mainChart()->subTitle().lines) keys.insert(keyOf(line));
    QStringList lines;
    for (const QString& line : templateLines)
        if (keys.count(keyOf(line))) lines << line;
    for (const std::string& set : o.sets) {
        const QString line = QString::fromStdString(set);
        if (!keys.count(keyOf(line))) {
            err << "The " << techniqueEntry(index)->shortName << " technique has no parameter \"" << keyOf(line) << "\"\n";
            return kExitRefused;
        }
        lines << line;
    }
    if (!loadParams(lines, *window, host.options())) return kExitRefused;
    host.options().setChecked(OptionControl::Autorange, o.autorange);
    window->BDummy->setChecked(!o.cellOn);

    window->StartbtnClick();
    if (window->Startbtn->isEnabled()) return kExitRefused;  // refused; the window said why

    // What the programme takes on the instrument's clock (quiet time, the sweep, the final hold), and
    // on the wall clock at the simulated instrument's speed.
    const std::int64_t points = uqor.segPoints[0] + uqor.segPoints[1] * std::max(uqor.middleRepeats, 0) + uqor.segPoints[2];
    double expected = window->VStartTime->value() + window->VEndTime->value() +
                      static_cast<double>(points) * static_cast<double>(host.options().pointInterval()) / 1e6;
    if (settings.link == InstrumentLink::Simulator && settings.simulator.speed > 0)
        expected = window->VStartTime->value() +
                   (expected - window->VStartTime->value()) / std::max(settings.simulator.speed, 1e-9);
    QElapsedTimer clock;
    clock.start();
    const qint64 limitMs = o.timeoutSeconds ? static_cast<qint64>(*o.timeoutSeconds * 1000) : -1;
    bool timedOut = false;
    bool lost = false;
    qint64 lastProgress = -1000;
    const auto running = [&] { return window->runPhase != 0 || window->Timer1.isActive(); };
    while (running()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
        drainLog();
        const qint64 now = clock.elapsed();
        if (limitMs >= 0 && now >= limitMs) {
            window->StopClick();
            timedOut = true;
            break;
        }
        // An instrument that went away sends no end of run: the run ends here instead of waiting for it.
        if (!uqor.attached) {
            window->StopClick();
            lost = true;
            break;
        }
        if (!o.quiet && now - lastProgress >= 1000) {
            lastProgress = now;
            static constexpr const char* kPhases[] = {"quiet time", "running", "final hold"};
            err << "[" << now / 1000 << " s of about " << std::lround(expected) << " s] "
                << kPhases[std::min<int>(window->runPhase, 2)] << ", segment " << window->Passedseg->text().toStdString()
                << ", " << window->CH2().series(0).count() << " samples\n";
        }
    }
    drainLog();

    QString error;
    if (!datafile::saveChart(*host.mainChart(), QString::fromStdString(o.out), &error)) {
        err << error.toStdString() << '\n';
        return kExitRefused;
    }
    if (!o.txt.empty() && !textexport::saveTable(*host.mainChart(), QString::fromStdString(o.txt), &error)) {
        err << error.toStdString() << '\n';
        return kExitRefused;
    }
    if (timedOut) {
        err << "Stopped after " << *o.timeoutSeconds << " s; the data so far are saved\n";
        return kExitTimedOut;
    }
    if (lost) {
        err << "The instrument was disconnected during the run; the data so far are saved\n";
        return kExitRefused;
    }
    if (!o.quiet) err << "Saved " << o.out << '\n';
    return kExitOk;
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
        if (!s.isEmpty()) out << ", X " << s.minX() << " .. " << s.maxX() << ", Y " << s.minY() << " .. " << s.maxY();
        out << '\n';
    }
    return kExitOk;
}

int exportTable(const std::string& file, const std::string& txt, std::ostream& err) {
    ChartContent chart;
    QString error;
    if (!datafile::loadChart(QString::fromStdString(file), chart, &error) ||
        !textexport::saveTable(chart, QString::fromStdString(txt), &error)) {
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
    case CommandKind::Help: out << helpText(command.helpFor); break;
    case CommandKind::Version: out << versionText(); break;
    case CommandKind::Run: status = runExperiment(command.run, err); break;
    case CommandKind::Info: status = describe(command.file, out, err); break;
    case CommandKind::Export: status = exportTable(command.file, command.txt, err); break;
    }
    setPromptService(nullptr);
    setMessageService(nullptr);
    return status;
}

}  // namespace halvex::cli
