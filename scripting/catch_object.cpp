#include "scripting/catch_object.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

namespace halvex {
namespace {

constexpr const char* kDragText = "Drag this to the target";
constexpr const char* kNoPickText =
    "Drag this to the target: this desktop does not let a program find the window under the mouse; "
    "type the fields by hand";

// Names and texts are read into a 100-character buffer: 99 characters at most.
QString clipped(const QString& text) { return text.left(99); }

}  // namespace

TCatchObjDlg::TCatchObjDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Send Message"));
    setObjectName(QStringLiteral("SendMessage"));
    auto* column = new QVBoxLayout(this);

    auto* target = new QGroupBox(QStringLiteral("Targeted Window"), this);
    auto* grid = new QGridLayout(target);
    int row = 0;
    const auto field = [&](QCheckBox*& check, QLineEdit*& edit, const char* caption, bool ticked,
                           const char* name) {
        check = new QCheckBox(QString::fromUtf8(caption), target);
        check->setObjectName(QStringLiteral("Check") + QString::fromUtf8(name));
        check->setChecked(ticked);
        edit = new QLineEdit(target);
        edit->setObjectName(QStringLiteral("Edit") + QString::fromUtf8(name));
        grid->addWidget(check, row, 0);
        grid->addWidget(edit, row, 1);
        ++row;
    };
    field(CheckExe, EditExe, "Executable:", false, "Exe");
    field(CheckClass, EditClass, "Class:", true, "Class");
    field(CheckTitle, EditTitle, "Title:", true, "Title");
    field(CheckChildClass, EditChildClass, "Child class:", true, "ChildClass");
    field(CheckChildTitle, EditChildTitle, "Child title:", true, "ChildTitle");
    field(CheckChildID, EditChildID, "Child ID:", true, "ChildID");
    CheckSubstring = new QCheckBox(QStringLiteral("Match title substring"), target);
    grid->addWidget(CheckSubstring, row++, 0, 1, 2);
    column->addWidget(target);

    auto* info = new QGroupBox(QStringLiteral("Message info"), this);
    auto* infoGrid = new QGridLayout(info);
    const auto box = [&](QLineEdit*& edit, const char* caption, int r) {
        infoGrid->addWidget(new QLabel(QString::fromUtf8(caption), info), r, 0);
        edit = new QLineEdit(info);
        edit->setObjectName(QStringLiteral("Edit") + QString::fromUtf8(caption));
        infoGrid->addWidget(edit, r, 1);
    };
    box(EditMessage, "Message", 0);
    box(EditWParam, "WParam", 1);
    box(EditLParam, "lParam", 2);
    RadioSend = new QRadioButton(QStringLiteral("SendMessage"), info);
    RadioPost = new QRadioButton(QStringLiteral("PostMessage"), info);
    RadioSend->setChecked(true);
    infoGrid->addWidget(RadioSend, 3, 0);
    infoGrid->addWidget(RadioPost, 3, 1);
    column->addWidget(info);

    auto* pickRow = new QHBoxLayout;
    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("PickIcon"));
    icon_->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
    icon_->installEventFilter(this);
    pickLabel_ = new QLabel(QString::fromUtf8(kNoPickText), this);
    pickLabel_->setWordWrap(true);
    CheckHide = new QCheckBox(QStringLiteral("Hide host window"), this);
    pickRow->addWidget(icon_);
    pickRow->addWidget(pickLabel_, 1);
    pickRow->addWidget(CheckHide);
    column->addLayout(pickRow);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
    setFixedSize(sizeHint().expandedTo(QSize(420, 0)));

    pickTimer_.setInterval(200);
    connect(&pickTimer_, &QTimer::timeout, this, &TCatchObjDlg::pickTick);
    setPicker(desktopWindowPicker());
}

void TCatchObjDlg::setPicker(std::function<std::optional<PickedWindow>()> picker) {
    picker_ = std::move(picker);
    pickLabel_->setText(QString::fromUtf8(picker_ ? kDragText : kNoPickText));
    icon_->setEnabled(static_cast<bool>(picker_));
}

script::SendMessageFields TCatchObjDlg::fields() const {
    script::SendMessageFields f;
    f.useClass = CheckClass->isChecked();
    f.useTitle = CheckTitle->isChecked();
    f.useChildClass = CheckChildClass->isChecked();
    f.useChildTitle = CheckChildTitle->isChecked();
    f.useChildId = CheckChildID->isChecked();
    f.className = EditClass->text();
    f.title = EditTitle->text();
    f.childClass = EditChildClass->text();
    f.childTitle = EditChildTitle->text();
    f.childId = EditChildID->text();
    f.message = EditMessage->text();
    f.wParam = EditWParam->text();
    f.lParam = EditLParam->text();
    return f;
}

bool TCatchObjDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == icon_) {
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && canPick()) {
            startPicking();
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && picking_) {
            stopPicking();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TCatchObjDlg::startPicking() {
    if (!canPick() || picking_) return;
    picking_ = true;
    for (QLineEdit* edit : {EditExe, EditClass, EditTitle, EditChildClass, EditChildTitle, EditChildID})
        edit->clear();
    // The label keeps the mouse while the icon is hidden, so the release still comes here.
    icon_->grabMouse(Qt::CrossCursor);
    icon_->setPixmap(QPixmap());
    if (CheckHide->isChecked()) {
        rememberedLeft_ = x();
        move(-width(), y());
        if (moveHostWindows) moveHostWindows(-2000);
    }
    pickTimer_.start();
}

void TCatchObjDlg::pickTick() {
    if (!picking_ || !picker_) return;
    if (const std::optional<PickedWindow> window = picker_()) fill(*window);
}

void TCatchObjDlg::fill(const PickedWindow& w) {
    const bool child = w.child;
    for (QLineEdit* edit : {EditChildClass, EditChildTitle, EditChildID}) edit->setReadOnly(!child);
    EditChildClass->setText(child ? clipped(w.childClass) : QString());
    EditChildTitle->setText(child ? clipped(w.childTitle) : QString());
    EditChildID->setText(child ? w.childId : QString());
    EditClass->setText(clipped(w.className));
    EditTitle->setText(clipped(w.title));
    // The program is only known for a top-level window.
    EditExe->setText(child ? QString() : clipped(w.executable));
}

void TCatchObjDlg::stopPicking() {
    if (!picking_) return;
    picking_ = false;
    pickTimer_.stop();
    pickTick();
    icon_->releaseMouse();
    icon_->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
    if (CheckHide->isChecked()) {
        move(rememberedLeft_, y());
        if (moveHostWindows) moveHostWindows(2000);
    }
}

}  // namespace halvex
