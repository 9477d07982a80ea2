#include "app/enter_text_dialog.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/services/messages.h"

namespace halvex {

namespace {

void paintSwatch(QPushButton* button, const QColor& color) {
    QPixmap swatch(16, 16);
    swatch.fill(color);
    button->setIcon(QIcon(swatch));
}

}  // namespace

std::optional<QColor> chooseColor(const QColor& initial, QWidget* parent) {
    QColorDialog dialog(initial, parent);
    if (!prompts().modal("Color", [&dialog] { return dialog.exec() == QDialog::Accepted; })) return std::nullopt;
    return dialog.selectedColor();
}

std::optional<TextStyle> chooseTextStyle(const TextStyle& initial, QWidget* parent) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Font"));
    auto* column = new QVBoxLayout(&dialog);
    // Qt's font dialog has no colour: it is embedded here with a colour button below it.
    auto* fonts = new QFontDialog(toQFont(initial.font), &dialog);
    fonts->setWindowFlags(Qt::Widget);
    fonts->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
    column->addWidget(fonts);
    QColor color = initial.color;
    auto* colorButton = new QPushButton(QStringLiteral("Color..."), &dialog);
    paintSwatch(colorButton, color);
    QObject::connect(colorButton, &QPushButton::clicked, &dialog, [&] {
        if (const auto chosen = chooseColor(color, &dialog)) {
            color = *chosen;
            paintSwatch(colorButton, color);
        }
    });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* row = new QHBoxLayout;
    row->addWidget(colorButton);
    row->addStretch(1);
    row->addWidget(buttons);
    column->addLayout(row);
    if (!prompts().modal("Font", [&dialog] { return dialog.exec() == QDialog::Accepted; })) return std::nullopt;
    return TextStyle{toChartFont(fonts->currentFont()), color};
}

TEnterTextDlg::TEnterTextDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("EnterNewText"));
    setWindowTitle(QStringLiteral("Enter new text:"));
    setFixedSize(kWidth, kHeight);
    auto* column = new QVBoxLayout(this);
    memo_ = new QPlainTextEdit(this);
    memo_->setObjectName(QStringLiteral("Memo1"));
    memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
    column->addWidget(memo_, 1);
    auto* row = new QHBoxLayout;
    fontButton_ = new QPushButton(QStringLiteral("Font..."), this);
    fontButton_->setAutoDefault(false);
    okButton_ = new QPushButton(QStringLiteral("OK"), this);
    okButton_->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setAutoDefault(false);
    row->addWidget(fontButton_);
    row->addStretch(1);
    row->addWidget(okButton_);
    row->addWidget(cancel);
    column->addLayout(row);
    connect(fontButton_, &QPushButton::clicked, this, &TEnterTextDlg::FontClick);
    connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(kWidth / 2, kHeight / 2));
}

void TEnterTextDlg::setTitle(const QStringList& lines, const TextStyle& style, bool editable) {
    memo_->setPlainText(lines.join(QLatin1Char('\n')));
    memo_->setReadOnly(!editable);
    style_ = style;
    showStyle();
}

QStringList TEnterTextDlg::lines() const { return memo_->toPlainText().split(QLatin1Char('\n')); }

void TEnterTextDlg::FontClick() {
    const std::optional<TextStyle> chosen = chooser_ ? chooser_(style_) : chooseTextStyle(style_, this);
    if (!chosen) return;
    style_ = *chosen;
    showStyle();
}

void TEnterTextDlg::showStyle() {
    memo_->setFont(toQFont(style_.font));
    QPalette palette = memo_->palette();
    palette.setColor(QPalette::Text, style_.color);
    memo_->setPalette(palette);
}

}  // namespace halvex
