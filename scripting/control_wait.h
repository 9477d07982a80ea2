#pragma once
// TControlWaitDlg: the "Pause" dialog of a script's PAUSE line. It shows the line's message and counts
// the remaining whole seconds down once a second; at 0 (or below) it closes by itself with OK, so an
// unattended script goes on. Cancel ends the script.
//
// Thread: user-interface thread. Ownership: made once by the main window, alive until exit.

#include <QDialog>
#include <QTimer>

class QLabel;
class QLineEdit;
class QPushButton;

namespace halvex {

class TControlWaitDlg : public QDialog {
    Q_OBJECT
public:
    explicit TControlWaitDlg(QWidget* parent = nullptr);

    // Sets the box to `seconds` and the message, and starts the countdown (before the dialog shows).
    void prepare(long long seconds, const QString& message);
    // One second of the countdown: the box less one; at 0 or below the timer stops and the dialog
    // closes with OK.
    void Timer1Timer();

    QLabel* messageLabel() const { return Label1; }
    QLineEdit* timeBox() const { return Edit1; }
    QTimer& countdown() { return Timer1; }
    QPushButton* okButton() const { return okButton_; }

private:
    QLabel* Label1;
    QLineEdit* Edit1;
    QPushButton* okButton_;
    QTimer Timer1;
};

}  // namespace halvex
