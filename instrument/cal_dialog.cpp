/*
 * Shows calibration lines as a two-column grid and turns the grid back into lines. setLines splits
 * each line at its first "=" and marks on the name item whether there was one; lines() uses that
 * mark to rebuild the text. Edits live only in the grid, so a caller reads them back with lines()
 * after the dialog is accepted. Accepting first pushes a value still being typed into the grid,
 * since lines() sees only what the grid's items hold.
 */
#include "instrument/cal_dialog.h"

#include <QAbstractItemDelegate>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

namespace halvex {
namespace {

// Marks a row whose file line had a "=", so that a bare line survives a round trip unchanged.
constexpr int kHasSeparatorRole = Qt::UserRole + 1;

// An empty line counts as blank too, because the search then finds nothing.
bool isBlank(const std::string& line) { return line.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

// Each widget gets the dialog as its parent, so Qt deletes them with it and the raw pointers need
// no cleanup.
TCALDLG::TCALDLG(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Instrument calibration"));

    Label1 = new QLabel(QStringLiteral("Device:"), this);
    DeviceName = new QLabel(this);
    DeviceName->setObjectName(QStringLiteral("DeviceName"));

    AdjTable = new QTableWidget(0, 2, this);
    AdjTable->setObjectName(QStringLiteral("AdjTable"));
    AdjTable->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Value")});
    AdjTable->horizontalHeader()->setStretchLastSection(false);
    AdjTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    AdjTable->setColumnWidth(0, kNameColumnWidth);
    AdjTable->setColumnWidth(1, kValueColumnWidth);
    AdjTable->verticalHeader()->hide();
    AdjTable->setSelectionMode(QAbstractItemView::SingleSelection);
    // A single click only selects a cell; editing starts with a double click, the edit key or by
    // typing.
    AdjTable->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                              QAbstractItemView::AnyKeyPressed);
    AdjTable->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    AdjTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Wide enough for both columns beside the scroll bar; tall enough for a dozen constants at a time.
    AdjTable->setFixedWidth(kNameColumnWidth + kValueColumnWidth + 2 * AdjTable->frameWidth() +
                            AdjTable->verticalScrollBar()->sizeHint().width());
    AdjTable->setMinimumHeight(300);

    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    // The slot is this class's own accept, so both OK and the default-button key pass through
    // commitEdit before the dialog closes.
    connect(OKBtn, &QPushButton::clicked, this, &TCALDLG::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &TCALDLG::reject);

    auto* device = new QHBoxLayout;
    device->addWidget(Label1);
    device->addWidget(DeviceName, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(device);
    layout->addWidget(AdjTable, 1);
    layout->addLayout(buttons);
    // A dialog border: the window keeps the size its contents ask for.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TCALDLG::setModel(std::uint16_t model) {
    DeviceName->setText(QString::fromStdString(instrumentModelName(model)));
}

void TCALDLG::setLines(const NameValueLines& lines) {
    // Dropping every row deletes the old items, edits included, so a second call does not append
    // to the first.
    AdjTable->setRowCount(0);
    for (const std::string& line : lines) {
        if (isBlank(line)) continue;
        const std::size_t equals = line.find('=');
        const bool hasSeparator = equals != std::string::npos;
        // With no "=", equals is npos and the whole line becomes the name. Only the first "="
        // splits: "A=1=2" gives name "A" and value "1=2".
        auto* name = new QTableWidgetItem(QString::fromStdString(line.substr(0, equals)));
        // Leaving out the editable flag is what keeps names fixed; the value item keeps the
        // default flags, which allow editing.
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        name->setData(kHasSeparatorRole, hasSeparator);
        auto* value = new QTableWidgetItem(hasSeparator ? QString::fromStdString(line.substr(equals + 1)) : QString());
        const int row = AdjTable->rowCount();
        // The row has to exist before setItem, which ignores cells outside the grid; the table
        // then owns both items.
        AdjTable->insertRow(row);
        AdjTable->setItem(row, 0, name);
        AdjTable->setItem(row, 1, value);
    }
}

NameValueLines TCALDLG::lines() const {
    NameValueLines result;
    result.reserve(static_cast<std::size_t>(AdjTable->rowCount()));
    for (int row = 0; row < AdjTable->rowCount(); ++row) {
        const QTableWidgetItem* name = AdjTable->item(row, 0);
        const QTableWidgetItem* value = AdjTable->item(row, 1);
        const std::string nameText = name ? name->text().toStdString() : std::string();
        const std::string valueText = value ? value->text().toStdString() : std::string();
        const bool hasSeparator = name && name->data(kHasSeparatorRole).toBool();
        // "A=" and "A" look alike in the grid, and the mark tells them apart: the first comes back
        // as "A=", the second as "A". Once 5 is typed for the second, it becomes "A=5".
        result.push_back(hasSeparator || !valueText.empty() ? nameText + "=" + valueText : nameText);
    }
    return result;
}

void TCALDLG::commitEdit() {
    // An editor still open (the dialog closed by a key rather than by a click that took the focus away)
    // has not yet handed its text to the grid.
    for (int row = 0; row < AdjTable->rowCount(); ++row) {
        // Only column 1 is searched, as the names cannot be edited. For a cell being edited,
        // indexWidget returns its open editor.
        QWidget* editor = AdjTable->indexWidget(AdjTable->model()->index(row, 1));
        if (!editor) continue;
        // The commit must come before the close: the view copies the editor's text into the item
        // on commitData, and closing alone would drop it. NoHint keeps the view from opening
        // another editor.
        Q_EMIT AdjTable->itemDelegate()->commitData(editor);
        Q_EMIT AdjTable->itemDelegate()->closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

void TCALDLG::accept() {
    commitEdit();
    QDialog::accept();
}

}  // namespace halvex
