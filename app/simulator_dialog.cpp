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

namespace halvex {
namespace {

// The cell presets in the order of the list, with the settings name and what the user sees.
struct CellChoice {
    const char* name;
    const char* caption;
    const char* circuit;
};
constexpr std::array<CellChoice, 4> kCells{{
    {"resistor", "Resistor", "WE \u2014[ R ]\u2014 CE/RE"},
    {"rc", "Resistor and capacitor in series", "WE \u2014[ R ]\u2014| C |\u2014 CE/RE"},
    {"randles", "Electrode without reaction (Randles)", "WE \u2014[ Rs ]\u2014( Rct \u2016 Cdl )\u2014 CE/RE"},
    {"battery", "Battery (open-circuit potential)", "WE \u2014( E0 + 10 \u03a9 )\u2014 CE/RE"},
}};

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
    page({{"Rs (solution)", SolutionEdit}, {"Rct (charge transfer)", ChargeTransferEdit}, {"Cdl (double layer)", DoubleLayerEdit}});
    page({{"E0", BatteryEdit}});

    auto* cellGroup = new QGroupBox(QStringLiteral("Cell behind the relay"));
    auto* cellLayout = new QVBoxLayout(cellGroup);
    cellLayout->addWidget(CellBox);
    cellLayout->addWidget(CellPicture);
    cellLayout->addWidget(CellPages);
    auto* dummyNote = new QLabel(QStringLiteral("The internal dummy cell is always 10 k\u03a9."));
    dummyNote->setEnabled(false);
    cellLayout->addWidget(dummyNote);

    SpeedEdit = spin(0.1, 10000, 1, QStringLiteral(" \u00d7 real time"));
    NoiseEdit = spin(0, 100, 2, QStringLiteral(" \u00d7 bench"));
    CalErrorEdit = spin(-10, 10, 3, QStringLiteral(" %"));
    auto* instrumentGroup = new QGroupBox(QStringLiteral("Instrument"));
    auto* instrumentForm = new QFormLayout(instrumentGroup);
    instrumentForm->addRow(QStringLiteral("Speed"), SpeedEdit);
    instrumentForm->addRow(QStringLiteral("Noise and mains hum"), NoiseEdit);
    instrumentForm->addRow(QStringLiteral("Calibration error"), CalErrorEdit);

    auto* note = new QLabel(QStringLiteral("Changes take effect at the next run."));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(cellGroup);
    layout->addWidget(instrumentGroup);
    layout->addWidget(note);
    layout->addWidget(buttons);

    connect(CellBox, &QComboBox::currentIndexChanged, this, &TSimulatorDlg::CellBoxChange);
    setValues(SimulatorSettings{});
}

void TSimulatorDlg::CellBoxChange(int index) {
    if (index < 0 || index >= static_cast<int>(kCells.size())) return;
    CellPages->setCurrentIndex(index);
    CellPicture->setText(QString::fromUtf8(kCells[static_cast<std::size_t>(index)].circuit));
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
    v.speed = SpeedEdit->value();
    v.noise = NoiseEdit->value();
    v.calibrationError = CalErrorEdit->value() / 100;
    return v;
}

}  // namespace halvex
