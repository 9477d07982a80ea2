/*
 * Builds a tree of settings pages once and then moves settings between those pages and a chart on
 * request. load() overwrites each page from one chart, and apply() writes the pages into the chart
 * it is given; between the two no chart is touched, so a cancelled dialog leaves nothing to undo.
 * Text fonts and colours have no input field of their own: they live in textStyles_ and
 * axisStyles_, which the style buttons edit in place through pointers taken when the pages are
 * built. load() has to come before apply(), or empty titles and default styles would be written
 * into the chart.
 */
#include "app/graphic_setup_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace halvex {
namespace {

// The position in this list is also the index into kTextNames, texts_ and textStyles_.
// textFields() and textStyle() index the same arrays by the enum's own value, so the three entries
// must keep the enum's order.
constexpr ChartTextId kTexts[] = {ChartTextId::Title, ChartTextId::SubTitle, ChartTextId::Foot};
const char* const kTextNames[] = {"Title", "SubTitle", "Foot"};
// Indexed by the integer value of ChartAxisId. The name serves as the tree entry and as the prefix
// of the page's object names, such as "LeftMinimum", so changing one here also changes what a
// lookup by object name finds.
const char* const kAxisNames[] = {"Left", "Bottom", "Right", "Top"};

// Numbers as the data files write them: "." whatever the locale, every digit kept.
QString number(double value) { return QString::number(value, 'g', 17); }

// A field that does not read as a finite number leaves the setting as it was.
double numberOr(const QLineEdit* field, double fallback) {
    bool ok = false;
    const double value = field->text().trimmed().toDouble(&ok);
    // The text "inf" or "nan" converts with ok set, so the finite test is needed besides ok to
    // keep such a value out of an axis limit.
    return ok && std::isfinite(value) ? value : fallback;
}

QString describe(const TextStyle& style) {
    // A style without a family reads, for instance, "Default, 10 pt, bold"; the word stands only
    // in the button's text and is not stored in the style.
    const QString family = style.font.family.isEmpty() ? QStringLiteral("Default") : style.font.family;
    QString text = family + QStringLiteral(", ") + QString::number(style.font.pointSize) + QStringLiteral(" pt");
    if (style.font.bold) text += QStringLiteral(", bold");
    if (style.font.italic) text += QStringLiteral(", italic");
    return text;
}

}  // namespace

// Black is set through setColor() rather than in the member, so that the icon and the text agree
// with color_ from the start.
ColorButton::ColorButton(QWidget* parent) : QPushButton(parent) { setColor(QColor(0, 0, 0)); }

// The one place that changes color_, which keeps the swatch and the text in step with it. The text
// is the "#RRGGBB" form, so pure red reads "#FF0000"; an alpha value stays in color_ but does not
// show in the text.
void ColorButton::setColor(const QColor& color) {
    color_ = color;
    QPixmap swatch(24, 14);
    swatch.fill(color);
    setIcon(QIcon(swatch));
    setText(color.name().toUpper());
}

