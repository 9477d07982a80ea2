#include "scripting/control_wait.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace halvex {

TControlWaitDlg::TControlWaitDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Pause"));
    setObjectName(QStringLiteral("Pause"));
    setFixedSize(313, 163);
    auto* grid = new QGridLayout(this);
    Label1 = new QLabel(QStringLiteral("Input your message here!"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFixedWidth(150);
    Label1->setWordWrap(true);
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Time Left(s)"), this), 0, 1);
    Edit1 = new QLineEdit(QStringLiteral("4"), this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setReadOnly(true);
    Edit1->setFixedWidth(60);
    grid->addWidget(Edit1, 0, 2);
    auto* buttons = new QDialogButtonBox(this);
    okButton_ = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    okButton_->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    grid->addWidget(buttons, 1, 0, 1, 3);
    Timer1.setInterval(1000);
    connect(&Timer1, &QTimer::timeout, this, &TControlWaitDlg::Timer1Timer);
    // However the dialog closes, the countdown ends with it.
    connect(this, &QDialog::finished, &Timer1, &QTimer::stop);
}

void TControlWaitDlg::prepare(long long seconds, const QString& message) {
    Edit1->setText(QString::number(seconds));
    Label1->setText(message);
    Timer1.start();
}

void TControlWaitDlg::Timer1Timer() {
    const long long left = Edit1->text().toLongLong() - 1;
    Edit1->setText(QString::number(left));
    if (left <= 0) {
        Timer1.stop();
        accept();
    }
}

}  // namespace halvex
