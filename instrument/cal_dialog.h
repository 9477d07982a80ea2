#pragma once
// TCALDLG: the calibration dialog ("Instrument calibration"). It shows the configured instrument model
// and the name=value lines of the calibration file in the grid `AdjTable`, whose values the user edits;
// the names are fixed. OK (the default button) accepts, Cancel rejects. Saving the lines and
// re-initialising the instrument are the caller's (Tools -> Calibration in the main window).
//
// Thread: user-interface thread. Ownership: the main window creates it once and owns it; it keeps its
// contents between showings until the next setLines.

#include <QDialog>

#include <cstdint>

#include "instrument/calibration.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace halvex {

class TCALDLG : public QDialog {
    Q_OBJECT
public:
    static constexpr int kNameColumnWidth = 68;
    static constexpr int kValueColumnWidth = 108;

    explicit TCALDLG(QWidget* parent = nullptr);

    // The model whose display name follows "Device:".
    void setModel(std::uint16_t model);
    // Fills the grid, one row per line in file order: the text before the first "=" is the name, the rest
    // the value. Blank lines carry nothing and get no row.
    void setLines(const NameValueLines& lines);
    // The grid's rows as name=value lines, with the user's edits. A line that had no "=" comes back as it
    // was unless a value was typed for it.
    NameValueLines lines() const;

    // Takes a value still being typed into the grid before closing, so OK never loses the last edit.
    void accept() override;

    QLabel* Label1 = nullptr;      // "Device:"
    QLabel* DeviceName = nullptr;  // the model's display name
    QTableWidget* AdjTable = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

private:
    void commitEdit();
};

}  // namespace halvex
