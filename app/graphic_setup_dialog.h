#pragma once
// "QOR Graphic Setup" (Graphic Options, F6): the settings of the main chart that are kept with its data
// file. A tree on the left picks the page: Chart (the title, subtitle and foot: words, font, colour,
// shown or not; the first page), each of the four axes (title and its font, range or automatic,
// logarithmic, label increment and format, shown or not), Series (per curve its title, colour, pen
// width, shown or not) and Background (panel, wall and its gradient).
//
// The dialog edits no chart itself: load() copies a chart's settings into the pages, apply() writes
// the pages back into a chart (on OK). Colours and fonts are asked for through replaceable choosers,
// so that tests answer them.

#include <QColor>
#include <QDialog>
#include <QPushButton>

#include <array>
#include <vector>

#include "app/enter_text_dialog.h"
#include "platform/chart/chart_content.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QStackedWidget;
class QTableWidget;
class QTreeWidget;

namespace halvex {

// A button showing a colour; a click asks for another through its dialog's colour chooser.
class ColorButton : public QPushButton {
    Q_OBJECT
public:
    explicit ColorButton(QWidget* parent = nullptr);
    QColor color() const { return color_; }
    void setColor(const QColor& color);

private:
    QColor color_;
};

class TGraphicSetupDlg : public QDialog {
    Q_OBJECT
public:
    // Pages in tree order.
    enum Page { ChartPage = 0, LeftAxisPage, BottomAxisPage, RightAxisPage, TopAxisPage, SeriesPage, BackgroundPage };

    explicit TGraphicSetupDlg(QWidget* parent = nullptr);

    void load(const ChartContent& chart);
    void apply(ChartContent& chart) const;

    void setColorChooser(ColorChooser chooser) { colorChooser_ = std::move(chooser); }
    void setStyleChooser(TextStyleChooser chooser) { styleChooser_ = std::move(chooser); }

    QTreeWidget* tree() const { return tree_; }
    int currentPage() const;
    void showPage(int page);

    // The pages' fields, for the tests that drive the dialog.
    struct TextFields {
        QPlainTextEdit* lines = nullptr;
        QCheckBox* visible = nullptr;
        QPushButton* style = nullptr;
    };
    struct AxisFields {
        QCheckBox* visible = nullptr;
        QLineEdit* title = nullptr;
        QPushButton* titleStyle = nullptr;
        QCheckBox* automatic = nullptr;
        QLineEdit* minimum = nullptr;
        QLineEdit* maximum = nullptr;
        QCheckBox* logarithmic = nullptr;
        QLineEdit* increment = nullptr;
        QLineEdit* labelFormat = nullptr;
    };
    // Series table columns.
    enum SeriesColumn { TitleColumn = 0, ColorColumn, WidthColumn, VisibleColumn };
    struct BackgroundFields {
        ColorButton* panel = nullptr;
        ColorButton* wall = nullptr;
        QCheckBox* gradient = nullptr;
        ColorButton* gradientEnd = nullptr;
    };
    // Title, subtitle and foot (the sub-foot has no fields).
    const TextFields& textFields(ChartTextId id) const { return texts_.at(static_cast<std::size_t>(id)); }
    const AxisFields& axisFields(ChartAxisId id) const { return axes_[static_cast<std::size_t>(id)]; }
    QTableWidget* seriesTable() const { return seriesTable_; }
    const BackgroundFields& backgroundFields() const { return background_; }
    TextStyle textStyle(ChartTextId id) const { return textStyles_.at(static_cast<std::size_t>(id)); }
    TextStyle axisTitleStyle(ChartAxisId id) const { return axisStyles_[static_cast<std::size_t>(id)]; }

private:
    QWidget* makeChartPage();
    QWidget* makeAxisPage(ChartAxisId id);
    QWidget* makeSeriesPage();
    QWidget* makeBackgroundPage();
    ColorButton* makeColorButton(QWidget* parent);
    QPushButton* makeStyleButton(QWidget* parent, TextStyle* style);
    void showStyleOn(QPushButton* button, const TextStyle& style) const;

    QTreeWidget* tree_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QLabel* pageTitle_ = nullptr;
    std::array<TextFields, 3> texts_{};  // title, subtitle, foot
    std::array<TextStyle, 3> textStyles_{};
    std::array<AxisFields, kChartAxisCount> axes_{};
    std::array<TextStyle, kChartAxisCount> axisStyles_{};
    QTableWidget* seriesTable_ = nullptr;
    BackgroundFields background_;
    ColorChooser colorChooser_;
    TextStyleChooser styleChooser_;
};

}  // namespace halvex