TGraphicSetupDlg::TGraphicSetupDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("GraphicSetup"));
    setWindowTitle(QStringLiteral("QOR Graphic Setup"));
    resize(640, 440);
    auto* column = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    tree_ = new QTreeWidget(this);
    tree_->setHeaderHidden(true);
    tree_->setFixedWidth(150);
    pages_ = new QStackedWidget(this);
    auto* right = new QVBoxLayout;
    pageTitle_ = new QLabel(this);
    // The page's name as a highlighted strip, so that the user sees at once which part is edited.
    pageTitle_->setAutoFillBackground(true);
    QPalette strip = pageTitle_->palette();
    strip.setColor(QPalette::Window, strip.color(QPalette::Highlight));
    strip.setColor(QPalette::WindowText, strip.color(QPalette::HighlightedText));
    pageTitle_->setPalette(strip);
    pageTitle_->setMargin(4);
    QFont bold = pageTitle_->font();
    bold.setBold(true);
    pageTitle_->setFont(bold);
    right->addWidget(pageTitle_);
    right->addWidget(pages_, 1);
    row->addWidget(tree_);
    row->addLayout(right, 1);
    column->addLayout(row, 1);

    // Ties a tree entry to its page by storing the index that the stack gave the page; the stack
    // also becomes the owner of the page. The index is the order of the calls, so the calls below
    // must follow the Page enum: Chart 0, the axes 1 to 4, Series 5, Background 6.
    const auto addPage = [this](QTreeWidgetItem* item, QWidget* page) {
        item->setData(0, Qt::UserRole, pages_->addWidget(page));
    };
    auto* chartItem = new QTreeWidgetItem(tree_, {QStringLiteral("Chart")});
    addPage(chartItem, makeChartPage());
    // A heading without a page: it gets no index in its user data, which is how the handler below
    // and showPage() know to pass over it.
    auto* axesItem = new QTreeWidgetItem(tree_, {QStringLiteral("Axes")});
    axesItem->setFlags(axesItem->flags() & ~Qt::ItemIsSelectable);
    for (int i = 0; i < kChartAxisCount; ++i)
        addPage(new QTreeWidgetItem(axesItem, {QString::fromLatin1(kAxisNames[i])}), makeAxisPage(static_cast<ChartAxisId>(i)));
    addPage(new QTreeWidgetItem(tree_, {QStringLiteral("Series")}), makeSeriesPage());
    addPage(new QTreeWidgetItem(tree_, {QStringLiteral("Background")}), makeBackgroundPage());
    tree_->expandAll();
    // Connected before the showPage() call that ends the constructor; otherwise the first page
    // would come up with an empty title strip.
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (!item) return;
        const QVariant page = item->data(0, Qt::UserRole);
        if (!page.isValid()) return;
        pages_->setCurrentIndex(page.toInt());
        // A nested entry is shown with its heading, for example "Axes - Left"; a top entry is
        // shown by its own name.
        pageTitle_->setText(item->parent() ? item->parent()->text(0) + QStringLiteral(" - ") + item->text(0) : item->text(0));
    });

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
    showPage(ChartPage);
}

int TGraphicSetupDlg::currentPage() const { return pages_->currentIndex(); }

// Works through the tree, not the stack: making the entry current fires the handler that switches
// the page and its title, so the three cannot disagree. A number that no entry carries changes
// nothing.
void TGraphicSetupDlg::showPage(int page) {
    for (QTreeWidgetItemIterator it(tree_); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).isValid() && (*it)->data(0, Qt::UserRole).toInt() == page) {
            tree_->setCurrentItem(*it);
            return;
        }
}

// The chooser is looked up at the click, not here, so one set after the dialog was built still
// counts. A cancelled choice keeps the old colour, and the button itself is where the new one is
// held until apply() reads it.
ColorButton* TGraphicSetupDlg::makeColorButton(QWidget* parent) {
    auto* button = new ColorButton(parent);
    connect(button, &QPushButton::clicked, this, [this, button] {
        const auto chosen = colorChooser_ ? colorChooser_(button->color()) : chooseColor(button->color(), this);
        if (chosen) button->setColor(*chosen);
    });
    return button;
}

// The button writes through the pointer at each accepted choice, so the style must live as long as
// the button. The callers pass elements of textStyles_ and axisStyles_, fixed arrays inside the
// dialog whose elements do not move.
QPushButton* TGraphicSetupDlg::makeStyleButton(QWidget* parent, TextStyle* style) {
    auto* button = new QPushButton(parent);
    connect(button, &QPushButton::clicked, this, [this, button, style] {
        const auto chosen = styleChooser_ ? styleChooser_(*style) : chooseTextStyle(*style, this);
        if (!chosen) return;
        *style = *chosen;
        // The button holds no style itself, so its text and swatch have to be renewed after each
        // change of the stored style; load() does the same for its own changes.
        showStyleOn(button, *style);
    });
    return button;
}

void TGraphicSetupDlg::showStyleOn(QPushButton* button, const TextStyle& style) const {
    button->setText(describe(style));
    QPixmap swatch(14, 14);
    swatch.fill(style.color);
    button->setIcon(QIcon(swatch));
}

