#include "engine/channel_setup.h"

#include <algorithm>

#include "engine/expbase.h"
#include "instrument/tuqor.h"
#include "platform/services/messages.h"

namespace halvex {

QColor colorFromBgr(std::uint32_t bgr) {
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>(bgr >> 8 & 0xFF),
                  static_cast<int>(bgr >> 16 & 0xFF));
}

ChannelSetup ChannelSetup::defaults() {
    ChannelSetup setup;
    for (std::size_t k = 0; k < setup.channels.size(); ++k)
        setup.channels[k].color = colorFromBgr(static_cast<std::uint32_t>(k) * 135789u);
    setup.channels[0].mode = ChannelMode::On;
    return setup;
}

std::array<ChannelMode, 8> ChannelSetup::modes() const {
    std::array<ChannelMode, 8> modes{};
    for (std::size_t k = 0; k < modes.size(); ++k) modes[k] = channels[k].mode;
    return modes;
}

void initchannel(const ChannelSetup& setup, TDoexpbase& window) {
    Tuqor& instrument = window.uqor();
    const int count = std::min<int>(window.channelCount, TDoexpbase::kChannels);
    window.seriesPerSegment = 0;
    // Every channel is first disconnected and made to follow the waveform; only then are the chosen
    // ones switched in, so a channel left over from the last run cannot stay on the cell.
    for (int ch = 0; ch < count; ++ch) instrument.SetChannelOff(static_cast<std::uint8_t>(ch));
    for (int ch = 0; ch < count; ++ch) instrument.SetChannelActive(static_cast<std::uint8_t>(ch));
    for (int j = 0; j < count; ++j) {
        const ChannelSetup::Channel& channel = setup.channels[static_cast<std::size_t>(j)];
        if (channel.mode == ChannelMode::Off) continue;
        const auto ch = static_cast<std::uint8_t>(j);
        // The channel's curves come in the order of the channels in use.
        window.channelSeries[ch] = window.seriesPerSegment;
        window.seriesPerSegment += 1;
        instrument.SetChannelOn(ch);
        if (channel.mode == ChannelMode::DC) {
            // Held at its own fixed potential instead of the waveform; a text that is no number holds
            // it at 0 V.
            instrument.setchannelDAC(ch, channel.dcVolts.trimmed().toDouble());
            instrument.SetChannelInActive(ch);
        }
    }
    // The run goes on regardless: its callers do not look at the outcome.
    if (window.seriesPerSegment == 0) showMessage("Can not Start, at least 1 channel must be turned on.");
}

}  // namespace halvex
