/*
 * Moves standard curves between key=value text and an ordered list, and turns their pairs into
 * line fits, correlation, detection limits and the concentration of a peak. Values stay text in
 * the list and become numbers only on use, through parseNumber. calibrationPairs gathers the
 * usable pairs into two parallel vectors, which the fitting functions take. measurepeak joins
 * these steps for one peak and gets its curves through a callback, so it opens no file itself. No
 * state is kept between calls.
 */
#include "analysis/standard_curve.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace halvex::analysis {

StandardCurve StandardCurve::defaults() {
    StandardCurve c;
    // With PeakName empty, measurepeak takes a fresh curve as undefined, although its potential of
    // 0 would otherwise match a peak near 0 V.
    c.lines = {{"PeakName", ""}, {"PeakE(V)", "0"}, {"CUnit", "ppb"}, {"IUnit", "uA"}};
    for (int k = 1; k <= 5; ++k) {
        c.lines.emplace_back("C" + std::to_string(k), "");
        c.lines.emplace_back("I" + std::to_string(k), "");
    }
    return c;
}

std::string StandardCurve::value(const std::string& key) const {
    // The first line with the key wins; a later duplicate stays in the list and is written back,
    // but is not seen here. A missing key and a key with an empty value give the same result.
    for (const auto& [k, v] : lines)
        if (k == key) return v;
    return {};
}

void StandardCurve::setValue(const std::string& key, const std::string& value) {
    // Changes the same first match that value() reads and keeps its place in the order. An unknown
    // key goes to the end.
    for (auto& [k, v] : lines)
        if (k == key) {
            v = value;
            return;
        }
    lines.emplace_back(key, value);
}

std::string standardCurveFileName(const std::string& projectFileName, int number) {
    return projectFileName + "Standardcurve" + std::to_string(number);
}

std::string formatStandardCurve(const StandardCurve& curve) {
    std::string text;
    // The list is written as it stands, so keys unknown to this code survive a read and a write. A
    // line that was read without "=" comes out as "key=".
    for (const auto& [k, v] : curve.lines) text += k + "=" + v + "\r\n";
    return text;
}

StandardCurve parseStandardCurve(const std::string& text) {
    StandardCurve c;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // getline splits at LF and leaves the CR of a CR LF pair at the end of the line, where it
        // would become part of the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        // The first "=" splits, so "C1=a=b" gives key "C1" and value "a=b". Blanks are not trimmed
        // and stay part of the key or value.
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            c.lines.emplace_back(line, "");
        else
            c.lines.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return c;
}

std::optional<StandardCurve> readStandardCurve(const std::string& path, std::string* error) {
    // Only a regular file is read: a FIFO in its place would keep the reader waiting for a writer.
    std::error_code ec;
    // A missing file passes this test and ends at the failed open below, without an error text.
    if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec)) {
        if (error) *error = "The standard curve " + path + " is not a regular file.";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    // An empty file inserts nothing and sets failbit on `text` alone; the result is then a curve
    // without lines, not nullopt.
    text << in.rdbuf();
    if (in.bad()) {
        if (error) *error = "The standard curve " + path + " could not be read.";
        return std::nullopt;
    }
    return parseStandardCurve(text.str());
}

bool writeStandardCurve(const std::string& path, const StandardCurve& curve, std::string* error) {
    // The temporary file lies beside the target and thus on the same file system, which rename
    // needs to put it in place in one step.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        const std::string text = formatStandardCurve(curve);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing flushes the buffer, so a full disk shows in the stream state only after this
        // call. A failed open is caught by the same test.
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            if (error) *error = "The standard curve could not be written to " + path + ".";
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        if (error) *error = "The standard curve could not be written to " + path + ".";
        return false;
    }
    return true;
}

std::optional<double> parseNumber(const std::string& text) {
    std::size_t a = 0, b = text.size();
    while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
    // Returns before the first character is looked at, since text of blanks only has none left.
    if (a == b) return std::nullopt;
    const char* first = text.data() + a;
    // from_chars takes a leading minus but no plus.
    if (*first == '+') ++first;
    double value = 0;
    const auto [end, ec] = std::from_chars(first, text.data() + b, value);
    // The whole trimmed text must be used up: "0.5 V" and "1,5" give nothing. from_chars also
    // reads "inf" and "nan", which isfinite turns away.
    if (ec != std::errc() || end != text.data() + b || !std::isfinite(value)) return std::nullopt;
    return value;
}

CalibrationPairs calibrationPairs(const StandardCurve& curve) {
    CalibrationPairs p;
    // Only emptiness counts here, not whether the text is a number. With I1=0.5, I2 empty, I3=1.5
    // and all C filled in, highest becomes 3, skipped holds 2 and two pairs remain.
    for (int k = 5; k >= 1; --k)
        if (!curve.value("I" + std::to_string(k)).empty()) {
            p.highest = k;
            break;
        }
    for (int k = 1; k <= p.highest; ++k) {
        const auto c = parseNumber(curve.value("C" + std::to_string(k)));
        const auto i = parseNumber(curve.value("I" + std::to_string(k)));
        // A pair goes in whole or not at all, which keeps both vectors the same length and their
        // indices matched.
        if (!c || !i) {
            p.skipped.push_back(k);
            continue;
        }
        p.concentration.push_back(*c);
        p.current.push_back(*i);
    }
    return p;
}