QWidget* TGraphicSetupDlg::makeChartPage() {
    // Made without a parent, as the other pages are: addPage() hands it to the stack, which then
    // owns it.
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    for (std::size_t i = 0; i < texts_.size(); ++i) {
        TextFields& f = texts_[i];
        const QString name = QString::fromLatin1(kTextNames[i]);
        f.lines = new QPlainTextEdit(page);
        f.lines->setObjectName(name + QStringLiteral("Lines"));
        f.lines->setFixedHeight(52);
        f.visible = new QCheckBox(QStringLiteral("Visible"), page);
        f.style = makeStyleButton(page, &textStyles_[i]);
        f.style->setObjectName(name + QStringLiteral("Font"));
        auto* line = new QHBoxLayout;
        line->addWidget(f.visible);
        line->addWidget(f.style, 1);
        form->addRow(name + QLatin1Char(':'), f.lines);
        form->addRow(QString(), line);
    }
    return page;
}

QWidget* TGraphicSetupDlg::makeAxisPage(ChartAxisId id) {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    // A reference into axes_, not a copy: the pointers assigned below are what load() and apply()
    // use later. The toggled handler keeps this reference as well, which holds because axes_ lives
    // as long as the dialog.
    AxisFields& f = axes_[static_cast<std::size_t>(id)];
    const QString name = QString::fromLatin1(kAxisNames[static_cast<int>(id)]);
    f.visible = new QCheckBox(QStringLiteral("Visible"), page);
    f.title = new QLineEdit(page);
    f.titleStyle = makeStyleButton(page, &axisStyles_[static_cast<std::size_t>(id)]);
    f.automatic = new QCheckBox(QStringLiteral("Automatic"), page);
    f.minimum = new QLineEdit(page);
    f.maximum = new QLineEdit(page);
    f.logarithmic = new QCheckBox(QStringLiteral("Logarithmic"), page);
    f.increment = new QLineEdit(page);
    f.increment->setToolTip(QStringLiteral("Desired distance between labels; 0 lets the chart choose"));
    f.labelFormat = new QLineEdit(page);
    f.labelFormat->setToolTip(QStringLiteral("For example 0.00E-0, 0.000, #,##0.### or %.3g"));
    f.title->setObjectName(name + QStringLiteral("Title"));
    f.minimum->setObjectName(name + QStringLiteral("Minimum"));
    f.maximum->setObjectName(name + QStringLiteral("Maximum"));
    f.increment->setObjectName(name + QStringLiteral("Increment"));
    f.labelFormat->setObjectName(name + QStringLiteral("LabelFormat"));
    f.automatic->setObjectName(name + QStringLiteral("Automatic"));
    f.logarithmic->setObjectName(name + QStringLiteral("Logarithmic"));
    f.visible->setObjectName(name + QStringLiteral("Visible"));
    f.titleStyle->setObjectName(name + QStringLiteral("TitleFont"));
    // The manual range is kept while automatic and comes back when automatic is switched off.
    connect(f.automatic, &QCheckBox::toggled, this, [&f](bool automatic) {
        f.minimum->setEnabled(!automatic);
        f.maximum->setEnabled(!automatic);
    });
    form->addRow(QString(), f.visible);
    form->addRow(QStringLiteral("Title:"), f.title);
    form->addRow(QStringLiteral("Title font:"), f.titleStyle);
    form->addRow(QString(), f.automatic);
    form->addRow(QStringLiteral("Minimum:"), f.minimum);
    form->addRow(QStringLiteral("Maximum:"), f.maximum);
    form->addRow(QString(), f.logarithmic);
    form->addRow(QStringLiteral("Increment:"), f.increment);
    form->addRow(QStringLiteral("Label format:"), f.labelFormat);
    return page;
}

