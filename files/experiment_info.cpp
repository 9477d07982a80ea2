/*
 * Turns the details of an experiment into display text and typed or chosen text back into values.
 * Choices pass through splitReference, which separates a reference's name from its potential, into
 * an ExperimentInfo that lines() renders with empty fields left out. Absent numbers travel as
 * std::nullopt rather than zero. The functions share no changing state, so they can be called in
 * any order.
 */
#include "files/experiment_info.h"

#include <QRegularExpression>
#include <cmath>

namespace halvex::experimentinfo {

QStringList lines(const ExperimentInfo& info) {
    QStringList out;
    if (!info.workElectrode.isEmpty()) out << QStringLiteral("Working Electrode: ") + info.workElectrode;
    // A potential without a name still gets a line, then without the brackets: "Reference
    // Electrode: +0.197 V".
    if (!info.referenceElectrode.isEmpty() || info.referencePotential) {
        QString line = QStringLiteral("Reference Electrode: ") + info.referenceElectrode;
        if (info.referencePotential) {
            const QString volts = QString::asprintf("%+.3f V", *info.referencePotential);
            line +=
                info.referenceElectrode.isEmpty() ? volts : QStringLiteral(" (") + volts + QLatin1Char(')');
        }
        out << line;
    }
    if (info.area) out << QStringLiteral("Electrode Area: ") + areaText(info.area) + QStringLiteral(" cm2");
    if (!info.comment.isEmpty()) {
        const QStringList comment = info.comment.split(QLatin1Char('\n'));
        // Only the first comment line carries the label; later ones, blank ones included, are
        // indented by two spaces.
        for (qsizetype i = 0; i < comment.size(); ++i)
            out << (i == 0 ? QStringLiteral("Comment: ") : QStringLiteral("  ")) + comment.at(i);
    }
    return out;
}

Reference splitReference(const QString& text) {
    // Anchored at the end, so only a number after the last comma counts: "Ag/AgCl,  +0.197" gives
    // "Ag/AgCl" and 0.197, while "a, 1, 2" keeps "a, 1" as the name.
    static const QRegularExpression trailingPotential(QStringLiteral(R"(,\s*([+-]?\d+(?:\.\d+)?)\s*V?\s*$)"));
    const QRegularExpressionMatch m = trailingPotential.match(text);
    if (!m.hasMatch()) return {text.trimmed(), std::nullopt};
    bool ok = false;
    const double volts = m.captured(1).toDouble(&ok);
    if (!ok) return {text.trimmed(), std::nullopt};
    return {text.left(m.capturedStart()).trimmed(), volts};
}

// The comma and signed number match splitReference's pattern, but three decimals round the
// potential: 0.1976 comes back as 0.198.
QString referenceText(const QString& name, std::optional<double> potential) {
    if (!potential) return name;
    return name + QString::asprintf(",  %+.3f", *potential);
}

std::optional<double> parseArea(const QString& text, QString* error) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    bool ok = false;
    const double area = t.toDouble(&ok);
    if (!ok || !std::isfinite(area) || !(area > 0)) {
        if (error)
            *error = QStringLiteral(
                         "The electrode area \"%1\" is not valid: it must be a number of cm2 above 0, "
                         "or blank for none.")
                         .arg(t);
        return std::nullopt;
    }
    if (error) error->clear();
    return area;
}

QString areaText(std::optional<double> area) {
    if (!area) return {};
    for (int digits = 1; digits < 17; ++digits) {
        const QString text = QString::number(*area, 'g', digits);
        if (text.toDouble() == *area) return text;
    }
    return QString::number(*area, 'g', 17);
}

ExperimentInfo fromChoices(const QString& workElectrode, const QString& referenceChoice,
                           std::optional<double> area, const QString& comment) {
    ExperimentInfo info;
    info.workElectrode = workElectrode.trimmed();
    const Reference reference = splitReference(referenceChoice);
    info.referenceElectrode = reference.name;
    info.referencePotential = reference.potential;
    info.area = area;
    info.comment = comment;
    return info;
}

QString densityUnit(const QString& currentUnit) {
    return (currentUnit.isEmpty() ? QStringLiteral("A") : currentUnit) + QStringLiteral("/cm2");
}

}  // namespace halvex::experimentinfo
