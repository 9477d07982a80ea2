#pragma once
// TCatchObjDlg: the "Send Message" dialog. It describes a window of another program (its class and
// title, and those of a child window) and a message for it; the editor turns the ticked fields into a
// SendMessage line. The target can be picked by dragging the icon onto it where the desktop lets a
// program find the window under the mouse (X11); elsewhere (Wayland, offscreen) the icon says so and
// the fields are typed by hand.
//
// Thread: user-interface thread. Ownership: made once by the main window, alive until exit.

#include <QDialog>
#include <QTimer>
#include <functional>
#include <optional>

#include "scripting/script_language.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace halvex {

// The window under the mouse as the desktop describes it.
struct PickedWindow {
    QString className, title;                 // of the top-level window
    bool child = false;                       // the window under the mouse has a parent
    QString childClass, childTitle, childId;  // of the window itself when it is a child
    QString executable;                       // the program of the top-level window, when known
};

class TCatchObjDlg : public QDialog {
    Q_OBJECT
public:
    explicit TCatchObjDlg(QWidget* parent = nullptr);

    // The fields of the line, as ticked and typed.
    script::SendMessageFields fields() const;

    // Where the window under the mouse is asked for while picking; empty = picking is not possible.
    void setPicker(std::function<std::optional<PickedWindow>()> picker);
    bool canPick() const { return static_cast<bool>(picker_); }
    // Moves the other windows out of the way while picking (Hide host window), and back.
    std::function<void(int dx)> moveHostWindows;

    // Picking: the press on the icon, each 200 ms look, the release.
    void startPicking();
    void pickTick();
    void stopPicking();
    bool picking() const { return picking_; }

    QCheckBox *CheckExe, *CheckClass, *CheckTitle, *CheckChildClass, *CheckChildTitle, *CheckChildID,
        *CheckSubstring, *CheckHide;
    QLineEdit *EditExe, *EditClass, *EditTitle, *EditChildClass, *EditChildTitle, *EditChildID;
    QLineEdit *EditMessage, *EditWParam, *EditLParam;
    QRadioButton *RadioSend, *RadioPost;
    QLabel* pickIcon() const { return icon_; }
    QLabel* pickLabel() const { return pickLabel_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fill(const PickedWindow& window);

    std::function<std::optional<PickedWindow>()> picker_;
    QLabel* icon_;
    QLabel* pickLabel_;
    QTimer pickTimer_;
    bool picking_ = false;
    int rememberedLeft_ = 0;
};

// The window under the mouse on an X11 desktop, or nothing elsewhere (the picker of the program).
std::function<std::optional<PickedWindow>()> desktopWindowPicker();

}  // namespace halvex