QWidget* TGraphicSetupDlg::makeSeriesPage() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    // Starts without rows; load() makes one per series, with the widgets in its cells.
    seriesTable_ = new QTableWidget(0, 4, page);
    seriesTable_->setObjectName(QStringLiteral("SeriesTable"));
    seriesTable_->setHorizontalHeaderLabels(
        {QStringLiteral("Title"), QStringLiteral("Color"), QStringLiteral("Width"), QStringLiteral("Visible")});
    seriesTable_->horizontalHeader()->setSectionResizeMode(TitleColumn, QHeaderView::Stretch);
    column->addWidget(seriesTable_);
    return page;
}

QWidget* TGraphicSetupDlg::makeBackgroundPage() {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    background_.panel = makeColorButton(page);
    background_.panel->setObjectName(QStringLiteral("PanelColor"));
    background_.wall = makeColorButton(page);
    background_.wall->setObjectName(QStringLiteral("WallColor"));
    background_.gradient = new QCheckBox(QStringLiteral("Gradient"), page);
    background_.gradient->setObjectName(QStringLiteral("WallGradient"));
    background_.gradientEnd = makeColorButton(page);
    background_.gradientEnd->setObjectName(QStringLiteral("GradientEndColor"));
    form->addRow(QStringLiteral("Panel:"), background_.panel);
    form->addRow(QStringLiteral("Wall:"), background_.wall);
    form->addRow(QString(), background_.gradient);
    form->addRow(QStringLiteral("Gradient end:"), background_.gradientEnd);
    return page;
}

// Replaces all that the pages show, so edits left over from an earlier, cancelled use are gone.
// The chart is only read.
void TGraphicSetupDlg::load(const ChartContent& chart) {
    for (std::size_t i = 0; i < texts_.size(); ++i) {
        const ChartText& t = chart.text(kTexts[i]);
        texts_[i].lines->setPlainText(t.text());
        texts_[i].visible->setChecked(t.visible);
        // The style is stored before the button is redrawn from it; this array entry, not the
        // button, is what apply() reads back.
        textStyles_[i] = TextStyle{t.font, t.color};
        showStyleOn(texts_[i].style, textStyles_[i]);
    }
    for (int i = 0; i < kChartAxisCount; ++i) {
        const ChartAxis& a = chart.axis(static_cast<ChartAxisId>(i));
        AxisFields& f = axes_[static_cast<std::size_t>(i)];
        f.visible->setChecked(a.visible);
        f.title->setText(a.title);
        axisStyles_[static_cast<std::size_t>(i)] = TextStyle{a.titleFont, a.titleColor};
        showStyleOn(f.titleStyle, axisStyles_[static_cast<std::size_t>(i)]);
        f.automatic->setChecked(a.automatic);
        // Set here as well as in the toggled handler, because toggled fires only on a change:
        // loading a manual axis while the box is already clear sends no signal, and the state of
        // the fields would rest on what went before.
        f.minimum->setEnabled(!a.automatic);
        f.maximum->setEnabled(!a.automatic);
        // With 17 significant digits 0.1 shows as 0.10000000000000001 and reads back as the same
        // double, so accepting the dialog without edits does not shift the axis.
        f.minimum->setText(number(a.minimum));
        f.maximum->setText(number(a.maximum));
        f.logarithmic->setChecked(a.logarithmic);
        f.increment->setText(number(a.increment));
        f.labelFormat->setText(a.labelFormat);
    }
    // The table follows the chart being loaded. Items and cell widgets are made anew for each row,
    // and the table deletes those they replace.
    seriesTable_->setRowCount(chart.seriesCount());
    for (int i = 0; i < chart.seriesCount(); ++i) {
        const ChartSeries& s = chart.series(i);
        seriesTable_->setItem(i, TitleColumn, new QTableWidgetItem(s.title()));
        auto* color = makeColorButton(seriesTable_);
        color->setColor(s.color());
        seriesTable_->setCellWidget(i, ColorColumn, color);
        auto* width = new QSpinBox(seriesTable_);
        // The spin box clamps what it is given, so the pen widths apply() can write are 0 to 20.
        width->setRange(0, 20);
        width->setValue(s.penWidth());
        seriesTable_->setCellWidget(i, WidthColumn, width);
        auto* visible = new QTableWidgetItem;
        // Without the editable flag the cell takes a tick but no typed text.
        visible->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        visible->setCheckState(s.visible() ? Qt::Checked : Qt::Unchecked);
        seriesTable_->setItem(i, VisibleColumn, visible);
    }
    const ChartBackground& b = chart.background();
    background_.panel->setColor(b.panelColor);
    background_.wall->setColor(b.wallColor);
    background_.gradient->setChecked(b.wallGradient);
    background_.gradientEnd->setColor(b.wallGradientEnd);
    showPage(ChartPage);
}

