#pragma once
// Typed values take effect when their editing is finished (Return, leaving the field, the spin arrows),
// never from an intermediate keystroke: "5" on the way to "5000" in a sample interval would otherwise
// clamp both stage times to its own limit, and "15" on the way to "150" Hz leave its timing behind.
//
// Threads: user-interface thread only.

#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QWidget>
#include <functional>

namespace halvex {

// Every spin box of a window commits on Return, on leaving it and on its arrows, not on each keystroke.
inline void takeFinishedValues(QWidget& window) {
    for (QAbstractSpinBox* spin : window.findChildren<QAbstractSpinBox*>()) spin->setKeyboardTracking(false);
}

// What is typed but not yet committed (the field still has the focus when Run! or F9 starts the run)
// takes effect now, through the handlers it would have run on Return; the run then starts from the values
// shown.
inline void commitTypedValues(QWidget& window) {
    for (QAbstractSpinBox* spin : window.findChildren<QAbstractSpinBox*>()) spin->interpretText();
    for (QLineEdit* edit : window.findChildren<QLineEdit*>())
        if (edit->isModified() && !qobject_cast<QAbstractSpinBox*>(edit->parentWidget()))
            emit edit->editingFinished();
}

// A text field's handler on finished values: a text set from code (a summary read back) runs it at once,
// as every change from code does; what the user types runs it when the editing is finished.
inline void onFinishedText(QLineEdit* edit, QObject* context, std::function<void()> handler) {
    QObject::connect(edit, &QLineEdit::textChanged, context, [edit, handler] {
        if (!edit->isModified()) handler();
    });
    QObject::connect(edit, &QLineEdit::editingFinished, context, [edit, handler] {
        if (!edit->isModified()) return;
        edit->setModified(false);
        handler();
    });
}

}  // namespace halvex
