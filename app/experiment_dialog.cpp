/*
 * Builds the dialog that picks a technique and collects the electrodes, area and comment, with a
 * small painted cell sketch beside the fields. The technique lives in two places, the list's
 * selection and the text of the edit box: selecting a row copies its text to the box, and OK goes
 * the other way, turning the box's text back into a row. takeShownTechnique() does that step
 * before accept() checks the area, so a caller reads selectedIndex() and information() after the
 * dialog has closed with OK. The drop-down items are built by free functions, so that another
 * dialog can offer the same ones.
 */
#include "app/experiment_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "files/experiment_info.h"
#include "platform/services/messages.h"
#include "techniques/technique_registry.h"

namespace halvex {
namespace {

// The length is passed along because a string_view need not end in a zero byte.
QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A three-electrode cell: working, reference and counter electrode dipping into the solution, with
// their leads running up to the instrument, which shows a voltammogram.
class CellSketch final : public QWidget {
public:
    // The width of 196 fits into the 200 pixel column that the dialog's constructor gives the
    // right-hand side.
    explicit CellSketch(QWidget* parent) : QWidget(parent) { setFixedSize(196, 146); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), QColor(0xFB, 0xFB, 0xF7));
        p.setPen(QColor(0xA0, 0xA0, 0xA0));
        // An outline drawn on the full rect would fall one pixel outside at the right and bottom,
        // hence the -1.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        // Drawn on a 210 x 150 canvas, scaled to the widget.
        p.scale(width() / 210.0, height() / 150.0);

        const QColor ink(0x30, 0x30, 0x30);
        const QColor glass(0x5D, 0x6D, 0x7E);
        const QColor solution(0xCF, 0xE6, 0xF5);
        const QColor we(0x22, 0x22, 0x22), re(0x1F, 0x77, 0xB4), ce(0xB0, 0x7D, 0x2B);

        // The instrument on the left with its little voltammogram.
        const QRectF box(10, 14, 62, 44);
        p.setPen(QPen(ink, 1.2));
        p.setBrush(QColor(0xEC, 0xEF, 0xF1));
        p.drawRoundedRect(box, 4, 4);
        const QRectF screen(16, 20, 50, 26);
        p.setBrush(QColor(0x1B, 0x26, 0x31));
        p.drawRect(screen);
        QPainterPath wave;
        // The forward sweep, left to right: a bell curve centred at 55 % of the width. Since y
        // grows downwards the peak is subtracted: the baseline lies at 33 + 3 = 36 and the top at
        // 36 - 9 = 27, inside the screen's 20 to 46.
        for (int i = 0; i <= 40; ++i) {
            const double t = i / 40.0;
            const double x = screen.left() + 4 + t * (screen.width() - 8);
            const double peak = std::exp(-std::pow((t - 0.55) / 0.12, 2));
            const double y = screen.center().y() + 3 - 9 * peak;
            i == 0 ? wave.moveTo(x, y) : wave.lineTo(x, y);
        }
        // The return sweep counts down, so that the same path goes on from the right-hand end
        // where the forward sweep stopped. Its peak points down, from 38 to 45, and sits at 42 %,
        // left of the forward one.
        for (int i = 40; i >= 0; --i) {
            const double t = i / 40.0;
            const double x = screen.left() + 4 + t * (screen.width() - 8);
            const double peak = std::exp(-std::pow((t - 0.42) / 0.12, 2));
            wave.lineTo(x, screen.center().y() + 5 + 7 * peak);
        }
        // Without this the path would be filled with the screen's brush, as drawPath() closes open
        // paths for filling.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0x7D, 0xF9, 0xB0), 1.1));
        p.drawPath(wave);
        p.setPen(ink);
        // The sockets lie at x = 24, 41 and 58, the same values as the jack members of the leads
        // below; move them together.
        for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(24 + i * 17, 52), 2.2, 2.2);

