#include "app/simulator_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <array>

#include "app/shell_logic.h"
#include "platform/services/messages.h"
#include "simulator/battery_cell.h"
#include "simulator/corrosion_cell.h"
#include "simulator/rde_cell.h"
#include "simulator/redox_cell.h"
#include "simulator/stripping_cell.h"

namespace halvex {
namespace {

// The cell presets in the order of the list, with the settings name and what the user sees.
struct CellChoice {
    const char* name;
    const char* caption;
    const char* circuit;
};
constexpr std::array<CellChoice, 9> kCells{{
    {"resistor", "Resistor", "WE \u2014[ R ]\u2014 CE/RE"},
    {"rc", "Resistor and capacitor in series", "WE \u2014[ R ]\u2014| C |\u2014 CE/RE"},
    {"randles", "Electrode without reaction (Randles)",
     "WE \u2014[ Rs ]\u2014( Rct \u2016 Cdl )\u2014 CE/RE"},
    {"source", "Voltage source (open-circuit potential)", "WE \u2014( E0 + 10 \u03a9 )\u2014 CE/RE"},
    {"redox", "Redox couple in solution",
     "O + n e\u207b \u21cc R   (diffusion, Butler\u2013Volmer, Cdl, Ru)"},
    {"rde", "Rotating disk electrode",
     "O + n e\u207b \u21cc R   (Levich layer \u03b4 \u221d \u03c9\u207b\u00bd, rotation from the auxiliary "
     "output)"},
    {"corrosion", "Corroding metal",
     "M \u2192 M\u207f\u207a + n e\u207b  |  cathodic reaction   (Ecorr, icorr, Tafel slopes, Cdl, Ru)"},
    {"battery", "Rechargeable battery",
     "WE \u2014( OCV(SOC) )\u2014[ R0 ]\u2014( R1 \u2016 C1 )\u2014( R2 \u2016 C2 )\u2014 CE/RE"},
    {"stripping", "Metals for stripping (thin mercury film)",
     "M\u207f\u207a + n e\u207b \u21cc M(Hg)   (deposition into the film, anodic stripping)"},
}};
constexpr int kRedoxPage = 4;
constexpr int kRdePage = 5;

// The parameters a redox solution is checked by, with the names the user sees.
struct RedoxLabel {
    const char* key;
    const char* label;
};
constexpr RedoxLabel kRedoxLabels[] = {
    {"first.formalPotential", "E0"},
    {"first.rateConstant", "k0"},
    {"first.transferCoefficient", "alpha"},
    {"first.electrons", "n"},
    {"first.oxidisedDiffusion", "D(O)"},
    {"first.reducedDiffusion", "D(R)"},
    {"first.oxidisedConcentration", "C(O)"},
    {"first.reducedConcentration", "C(R)"},
    {"area", "Area"},
    {"temperature", "Temperature"},
    {"doubleLayerCapacitance", "Cdl"},
    {"uncompensatedResistance", "Ru"},
    {"viscosity", "Viscosity"},
    {"rotationRpm", "Rotation rate"},
};
constexpr RedoxLabel kCorrosionLabels[] = {
    {"corrosionPotential", "Ecorr"},   {"corrosionCurrent", "icorr"},       {"anodicTafel", "ba"},
    {"cathodicTafel", "bc"},           {"cathodicLimit", "Cathodic limit"}, {"area", "Area"},
    {"doubleLayerCapacitance", "Cdl"}, {"uncompensatedResistance", "Ru"},
};
constexpr RedoxLabel kStrippingLabels[] = {
    {"metals[0].concentration", "Metal 1"},
    {"metals[1].concentration", "Metal 2"},
    {"area", "Area"},
    {"filmThickness", "Film"},
    {"stirredLayer", "Stirred layer"},
};
constexpr RedoxLabel kBatteryLabels[] = {
    {"capacity", "Capacity"},          {"initialCharge", "Initial charge"},
    {"emptyVoltage", "Empty voltage"}, {"fullVoltage", "Full voltage"},
    {"seriesResistance", "R0"},        {"fastResistance", "R1"},
    {"fastCapacitance", "C1"},         {"slowResistance", "R2"},
    {"slowCapacitance", "C2"},
};

template <std::size_t N>
std::string labelOf(const std::string& key, const RedoxLabel (&labels)[N]) {
    for (const RedoxLabel& l : labels)
        if (key == l.key) return l.label;
    return key;
}

QDoubleSpinBox* spin(double minimum, double maximum, int decimals, const QString& suffix) {
    auto* box = new QDoubleSpinBox;
    box->setRange(minimum, maximum);
    box->setDecimals(decimals);
    box->setSuffix(suffix);
    box->setAccelerated(true);
    return box;
}

}  // namespace

TSimulatorDlg::TSimulatorDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SimulatorDlg"));
    setWindowTitle(QStringLiteral("Simulated Instrument"));

