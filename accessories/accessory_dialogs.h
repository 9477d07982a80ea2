#pragma once
// The accessory and channel set-up dialogs: "Hi Voltage Setup" (HiV), "Microfluidic" (sampling),
// "RDE Setup" (RDE), "Pretreatment" (pretreat) and "Setup Channels" (chset, with one TFrame2 per
// channel: chctl). Each is created once at start-up and shown or hidden, never destroyed. The timed
// ones hold their sequence (sequences.h) and tick it once a second with Timer1; what the sequence does
// is shown in the "Passed" fields and on the Start/Stop button.
//
// Threads: user-interface thread only. Ownership: the main window owns the dialogs.

#include <QColor>
#include <QDialog>
#include <QFrame>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>

#include "accessories/sequences.h"
#include "engine/channel_setup.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace halvex {

// What the timed dialogs share: the one-second Timer1 and the placement beside a technique window.
class TAccessoryDlg : public QDialog {
    Q_OBJECT
public:
    explicit TAccessoryDlg(QWidget* parent);
    // The length of the timer's second in milliseconds (1000; the simulated instrument's faster clock
    // gives a shorter one).
    void setSecondMs(int milliseconds);
    // Against the technique window's left edge, at its top: left = window left - own width.
    void placeBeside(const QRect& windowFrame);
    QTimer Timer1;

protected:
    void centreOnScreen();
    // A sequence's state shown: the Start/Stop button names the click that comes next, and Timer1
    // runs while the sequence does.
    void showRunning(QPushButton& startStop, bool running);
};

class THVsetup final : public TAccessoryDlg {
    Q_OBJECT
public:
    THVsetup(AccessoryLinks links, QWidget* parent = nullptr);
    void OKBtnClick();
    void Timer1Timer();
    void CheckBox1Click();
    HighVoltageSequence& sequence() { return sequence_; }
    // A run on the cell raises the separation voltage (auto1).
    bool autoOn() const;
    // The separation voltage as an integer; the conversion message and nothing when it is none.
    std::optional<int> separateVolts() const;

    QLineEdit *HV1, *HV2, *Time1, *Time2, *Passedtime1, *Passedtime2, *HV1B, *HV2B;
    QCheckBox *auto1, *Auto2, *CheckBox1;
    QPushButton *OKBtn, *CancelBtn;

private:
    void readFields();
    void show_();
    HighVoltageSequence sequence_;
};

class TSamplingdlg final : public TAccessoryDlg {
    Q_OBJECT
public:
    TSamplingdlg(AccessoryLinks links, QWidget* parent = nullptr);
    void OKBtnClick();
    void Timer1Timer();
    SamplingSequence& sequence() { return sequence_; }

    QLineEdit *HV1, *Time1, *Passedtime1, *HV2, *Time2, *Passedtime2, *Repeattimes, *Passing;
    QPushButton* OKBtn;

private:
    void readFields();
    void show_();
    SamplingSequence sequence_;
};

class TRDEsetup final : public TAccessoryDlg {
    Q_OBJECT
public:
    TRDEsetup(AccessoryLinks links, QWidget* parent = nullptr);
    void OKBtnClick();
    void Timer1Timer();
    void RDE1Change();
    RdeSequence& sequence() { return sequence_; }
    double rdeLevel() const { return sequence_.rdeLevel; }

    QLineEdit *RDE1, *Time1, *Passedtime1, *RDE2, *Time2, *Passedtime2;
    QCheckBox *auto1, *auto2;
    QPushButton *OKBtn, *CancelBtn;

private:
    void show_();
    RdeSequence sequence_;
};

class TPredlg final : public TAccessoryDlg {
    Q_OBJECT
public:
    TPredlg(AccessoryLinks links, PretreatmentSequence::Context context, QWidget* parent = nullptr);
    void StartClick();
    void Timer1Timer();
    PretreatmentSequence& sequence() { return sequence_; }

    QSpinBox *VDepositE, *VStartTime, *VDepositE2, *VStartTime2, *Vresttime;
    QLineEdit *Passedtime, *Passedtime2, *Passedresttime;
    QPushButton* Start;

Q_SIGNALS:
    // Closed by the user (not hidden by the program): the technique window's pretreatment box unticks.
    void closedByUser();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void readFields();
    void show_();
    PretreatmentSequence sequence_;
};

// One channel of the channel set-up: its mode, its fixed potential, its curve colour.
class TFrame2 final : public QFrame {
    Q_OBJECT
public:
    TFrame2(int channel, QWidget* parent);
    ChannelMode mode() const;
    void setMode(ChannelMode mode);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    void CHCClick();

    QGroupBox* CHR;  // "CH" + k in hexadecimal: Off, On, DC:
    std::array<QRadioButton*, 3> items{};
    QLineEdit* CHE;    // the DC potential, volts
    QPushButton* CHC;  // "Color"
    QComboBox* IV;
    QCheckBox* Hide;
    // How a colour is chosen (the colour dialog; tests answer instead).
    std::function<QColor(const QColor&)> chooseColor;

private:
    QButtonGroup* group_;
    QColor color_;
};

class TSetupChannels final : public QDialog {
    Q_OBJECT
public:
    explicit TSetupChannels(QWidget* parent = nullptr);
    // The frames as they are now.
    ChannelSetup setup() const;
    TFrame2* frame(int channel) const { return frames_.at(static_cast<std::size_t>(channel)); }

    QPushButton *OKBtn, *CancelBtn;

Q_SIGNALS:
    void applied();  // "Apply"
    void closed();   // "Close", or the window closed

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::array<TFrame2*, 8> frames_{};
};

}  // namespace halvex
