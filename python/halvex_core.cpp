// halvex._core: the program's own data file, run core and analysis for Python. The Python side
// (halvex/__init__.py) turns what these functions return into its records.
//
// A data file's points reach numpy without a copy past the one from the file: the reader fills the
// series' arrays straight from the file, the series hands them over (ChartSeries::releasePoints) and a
// capsule owns them for as long as numpy's array lives.
//
// Threads: the caller's (Python's) thread. A run releases the interpreter while it waits in the event
// loop and takes it back for the point callback; the sampler thread never touches Python.

#include <dlfcn.h>
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFileInfo>
#include <clocale>
#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/curve_processing.h"
#include "analysis/peaks.h"
#include "analysis/standard_curve.h"
#include "app/chart_peaks.h"
#include "app/report.h"
#include "cli/command_line.h"
#include "cli/runner.h"
#include "files/data_file.h"
#include "platform/chart/chart_content.h"

namespace py = pybind11;

namespace halvex::python {

namespace {

// The chart of a data file without its points: its texts, axes, legend and series formats, kept so
// that a file written back looks as the program drew it.
struct Chart {
    std::shared_ptr<ChartContent> content = std::make_shared<ChartContent>();
};

// One array handed over to numpy: the capsule owns it.
py::array_t<double> arrayOf(BulkValues&& values) {
    auto* owned = new BulkValues(std::move(values));
    py::capsule owner(owned, [](void* p) { delete static_cast<BulkValues*>(p); });
    return py::array_t<double>({static_cast<py::ssize_t>(owned->size())}, {sizeof(double)}, owned->data(),
                               owner);
}

std::vector<std::string> linesOf(const QStringList& lines) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(lines.size()));
    for (const QString& line : lines) out.push_back(line.toStdString());
    return out;
}

// The experiment information a data file holds beside its summary (electrodes, reference potential in
// V, area in cm2, comment), as a dict with the keys of the file's information block, each left out when
// not given; None when the file holds none.
py::object experimentInfo(const ChartContent& chart) {
    const ExperimentInfo& info = chart.experimentInfo();
    if (info.isEmpty()) return py::none();
    py::dict out;
    if (!info.workElectrode.isEmpty()) out["workElectrode"] = info.workElectrode.toStdString();
    if (!info.referenceElectrode.isEmpty()) out["referenceElectrode"] = info.referenceElectrode.toStdString();
    if (info.referencePotential) out["referencePotential"] = *info.referencePotential;
    if (info.area) out["area"] = *info.area;
    if (!info.comment.isEmpty()) out["comment"] = info.comment.toStdString();
    return out;
}

// A chart's curves handed over (the chart keeps their formats, without points) and its texts.
py::dict contentsOf(std::shared_ptr<ChartContent> content) {
    ChartContent& chart = *content;
    py::list curves;
    for (int i = 0; i < chart.seriesCount(); ++i) {
        ChartSeries& s = chart.series(i);
        py::dict curve;
        curve["title"] = s.title().toStdString();
        curve["x_title"] = chart.axis(s.horizontalAxis()).title.toStdString();
        curve["y_title"] = chart.axis(s.verticalAxis()).title.toStdString();
        auto [xs, ys] = s.releasePoints();
        curve["x"] = arrayOf(std::move(xs));
        curve["y"] = arrayOf(std::move(ys));
        curves.append(curve);
    }
    py::dict out;
    out["summary"] = linesOf(chart.subTitle().lines);
    out["info"] = experimentInfo(chart);
    out["curves"] = curves;
    out["chart"] = Chart{std::move(content)};
    return out;
}

[[noreturn]] void refuse(const QString& error) { throw py::value_error(error.toStdString()); }

py::dict readFile(const std::string& path) {
    auto content = std::make_shared<ChartContent>();
    QString error;
    bool loaded;
    {
        py::gil_scoped_release unlocked;
        loaded = datafile::loadChart(QString::fromStdString(path), *content, &error);
    }
    if (!loaded) refuse(error);
    return contentsOf(std::move(content));
}

// A copy of a chart's format (through the data file's own header: every text, axis and series format).
std::unique_ptr<ChartContent> copyOf(const ChartContent& chart) {
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    datafile::writeChart(chart, out);
    out.close();
    auto copy = std::make_unique<ChartContent>();
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    datafile::readChart(in, *copy);
    return copy;
}