    CellBox = new QComboBox;
    CellBox->setObjectName(QStringLiteral("CellBox"));
    for (const CellChoice& c : kCells) CellBox->addItem(QString::fromUtf8(c.caption));
    CellPicture = new QLabel;
    CellPicture->setObjectName(QStringLiteral("CellPicture"));
    CellPicture->setAlignment(Qt::AlignCenter);

    CellPages = new QStackedWidget;
    auto page = [this](std::initializer_list<std::pair<const char*, QDoubleSpinBox*>> rows) {
        auto* widget = new QWidget;
        auto* form = new QFormLayout(widget);
        form->setContentsMargins(0, 0, 0, 0);
        for (const auto& [label, box] : rows) form->addRow(QString::fromUtf8(label), box);
        CellPages->addWidget(widget);
    };
    ResistanceEdit = spin(0.001, 1e12, 3, QStringLiteral(" \u03a9"));
    RcResistanceEdit = spin(0.001, 1e12, 3, QStringLiteral(" \u03a9"));
    RcCapacitanceEdit = spin(1e-6, 1e7, 6, QStringLiteral(" \u00b5F"));
    SolutionEdit = spin(0.001, 1e12, 3, QStringLiteral(" \u03a9"));
    ChargeTransferEdit = spin(0.001, 1e12, 3, QStringLiteral(" \u03a9"));
    DoubleLayerEdit = spin(1e-6, 1e7, 6, QStringLiteral(" \u00b5F"));
    BatteryEdit = spin(-10, 10, 4, QStringLiteral(" V"));
    page({{"R", ResistanceEdit}});
    page({{"R", RcResistanceEdit}, {"C", RcCapacitanceEdit}});
    page({{"Rs (solution)", SolutionEdit},
          {"Rct (charge transfer)", ChargeTransferEdit},
          {"Cdl (double layer)", DoubleLayerEdit}});
    page({{"E0", BatteryEdit}});

