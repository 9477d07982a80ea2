#include "app/shell_logic.h"

#include <QDir>
#include <QFileInfo>
#include <chrono>
#include <cmath>
#include <thread>

#include "instrument/tuqor.h"
#include "platform/services/messages.h"
#include "platform/usb/auto_transport.h"
#include "platform/usb/libusb_transport.h"
#include "simulator/redox_cell.h"
#include "simulator/simulated_transport.h"
#include "simulator/stripping_cell.h"

namespace halvex {

WindowGeometry mainWindowGeometry(int screenWidth, int screenHeight) {
    WindowGeometry g{60, 0, screenWidth - 60, screenHeight};
    if (g.width > 1000) g.width = 1000;
    if (g.height > 800) g.height = 800;
    // The default floating-point rounding mode rounds ties to even, as the instrument's rounding does.
    if (g.height * 1.25 < g.width) g.width = static_cast<int>(std::nearbyint(g.height * 1.25));
    return g;
}

ModelMenus menusForModel(std::uint16_t model) {
    ModelMenus m;
    m.selectWE = model == 12;
    m.setupChannels = model == 8 || model == 14;
    m.rdeSetup = model == 6;
    m.hvSetup = model == 7;
    return m;
}

bool modelHasOverCurrentLevel(std::uint16_t model) {
    return model == 4 || model == 5 || (model >= 8 && model <= 18);
}

std::vector<std::string> existingManuals(const std::string& programFolder) {
    std::vector<std::string> found;
    for (const char* name : {"manual.doc", "manual.pdf", "manual-en.pdf"}) {
        const std::string path = programFolder + name;
        if (QFileInfo(QString::fromStdString(path)).isFile()) found.push_back(path);
    }
    return found;
}

std::optional<std::uint8_t> workElectrodeCommand(int electrode) {
    if (electrode == 2) return 194;
    if (electrode == 1) return 195;
    return std::nullopt;
}

InitDeviceResult initdevice(Tuqor& uqor, const DeviceConfig& config) {
    InitDeviceResult result;

    // 1. Calibration: the per-user copy when the user has saved one, else the shipped file.
    const CalibrationLocation location =
        locateCalibration(config.programFolder, config.userFolder, config.serial);
    uqor.appFolder = config.programFolder;
    uqor.calFile = location.readPath;
    result.calibrationWritePath = location.writePath;
    std::string error;
    const std::optional<NameValueLines> lines = loadCalibrationLines(uqor.calFile, &error);
    if (!lines) {
        showMessage(error);
        return result;
    }
    result.lines = *lines;
    result.linesRead = true;
    const std::string fileName = QFileInfo(QString::fromStdString(uqor.calFile)).fileName().toStdString();
    const CaldataStatus status = applyCaldata(uqor, *lines, fileName);
    if (!status.ok) {
        showMessage(status.error);
        return result;
    }
    if (!status.notNumbers.empty()) {
        std::string keys;
        for (const std::string& key : status.notNumbers) keys += (keys.empty() ? "" : ", ") + key;
        uqor.logLine("Calibration file " + fileName + ": not a number, read as 0: " + keys);
    }
    result.calibrationLoaded = true;

    // 2. Vendor and product id; model 0 keeps the "PID" of the calibration file.
    uqor.setVendorId(29528);
    if (const auto pid = productIdForModel(config.model)) uqor.setProductId(*pid);

    // 3. The component keeps its own copy of the model code.
    uqor.setSerialnumber(config.serial);
    uqor.model = config.model;

    // 4. Fixed constants of the converters and of the power expansion's shunts.
    uqor.ocrReference = 0.075;
    uqor.extShunt1A = 1.0;
    uqor.extShunt10mA = 99.2;
    uqor.extOffset = 0.00376;

    // 5. Diagnostic lines only while the log pane is shown.
    uqor.setLogSink(config.logSinkIfShown);

    // 6. Find and open the instrument.
    uqor.uninit();
    uqor.init();

    // 7. High-voltage factor, then give the freshly opened instrument a moment.
    uqor.hvScale = 3.93;
    if (config.wait)
        config.wait(100);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

    // 8. Over-current level.
    if (modelHasOverCurrentLevel(config.model)) uqor.ocrLevel = uqor.daOffset;

    // 9. Power expansion: its potential converter works on a doubled reference with inverted sign.
    if (config.model == 9 || config.model == 10) {
        if (uqor.vref < 5.1) uqor.vref *= 2;
        uqor.codesPerMV = static_cast<std::int32_t>(-std::nearbyint(2147483648.0 / (uqor.vref * 1000)));
        uqor.ocrReference = 0.15;
        uqor.ocrLevel = uqor.daOffset * 2;
        uqor.PWRCellOff(0);
    }
    // 10. The 1 A / 12 V expansion halves the scale as well.
    if (config.model == 16 || config.model == 17) {
        uqor.codesPerMV = static_cast<std::int32_t>(-std::nearbyint(2147483648.0 / (uqor.vref * 1000 * 2)));
        uqor.ocrLevel = uqor.daOffset * 2 + uqor.vofsIn + uqor.vofsSub;
        uqor.PWRCellOff(0);
    }
    return result;
}

void setRedoxValues(SimulatorSettings& s, const sim::RedoxParameters& solution) {
    const sim::RedoxCouple& c = solution.first;
    s.redoxFormalPotential = c.formalPotential;
    s.redoxRateConstant = c.rateConstant;
    s.redoxTransferCoefficient = c.transferCoefficient;
    s.redoxElectrons = c.electrons;
    s.redoxOxidisedDiffusion = c.oxidisedDiffusion;
    s.redoxReducedDiffusion = c.reducedDiffusion;
    s.redoxOxidisedConcentration = c.oxidisedConcentration;
    s.redoxReducedConcentration = c.reducedConcentration;
    s.redoxArea = solution.area;
    s.redoxTemperature = solution.temperature;
    s.redoxDoubleLayer = solution.doubleLayerCapacitance;
    s.redoxUncompensatedResistance = solution.uncompensatedResistance;
}

sim::SimulatorConfig simulatorConfigFrom(const Settings& settings) {
    sim::SimulatorConfig config;
    config.model = settings.InstrumentModel;
    config.serial = settings.InstrumentSerial;
    const SimulatorSettings& s = settings.simulator;
    if (!sim::parseCellKind(s.cell, &config.cell.kind))
        config.cell.kind = sim::CellParameters::Kind::Resistor;
    config.cell.resistance = s.resistance;
    config.cell.capacitance = s.capacitance;
    config.cell.solutionResistance = s.solutionResistance;
    config.cell.chargeTransferResistance = s.chargeTransferResistance;
    config.cell.doubleLayerCapacitance = s.doubleLayerCapacitance;
    config.cell.openCircuitPotential = s.openCircuitPotential;
    // The named solution (its second couple, when it has one), with the first couple and the electrode
    // as edited.
    config.cell.redox = sim::redoxPreset(s.redoxPreset).value_or(sim::RedoxParameters{});
    sim::RedoxCouple& couple = config.cell.redox.first;
    couple.formalPotential = s.redoxFormalPotential;
    couple.rateConstant = s.redoxRateConstant;
    couple.transferCoefficient = s.redoxTransferCoefficient;
    couple.electrons = static_cast<int>(std::lround(s.redoxElectrons));
    couple.oxidisedDiffusion = s.redoxOxidisedDiffusion;
    couple.reducedDiffusion = s.redoxReducedDiffusion;
    couple.oxidisedConcentration = s.redoxOxidisedConcentration;
    couple.reducedConcentration = s.redoxReducedConcentration;
    config.cell.redox.area = s.redoxArea;
    config.cell.redox.temperature = s.redoxTemperature;
    config.cell.redox.doubleLayerCapacitance = s.redoxDoubleLayer;
    config.cell.redox.uncompensatedResistance = s.redoxUncompensatedResistance;
    // The rotating disk turns in the same solution.
    config.cell.rde.solution = config.cell.redox;
    config.cell.rde.viscosity = s.rdeViscosity;
    config.cell.rde.rotationRpm = s.rdeRpm;
    sim::CorrosionParameters& metal = config.cell.corrosion;
    metal.corrosionPotential = s.corrosionPotential;
    metal.corrosionCurrent = s.corrosionCurrent;
    metal.anodicTafel = s.corrosionAnodicTafel;
    metal.cathodicTafel = s.corrosionCathodicTafel;
    metal.cathodicLimit = s.corrosionCathodicLimit;
    metal.area = s.corrosionArea;
    metal.doubleLayerCapacitance = s.corrosionDoubleLayer;
    metal.uncompensatedResistance = s.corrosionUncompensatedResistance;
    sim::BatteryParameters& battery = config.cell.battery;
    battery.capacity = s.batteryCapacity;
    battery.initialCharge = s.batteryInitialCharge;
    battery.emptyVoltage = s.batteryEmptyVoltage;
    battery.fullVoltage = s.batteryFullVoltage;
    battery.seriesResistance = s.batterySeriesResistance;
    battery.fastResistance = s.batteryFastResistance;
    battery.fastCapacitance = s.batteryFastCapacitance;
    battery.slowResistance = s.batterySlowResistance;
    battery.slowCapacitance = s.batterySlowCapacitance;
    config.cell.redox.stirredLayer = s.stirredLayer;
    config.cell.rde.solution.stirredLayer = s.stirredLayer;
    // The named pair of metals, with their concentrations, the electrode and the film as edited.
    sim::StrippingParameters& stripping = config.cell.stripping;
    stripping = sim::strippingPreset(s.strippingPreset).value_or(sim::StrippingParameters{});
    stripping.metals[0].concentration = s.strippingPpb1;
    stripping.metals[1].concentration = s.strippingPpb2;
    stripping.area = s.strippingArea;
    stripping.filmThickness = s.strippingFilm;
    stripping.stirredLayer = s.stirredLayer;
    config.speed = s.speed;
    config.noise = s.noise;
    config.hardware.calibrationError = s.calibrationError;
    config.fifoYields = s.fifoYields;
    return config;
}

std::shared_ptr<usb::Transport> makeTransport(
    InstrumentLink link, const std::function<std::shared_ptr<usb::Transport>()>& simulator) {
    if (link == InstrumentLink::Simulator && simulator) return simulator();
    auto usbPort = std::make_shared<usb::LibusbTransport>();
    if (link == InstrumentLink::Auto && simulator)
        return std::make_shared<usb::AutoTransport>(usbPort, simulator());
    return usbPort;
}

std::function<std::int64_t()> instrumentClock(std::shared_ptr<usb::Transport> transport,
                                              std::shared_ptr<sim::SimulatedTransport> simulator) {
    const auto wall = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    if (!simulator) return wall;
    if (transport == simulator) return [simulator] { return simulator->instrumentTimeNs() / 1000000; };
    auto link = std::dynamic_pointer_cast<usb::AutoTransport>(transport);
    if (!link) return wall;
    // Each reading asks which instrument is open; a run lasts on one of them (the other one plugged in
    // mid-run loses the run anyway).
    return [link, simulator, wall] {
        return link->fallbackOpen() ? simulator->instrumentTimeNs() / 1000000 : wall();
    };
}

bool isWebAddress(const std::string& address) {
    return address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0;
}

}  // namespace halvex
