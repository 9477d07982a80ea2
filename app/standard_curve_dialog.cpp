/*
 * Edits and plots the standard curves, one tab and one file per curve. The file is the hub:
 * showing the dialog, changing tab or pressing Save rereads it, and the table, points, fitted
 * line, correlation and detection limits are all rebuilt from what was read, not from the cells
 * being typed in. Edits go the other way, from the table through gridCurve and saveTo to the file.
 * Tab indexes start at 0 and curve numbers at 1, so conversions add or subtract one. Two members
 * steer tab changes: shownTab_ remembers which curve the table holds, and fromCode_ marks a change
 * made by the program.
 */
#include "app/standard_curve_dialog.h"

#include <qcustomplot.h>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <charconv>

#include "platform/services/messages.h"

namespace halvex {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The digits count significant figures, not decimal places, because of the general format: with 4,
// 0.0123456 gives 0.01235 and 1234567 gives 1.235e+06. The decimal separator is a point whatever
// the locale.
std::string decimals(double value, int digits) {
    char buffer[64];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
    return ec == std::errc() ? std::string(buffer, end) : std::string("nan");
}

}  // namespace

TSCdlg::TSCdlg(std::function<std::string()> curveBase, QWidget* parent)
    : QDialog(parent), curveBase_(std::move(curveBase)) {
    setObjectName(QStringLiteral("StandardCurveSetup"));
    setWindowTitle(QStringLiteral("Standard Curve Setup"));

    scidx = new QTabBar(this);
    scidx->setObjectName(QStringLiteral("scidx"));
    scidx->setExpanding(false);
    for (int n = 1; n <= analysis::kStandardCurves; ++n) scidx->addTab(QStringLiteral("Curve%1").arg(n));
    scidx->setCurrentIndex(0);

    sctable = new QTableWidget(0, 2, this);
    sctable->setObjectName(QStringLiteral("sctable"));
    sctable->horizontalHeader()->hide();
    sctable->verticalHeader()->hide();
    sctable->setColumnWidth(0, 66);
    sctable->setColumnWidth(1, 72);
    sctable->horizontalHeader()->setStretchLastSection(true);
    sctable->setMinimumWidth(160);

    Chart1 = new QCustomPlot(this);
    Chart1->setObjectName(QStringLiteral("Chart1"));
    Chart1->setMinimumSize(320, 240);
    // Moves the axis rectangle down to row 1, which frees cell (0, 0) for the title element.
    Chart1->plotLayout()->insertRow(0);
    QFont titleFont = font();
    titleFont.setBold(true);
    title_ = new QCPTextElement(Chart1, QString(), titleFont);
    title_->setTextFlags(Qt::AlignLeft | Qt::AlignVCenter);
    Chart1->plotLayout()->addElement(0, 0, title_);
    Chart1->xAxis->setLabel(QStringLiteral("C"));
    Chart1->yAxis->setLabel(QStringLiteral("I"));
    points_ = Chart1->addGraph();
    points_->setLineStyle(QCPGraph::lsNone);
    points_->setScatterStyle(
        QCPScatterStyle(QCPScatterStyle::ssDiamond, QColor(0x1F, 0x77, 0xB4), QColor(0x1F, 0x77, 0xB4), 9));
    line_ = Chart1->addGraph();
    line_->setPen(QPen(Qt::black, 1, Qt::DashLine));

    limitsLabel = new QLabel(this);
    limitsLabel->setObjectName(QStringLiteral("limitsLabel"));
    pairsNote = new QLabel(this);
    pairsNote->setObjectName(QStringLiteral("pairsNote"));
    pairsNote->setWordWrap(true);

    saveButton = new QPushButton(QStringLiteral("Save"), this);
    saveButton->setObjectName(QStringLiteral("Button2"));
    closeButton = new QPushButton(QStringLiteral("Close"), this);
    closeButton->setObjectName(QStringLiteral("Button1"));

    auto* right = new QVBoxLayout;
    right->addWidget(Chart1, 1);
    right->addWidget(limitsLabel);
    right->addWidget(pairsNote);
    auto* middle = new QHBoxLayout;
    middle->addWidget(sctable);
    middle->addLayout(right, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(saveButton);
    buttons->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scidx);
    layout->addLayout(middle, 1);
    layout->addLayout(buttons);

    // Fills the table before the signals are connected; the first file is read when the dialog is
    // shown.
    setGridCurve(analysis::StandardCurve::defaults());
    // The user's tab change saves the tab being left first; a change from code saves nothing.
    connect(scidx, &QTabBar::currentChanged, this, [this](int) {
        if (!fromCode_) {
            // The tab bar already reports the new index here, while the table still holds the old
            // curve. Hence the remembered index, and the save has to come before scidxChange
            // refills the table. Going from the first tab to the third saves curve 1, then loads
            // curve 3.
            const int leaving = shownTab_;
            saveTo(leaving + 1);
        }
        shownTab_ = scidx->currentIndex();
        scidxChange();
    });
    connect(saveButton, &QPushButton::clicked, this, &TSCdlg::Button2Click);
    connect(closeButton, &QPushButton::clicked, this, &TSCdlg::Button1Click);
}