        // The beaker and its solution.
        const QRectF beaker(96, 62, 96, 78);
        // No pen here, so that the solution gets no outline of its own; its surface is at y = 62 +
        // 22 = 84, and the glass is drawn over its edges afterwards.
        p.setPen(Qt::NoPen);
        p.setBrush(solution);
        p.drawRect(QRectF(beaker.left(), beaker.top() + 22, beaker.width(), beaker.height() - 22));
        p.setPen(QPen(glass, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(
            QPolygonF({beaker.topLeft() + QPointF(-5, 0), beaker.topLeft(), beaker.bottomLeft(),
                       beaker.bottomRight(), beaker.topRight(), beaker.topRight() + QPointF(5, 0)}));

        // Electrodes: WE a disk electrode, RE a glass tube with its frit, CE a platinum coil.
        struct Lead {
            // x is the centre line of the electrode and jack the socket on the instrument where
            // its wire starts.
            double x;
            QColor color;
            const char* label;
            double jack;
        };
        // The x values must agree with the shapes drawn below: the WE body starts at 113 and is 10
        // wide, so its centre is 118; the RE tube likewise gives 139 + 5 = 144.
        const Lead leads[] = {{118, we, "WE", 24}, {144, re, "RE", 41}, {170, ce, "CE", 58}};
        for (const Lead& lead : leads) {
            p.setPen(QPen(lead.color, 1.3));
            QPainterPath wire;
            wire.moveTo(lead.jack, 55);
            // The first control point lies below the socket and the second above the electrode, so
            // the wire leaves downwards and comes in from the top, ending at y = 44 where the
            // electrode bodies begin.
            wire.cubicTo(lead.jack, 78, lead.x, 20, lead.x, 44);
            p.drawPath(wire);
            p.setPen(ink);
            p.drawText(QRectF(lead.x - 12, 4, 24, 14), Qt::AlignCenter, QString::fromLatin1(lead.label));
        }
        p.setPen(QPen(ink, 1));
        p.setBrush(QColor(0xF2, 0xF2, 0xF2));
        p.drawRect(QRectF(113, 44, 10, 74));
        p.setBrush(we);
        p.drawRect(QRectF(115, 115, 6, 4));
        p.setBrush(QColor(0xE8, 0xF4, 0xFC, 200));
        p.setPen(QPen(re, 1));
        p.drawRoundedRect(QRectF(139, 44, 10, 72), 3, 3);
        p.setBrush(QColor(0xC8, 0xB8, 0x9E));
        p.drawRect(QRectF(141, 114, 6, 4));
        p.setPen(QPen(ce, 1.4));
        p.drawLine(QPointF(170, 44), QPointF(170, 96));
        QPainterPath coil;
        coil.moveTo(170, 96);
        // Each turn swings left to 163, then right to 177, and ends back on the axis 4 units
        // lower; six turns take the coil from y = 96 to 120, below the solution's surface at 84.
        for (int i = 0; i < 6; ++i) coil.cubicTo(163, 98 + i * 4, 177, 100 + i * 4, 170, 100 + i * 4);
        p.setBrush(Qt::NoBrush);
        p.drawPath(coil);
    }
};

}  // namespace

// The first item is the one a new dialog shows, so the order matters beyond its looks.
QStringList workElectrodeChoices() {
    QStringList items;
    for (const char* item : {"Pt", "Au", "Ag", "C", "Ni", "Cu", "Zn", "Fe", "Hg"})
        items << QString::fromUtf8(item);
    return items;
}

// The potential stands after the last comma, since most names contain a comma themselves ("Hg/HgO,
// 1 mol/dm3  NaOH,  +0.098"). information() hands over the whole text, so a new item has to keep
// this form.
QStringList referenceElectrodeChoices() {
    QStringList items;
    for (const char* item : {"SCE  Hg/Hg2Cl2, sat KCl,  +0.241", "CE    Hg/Hg2Cl2, 1 mol/dm3  KCl,  +0.280",
                             "Hg/Hg2SO4, sat  K2SO4, +0.640", "Hg/Hg2SO4,  0.5 mol/dm3  K2SO4, +0.680",
                             "Hg/HgO, 1 mol/dm3  NaOH,  +0.098", "Ag/AgCl,  sat KCl,  +0.197"})
        items << QString::fromUtf8(item);
    return items;
}

