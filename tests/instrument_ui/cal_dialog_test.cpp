/*
 * Exercises the calibration dialog through its public widgets, without a main window. Name=value
 * lines go in through setLines, become one grid row per non-blank line, and come back through
 * lines(), which is compared with what went in or was edited. Each test builds its own dialog, so
 * no state passes between tests. Qt widgets need a QApplication alive before the first dialog is
 * built.
 */
#include "instrument/cal_dialog.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <string>

namespace halvex {
namespace {

TEST(CalDialog, CaptionLabelsGridAndButtons) {
    TCALDLG dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Instrument calibration"));
    EXPECT_EQ(dialog.Label1->text(), QStringLiteral("Device:"));
    // Fatal on failure, because the header items of both columns are dereferenced below.
    ASSERT_EQ(dialog.AdjTable->columnCount(), 2);
    EXPECT_EQ(dialog.AdjTable->columnWidth(0), 68);
    EXPECT_EQ(dialog.AdjTable->columnWidth(1), 108);
    EXPECT_EQ(dialog.AdjTable->horizontalHeaderItem(0)->text(), QStringLiteral("Name"));
    EXPECT_EQ(dialog.AdjTable->horizontalHeaderItem(1)->text(), QStringLiteral("Value"));
    EXPECT_EQ(dialog.OKBtn->text(), QStringLiteral("OK"));
    EXPECT_TRUE(dialog.OKBtn->isDefault());
    EXPECT_EQ(dialog.CancelBtn->text(), QStringLiteral("Cancel"));
}

TEST(CalDialog, ShowsTheModelsDisplayName) {
    const struct {
        std::uint16_t model;
        const char* name;
    } cases[] = {{0, "No instrument"},
                 {2, "First-generation workstation"},
                 {5, "Workstation"},
                 {8, "Eight-channel workstation"},
                 {14, "Eight-channel workstation"},
                 {17, "Power expansion 1 A / 12 V"},
                 {18, "Workstation (second product)"},
                 {19, "Unknown model 19"},
                 {65535, "Unknown model 65535"}};
    // One dialog takes all the models in turn, so each setModel must replace the previous name. 19
    // is the first number past the known range 0 to 18.
    TCALDLG dialog;
    for (const auto& c : cases) {
        dialog.setModel(c.model);
        EXPECT_EQ(dialog.DeviceName->text().toStdString(), c.name) << "model " << c.model;
    }
    // Every known model has a name of its own kind, none falls through to the unknown text.
    for (std::uint16_t model = 0; model <= 18; ++model)
        EXPECT_EQ(instrumentModelName(model).rfind("Unknown", 0), std::string::npos) << "model " << model;
}

TEST(CalDialog, LinesRoundTripThroughTheGrid) {
    // Edge cases of the split: "R1=" keeps its empty value, "Note=a=b" splits at the first "="
    // only, and "bare line" must come back without gaining one.
    const NameValueLines lines{"PID=4103", "Vref=5", "R1=", "Note=a=b", "bare line"};
    TCALDLG dialog;
    dialog.setLines(lines);
    ASSERT_EQ(dialog.AdjTable->rowCount(), 5);
    EXPECT_EQ(dialog.AdjTable->item(1, 0)->text(), QStringLiteral("Vref"));
    EXPECT_EQ(dialog.AdjTable->item(1, 1)->text(), QStringLiteral("5"));
    EXPECT_EQ(dialog.AdjTable->item(3, 1)->text(), QStringLiteral("a=b"));
    EXPECT_EQ(dialog.lines(), lines);

    // A new file replaces the rows; blank lines get none.
    dialog.setLines({"", "Vref=2.5", "  "});
    EXPECT_EQ(dialog.lines(), (NameValueLines{"Vref=2.5"}));
    dialog.setLines({});
    EXPECT_TRUE(dialog.lines().empty());
}

TEST(CalDialog, EditedValuesAppearInTheLinesAndNamesStayFixed) {
    TCALDLG dialog;
    dialog.setLines({"PID=4103", "Vref=5", "bare line"});
    EXPECT_FALSE(dialog.AdjTable->item(0, 0)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(dialog.AdjTable->item(0, 1)->flags() & Qt::ItemIsEditable);
    dialog.AdjTable->item(1, 1)->setText(QStringLiteral("2.5"));
    // A value typed beside a bare line gives it an "=", so "bare line" becomes "bare line=1".
    dialog.AdjTable->item(2, 1)->setText(QStringLiteral("1"));
    EXPECT_EQ(dialog.lines(), (NameValueLines{"PID=4103", "Vref=2.5", "bare line=1"}));
}

TEST(CalDialog, OkTakesAValueStillBeingTyped) {
    TCALDLG dialog;
    dialog.setLines({"PID=4103", "Vref=5"});
    dialog.show();
    QTableWidgetItem* vref = dialog.AdjTable->item(1, 1);
    dialog.AdjTable->setCurrentItem(vref);
    dialog.AdjTable->editItem(vref);
    auto* editor = qobject_cast<QLineEdit*>(dialog.AdjTable->indexWidget(dialog.AdjTable->model()->index(1, 1)));
    ASSERT_NE(editor, nullptr) << "the grid opened no line editor";
    // This changes only the open editor; the cell still holds "5" until the editor's text is
    // committed. click() moves no focus to the button, so the commit cannot rely on that.
    editor->setText(QStringLiteral("4.096"));
    dialog.OKBtn->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.lines(), (NameValueLines{"PID=4103", "Vref=4.096"}));
}

TEST(CalDialog, CancelRejects) {
    TCALDLG dialog;
    dialog.setLines({"Vref=5"});
    dialog.show();
    dialog.CancelBtn->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // A dialog's result is already Rejected (0) before any button is pressed, so it is the closed
    // window that shows Cancel acted.
    EXPECT_FALSE(dialog.isVisible());
}

}  // namespace
}  // namespace halvex
