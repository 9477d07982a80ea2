#pragma once
// TSimulatorDlg: Tools -> "Simulated Instrument...": what sits behind the simulated instrument's cell
// relay and how its clock and converters behave. OK keeps the values in the settings file; the
// instrument takes them at the start of its next run.
//
// Thread: user-interface thread. Ownership: the main window creates it once.

#include <QDialog>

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
    QDoubleSpinBox* ResistanceEdit = nullptr;       // resistor
    QDoubleSpinBox* RcResistanceEdit = nullptr;     // RC: R
    QDoubleSpinBox* RcCapacitanceEdit = nullptr;    // RC: C in uF
    QDoubleSpinBox* SolutionEdit = nullptr;         // Randles: Rs
    QDoubleSpinBox* ChargeTransferEdit = nullptr;   // Randles: Rct
    QDoubleSpinBox* DoubleLayerEdit = nullptr;      // Randles: Cdl in uF
    QDoubleSpinBox* BatteryEdit = nullptr;          // battery: E0 in V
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
    QDoubleSpinBox* SpeedEdit = nullptr;
    QDoubleSpinBox* NoiseEdit = nullptr;
    QDoubleSpinBox* CalErrorEdit = nullptr;         // in %
    QLabel* CellPicture = nullptr;

    // Refuses a redox solution no cell can have, with a message naming the parameter; the dialog stays
    // open and the cell in use stays as it was.
    void accept() override;

private:
    void CellBoxChange(int index);
    void RedoxPresetBoxChange(int index);
    void showRedox(const SimulatorSettings& values);
    SimulatorSettings base_;
};

}  // namespace halvex
