/*
 * Lets the user correct the electrodes, area and comment that belong to curves already taken. The
 * caller fills the fields with setInformation(), runs the dialog and reads the result with
 * information(). That same method serves accept() as the check, so what OK lets through and what
 * the caller then gets follow one rule. The drop-down items come from the catalogue dialog's
 * functions, which keeps both dialogs alike.
 */
#include "app/experiment_info_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/experiment_dialog.h"
#include "files/experiment_info.h"
#include "platform/services/messages.h"

namespace halvex {

TExperimentInfoDlg::TExperimentInfoDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ExperimentInformation"));
    setWindowTitle(QStringLiteral("Experiment Information"));
    auto* column = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    workElectrode_ = new QComboBox(this);
    workElectrode_->addItems(workElectrodeChoices());
    workElectrode_->setEditable(true);
    // Typed electrodes stay in the field and are not added to the items.
    workElectrode_->setInsertPolicy(QComboBox::NoInsert);
    form->addRow(QStringLiteral("Work Electrode"), workElectrode_);
    referenceElectrode_ = new QComboBox(this);
    referenceElectrode_->addItems(referenceElectrodeChoices());
    referenceElectrode_->setEditable(true);
    referenceElectrode_->setInsertPolicy(QComboBox::NoInsert);
    referenceElectrode_->setMinimumContentsLength(32);
    form->addRow(QStringLiteral("Reference Electrode"), referenceElectrode_);
    area_ = new QLineEdit(this);
    area_->setAccessibleName(QStringLiteral("Electrode Area (cm2)"));
    area_->setPlaceholderText(QStringLiteral("none"));
    form->addRow(QStringLiteral("Electrode Area (cm2)"), area_);
    comment_ = new QPlainTextEdit(this);
    comment_->setAccessibleName(QStringLiteral("User comment"));
    comment_->setFixedHeight(80);
    form->addRow(QStringLiteral("User comment"), comment_);
    column->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("&OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("&Cancel"));
    // Connected to this class's accept(), so that the area is checked before the dialog closes.
    connect(buttons, &QDialogButtonBox::accepted, this, &TExperimentInfoDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
}

void TExperimentInfoDlg::setInformation(const ExperimentInfo& info) {
    workElectrode_->setCurrentText(info.workElectrode);
    // Name and potential are stored apart but edited as one text, which information() passes to
    // fromChoices() again.
    referenceElectrode_->setCurrentText(
        experimentinfo::referenceText(info.referenceElectrode, info.referencePotential));
    // Setting the text leaves the cursor at its end, which would scroll a long reference's name
    // out of view.
    if (QLineEdit* line = referenceElectrode_->lineEdit()) line->setCursorPosition(0);
    area_->setText(experimentinfo::areaText(info.area));
    comment_->setPlainText(info.comment);
}

std::optional<ExperimentInfo> TExperimentInfoDlg::information(QString* error) const {
    QString why;
    // The local text is needed because the caller may pass no error pointer, and because an empty
    // optional alone does not tell a blank area, which is valid, from a wrong one. On success the
    // caller's text is left untouched.
    const std::optional<double> area = experimentinfo::parseArea(area_->text(), &why);
    if (!why.isEmpty()) {
        if (error) *error = why;
        return std::nullopt;
    }
    return experimentinfo::fromChoices(workElectrode_->currentText(), referenceElectrode_->currentText(),
                                       area, comment_->toPlainText());
}

void TExperimentInfoDlg::accept() {
    QString error;
    // The information itself is dropped here; the caller asks for it again after OK.
    if (!information(&error)) {
        showMessage(error.toStdString());
        area_->setFocus();
        return;
    }
    QDialog::accept();
}

}  // namespace halvex
