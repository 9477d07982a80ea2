#pragma once
// TBatchDlg: the "Script Editor". On the left the catalogue's experiments and the control commands,
// each list with its "->" button; on the right the script list with "X" (delete) and "..." (edit);
// OK and Cancel. New lines are always appended at the end.
//
// The editor holds the script list and the experiment counter. What needs the main window (making a
// technique window, its preview into the main chart, the template file, writing the script) is done
// by the hooks its owner installs; the commands' prompts go through the prompt service.
//
// Thread: user-interface thread. Ownership: made once by the main window, alive until exit.

#include <QDialog>
#include <cstdint>
#include <functional>

class QListWidget;
class QPushButton;

namespace halvex {

class TCatchObjDlg;

class TBatchDlg : public QDialog {
    Q_OBJECT
public:
    TBatchDlg(TCatchObjDlg& sendMessage, QWidget* parent = nullptr);

    // The control commands, in the order of their list.
    static const QStringList& controlItems();

    // The script list.
    QStringList lines() const;
    void setLines(const QStringList& lines);
    void appendLine(const QString& line);
    // The selected line (the runner's position while a script runs); -1 none.
    int selectedLine() const;
    void selectLine(int index);
    // The experiment counter: 16 bits; incremented before each experiment entry is made.
    std::uint16_t experimentCounter = 0;

    // Adding an experiment of catalogue index: the owner makes the entry (and appends its line).
    std::function<void(int index)> addExperiment;
    // Editing an experiment line from its template.
    std::function<void(const QString& line)> editExperiment;
    // OK: the owner writes the script; false keeps the editor open.
    std::function<bool()> saveScript;

    // The buttons and double-clicks.
    void AddExperimentClick();  // "->" of the Experiments list
    void AddControlClick();     // "->" of the Control list
    void DeleteClick();         // "X"
    void EditClick();           // "..."
    void OKClick();

    QListWidget* experimentList() const { return ListBox1; }
    QListWidget* controlList() const { return ListBox2; }
    QListWidget* scriptList() const { return ListBox3; }

private:
    void addControl(const QString& item);

    TCatchObjDlg& sendMessage_;
    QListWidget* ListBox1;
    QListWidget* ListBox2;
    QListWidget* ListBox3;
};

}  // namespace halvex