// A curve from Python: its title and its x and y values.
using Values = py::array_t<double, py::array::c_style | py::array::forcecast>;
using CurveIn = std::tuple<std::string, Values, Values>;

// A chart of `format` (or a new one) with the summary, the axis titles and the curves given.
std::unique_ptr<ChartContent> chartOf(const std::optional<Chart>& format,
                                      const std::vector<std::string>& summary, const std::string& xTitle,
                                      const std::string& yTitle, const std::vector<CurveIn>& curves) {
    std::unique_ptr<ChartContent> chart =
        format ? copyOf(*format->content) : std::make_unique<ChartContent>();
    QStringList lines;
    for (const std::string& line : summary) lines << QString::fromStdString(line);
    chart->setTextLines(ChartTextId::SubTitle, lines);
    if (!xTitle.empty())
        chart->editAxis(ChartAxisId::Bottom, [&](ChartAxis& a) { a.title = QString::fromStdString(xTitle); });
    if (!yTitle.empty())
        chart->editAxis(ChartAxisId::Left, [&](ChartAxis& a) { a.title = QString::fromStdString(yTitle); });
    while (chart->seriesCount() > static_cast<int>(curves.size()))
        chart->removeSeries(chart->seriesCount() - 1);
    for (std::size_t i = 0; i < curves.size(); ++i) {
        const auto& [title, x, y] = curves[i];
        if (x.ndim() != 1 || y.ndim() != 1 || x.size() != y.size())
            throw py::value_error("curve " + std::to_string(i) +
                                  ": x and y must be two arrays of one length (" + std::to_string(x.size()) +
                                  " and " + std::to_string(y.size()) + " values)");
        ChartSeries& s = static_cast<int>(i) < chart->seriesCount() ? chart->series(static_cast<int>(i))
                                                                    : chart->addSeries();
        s.setTitle(QString::fromStdString(title));
        s.takePoints(BulkValues(x.data(), x.data() + x.size()), BulkValues(y.data(), y.data() + y.size()));
    }
    return chart;
}

void writeFile(const std::string& path, const std::optional<Chart>& format,
               const std::vector<std::string>& summary, const std::string& xTitle, const std::string& yTitle,
               const std::vector<CurveIn>& curves) {
    const std::unique_ptr<ChartContent> chart = chartOf(format, summary, xTitle, yTitle, curves);
    QString error;
    bool saved;
    {
        py::gil_scoped_release unlocked;
        saved = datafile::saveChart(*chart, QString::fromStdString(path), &error);
    }
    if (!saved) refuse(error);
}

// The automatic peak search of `halvex-run peaks`: every curve (series < 0) or one, with the chart's
// scan direction and the pulse baseline its summary calls for; the records of the results table, each
// with its line of the peak list.
py::dict peaks(const std::optional<Chart>& format, const std::vector<std::string>& summary,
               const std::string& xTitle, const std::string& yTitle, const std::vector<CurveIn>& curves,
               int series, const std::string& standards) {
    const std::unique_ptr<ChartContent> chart = chartOf(format, summary, xTitle, yTitle, curves);
    if (series >= chart->seriesCount())
        throw py::index_error("there is no curve " + std::to_string(series) + " (curves 0 to " +
                              std::to_string(chart->seriesCount() - 1) + ")");
    std::function<analysis::StandardCurve(int)> standard;
    if (!standards.empty()) standard = [standards](int n) { return standardCurveAt(standards, n); };
    analysis::PeakTable table;
    const int direction = chartScanDirection(*chart);
    std::vector<std::string> lines, errors;
    std::map<std::pair<int, int>, std::string> texts;
    for (int i = 0; i < chart->seriesCount(); ++i) {
        if (series >= 0 && i != series) continue;
        const analysis::SearchResult found = findChartPeaks(*chart, i, direction, table, standard);
        if (!found.error.empty()) errors.push_back("Curve " + std::to_string(i) + ": " + found.error);
        for (std::size_t k = 0; k < found.lines.size(); ++k) {
            lines.push_back(found.lines[k]);
            if (k < found.foundSlots.size()) texts[{i, found.foundSlots[k]}] = found.lines[k];
        }
    }
    py::list rows;
    for (const analysis::PeakRow& r : analysis::peakRows(table)) {
        const analysis::peak& record = table.at(r.curve, r.slot);
        py::dict row;
        row["label"] = r.label;
        row["curve"] = r.curve;
        row["slot"] = r.slot;
        row["anodic"] = r.anodic;
        row["potential"] = r.potential;
        row["height"] = r.height;
        row["base_potential"] = r.baseX;
        row["base_current"] = r.baseY;
        row["foot_potential"] = r.footX;
        row["foot_current"] = r.footY;
        row["index"] = record.peakIndex;
        row["name"] = record.peakName;
        row["concentration"] =
            record.standardPoints >= 2 ? py::object(py::float_(record.concentration)) : py::none();
        row["concentration_unit"] = record.concUnit;
        const auto text = texts.find({r.curve, r.slot});
        row["text"] = text == texts.end() ? std::string() : text->second;
        rows.append(row);
    }
    const std::vector<analysis::PeakRow> all = analysis::peakRows(table);
    const QString unit = unitOfAxisTitle(chart->leftAxis().title);
    py::dict out;
    out["rows"] = rows;
    out["lines"] = lines;
    out["errors"] = errors;
    out["table"] = analysis::resultsText(all, analysis::couplePairs(all),
                                         unit.isEmpty() ? std::string("A") : unit.toStdString(), ',');
    return out;
}

