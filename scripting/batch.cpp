/*
 * Lets the user put a script together in a dialog: techniques and control items are picked from
 * two lists and become text lines in a third. That third list is itself the store of the script,
 * read and replaced as plain lines. Control lines are made here, after asking for their values
 * where they have any, while adding or editing an experiment and saving the script are left to
 * callbacks, each of which may be unset.
 */
#include "scripting/batch.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/services/messages.h"
#include "scripting/catch_object.h"
#include "scripting/script_language.h"
#include "techniques/technique_registry.h"

namespace halvex {

// Split at the spaces, so an item's name cannot contain one. addControl compares against these
// same texts, and a name changed here but not there would be added as a bare line without its
// questions.
const QStringList& TBatchDlg::controlItems() {
    static const QStringList items =
        QStringLiteral("LOOP ENDLOOP PAUSE SetWE CellON CellOFF StirON StirOFF SendMessage END")
            .split(QLatin1Char(' '));
    return items;
}

// The message dialog is held by reference and must outlive this one.
TBatchDlg::TBatchDlg(TCatchObjDlg& sendMessage, QWidget* parent)
    : QDialog(parent), sendMessage_(sendMessage) {
    setWindowTitle(QStringLiteral("Script Editor"));
    setObjectName(QStringLiteral("ScriptEditor"));
    auto* grid = new QGridLayout(this);
    const auto button = [this](const char* caption, const char* name) {
        auto* b = new QPushButton(QString::fromUtf8(caption), this);
        b->setObjectName(QString::fromUtf8(name));
        // Push buttons in a QDialog are auto-default otherwise, and Enter could then press one of
        // them.
        b->setAutoDefault(false);
        return b;
    };

    grid->addWidget(new QLabel(QStringLiteral("Experiments"), this), 0, 0);
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    // Rows follow the catalogue's order, which lets AddExperimentClick pass the row on as the
    // catalogue index.
    for (const TechniqueEntry& entry : techniqueCatalogue())
        ListBox1->addItem(
            QString::fromUtf8(entry.listText.data(), static_cast<qsizetype>(entry.listText.size())));
    grid->addWidget(ListBox1, 1, 0);
    QPushButton* addExp = button("->", "AddExperiment");
    grid->addWidget(addExp, 1, 1, Qt::AlignVCenter);

    grid->addWidget(new QLabel(QStringLiteral("Control"), this), 2, 0);
    ListBox2 = new QListWidget(this);
    ListBox2->setObjectName(QStringLiteral("ListBox2"));
    ListBox2->addItems(controlItems());
    grid->addWidget(ListBox2, 3, 0);
    QPushButton* addControlButton = button("->", "AddControl");
    grid->addWidget(addControlButton, 3, 1, Qt::AlignVCenter);

    grid->addWidget(new QLabel(QStringLiteral("Script List"), this), 0, 2);
    ListBox3 = new QListWidget(this);
    ListBox3->setObjectName(QStringLiteral("ListBox3"));
    grid->addWidget(ListBox3, 1, 2, 3, 1);
    auto* side = new QVBoxLayout;
    QPushButton* remove = button("X", "DeleteLine");
    QPushButton* edit = button("...", "EditLine");
    side->addWidget(remove);
    side->addWidget(edit);
    side->addStretch();
    grid->addLayout(side, 1, 3, 3, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    QPushButton* ok = button("OK", "OKButton");
    QPushButton* cancel = button("Cancel", "CancelButton");
    bottom->addWidget(ok);
    bottom->addWidget(cancel);
    grid->addLayout(bottom, 4, 0, 1, 4);

    connect(addExp, &QPushButton::clicked, this, &TBatchDlg::AddExperimentClick);
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, &TBatchDlg::AddExperimentClick);
    connect(addControlButton, &QPushButton::clicked, this, &TBatchDlg::AddControlClick);
    connect(ListBox2, &QListWidget::itemDoubleClicked, this, &TBatchDlg::AddControlClick);
    connect(remove, &QPushButton::clicked, this, &TBatchDlg::DeleteClick);
    connect(edit, &QPushButton::clicked, this, &TBatchDlg::EditClick);
    connect(ListBox3, &QListWidget::itemDoubleClicked, this, &TBatchDlg::EditClick);
    connect(ok, &QPushButton::clicked, this, &TBatchDlg::OKClick);
    // Cancel closes without writing; what was added or deleted stays in the list.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The catalogue's list texts are long (their dashes lead the eye to the short name at the end).
    for (QListWidget* list : {ListBox1, ListBox2}) list->setMinimumWidth(380);
    ListBox3->setMinimumWidth(260);
    // Comes after the minimum widths, since the size hint depends on them. A hint of 700 by 520
    // gives 760 by 520, which is then fixed.
    resize(sizeHint().expandedTo(QSize(760, 480)));
    setFixedSize(size());
}

QStringList TBatchDlg::lines() const {
    QStringList result;
    for (int i = 0; i < ListBox3->count(); ++i) result << ListBox3->item(i)->text();
    return result;
}

void TBatchDlg::setLines(const QStringList& lines) {
    ListBox3->clear();
    ListBox3->addItems(lines);
}

void TBatchDlg::appendLine(const QString& line) { ListBox3->addItem(line); }

int TBatchDlg::selectedLine() const {
    const QListWidgetItem* item = ListBox3->currentItem();
    // Qt can keep a current item that is not selected; that counts as no line, so Delete and Edit
    // act only on a line the user sees marked.
    return item && item->isSelected() ? ListBox3->row(item) : -1;
}

void TBatchDlg::selectLine(int index) {
    // An index outside the list takes the mark away: with three lines, both -1 and 3 do so.
    if (index < 0 || index >= ListBox3->count()) {
        ListBox3->setCurrentRow(-1);
        ListBox3->clearSelection();
        return;
    }
    ListBox3->setCurrentRow(index);
}

void TBatchDlg::AddExperimentClick() {
    const int index = ListBox1->currentRow();
    // Nothing is appended here; the script gains a line only if the callback adds one.
    if (index < 0 || !addExperiment) return;
    addExperiment(index);
}

void TBatchDlg::AddControlClick() {
    const QListWidgetItem* item = ListBox2->currentItem();
    if (item) addControl(item->text());
}

// Turns a control item into a script line. Items with values ask for them first, and a cancelled
// question adds nothing; the others go in as they are.
void TBatchDlg::addControl(const QString& item) {
    // The typed texts are not checked here: the runner refuses a line it cannot carry out, with its
    // number.
    const auto ask = [](const char* prompt) { return prompts().input({"Input Box", prompt, ""}); };
    if (item == QLatin1String("LOOP")) {
        if (const auto times = ask("LOOP Times"))
            appendLine(script::loopLine(QString::fromStdString(*times)));
    } else if (item == QLatin1String("PAUSE")) {
        const auto time = ask("Pause Time(s)");
        if (!time) return;
        // Both answers are gathered before the line is made, so cancelling the second question
        // also drops the first.
        const auto text = ask("Title of Pause Dialogue");
        if (!text) return;
        appendLine(script::pauseLine(QString::fromStdString(*time), QString::fromStdString(*text)));
    } else if (item == QLatin1String("SetWE")) {
        if (const auto electrode = ask("Input Work Electrode number(1 or 2)"))
            appendLine(script::setWELine(QString::fromStdString(*electrode)));
    } else if (item == QLatin1String("SendMessage")) {
        TCatchObjDlg* dialog = &sendMessage_;
        // The dialog belongs to someone else and is used again for each message, so its fields are
        // read only once it was accepted.
        if (prompts().modal("Send Message", [dialog] { return dialog->exec() == QDialog::Accepted; }))
            appendLine(script::sendMessageLine(dialog->fields()));
    } else {
        appendLine(item);
    }
}

void TBatchDlg::DeleteClick() {
    const int row = selectedLine();
    // The template file of a deleted experiment stays on disk.
    if (row >= 0) delete ListBox3->takeItem(row);
}

void TBatchDlg::EditClick() {
    const int row = selectedLine();
    if (row < 0) return;
    const QString line = ListBox3->item(row)->text();
    // Control lines cannot be edited and are passed over silently. The callback gets the line's
    // text, not its row.
    if (script::isExperimentLine(line) && editExperiment) editExperiment(line);
}

void TBatchDlg::OKClick() {
    // A save that returns false keeps the dialog open with its lines intact; with no callback set,
    // OK just accepts.
    if (saveScript && !saveScript()) return;
    accept();
}

}  // namespace halvex