TExperimentDlg::TExperimentDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Experiment"));
    setWindowTitle(QStringLiteral("Experiment"));
    setFixedSize(547, 455);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);

    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel(QStringLiteral("Select a Technique:"), this));
    // A technique is shown from the start although no row is selected; indexOfShownText() finds
    // its row when OK is pressed.
    edit_ = new QLineEdit(QStringLiteral("Cyclic Voltammetry  - - - - - - - - - - - - - - CV"), this);
    edit_->setObjectName(QStringLiteral("Edit1"));
    edit_->setCursorPosition(0);
    left->addWidget(edit_);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("ListBox1"));
    // Rows are added in catalogue order and not sorted, because selectedIndex() returns the row
    // number as the catalogue index.
    for (const TechniqueEntry& entry : techniqueCatalogue()) list_->addItem(text(entry.listText));
    list_->setCurrentRow(-1);
    left->addWidget(list_, 1);
    row->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    right->addWidget(new CellSketch(this), 0, Qt::AlignHCenter);
    right->addWidget(new QLabel(QStringLiteral("User comment"), this));
    comment_ = new QPlainTextEdit(this);
    comment_->setObjectName(QStringLiteral("Memo1"));
    comment_->setFixedHeight(60);
    right->addWidget(comment_);
    right->addWidget(new QLabel(QStringLiteral("Work Electrode"), this));
    workElectrode_ = new QComboBox(this);
    workElectrode_->setObjectName(QStringLiteral("ComboBox1"));
    workElectrode_->addItems(workElectrodeChoices());
    workElectrode_->setCurrentIndex(0);
    // An electrode the list lacks (glassy carbon, a screen-printed one) is typed in.
    workElectrode_->setEditable(true);
    // Enter in the field would otherwise add the typed text to the drop-down's items.
    workElectrode_->setInsertPolicy(QComboBox::NoInsert);
    right->addWidget(workElectrode_);
    right->addWidget(new QLabel(QStringLiteral("Reference Electrode"), this));
    referenceElectrode_ = new QComboBox(this);
    referenceElectrode_->setObjectName(QStringLiteral("ComboBox2"));
    referenceElectrode_->addItems(referenceElectrodeChoices());
    referenceElectrode_->setCurrentIndex(0);
    // A reference the list lacks is typed as the items read: its name, a comma, its potential in V.
    referenceElectrode_->setEditable(true);
    referenceElectrode_->setInsertPolicy(QComboBox::NoInsert);
    right->addWidget(referenceElectrode_);
    right->addWidget(new QLabel(QStringLiteral("Electrode Area (cm2)"), this));
    area_ = new QLineEdit(this);
    area_->setObjectName(QStringLiteral("ElectrodeArea"));
    area_->setAccessibleName(QStringLiteral("Electrode Area (cm2)"));
    area_->setPlaceholderText(QStringLiteral("none"));
    area_->setToolTip(QStringLiteral("The working electrode's area, for current densities; blank for none"));
    right->addWidget(area_);
    right->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    ok_ = new QPushButton(QStringLiteral("&OK"), this);
    ok_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("&Cancel"), this);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    right->addLayout(buttons);
    auto* rightColumn = new QWidget(this);
    // With 10 pixel margins and a 10 pixel gap, the technique column keeps 547 - 20 - 10 - 200 =
    // 317 pixels.
    rightColumn->setFixedWidth(200);
    right->setContentsMargins(0, 0, 0, 0);
    rightColumn->setLayout(right);
    row->addWidget(rightColumn);

    // Needed beside the selection signal below: a click on the row already selected changes no
    // selection, yet must bring its text back after the field was edited.
    connect(list_, &QListWidget::itemClicked, this, &TExperimentDlg::itemClicked);
    // A selection made with the keys (or from code: an opened project's technique) shows in the field
    // too, so that the field always names what OK takes.
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> selected = list_->selectedItems();
        if (!selected.isEmpty()) itemClicked(selected.front());
    });
    connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem*) { takeShownTechnique(); });
    // OK goes through takeShownTechnique() and not straight to accept(), which checks the area but
    // does not look at the technique.
    connect(ok_, &QPushButton::clicked, this, &TExperimentDlg::takeShownTechnique);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void TExperimentDlg::accept() {
    QString error;
    // Just the error text matters here, the number is dropped; information() parses the field
    // again. On a refusal the dialog stays open with the focus on the area.
    experimentinfo::parseArea(area_->text(), &error);
    if (!error.isEmpty()) {
        showMessage(error.toStdString());
        area_->setFocus();
        return;
    }
    QDialog::accept();
}

