#pragma once
// TOptionDlg: the "Advanced Options " window over the one TOptionModel of the program, and
// TSpinEditExt, the 64-bit spin edit of its DAC intervals.
//
// The window shows the model and writes every edit into it at once; the model's handlers then run and
// the window follows whatever they changed. There is no undo: OK only tells the technique window to
// re-apply the filter and re-plot, Cancel closes.
//
// Threads: user-interface thread only.

#include <QAbstractSpinBox>
#include <QDialog>
#include <array>
#include <cstdint>

#include "engine/option_model.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;
class QToolButton;

namespace halvex {

// A spin edit whose value is a signed 64-bit integer kept in its text. Reading a text that is not a
// number gives the minimum; writing clamps to [minimum, maximum] only when the two differ.
class TSpinEditExt : public QAbstractSpinBox {
    Q_OBJECT
public:
    explicit TSpinEditExt(QWidget* parent = nullptr);
    std::int64_t value() const;
    void setValue(std::int64_t value);
    std::int64_t minimum() const { return minimum_; }
    std::int64_t maximum() const { return maximum_; }
    void setRange(std::int64_t minimum, std::int64_t maximum);
    void setIncrement(std::int64_t increment) { increment_ = increment; }
    void stepBy(int steps) override;

Q_SIGNALS:
    // The text changed (from code or from the keyboard).
    void valueChanged(std::int64_t value);

protected:
    StepEnabled stepEnabled() const override;
    QValidator::State validate(QString& input, int& pos) const override;

private:
    std::int64_t minimum_ = 0;
    std::int64_t maximum_ = 0;
    std::int64_t increment_ = 1;
};

class TOptionDlg : public QDialog {
    Q_OBJECT
public:
    explicit TOptionDlg(TOptionModel& model, QWidget* parent = nullptr);
    ~TOptionDlg() override;

    TOptionModel& model() { return model_; }
    // The widget of a control (object name = the control's name), for tests.
    QWidget* control(OptionControl id) const;

private:
    void build();
    void showControl(OptionControl id);  // one control from the model
    void showAllControls();

    TOptionModel& model_;
    bool showing_ = false;  // while the window writes the model's values into its widgets
    std::array<QWidget*, kOptionControlCount> widgets_{};
};

}  // namespace halvex