// The base name is asked for on every call, so a change of base takes effect at the next read or
// save. Without a callback the base is empty.
std::string TSCdlg::curveFile(int number) const {
    return analysis::standardCurveFileName(curveBase_ ? curveBase_() : std::string(), number);
}

int TSCdlg::currentCurve() const { return scidx->currentIndex() + 1; }

void TSCdlg::selectCurve(int number) {
    fromCode_ = true;
    // QTabBar emits currentChanged only when the index really changes, so reselecting the shown
    // curve has to reload it directly. In the other branch the signal handler does the reload, and
    // it runs inside setCurrentIndex while fromCode_ is still set.
    if (scidx->currentIndex() == number - 1)
        scidxChange();
    else
        scidx->setCurrentIndex(number - 1);
    fromCode_ = false;
}

// Takes every row in table order; a cell without an item counts as empty text. Values are trimmed,
// keys are taken as they stand.
analysis::StandardCurve TSCdlg::gridCurve() const {
    analysis::StandardCurve c;
    for (int r = 0; r < sctable->rowCount(); ++r) {
        const QTableWidgetItem* key = sctable->item(r, 0);
        const QTableWidgetItem* value = sctable->item(r, 1);
        c.lines.emplace_back(key ? key->text().toStdString() : std::string(),
                             value ? value->text().trimmed().toStdString() : std::string());
    }
    return c;
}

void TSCdlg::setGridCurve(const analysis::StandardCurve& curve) {
    // The rows must exist before setItem is called. The table owns the items and deletes those
    // that are replaced.
    sctable->setRowCount(static_cast<int>(curve.lines.size()));
    for (int r = 0; r < static_cast<int>(curve.lines.size()); ++r) {
        auto* key = new QTableWidgetItem(qs(curve.lines[static_cast<std::size_t>(r)].first));
        key->setFlags(Qt::ItemIsEnabled);  // the key column is fixed
        key->setBackground(palette().button());
        sctable->setItem(r, 0, key);
        sctable->setItem(r, 1, new QTableWidgetItem(qs(curve.lines[static_cast<std::size_t>(r)].second)));
    }
    // The key column is as wide as its longest key ("PeakName", "PeakE(V)") in the dialog's font, 66
    // pixels at the least.
    sctable->resizeColumnToContents(0);
    if (sctable->columnWidth(0) < 66) sctable->setColumnWidth(0, 66);
}

void TSCdlg::FormActivate() { scidxChange(); }

void TSCdlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormActivate();
}

// Writes whatever the table holds now under the given curve number, so the caller must make sure
// the two belong together. A failure is reported and the caller carries on.
void TSCdlg::saveTo(int number) {
    std::string error;
    if (!analysis::writeStandardCurve(curveFile(number), gridCurve(), &error)) showMessage(error);
}

void TSCdlg::scidxChanging() { saveTo(currentCurve()); }

