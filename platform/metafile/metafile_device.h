#pragma once
// MetafileDevice: a paint device whose drawing becomes a Windows metafile, enhanced (EMF) or the
// older 16-bit kind (WMF), for pasting a chart into a word processor as a drawing that stays sharp.
//
// Whatever paints on it with a QPainter (QCustomPlot's layers, the main window's markers) becomes
// records, not pixels: lines and polygons as polylines and polygons, text as text in its font, so a
// reader can still edit a label. The records are made by libUEMF, which knows both formats byte for
// byte. Coordinates are whole device pixels at the device's resolution (96 per inch by default) and
// the file's frame is the device's size, so the picture comes in at the chart's size on screen.
//
// What the formats cannot say is approximated: a translucent colour is mixed with white (the paper it
// will lie on), a gradient fill becomes the mean of its colours, a clip rectangle is applied to the
// geometry before it is written, and pictures (pixmaps, images) are left out.
//
// Threads: the thread that paints, one painter at a time. Ownership: the device owns its engine and
// the records made so far.

#include <QByteArray>
#include <QPaintDevice>
#include <QSize>
#include <QString>
#include <memory>

namespace halvex {

enum class MetafileFormat { Emf, Wmf };

class MetafilePaintEngine;

class MetafileDevice final : public QPaintDevice {
public:
    MetafileDevice(MetafileFormat format, QSize size, int dotsPerInch = 96);
    ~MetafileDevice() override;
    MetafileDevice(const MetafileDevice&) = delete;
    MetafileDevice& operator=(const MetafileDevice&) = delete;

    QPaintEngine* paintEngine() const override;
    MetafileFormat format() const { return format_; }
    QSize size() const { return size_; }

    // The whole file as drawn so far (a painter may still be active: the file then ends there).
    QByteArray bytes() const;
    // Records written, the header and end record included.
    int recordCount() const;
    // Creates or replaces the file; false when it cannot be written, with the reason naming the file.
    bool save(const QString& path, QString* error = nullptr) const;

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    MetafileFormat format_;
    QSize size_;
    int dotsPerInch_;
    std::unique_ptr<MetafilePaintEngine> engine_;
};

}  // namespace halvex
