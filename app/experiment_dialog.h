#pragma once
// TExperimentDlg: the "Experiment" catalogue dialog, where the user picks one of the 25 techniques.
//
// The selected list position is the program's current technique index: New Project reads it after OK,
// and opening a project or a script entry sets it. The user comment, the two electrode drop-downs and
// the electrode area are the experiment information that every data file saved afterwards keeps
// (ExperimentInfo); the last choice is kept in the settings and offered again at the next start.
//
// Thread: user-interface thread. Created once at start-up with the other long-lived dialogs and owned
// by the main window.

#include <QDialog>
#include <QStringList>
#include <optional>

#include "platform/chart/chart_content.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;

namespace halvex {

// The items of the "Work Electrode" and "Reference Electrode" drop-downs, in their order.
QStringList workElectrodeChoices();
QStringList referenceElectrodeChoices();

class TExperimentDlg : public QDialog {
    Q_OBJECT
public:
    explicit TExperimentDlg(QWidget* parent = nullptr);

    // The selected catalogue index, or -1 while no entry is selected.
    int selectedIndex() const;
    // Selects an entry (-1 or an index outside the catalogue clears the selection); the edit box shows
    // the selected entry's text (with none selected, the last one it showed).
    void setSelectedIndex(int index);

    QLineEdit* techniqueEdit() const { return edit_; }
    QListWidget* techniqueList() const { return list_; }
    QPlainTextEdit* userComment() const { return comment_; }
    QComboBox* workElectrode() const { return workElectrode_; }
    QComboBox* referenceElectrode() const { return referenceElectrode_; }
    QLineEdit* electrodeArea() const { return area_; }
    // The experiment information as the fields give it (an area that is not valid counts as none).
    ExperimentInfo information() const;
    // The fields as the settings keep the last choice: texts of the drop-downs, area, comment.
    void setChoices(const QString& workElectrode, const QString& referenceElectrode,
                    std::optional<double> area, const QString& comment);
    // OK is refused, with a message naming the value, while the area is neither blank nor a number
    // of cm2 above 0.
    void accept() override;
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

    // The catalogue index of the text the edit box shows, or -1 when it names no technique.
    int indexOfShownText() const;

private:
    void itemClicked(QListWidgetItem* item);
    // OK (and a double-click): the technique the edit box shows becomes the selected one.
    void takeShownTechnique();

    QLineEdit* edit_ = nullptr;
    QListWidget* list_ = nullptr;
    QPlainTextEdit* comment_ = nullptr;
    QComboBox* workElectrode_ = nullptr;
    QComboBox* referenceElectrode_ = nullptr;
    QLineEdit* area_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace halvex