void TSCdlg::scidxChange() {
    // Everything derived from the previous curve is dropped first, so that the early returns below
    // leave an empty plot and no stale results.
    title_->setText(QString());
    points_->data()->clear();
    line_->data()->clear();
    fit_.reset();
    correlation_.reset();
    limits_.reset();
    named_ = false;
    limitsLabel->clear();
    pairsNote->clear();
    const auto curve = analysis::readStandardCurve(curveFile(currentCurve()));
    if (!curve) {
        setGridCurve(analysis::StandardCurve::defaults());
        Chart1->replot();
        return;
    }
    setGridCurve(*curve);
    // A curve without a peak name is shown in the table but not evaluated or plotted.
    named_ = !curve->value("PeakName").empty();
    if (!named_) {
        Chart1->replot();
        return;
    }
    const analysis::CalibrationPairs pairs = analysis::calibrationPairs(*curve);
    if (!pairs.skipped.empty()) {
        QStringList ks;
        for (int k : pairs.skipped) ks << QString::number(k);
        pairsNote->setText(QStringLiteral("Pair %1 left out: an empty or non-numeric entry stands for no "
                                          "measurement.")
                               .arg(ks.join(QStringLiteral(", "))));
    }
    for (std::size_t k = 0; k < pairs.size(); ++k) points_->addData(pairs.concentration[k], pairs.current[k]);
    // A line needs two pairs; with fewer, fit_ stays empty and drawFit draws nothing.
    if (pairs.size() >= 2) fit_ = analysis::fitLine(pairs.concentration, pairs.current);
    if (pairs.size() >= 1) {
        correlation_ = analysis::correlation(pairs.concentration, pairs.current);
        title_->setText(qs(analysis::correlationLine(*correlation_)));
    }
    limits_ = analysis::detectionLimits(pairs);
    const QString unit = qs(curve->value("CUnit"));
    if (limits_)
        limitsLabel->setText(QStringLiteral("LOD=%1%2  LOQ=%3%4")
                                 .arg(qs(decimals(limits_->detection, 4)), unit,
                                      qs(decimals(limits_->quantification, 4)), unit));
    else if (pairs.size() > 0)
        limitsLabel->setText(QStringLiteral("LOD, LOQ: at least 3 pairs are needed"));
    points_->rescaleAxes();
    // A twentieth of the span beyond the outer points on each side, so that their diamonds are whole.
    for (QCPAxis* axis : {Chart1->xAxis, Chart1->yAxis}) {
        const QCPRange r = axis->range();
        // For example, points from 0 to 10 give an axis from -0.5 to 10.5.
        axis->setRange(r.lower - 0.05 * r.size(), r.upper + 0.05 * r.size());
    }
    // A single point has no span to scale by, so it is centred in a window of one unit to each
    // side: a concentration of 5 gives 4 to 6.
    if (pairs.size() == 1) {
        Chart1->xAxis->setRange(pairs.concentration[0] - 1, pairs.concentration[0] + 1);
        Chart1->yAxis->setRange(pairs.current[0] - 1, pairs.current[0] + 1);
    }
    // Comes after the axis ranges are final, because the line is drawn from one edge of the x axis
    // to the other.
    drawFit();
    Chart1->replot();
}

void TSCdlg::drawFit() {
    line_->data()->clear();
    if (!named_ || !fit_) return;
    const QCPRange x = Chart1->xAxis->range();
    // Two end points are enough for a straight line. With slope 2, intercept 1 and an axis from
    // -0.5 to 10.5 they are (-0.5, 0) and (10.5, 22).
    line_->addData(x.lower, fit_->slope * x.lower + fit_->intercept);
    line_->addData(x.upper, fit_->slope * x.upper + fit_->intercept);
}

void TSCdlg::Button2Click() {
    // The file has to be written before the reload, since the plot and results are computed from
    // the file.
    saveTo(currentCurve());
    scidxChange();
}

void TSCdlg::Button1Click() { accept(); }

}  // namespace halvex
