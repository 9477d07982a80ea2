#pragma once
// TExperimentInfoDlg: Edit -> "Experiment Information...", the electrodes, the electrode area and the
// comment kept with the curves shown, for a file saved before they were given or given wrongly. The
// same fields as the catalogue dialog of New Project; OK is refused while the area is not valid.
//
// Thread: user-interface thread.

#include <QDialog>
#include <optional>

#include "platform/chart/chart_content.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace halvex {

class TExperimentInfoDlg : public QDialog {
    Q_OBJECT
public:
    explicit TExperimentInfoDlg(QWidget* parent = nullptr);

    void setInformation(const ExperimentInfo& info);
    // The fields as information; nothing when the area is neither blank nor a number above 0 (then
    // `error` says so, naming the value).
    std::optional<ExperimentInfo> information(QString* error = nullptr) const;
    void accept() override;

    QComboBox* workElectrode() const { return workElectrode_; }
    QComboBox* referenceElectrode() const { return referenceElectrode_; }
    QLineEdit* electrodeArea() const { return area_; }
    QPlainTextEdit* comment() const { return comment_; }

private:
    QComboBox* workElectrode_ = nullptr;
    QComboBox* referenceElectrode_ = nullptr;
    QLineEdit* area_ = nullptr;
    QPlainTextEdit* comment_ = nullptr;
};

}  // namespace halvex
