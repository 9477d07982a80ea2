#pragma once
// The "Enter new text:" dialog of the main chart: a click on a title of the chart opens it with the
// title's lines and font. Only the main title's words may be changed; the other titles (the subtitle
// holds the run's parameter summary) are shown read-only, but their font and colour can be changed.
// Also the font chooser it and the chart settings dialog share, and the conversions between the
// chart's stored fonts and Qt's.

#include <QColor>
#include <QDialog>
#include <QFont>

#include <functional>
#include <optional>

#include "platform/chart/chart_content.h"

class QPlainTextEdit;
class QPushButton;

namespace halvex {

// A font with its colour, as a title or axis title is drawn.
struct TextStyle {
    ChartFont font;
    QColor color = QColor(0, 0, 0);
    bool operator==(const TextStyle&) const = default;
};

// Asks for a font and colour starting from the given ones; nothing when cancelled.
using TextStyleChooser = std::function<std::optional<TextStyle>(const TextStyle& initial)>;
// The program's own: a font dialog with a colour button, shown through prompts().modal("Font", ...).
std::optional<TextStyle> chooseTextStyle(const TextStyle& initial, QWidget* parent);

// Asks for a colour starting from the given one; nothing when cancelled.
using ColorChooser = std::function<std::optional<QColor>(const QColor& initial)>;
// The program's own: the colour dialog, shown through prompts().modal("Color", ...).
std::optional<QColor> chooseColor(const QColor& initial, QWidget* parent);

class TEnterTextDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 313;
    static constexpr int kHeight = 214;

    explicit TEnterTextDlg(QWidget* parent = nullptr);

    // Fills the box with a title; with `editable` false its lines are read-only.
    void setTitle(const QStringList& lines, const TextStyle& style, bool editable);
    QStringList lines() const;
    TextStyle style() const { return style_; }

    // "Font...": asks for a font and colour and applies them to the box.
    void FontClick();
    // Replaces the font chooser (tests answer it); empty = chooseTextStyle.
    void setStyleChooser(TextStyleChooser chooser) { chooser_ = std::move(chooser); }

    QPlainTextEdit* textBox() const { return memo_; }
    QPushButton* fontButton() const { return fontButton_; }
    QPushButton* okButton() const { return okButton_; }

private:
    void showStyle();

    QPlainTextEdit* memo_ = nullptr;
    QPushButton* fontButton_ = nullptr;
    QPushButton* okButton_ = nullptr;
    TextStyle style_;
    TextStyleChooser chooser_;
};

}  // namespace halvex
