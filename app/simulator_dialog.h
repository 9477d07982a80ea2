#pragma once
// TSimulatorDlg: Tools -> "Simulated Instrument...": what sits behind the simulated instrument's cell
// relay and how its clock and converters behave. OK keeps the values in the settings file; the
// instrument takes them at the start of its next run.
//
// Thread: user-interface thread. Ownership: the main window creates it once.

#include <QDialog>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/settings/settings.h"

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QStackedWidget;

namespace halvex {

class TSimulatorDlg : public QDialog {
    Q_OBJECT
public:
    explicit TSimulatorDlg(QWidget* parent = nullptr);

    void setValues(const SimulatorSettings& values);
    SimulatorSettings values() const;

    QComboBox* CellBox = nullptr;
    QStackedWidget* CellPages = nullptr;
    QDoubleSpinBox* ResistanceEdit = nullptr;      // resistor
    QDoubleSpinBox* RcResistanceEdit = nullptr;    // RC: R
    QDoubleSpinBox* RcCapacitanceEdit = nullptr;   // RC: C in uF
    QDoubleSpinBox* SolutionEdit = nullptr;        // Randles: Rs
    QDoubleSpinBox* ChargeTransferEdit = nullptr;  // Randles: Rct
    QDoubleSpinBox* DoubleLayerEdit = nullptr;     // Randles: Cdl in uF
    QDoubleSpinBox* BatteryEdit = nullptr;         // source: E0 in V
    // Redox cell: the named solution and its couple and electrode.
    QComboBox* RedoxPresetBox = nullptr;
    QDoubleSpinBox* RedoxE0Edit = nullptr;
    QDoubleSpinBox* RedoxK0Edit = nullptr;
    QDoubleSpinBox* RedoxAlphaEdit = nullptr;
    QDoubleSpinBox* RedoxElectronsEdit = nullptr;
    QDoubleSpinBox* RedoxDOEdit = nullptr;
    QDoubleSpinBox* RedoxDREdit = nullptr;
    QDoubleSpinBox* RedoxCOEdit = nullptr;
    QDoubleSpinBox* RedoxCREdit = nullptr;
    QDoubleSpinBox* RedoxAreaEdit = nullptr;
    QDoubleSpinBox* RedoxTemperatureEdit = nullptr;
    QDoubleSpinBox* RedoxCdlEdit = nullptr;
    QDoubleSpinBox* RedoxRuEdit = nullptr;
    // Rotating disk: the redox solution above (shown on its page too), the viscosity and a fixed rate
    // (its minimum, -1, follows the auxiliary converter).
    QDoubleSpinBox* RdeViscosityEdit = nullptr;  // cm^2/s
    QDoubleSpinBox* RdeRpmEdit = nullptr;        // rpm
    // Corroding metal.
    QDoubleSpinBox* CorrosionEcorrEdit = nullptr;  // V
    QDoubleSpinBox* CorrosionIcorrEdit = nullptr;  // uA/cm^2
    QDoubleSpinBox* CorrosionBaEdit = nullptr;     // mV/decade
    QDoubleSpinBox* CorrosionBcEdit = nullptr;     // mV/decade
    QDoubleSpinBox* CorrosionLimitEdit = nullptr;  // uA/cm^2, 0 = none
    QDoubleSpinBox* CorrosionAreaEdit = nullptr;   // cm^2
    QDoubleSpinBox* CorrosionCdlEdit = nullptr;    // uF/cm^2
    QDoubleSpinBox* CorrosionRuEdit = nullptr;     // ohm
    // Rechargeable battery.
    QDoubleSpinBox* BatteryCapacityEdit = nullptr;  // mAh
    QDoubleSpinBox* BatterySocEdit = nullptr;       // initial state of charge, %
    QDoubleSpinBox* BatteryEmptyEdit = nullptr;     // V
    QDoubleSpinBox* BatteryFullEdit = nullptr;      // V
    QDoubleSpinBox* BatteryR0Edit = nullptr;        // ohm
    QDoubleSpinBox* BatteryR1Edit = nullptr;        // ohm
    QDoubleSpinBox* BatteryC1Edit = nullptr;        // F
    QDoubleSpinBox* BatteryR2Edit = nullptr;        // ohm
    QDoubleSpinBox* BatteryC2Edit = nullptr;        // F
    // Stripping cell: a named pair of metals, their concentrations, the electrode and its film.
    QComboBox* StrippingPresetBox = nullptr;
    QDoubleSpinBox* StrippingPpb1Edit = nullptr;  // ppb
    QDoubleSpinBox* StrippingPpb2Edit = nullptr;  // ppb
    QDoubleSpinBox* StrippingAreaEdit = nullptr;  // cm^2
    QDoubleSpinBox* StrippingFilmEdit = nullptr;  // nm
    QDoubleSpinBox* StirredLayerEdit = nullptr;   // um, the diffusion layer while the stirrer turns
    QDoubleSpinBox* SpeedEdit = nullptr;
    QDoubleSpinBox* NoiseEdit = nullptr;
    QDoubleSpinBox* CalErrorEdit = nullptr;  // in %
    QLabel* CellPicture = nullptr;
    // The accessories as the simulated instrument has them now: its auxiliary output (the high
    // voltage, the rotator), the high-voltage path and the stirrer.
    QLabel* AccessoryState = nullptr;
    struct Accessories {
        std::uint16_t model = 0;
        double auxiliaryVolts = 0;
        bool switchOn = false;
        bool stirring = false;
    };
    // Where the dialog reads that state while it is shown (twice a second); nothing: no simulated
    // instrument.
    std::function<std::optional<Accessories>()> accessories;
    static QString describe(const Accessories& a);
    void showAccessories();

    // Refuses a cell no experiment can have (a redox solution, a rotating disk, a corroding metal or a
    // battery with an impossible value), with a message naming the parameter; the dialog stays open and
    // the cell in use stays as it was.
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void CellBoxChange(int index);
    void RedoxPresetBoxChange(int index);
    void showRedox(const SimulatorSettings& values);
    SimulatorSettings base_;
    QTimer accessoryTimer_;
    // The redox solution's fields: on the redox page or the rotating disk's, whichever is shown.
    QWidget* redoxSolution_ = nullptr;
};

}  // namespace halvex