    // The redox page: a named solution fills the values, which stay editable. The ranges are wide on
    // purpose: what no solution can have is refused with its name when OK is pressed.
    RedoxPresetBox = new QComboBox;
    RedoxPresetBox->setObjectName(QStringLiteral("RedoxPresetBox"));
    for (const std::string_view name : sim::kRedoxPresetNames)
        RedoxPresetBox->addItem(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    RedoxE0Edit = spin(-10, 10, 4, QStringLiteral(" V"));
    RedoxK0Edit = spin(-1e6, 1e6, 8, QStringLiteral(" cm/s"));
    RedoxAlphaEdit = spin(-10, 10, 3, QString());
    RedoxElectronsEdit = spin(-10, 10, 0, QString());
    RedoxDOEdit = spin(-1, 1, 10, QStringLiteral(" cm\u00b2/s"));
    RedoxDREdit = spin(-1, 1, 10, QStringLiteral(" cm\u00b2/s"));
    RedoxCOEdit = spin(-1e5, 1e5, 6, QStringLiteral(" mM"));
    RedoxCREdit = spin(-1e5, 1e5, 6, QStringLiteral(" mM"));
    RedoxAreaEdit = spin(-1e5, 1e5, 5, QStringLiteral(" cm\u00b2"));
    RedoxTemperatureEdit = spin(-1000, 1000, 2, QStringLiteral(" K"));
    RedoxCdlEdit = spin(-1e6, 1e6, 2, QStringLiteral(" \u00b5F/cm\u00b2"));
    RedoxRuEdit = spin(-1e9, 1e9, 2, QStringLiteral(" \u03a9"));
    {
        redoxSolution_ = new QWidget;
        auto* form = new QFormLayout(redoxSolution_);
        form->setContentsMargins(0, 0, 0, 0);
        form->addRow(QStringLiteral("Solution"), RedoxPresetBox);
        const std::pair<const char*, QDoubleSpinBox*> rows[] = {{"E0 (formal potential)", RedoxE0Edit},
                                                                {"k0", RedoxK0Edit},
                                                                {"alpha", RedoxAlphaEdit},
                                                                {"n", RedoxElectronsEdit},
                                                                {"D(O)", RedoxDOEdit},
                                                                {"D(R)", RedoxDREdit},
                                                                {"C(O)", RedoxCOEdit},
                                                                {"C(R)", RedoxCREdit},
                                                                {"Area", RedoxAreaEdit},
                                                                {"Temperature", RedoxTemperatureEdit},
                                                                {"Cdl", RedoxCdlEdit},
                                                                {"Ru", RedoxRuEdit}};
        for (const auto& [label, box] : rows) form->addRow(QString::fromUtf8(label), box);
        auto* redoxPage = new QWidget;
        auto* redoxLayout = new QVBoxLayout(redoxPage);
        redoxLayout->setContentsMargins(0, 0, 0, 0);
        redoxLayout->addWidget(redoxSolution_);
        CellPages->addWidget(redoxPage);
    }
    // The rotating disk: the redox solution (moved onto this page while it is shown) and the rotator.
    RdeViscosityEdit = spin(-1e3, 1e3, 6, QStringLiteral(" cm\u00b2/s"));
    RdeRpmEdit = spin(-1, 1e5, 0, QStringLiteral(" rpm"));
    RdeRpmEdit->setSpecialValueText(QStringLiteral("as the rotator is set (auxiliary output)"));
    {
        auto* widget = new QWidget;
        auto* layout = new QVBoxLayout(widget);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* rotator = new QWidget;
        auto* form = new QFormLayout(rotator);
        form->setContentsMargins(0, 0, 0, 0);
        form->addRow(QStringLiteral("Viscosity (\u03bd)"), RdeViscosityEdit);
        form->addRow(QStringLiteral("Rotation rate"), RdeRpmEdit);
        layout->addWidget(rotator);
        CellPages->addWidget(widget);
    }
    CorrosionEcorrEdit = spin(-10, 10, 4, QStringLiteral(" V"));
    CorrosionIcorrEdit = spin(-1e6, 1e6, 6, QStringLiteral(" \u00b5A/cm\u00b2"));
    CorrosionBaEdit = spin(-1e4, 1e4, 1, QStringLiteral(" mV/decade"));
    CorrosionBcEdit = spin(-1e4, 1e4, 1, QStringLiteral(" mV/decade"));
    CorrosionLimitEdit = spin(-1e9, 1e9, 3, QStringLiteral(" \u00b5A/cm\u00b2"));
    CorrosionAreaEdit = spin(-1e5, 1e5, 5, QStringLiteral(" cm\u00b2"));
    CorrosionCdlEdit = spin(-1e6, 1e6, 2, QStringLiteral(" \u00b5F/cm\u00b2"));
    CorrosionRuEdit = spin(-1e9, 1e9, 2, QStringLiteral(" \u03a9"));
    page({{"Ecorr (corrosion potential)", CorrosionEcorrEdit},
          {"icorr (corrosion current)", CorrosionIcorrEdit},
          {"ba (anodic Tafel slope)", CorrosionBaEdit},
          {"bc (cathodic Tafel slope)", CorrosionBcEdit},
          {"Cathodic limit (0: none)", CorrosionLimitEdit},
          {"Area", CorrosionAreaEdit},
          {"Cdl", CorrosionCdlEdit},
          {"Ru", CorrosionRuEdit}});
    BatteryCapacityEdit = spin(-1e9, 1e9, 3, QStringLiteral(" mAh"));
    BatterySocEdit = spin(-1000, 1000, 2, QStringLiteral(" %"));
    BatteryEmptyEdit = spin(-10, 10, 4, QStringLiteral(" V"));
    BatteryFullEdit = spin(-10, 10, 4, QStringLiteral(" V"));
    BatteryR0Edit = spin(-1e6, 1e6, 4, QStringLiteral(" \u03a9"));
    BatteryR1Edit = spin(-1e6, 1e6, 4, QStringLiteral(" \u03a9"));
    BatteryC1Edit = spin(-1e9, 1e9, 3, QStringLiteral(" F"));
    BatteryR2Edit = spin(-1e6, 1e6, 4, QStringLiteral(" \u03a9"));
    BatteryC2Edit = spin(-1e9, 1e9, 3, QStringLiteral(" F"));
    page({{"Capacity", BatteryCapacityEdit},
          {"Initial charge (SOC)", BatterySocEdit},
          {"Empty voltage (OCV at 0 %)", BatteryEmptyEdit},
          {"Full voltage (OCV at 100 %)", BatteryFullEdit},
          {"R0 (series)", BatteryR0Edit},
          {"R1 (fast pair)", BatteryR1Edit},
          {"C1 (fast pair)", BatteryC1Edit},
          {"R2 (slow pair)", BatteryR2Edit},
          {"C2 (slow pair)", BatteryC2Edit}});
    StrippingPresetBox = new QComboBox;
    StrippingPresetBox->setObjectName(QStringLiteral("StrippingPresetBox"));
    for (const std::string_view name : sim::kStrippingPresetNames)
        StrippingPresetBox->addItem(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    StrippingPpb1Edit = spin(-1e7, 1e7, 3, QStringLiteral(" ppb"));
    StrippingPpb2Edit = spin(-1e7, 1e7, 3, QStringLiteral(" ppb"));
    StrippingAreaEdit = spin(-1e5, 1e5, 5, QStringLiteral(" cm\u00b2"));
    StrippingFilmEdit = spin(-1e7, 1e7, 1, QStringLiteral(" nm"));
    {
        auto* widget = new QWidget;
        auto* form = new QFormLayout(widget);
        form->setContentsMargins(0, 0, 0, 0);
        form->addRow(QStringLiteral("Metals"), StrippingPresetBox);
        form->addRow(QStringLiteral("Metal 1"), StrippingPpb1Edit);
        form->addRow(QStringLiteral("Metal 2"), StrippingPpb2Edit);
        form->addRow(QStringLiteral("Area"), StrippingAreaEdit);
        form->addRow(QStringLiteral("Mercury film"), StrippingFilmEdit);
        CellPages->addWidget(widget);
    }
    connect(RedoxPresetBox, &QComboBox::activated, this, &TSimulatorDlg::RedoxPresetBoxChange);

    auto* cellGroup = new QGroupBox(QStringLiteral("Cell behind the relay"));
    auto* cellLayout = new QVBoxLayout(cellGroup);
    cellLayout->addWidget(CellBox);
    cellLayout->addWidget(CellPicture);
    cellLayout->addWidget(CellPages);
    auto* dummyNote = new QLabel(QStringLiteral("The internal dummy cell is always 10 k\u03a9."));
    dummyNote->setEnabled(false);
    cellLayout->addWidget(dummyNote);

    StirredLayerEdit = spin(-1e4, 1e4, 2, QStringLiteral(" \u00b5m"));
    SpeedEdit = spin(0.1, 10000, 1, QStringLiteral(" \u00d7 real time"));
    NoiseEdit = spin(0, 100, 2, QStringLiteral(" \u00d7 bench"));
    CalErrorEdit = spin(-10, 10, 3, QStringLiteral(" %"));
    auto* instrumentGroup = new QGroupBox(QStringLiteral("Instrument"));
    auto* instrumentForm = new QFormLayout(instrumentGroup);
    instrumentForm->addRow(QStringLiteral("Speed"), SpeedEdit);
    instrumentForm->addRow(QStringLiteral("Noise and mains hum"), NoiseEdit);
    instrumentForm->addRow(QStringLiteral("Calibration error"), CalErrorEdit);
    instrumentForm->addRow(QStringLiteral("Stirred diffusion layer"), StirredLayerEdit);

    auto* accessoryGroup = new QGroupBox(QStringLiteral("Accessories now"));
    auto* accessoryLayout = new QVBoxLayout(accessoryGroup);
    AccessoryState = new QLabel(QStringLiteral("No simulated instrument is attached."));
    AccessoryState->setObjectName(QStringLiteral("AccessoryState"));
    accessoryLayout->addWidget(AccessoryState);
    accessoryTimer_.setInterval(500);
    connect(&accessoryTimer_, &QTimer::timeout, this, &TSimulatorDlg::showAccessories);

    auto* note = new QLabel(QStringLiteral("Changes take effect at the next run."));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(cellGroup);
    layout->addWidget(instrumentGroup);
    layout->addWidget(accessoryGroup);
    layout->addWidget(note);
    layout->addWidget(buttons);

    connect(CellBox, &QComboBox::currentIndexChanged, this, &TSimulatorDlg::CellBoxChange);
    setValues(SimulatorSettings{});
}

void TSimulatorDlg::CellBoxChange(int index) {
    if (index < 0 || index >= static_cast<int>(kCells.size())) return;
    // The redox solution's fields go with the page that needs them.
    if (index == kRedoxPage || index == kRdePage) {
        auto* layout = static_cast<QVBoxLayout*>(CellPages->widget(index)->layout());
        if (layout->indexOf(redoxSolution_) < 0) layout->insertWidget(0, redoxSolution_);
    }
    CellPages->setCurrentIndex(index);
    // Only the page shown takes room, so the dialog fits the cell chosen rather than the largest.
    for (int i = 0; i < CellPages->count(); ++i)
        CellPages->widget(i)->setSizePolicy(i == index ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                                            i == index ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    CellPicture->setText(QString::fromUtf8(kCells[static_cast<std::size_t>(index)].circuit));
    adjustSize();
}

void TSimulatorDlg::RedoxPresetBoxChange(int index) {
    if (index < 0 || index >= static_cast<int>(sim::kRedoxPresetNames.size())) return;
    const auto preset = sim::redoxPreset(sim::kRedoxPresetNames[static_cast<std::size_t>(index)]);
    if (!preset) return;
    SimulatorSettings v = values();
    setRedoxValues(v, *preset);
    showRedox(v);
}

void TSimulatorDlg::showRedox(const SimulatorSettings& v) {
    for (int i = 0; i < static_cast<int>(sim::kRedoxPresetNames.size()); ++i)
        if (sim::kRedoxPresetNames[static_cast<std::size_t>(i)] == v.redoxPreset)
            RedoxPresetBox->setCurrentIndex(i);
    RedoxE0Edit->setValue(v.redoxFormalPotential);
    RedoxK0Edit->setValue(v.redoxRateConstant);
    RedoxAlphaEdit->setValue(v.redoxTransferCoefficient);
    RedoxElectronsEdit->setValue(v.redoxElectrons);
    RedoxDOEdit->setValue(v.redoxOxidisedDiffusion);
    RedoxDREdit->setValue(v.redoxReducedDiffusion);
    RedoxCOEdit->setValue(v.redoxOxidisedConcentration);
    RedoxCREdit->setValue(v.redoxReducedConcentration);
    RedoxAreaEdit->setValue(v.redoxArea);
    RedoxTemperatureEdit->setValue(v.redoxTemperature);
    RedoxCdlEdit->setValue(v.redoxDoubleLayer);
    RedoxRuEdit->setValue(v.redoxUncompensatedResistance);
}

void TSimulatorDlg::accept() {
    const SimulatorSettings v = values();
    Settings settings;
    settings.simulator = v;
    const sim::CellParameters cell = simulatorConfigFrom(settings).cell;
    std::string label;
    if (v.cell == "redox") {
        label = labelOf(sim::redoxParameterError(cell.redox), kRedoxLabels);
    } else if (v.cell == "rde") {
        std::string error = sim::rdeParameterError(cell.rde);
        if (error.rfind("solution.", 0) == 0) error.erase(0, 9);
        label = labelOf(error, kRedoxLabels);
    } else if (v.cell == "corrosion") {
        label = labelOf(sim::corrosionParameterError(cell.corrosion), kCorrosionLabels);
    } else if (v.cell == "stripping") {
        label = labelOf(sim::strippingParameterError(cell.stripping), kStrippingLabels);
    } else if (v.cell == "battery") {
        label = labelOf(sim::batteryParameterError(cell.battery), kBatteryLabels);
    }
    if (!label.empty()) {
        showMessage("Simulated cell: the value of " + label + " is not possible.");
        return;
    }
    QDialog::accept();
}

void TSimulatorDlg::setValues(const SimulatorSettings& v) {
    base_ = v;
    int index = 0;
    for (std::size_t i = 0; i < kCells.size(); ++i)
        if (v.cell == kCells[i].name) index = static_cast<int>(i);
    CellBox->setCurrentIndex(index);
    CellBoxChange(index);
    ResistanceEdit->setValue(v.resistance);
    RcResistanceEdit->setValue(v.resistance);
    RcCapacitanceEdit->setValue(v.capacitance * 1e6);
    SolutionEdit->setValue(v.solutionResistance);
    ChargeTransferEdit->setValue(v.chargeTransferResistance);
    DoubleLayerEdit->setValue(v.doubleLayerCapacitance * 1e6);
    BatteryEdit->setValue(v.openCircuitPotential);
    showRedox(v);
    RdeViscosityEdit->setValue(v.rdeViscosity);
    RdeRpmEdit->setValue(v.rdeRpm < 0 ? -1.0 : v.rdeRpm);
    CorrosionEcorrEdit->setValue(v.corrosionPotential);
    CorrosionIcorrEdit->setValue(v.corrosionCurrent);
    CorrosionBaEdit->setValue(v.corrosionAnodicTafel);
    CorrosionBcEdit->setValue(v.corrosionCathodicTafel);
    CorrosionLimitEdit->setValue(v.corrosionCathodicLimit);
    CorrosionAreaEdit->setValue(v.corrosionArea);
    CorrosionCdlEdit->setValue(v.corrosionDoubleLayer);
    CorrosionRuEdit->setValue(v.corrosionUncompensatedResistance);
    BatteryCapacityEdit->setValue(v.batteryCapacity);
    BatterySocEdit->setValue(v.batteryInitialCharge * 100);
    BatteryEmptyEdit->setValue(v.batteryEmptyVoltage);
    BatteryFullEdit->setValue(v.batteryFullVoltage);
    BatteryR0Edit->setValue(v.batterySeriesResistance);
    BatteryR1Edit->setValue(v.batteryFastResistance);
    BatteryC1Edit->setValue(v.batteryFastCapacitance);
    BatteryR2Edit->setValue(v.batterySlowResistance);
    BatteryC2Edit->setValue(v.batterySlowCapacitance);
    for (int i = 0; i < static_cast<int>(sim::kStrippingPresetNames.size()); ++i)
        if (sim::kStrippingPresetNames[static_cast<std::size_t>(i)] == v.strippingPreset)
            StrippingPresetBox->setCurrentIndex(i);
    StrippingPpb1Edit->setValue(v.strippingPpb1);
    StrippingPpb2Edit->setValue(v.strippingPpb2);
    StrippingAreaEdit->setValue(v.strippingArea);
    StrippingFilmEdit->setValue(v.strippingFilm);
    StirredLayerEdit->setValue(v.stirredLayer);
    SpeedEdit->setValue(v.speed);
    NoiseEdit->setValue(v.noise);
    CalErrorEdit->setValue(v.calibrationError * 100);
}

SimulatorSettings TSimulatorDlg::values() const {
    SimulatorSettings v = base_;
    const int index = CellBox->currentIndex();
    v.cell = kCells[static_cast<std::size_t>(index < 0 ? 0 : index)].name;
    // The resistor and the RC cell share one resistance: the one on the page shown counts.
    v.resistance = index == 1 ? RcResistanceEdit->value() : ResistanceEdit->value();
    v.capacitance = RcCapacitanceEdit->value() / 1e6;
    v.solutionResistance = SolutionEdit->value();
    v.chargeTransferResistance = ChargeTransferEdit->value();
    v.doubleLayerCapacitance = DoubleLayerEdit->value() / 1e6;
    v.openCircuitPotential = BatteryEdit->value();
    const int preset = RedoxPresetBox->currentIndex();
    if (preset >= 0) v.redoxPreset = std::string(sim::kRedoxPresetNames[static_cast<std::size_t>(preset)]);
    v.redoxFormalPotential = RedoxE0Edit->value();
    v.redoxRateConstant = RedoxK0Edit->value();
    v.redoxTransferCoefficient = RedoxAlphaEdit->value();
    v.redoxElectrons = RedoxElectronsEdit->value();
    v.redoxOxidisedDiffusion = RedoxDOEdit->value();
    v.redoxReducedDiffusion = RedoxDREdit->value();
    v.redoxOxidisedConcentration = RedoxCOEdit->value();
    v.redoxReducedConcentration = RedoxCREdit->value();
    v.redoxArea = RedoxAreaEdit->value();
    v.redoxTemperature = RedoxTemperatureEdit->value();
    v.redoxDoubleLayer = RedoxCdlEdit->value();
    v.redoxUncompensatedResistance = RedoxRuEdit->value();
    v.rdeViscosity = RdeViscosityEdit->value();
    v.rdeRpm = RdeRpmEdit->value();
    v.corrosionPotential = CorrosionEcorrEdit->value();
    v.corrosionCurrent = CorrosionIcorrEdit->value();
    v.corrosionAnodicTafel = CorrosionBaEdit->value();
    v.corrosionCathodicTafel = CorrosionBcEdit->value();
    v.corrosionCathodicLimit = CorrosionLimitEdit->value();
    v.corrosionArea = CorrosionAreaEdit->value();
    v.corrosionDoubleLayer = CorrosionCdlEdit->value();
    v.corrosionUncompensatedResistance = CorrosionRuEdit->value();
    v.batteryCapacity = BatteryCapacityEdit->value();
    v.batteryInitialCharge = BatterySocEdit->value() / 100;
    v.batteryEmptyVoltage = BatteryEmptyEdit->value();
    v.batteryFullVoltage = BatteryFullEdit->value();
    v.batterySeriesResistance = BatteryR0Edit->value();
    v.batteryFastResistance = BatteryR1Edit->value();
    v.batteryFastCapacitance = BatteryC1Edit->value();
    v.batterySlowResistance = BatteryR2Edit->value();
    v.batterySlowCapacitance = BatteryC2Edit->value();
    const int metals = StrippingPresetBox->currentIndex();
    if (metals >= 0)
        v.strippingPreset = std::string(sim::kStrippingPresetNames[static_cast<std::size_t>(metals)]);
    v.strippingPpb1 = StrippingPpb1Edit->value();
    v.strippingPpb2 = StrippingPpb2Edit->value();
    v.strippingArea = StrippingAreaEdit->value();
    v.strippingFilm = StrippingFilmEdit->value();
    v.stirredLayer = StirredLayerEdit->value();
    v.speed = SpeedEdit->value();
    v.noise = NoiseEdit->value();
    v.calibrationError = CalErrorEdit->value() / 100;
    return v;
}

QString TSimulatorDlg::describe(const Accessories& a) {
    QStringList lines;
    lines << QStringLiteral("Auxiliary output: %1 V").arg(a.auxiliaryVolts, 0, 'f', 3);
    if (a.model == 7) {
        // The supply makes 1000 / 3.93 volts per volt of its control input.
        lines << QStringLiteral("High voltage: %1 V on the %2 path")
                     .arg(a.auxiliaryVolts * 1000 / 3.93, 0, 'f', 0)
                     .arg(a.switchOn ? QStringLiteral("sample") : QStringLiteral("separation"));
    } else if (a.model == 13 || a.model == 15) {
        lines << (a.stirring ? QStringLiteral("Stirrer: turning") : QStringLiteral("Stirrer: still"));
    } else {
        lines << QStringLiteral("Switch output: %1")
                     .arg(a.switchOn ? QStringLiteral("on") : QStringLiteral("off"));
    }
    const double rpm = (a.auxiliaryVolts - 0.8) * 1000;
    lines << (rpm > 0 ? QStringLiteral("Rotator: %1 rpm").arg(rpm, 0, 'f', 0)
                      : QStringLiteral("Rotator: still"));
    return lines.join(QLatin1Char('\n'));
}

void TSimulatorDlg::showAccessories() {
    const std::optional<Accessories> now = accessories ? accessories() : std::nullopt;
    AccessoryState->setText(now ? describe(*now) : QStringLiteral("No simulated instrument is attached."));
}

void TSimulatorDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    showAccessories();
    accessoryTimer_.start();
}

void TSimulatorDlg::hideEvent(QHideEvent* event) {
    accessoryTimer_.stop();
    QDialog::hideEvent(event);
}

}  // namespace halvex