std::optional<LineFit> fitLine(const std::vector<double>& x, const std::vector<double>& y) {
    const std::size_t n = std::min(x.size(), y.size());
    if (n < 2) return std::nullopt;
    double mx = 0, my = 0;
    for (std::size_t i = 0; i < n; ++i) {
        mx += x[i];
        my += y[i];
    }
    mx /= static_cast<double>(n);
    my /= static_cast<double>(n);
    double sxx = 0, sxy = 0;
    // The sums are taken about the means, hence the second pass. For x = 1, 2, 3 and y = 2, 4, 6
    // the means are 2 and 4, sxx is 2 and sxy is 4, so the slope is 2 and the intercept 4 - 2 * 2
    // = 0.
    for (std::size_t i = 0; i < n; ++i) {
        sxx += (x[i] - mx) * (x[i] - mx);
        sxy += (x[i] - mx) * (y[i] - my);
    }
    if (sxx == 0) return LineFit{1, 0};
    const double slope = sxy / sxx;
    return LineFit{slope, my - slope * mx};
}

double correlation(const std::vector<double>& x, const std::vector<double>& y) {
    const std::size_t n = std::min(x.size(), y.size());
    if (n < 2) return 1;
    double mx = 0, my = 0;
    for (std::size_t i = 0; i < n; ++i) {
        mx += x[i];
        my += y[i];
    }
    mx /= static_cast<double>(n);
    my /= static_cast<double>(n);
    double sxx = 0, syy = 0, sxy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
        sxy += (x[i] - mx) * (y[i] - my);
    }
    // Keeps a zero out of the divisor. The result does not depend on which vector is passed as x.
    if (sxx == 0 || syy == 0) return 1;
    return sxy / std::sqrt(sxx * syy);
}

std::optional<DetectionLimits> detectionLimits(const CalibrationPairs& pairs) {
    const std::size_t n = pairs.size();
    // Two points lie exactly on their line and leave n - 2 = 0 as the divisor below.
    if (n < 3) return std::nullopt;
    // Current is fitted over concentration here, the other way round from measurepeak: the scatter
    // s is then a current, and dividing it by the slope gives a concentration.
    const auto fit = fitLine(pairs.concentration, pairs.current);
    if (!fit || fit->slope == 0) return std::nullopt;
    double ss = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double r = pairs.current[i] - (fit->slope * pairs.concentration[i] + fit->intercept);
        ss += r * r;
    }
    const double s = std::sqrt(ss / static_cast<double>(n - 2));
    // The magnitude keeps the limits positive for a falling line. With s = 0.02 and m = 0.5 they
    // are 0.12 and 0.4.
    const double m = std::fabs(fit->slope);
    return DetectionLimits{3 * s / m, 10 * s / m, s};
}

std::string correlationLine(double r) {
    char buffer[64];
    // to_chars writes a point as decimal sign whatever the locale is.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, r, std::chars_format::fixed, 4);
    return "Correlation coefficient=" +
           (ec == std::errc() ? std::string(buffer, end) : std::string("1.0000"));
}

void measurepeak(peak& r, const std::function<StandardCurve(int number)>& curve) {
    // Clearing first removes the match of an earlier lookup. The concentration is not cleared: it
    // keeps its incoming value unless a fit is made at the end.
    r.peakName.clear();
    r.concUnit.clear();
    r.standardPoints = 0;
    const auto distance = [&r](const StandardCurve& c) {
        const auto e = parseNumber(c.value("PeakE(V)"));
        // A potential that is no number matches no peak, and leaves the others free to match.
        return e ? std::fabs(*e - r.peakX) : std::numeric_limits<double>::infinity();
    };
    // Within 0.1 V: a peak that lies 0.1 V off, as its potentials are written, is off, whatever the
    // last binary digit of the difference says.
    const auto within = [](double distance) { return distance < 0.1 - 1e-9; };
    // Curve 1 sets the distance to beat even when it lies outside the window; `best` stays 0 then,
    // and `within` still has to hold for the others.
    const StandardCurve first = curve(1);
    double d = distance(first);
    int best = 0;
    if (within(d)) {
        r.peakName = first.value("PeakName");
        r.concUnit = first.value("CUnit");
        best = 1;
    }
    // Curve 1 is the one a user defines first; without it nothing is matched.
    if (first.value("PeakName").empty()) {
        r.peakName.clear();
        r.concUnit.clear();
        return;
    }
    StandardCurve chosen = first;
    for (int n = 2; n <= kStandardCurves; ++n) {
        StandardCurve c = curve(n);
        if (c.value("PeakName").empty()) continue;
        const double e = distance(c);
        // Strictly nearer, so at equal distance the lower number stays. For a peak at -0.60 V,
        // curve 1 at -0.65 gives d = 0.05 and curve 2 at -0.62 then takes over with 0.02.
        if (e < d && within(e)) {
            best = n;
            d = e;
            r.peakName = c.value("PeakName");
            r.concUnit = c.value("CUnit");
            chosen = std::move(c);
        }
    }
    if (best == 0) return;
    const CalibrationPairs pairs = calibrationPairs(chosen);
    // Counts the usable pairs even when fewer than two leave no fit and no concentration. With
    // currents 1, 2 and concentrations 10, 20 the line has slope 10 and intercept 0, so a height
    // of 1.5 gives 15.
    r.standardPoints = static_cast<int>(pairs.size());
    // The peak's height is a current: concentration against current, C = m I + b.
    if (const auto fit = fitLine(pairs.current, pairs.concentration))
        r.concentration = fit->slope * r.height + fit->intercept;
}

}  // namespace halvex::analysis
