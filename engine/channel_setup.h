#pragma once
// The channel set-up of the eight-channel models, as the "Setup Channels" dialog leaves it, and the
// multi-channel start that prepares the channels from it before a run. Shared by the main window and
// the headless runner.
//
// Threads: user-interface thread only.

#include <QColor>
#include <QString>
#include <array>
#include <cstdint>

#include "engine/experiment_host.h"

namespace halvex {

class TDoexpbase;

// Per channel its mode, the fixed potential of a "DC:" channel (the text as typed, volts) and its curve
// colour.
struct ChannelSetup {
    struct Channel {
        ChannelMode mode = ChannelMode::Off;
        QString dcVolts = QStringLiteral("0");
        QColor color;
    };
    std::array<Channel, 8> channels;
    // Channel 0 on, the others off; channel k in the colour k x 135789.
    static ChannelSetup defaults();
    std::array<ChannelMode, 8> modes() const;
};

// A colour kept as the platform value 0x00BBGGRR (red in the low byte).
QColor colorFromBgr(std::uint32_t bgr);

// The multi-channel start: every channel off and following the waveform, then the channels in use on
// (a "DC:" one held at its own potential), and the window's channel fields set from them. With no
// channel in use it says so and the run goes on.
void initchannel(const ChannelSetup& setup, TDoexpbase& window);

}  // namespace halvex