// Each part is copied out of the chart, changed where the dialog has a field for it, and set back.
// What has no field here, such as a text's alignment or position, therefore keeps the chart's
// value.
void TGraphicSetupDlg::apply(ChartContent& chart) const {
    ChartContent::UpdateBlock block(chart);
    for (std::size_t i = 0; i < texts_.size(); ++i) {
        ChartText t = chart.text(kTexts[i]);
        const QString words = texts_[i].lines->toPlainText();
        // Splitting an empty string would give one empty line, so no text is turned into an empty
        // list; "a" and "b" on two lines give two entries.
        t.lines = words.isEmpty() ? QStringList() : words.split(QLatin1Char('\n'));
        t.visible = texts_[i].visible->isChecked();
        t.font = textStyles_[i].font;
        t.color = textStyles_[i].color;
        chart.setText(kTexts[i], t);
    }
    for (int i = 0; i < kChartAxisCount; ++i) {
        const auto id = static_cast<ChartAxisId>(i);
        ChartAxis a = chart.axis(id);
        const AxisFields& f = axes_[static_cast<std::size_t>(i)];
        a.visible = f.visible->isChecked();
        a.title = f.title->text();
        a.titleFont = axisStyles_[static_cast<std::size_t>(i)].font;
        a.titleColor = axisStyles_[static_cast<std::size_t>(i)].color;
        a.automatic = f.automatic->isChecked();
        // Each limit falls back by itself: "abc" as minimum keeps the chart's minimum while a
        // readable maximum is still taken. Both are stored for an automatic axis too, which is
        // what preserves its manual range.
        a.minimum = numberOr(f.minimum, a.minimum);
        a.maximum = numberOr(f.maximum, a.maximum);
        a.logarithmic = f.logarithmic->isChecked();
        // A negative increment becomes 0, the value that leaves the distance to the chart: -5 is
        // stored as 0.
        a.increment = std::max(0.0, numberOr(f.increment, a.increment));
        // A blank format is read as "no change", not as an empty format.
        a.labelFormat = f.labelFormat->text().trimmed().isEmpty() ? a.labelFormat : f.labelFormat->text().trimmed();
        chart.setAxis(id, a);
    }
    // A series added or removed since load() (a run going on) keeps its own settings.
    const int rows = std::min(seriesTable_->rowCount(), chart.seriesCount());
    // Rows and series are matched by position. With 3 rows loaded and 5 series now in the chart,
    // series 0 to 2 are written and the last two are left alone.
    for (int i = 0; i < rows; ++i) {
        ChartSeries& s = chart.series(i);
        if (const QTableWidgetItem* title = seriesTable_->item(i, TitleColumn)) s.setTitle(title->text());
        // The cell widgets come back as plain QWidget pointers; the cast gives null for an empty
        // cell or another type, and that setting is then skipped.
        if (const auto* color = qobject_cast<ColorButton*>(seriesTable_->cellWidget(i, ColorColumn))) s.setColor(color->color());
        if (const auto* width = qobject_cast<QSpinBox*>(seriesTable_->cellWidget(i, WidthColumn))) s.setPenWidth(width->value());
        if (const QTableWidgetItem* visible = seriesTable_->item(i, VisibleColumn)) s.setVisible(visible->checkState() == Qt::Checked);
    }
    ChartBackground b = chart.background();
    b.panelColor = background_.panel->color();
    b.wallColor = background_.wall->color();
    b.wallGradient = background_.gradient->isChecked();
    b.wallGradientEnd = background_.gradientEnd->color();
    chart.setBackground(b);
}

}  // namespace halvex
