#include "app/results_panel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace halvex {
namespace {

QTableWidget* makeTable(QWidget* parent, const QString& name) {
    auto* table = new QTableWidget(parent);
    table->setObjectName(name);
    table->setAccessibleName(name);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    return table;
}

void fill(QTableWidget* table, const QStringList& header, const std::vector<QStringList>& rows) {
    table->clear();
    table->setColumnCount(static_cast<int>(header.size()));
    table->setHorizontalHeaderLabels(header);
    table->setRowCount(static_cast<int>(rows.size()));
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (qsizetype c = 0; c < rows[r].size(); ++c) {
            auto* item = new QTableWidgetItem(rows[r].at(c));
            if (c > 0) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table->setItem(static_cast<int>(r), static_cast<int>(c), item);
        }
}

QString number(double value, int decimals) { return QString::number(value, 'f', decimals); }

}  // namespace

TResultsPanel::TResultsPanel(QWidget* parent) : QDockWidget(QStringLiteral("Results"), parent) {
    setObjectName(QStringLiteral("ResultsPanel"));
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    peaks_ = makeTable(body, QStringLiteral("Peaks"));
    couplesTitle_ = new QLabel(QStringLiteral("Couples"), body);
    couples_ = makeTable(body, QStringLiteral("Couples"));
    auto* copyButton = new QPushButton(QStringLiteral("&Copy"), body);
    copyButton->setObjectName(QStringLiteral("CopyResults"));
    copyButton->setToolTip(QStringLiteral("Copy the results table to the clipboard"));
    connect(copyButton, &QPushButton::clicked, this, &TResultsPanel::copy);
    for (QTableWidget* table : {peaks_, couples_}) {
        auto* copyKeys = new QAction(table);
        copyKeys->setShortcut(QKeySequence::Copy);
        copyKeys->setShortcutContext(Qt::WidgetShortcut);
        table->addAction(copyKeys);
        connect(copyKeys, &QAction::triggered, this, &TResultsPanel::copy);
    }
    layout->addWidget(peaks_, 3);
    layout->addWidget(couplesTitle_);
    layout->addWidget(couples_, 1);
    layout->addWidget(copyButton, 0, Qt::AlignRight);
    setWidget(body);
    showResults({}, {}, QStringLiteral("uA"));
}

void TResultsPanel::showResults(std::vector<analysis::PeakRow> rows, std::vector<analysis::CouplePair> pairs,
                                const QString& unit) {
    rows_ = std::move(rows);
    pairs_ = std::move(pairs);
    unit_ = unit;
    std::vector<QStringList> cells;
    for (const analysis::PeakRow& r : rows_) {
        cells.push_back({QString::fromStdString(r.label), QString::number(r.curve), number(r.potential, 4),
                         number(r.height, 4), number(r.baseX, 4), number(r.baseY, 4), number(r.footX, 4),
                         number(r.footY, 4)});
        if (area_) cells.back() << number(r.height / *area_, 4);
    }
    QStringList header{QStringLiteral("Peak"),       QStringLiteral("Curve"),
                       QStringLiteral("E (V)"),      QStringLiteral("Height (%1)").arg(unit),
                       QStringLiteral("Base E (V)"), QStringLiteral("Base I (%1)").arg(unit),
                       QStringLiteral("Foot E (V)"), QStringLiteral("Foot I (%1)").arg(unit)};
    if (area_) header << QStringLiteral("Height (%1/cm2)").arg(unit);
    fill(peaks_, header, cells);
    cells.clear();
    for (const analysis::CouplePair& p : pairs_)
        cells.push_back({QString::fromStdString(rows_[p.anodic].label),
                         QString::fromStdString(rows_[p.cathodic].label), number(p.separationMv, 1),
                         number(p.halfWave, 4), number(p.ratio, 3)});
    fill(couples_,
         {QStringLiteral("Anodic"), QStringLiteral("Cathodic"), QStringLiteral("dEp (mV)"),
          QStringLiteral("E1/2 (V)"), QStringLiteral("|ipa/ipc|")},
         cells);
    couplesTitle_->setVisible(!pairs_.empty());
    couples_->setVisible(!pairs_.empty());
}

void TResultsPanel::setElectrodeArea(std::optional<double> area) {
    if (area == area_) return;
    area_ = area;
    showResults(std::move(rows_), std::move(pairs_), unit_);
}

QString TResultsPanel::text() const {
    return QString::fromStdString(
        analysis::resultsText(rows_, pairs_, unit_.toStdString(), '\t', area_.value_or(0.0)));
}

void TResultsPanel::copy() const {
    if (QClipboard* clipboard = QApplication::clipboard()) clipboard->setText(text());
}

}  // namespace halvex