ExperimentInfo TExperimentDlg::information() const {
    return experimentinfo::fromChoices(workElectrode_->currentText(), referenceElectrode_->currentText(),
                                       experimentinfo::parseArea(area_->text(), nullptr),
                                       comment_->toPlainText());
}

void TExperimentDlg::setChoices(const QString& workElectrode, const QString& referenceElectrode,
                                std::optional<double> area, const QString& comment) {
    // For an editable combo box this sets the text alone, whether or not the list has such an
    // item; information() therefore reads the texts and not the indexes.
    workElectrode_->setCurrentText(workElectrode);
    referenceElectrode_->setCurrentText(referenceElectrode);
    // The name, not the end of a long reference, in view.
    if (QLineEdit* line = referenceElectrode_->lineEdit()) line->setCursorPosition(0);
    area_->setText(experimentinfo::areaText(area));
    comment_->setPlainText(comment);
}

int TExperimentDlg::selectedIndex() const {
    // The current row alone is not a choice: the keyboard can move it without selecting.
    const QList<QListWidgetItem*> selected = list_->selectedItems();
    return selected.isEmpty() ? -1 : list_->row(selected.front());
}

void TExperimentDlg::setSelectedIndex(int index) {
    if (index < 0 || index >= list_->count()) {
        // Clearing the selection leaves the current row where it was, so that is reset separately.
        // The resulting selection signal finds nothing selected and leaves the field's text alone.
        list_->clearSelection();
        list_->setCurrentRow(-1);
        return;
    }
    // Makes the row both current and selected, as selectedIndex() looks at the selection; a change
    // of selection also updates the field through the signal.
    list_->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
}

int TExperimentDlg::indexOfShownText() const {
    // The field's own first text differs from the list's in its blanks; the words decide, then the
    // short name at the end as a data file's "Experiment Type:" would name it.
    const QString shown = edit_->text().simplified();
    for (int i = 0; i < list_->count(); ++i)
        if (list_->item(i)->text().simplified() == shown) return i;
    // simplified() has trimmed the ends, so a word always follows the last blank: "Cyclic
    // Voltammetry - - - CV" gives "CV". A single word that matched no row has no blank and gives
    // -1.
    const qsizetype blank = shown.lastIndexOf(QLatin1Char(' '));
    if (blank < 0) return -1;
    const std::string name = shown.mid(blank + 1).toStdString();
    return techniqueIndexOfName(name);
}

void TExperimentDlg::takeShownTechnique() {
    // OK takes the technique the field shows, also when no item of the list was clicked.
    const int shown = indexOfShownText();
    // When the text names no technique, an earlier selection stays as it is. The selection is set
    // before accept(), so it is in place by the time the dialog closes.
    if (shown >= 0) setSelectedIndex(shown);
    accept();
}

void TExperimentDlg::itemClicked(QListWidgetItem* item) {
    edit_->setText(item->text());
    edit_->setCursorPosition(0);  // the technique's name, not the short name at the end, stays in view
}

}  // namespace halvex
