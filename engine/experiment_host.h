#pragma once
// ExperimentHost: what a technique window needs from the window that hosts it (the main window), so
// that tests and the headless runner can host a technique window without the main window's widgets.
//
// Threads: user-interface thread only.

#include <QColor>
#include <QRect>
#include <QString>
#include <array>
#include <cstdint>

#include "engine/channel_mode.h"

namespace halvex {

class ChartContent;
class TDoexpbase;
class TOptionModel;

class ExperimentHost {
public:
    virtual ~ExperimentHost() = default;

    virtual std::uint16_t instrumentModel() const = 0;
    // A script is running: technique windows leave the cell connection as the script set it.
    virtual bool scriptMode() const = 0;

    // The one advanced-options model, and its dialog shown modally (true: closed with OK).
    virtual TOptionModel& options() = 0;
    virtual bool showOptions() = 0;

    // The main chart, which a run plots into, and its zoom handler.
    virtual ChartContent* mainChart() = 0;
    virtual void mainChartZoom() = 0;
    // Series index of the main chart's last legend entry as last drawn (-1: none).
    virtual int mainLegendLastShown() const = 0;
    // The main window's "D&e-Select" command, and clearing its selected series.
    virtual void deselectAll() = 0;
    virtual void clearSelectedSeries() = 0;

    // The status-bar panels. (The Run button follows the run's own signals.)
    virtual void setStatusText(int panel, const QString& text) = 0;
    // The Cell button shown pressed (real cell) or released (dummy cell).
    virtual void setCellButtonDown(bool down) = 0;

    // Line colours: one colour for every curve unless "Color Each line" is ticked.
    virtual bool colorEachLine() const = 0;
    virtual QColor singleLineColor() const = 0;

    // The channel set-up of the eight-channel models: each channel's mode and colour. `initchannel`
    // prepares the channels just before a run and sets the window's channel fields
    // (`TDoexpbase::setChannels`).
    virtual void initchannel(TDoexpbase& window) = 0;
    virtual std::array<ChannelMode, 8> channelModes() const = 0;
    virtual QColor channelColor(int channel) const = 0;

    // The high-voltage supply is set up on "Auto" and its menu entry is enabled: a run on the cell
    // applies the separation voltage, a stop zeroes it.
    virtual bool highVoltageAutoOn() const = 0;
    // The separation voltage of the high-voltage set-up ("HV2(V)-Separate"), in V.
    virtual double highVoltageSeparateVolts() const = 0;
    // The main window's high-voltage menu entry is enabled (the model has the supply).
    virtual bool highVoltageMenuEnabled() const { return false; }

    // The companion windows of a technique window, placed against its left edge at its top: the sweep
    // windows' "Pretreat" box (the microfluidic dialog where the high-voltage entry is enabled, the
    // pretreatment dialog otherwise) and the step windows' high-voltage box (the microfluidic dialog).
    virtual void pretreatBoxChanged(const QRect& windowFrame, bool ticked) {
        (void)windowFrame;
        (void)ticked;
    }
    virtual void highVoltageBoxChanged(const QRect& windowFrame, bool ticked) {
        (void)windowFrame;
        (void)ticked;
    }
};

}  // namespace halvex