py::array_t<double> smooth(const Values& x, const Values& y, int level) {
    if (x.ndim() != 1 || y.ndim() != 1 || x.size() != y.size())
        throw py::value_error("x and y must be two arrays of one length");
    const std::string refusal = analysis::smoothRefusal(level, static_cast<std::size_t>(y.size()));
    if (!refusal.empty()) throw py::value_error(refusal);
    std::vector<double> out = analysis::smoothedAscending(std::span<const double>(x.data(), x.size()),
                                                          std::span<const double>(y.data(), y.size()), level);
    return py::array_t<double>(static_cast<py::ssize_t>(out.size()), out.data());
}

// The Standard Curve Setup's figures of a calibration I = m C + b.
py::dict standardCurve(const std::vector<double>& concentration, const std::vector<double>& current) {
    if (concentration.size() != current.size())
        throw py::value_error("every pair needs a concentration and a current");
    const std::optional<analysis::LineFit> fit = analysis::fitLine(concentration, current);
    if (!fit)
        throw py::value_error("a standard curve needs two pairs or more (" + std::to_string(current.size()) +
                              " given)");
    analysis::CalibrationPairs pairs;
    pairs.concentration = concentration;
    pairs.current = current;
    pairs.highest = static_cast<int>(current.size());
    const double r = analysis::correlation(concentration, current);
    py::dict out;
    out["slope"] = fit->slope;
    out["intercept"] = fit->intercept;
    out["r"] = r;
    out["correlation_line"] = analysis::correlationLine(r);
    if (const auto limits = analysis::detectionLimits(pairs)) {
        out["lod"] = limits->detection;
        out["loq"] = limits->quantification;
        out["residual_deviation"] = limits->residualDeviation;
    } else {
        for (const char* key : {"lod", "loq", "residual_deviation"}) out[key] = py::none();
    }
    return out;
}

// The folder the shipped calibration file is read from: beside this module in the build tree, the
// program folder of the installed package otherwise.
std::string programFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&programFolder), &info) == 0 || !info.dli_fname) return {};
    const QString here = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + QLatin1Char('/');
    if (QFileInfo::exists(here + QStringLiteral("cal0.bin"))) return here.toStdString();
    return QFileInfo(here + QStringLiteral(HALVEX_PROGRAM_FOLDER_FROM_MODULE))
               .absoluteFilePath()
               .toStdString() +
           "/";
}

// The application object the run core's timers and socket notifiers need; made once and kept for the
// life of the interpreter (an application made by the caller, a Qt binding's, serves as well).
void ensureApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "halvex";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    // Qt takes the environment's locale; the data files and Python both count with "." decimals.
    std::setlocale(LC_NUMERIC, "C");
    QCoreApplication::setApplicationName(QStringLiteral("Halvex"));
    QCoreApplication::setApplicationVersion(QStringLiteral(HALVEX_VERSION));
}

// One run as halvex-run runs it. Returns the exit status, the messages, the signal that stopped it and
// the measured curves (None when nothing was measured).
py::dict run(const py::dict& options, const std::optional<py::function>& onPoints) {
    cli::RunOptions o;
    o.technique = options["technique"].cast<std::string>();
    o.sets = options["sets"].cast<std::vector<std::string>>();
    if (options.contains("template")) o.templateFile = options["template"].cast<std::string>();
    o.cellOn = options["cell_on"].cast<bool>();
    o.autorange = options["autorange"].cast<bool>();
    o.noJournal = !options["journal"].cast<bool>();
    if (options.contains("out")) o.out = options["out"].cast<std::string>();
    if (options.contains("txt")) o.txt = options["txt"].cast<std::string>();
    if (options.contains("model")) o.model = options["model"].cast<int>();
    if (options.contains("serial")) o.serial = options["serial"].cast<long long>();
    o.link = options["link"].cast<std::string>();
    if (options.contains("cell")) o.simCell = options["cell"].cast<std::string>();
    o.simParams = options["cell_params"].cast<std::vector<std::pair<std::string, std::string>>>();
    if (options.contains("speed")) o.simSpeed = options["speed"].cast<double>();
    if (options.contains("noise")) o.simNoise = options["noise"].cast<double>();
    if (options.contains("timeout")) o.timeoutSeconds = options["timeout"].cast<double>();
    if (options.contains("usb_log")) o.usbLog = options["usb_log"].cast<std::string>();
    o.quiet = true;

    ensureApplication();
    cli::RunHooks hooks;
    hooks.programFolder = programFolder();
    int signalNumber = 0;
    hooks.signalNumber = &signalNumber;
    // A callback that raises stops the run as Stop does; its exception is raised once the run is over.
    py::object raised = py::none();
    bool stop = false;
    if (onPoints) {
        hooks.onPoints = [&](const std::vector<LivePoint>& points) {
            if (stop) return;
            py::gil_scoped_acquire locked;
            try {
                std::map<int, std::pair<std::vector<double>, std::vector<double>>> bySeries;
                for (const LivePoint& p : points) {
                    auto& [xs, ys] = bySeries[p.series];
                    xs.push_back(p.x);
                    ys.push_back(p.y);
                }
                for (auto& [series, xy] : bySeries)
                    (*onPoints)(
                        series,
                        py::array_t<double>(static_cast<py::ssize_t>(xy.first.size()), xy.first.data()),
                        py::array_t<double>(static_cast<py::ssize_t>(xy.second.size()), xy.second.data()));
            } catch (py::error_already_set& e) {
                raised = e.value();
                stop = true;
            }
        };
        hooks.stopRequested = [&] { return stop; };
    }
    auto chart = std::make_shared<ChartContent>();
    std::ostringstream err;
    int status;
    {
        py::gil_scoped_release unlocked;
        status = cli::runExperimentInto(o, err, *chart, hooks);
    }
    qsizetype points = 0;
    for (int i = 0; i < chart->seriesCount(); ++i) points += chart->series(i).count();
    py::dict out;
    out["status"] = status;
    out["messages"] = err.str();
    out["signal"] = signalNumber;
    out["raised"] = raised;
    out["data"] = points > 0 ? py::object(contentsOf(std::move(chart))) : py::none();
    return out;
}

}  // namespace

}  // namespace halvex::python

PYBIND11_MODULE(_core, m) {
    using namespace halvex::python;
    m.doc() = "The Halvex program's data file, run core and analysis (use the halvex package)";
    m.attr("__version__") = HALVEX_VERSION;
    py::class_<Chart>(m, "Chart");
    m.def("read", &readFile, py::arg("path"));
    m.def("write", &writeFile, py::arg("path"), py::arg("chart"), py::arg("summary"), py::arg("x_title"),
          py::arg("y_title"), py::arg("curves"));
    m.def("peaks", &peaks, py::arg("chart"), py::arg("summary"), py::arg("x_title"), py::arg("y_title"),
          py::arg("curves"), py::arg("series"), py::arg("standards"));
    m.def("smooth", &smooth, py::arg("x"), py::arg("y"), py::arg("level"));
    m.def("standard_curve", &standardCurve, py::arg("concentration"), py::arg("current"));
    m.def("run", &run, py::arg("options"), py::arg("on_points"));
    m.def("program_folder", &programFolder);
    m.attr("MAX_SIM_SPEED") = halvex::cli::kMaxSimSpeed;
}
