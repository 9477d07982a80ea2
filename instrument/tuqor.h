#pragma once
// Tuqor: the one instrument component of the program.
//
// It owns the transport to the instrument (USB device or simulated workstation), the 100 ms
// housekeeping tick that watches for the instrument coming and going, the vendor command set, the
// calibration constants, and (later) the waveform programming and the sampler.
//
// Threads: constructed, used and destroyed on the user-interface thread. `controlTransfer` and `logLine`
// are also called by the sampler thread; every other member is user-interface thread only. The events
// are raised only from `CheckState`, on the user-interface thread.
//
// Ownership: the main window owns the one instance; it shares the transport with whoever created it.

#include <QObject>
#include <QTimer>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "instrument/protocol.h"
#include "instrument/usb_thread.h"
#include "platform/services/log_sink.h"
#include "platform/usb/transport.h"

namespace halvex {

class Tuqor : public QObject {
    Q_OBJECT
public:
    // The device-error message shown for a command issued on the user-interface thread while no
    // instrument is open.
    static constexpr const char* kDeviceError = "设备错误";
    static constexpr int kTimeout = 30;
    // What a command returns when it sent nothing because its argument has no converter code (not a
    // finite number, or no reference voltage calibrated yet). Like a failed transfer, it is nonzero.
    static constexpr int kRefused = -2;

    explicit Tuqor(std::shared_ptr<usb::Transport> transport, QObject* owner = nullptr);
    ~Tuqor() override;

    // --- Published properties (setters store only a changed value) ---------------------------------
    std::uint32_t VendorId() const { return vendorId_; }
    std::uint32_t ProductId() const { return productId_; }
    std::uint32_t Serialnumber() const { return serialnumber_; }
    void setVendorId(std::uint32_t id);
    void setProductId(std::uint32_t id);
    void setSerialnumber(std::uint32_t serial);

    // Notify events; an empty function is "no handler".
    std::function<void()> OnAttach, OnDetach, OnEndEXP, OnOverFlow;

    // --- Transport layer ----------------------------------------------------------------------------
    // Path of the instrument at `memberIndex`: usb::kNoUsbLayer, usb::kNoDevice, or a path text.
    std::string getDevicePath(int memberIndex);
    // The one routine through which every control transfer passes. `setup` holds the six setup bytes,
    // `data` the caller's buffer (or nullptr with length 0). Returns 0 on success and -1 on failure;
    // `transferred` receives the bytes moved. A device-to-host reply shorter than `length` copies only the
    // bytes that came; the rest of the caller's buffer keeps its contents. Any thread.
    int controlTransfer(usb::DeviceHandle handle, int timeout, const std::array<std::uint8_t, 6>& setup,
                        std::uint32_t& transferred, std::uint32_t length, std::uint8_t* data);
    // Appends one line to the instrument log (nothing when the log pane is hidden). Any thread.
    void logLine(std::string line);
    template <typename Format>
    void logLazy(Format&& format) {
        LogSink* sink = log_.load(std::memory_order_acquire);
        if (sink && sink->enabled()) sink->write(format());
    }
    static std::uint16_t reverseBits16(std::uint16_t word);

    bool init();
    void uninit() {}
    // The housekeeping tick (every 100 ms while the component lives). Protected against re-entry.
    virtual void CheckState();

    // --- Command set (user-interface thread) ------------------------------------------------------
    // Each command sends one vendor request (protocol.h) and returns 0 when it was transferred and a
    // nonzero value otherwise (the transfer's failure, or kRefused); none throws. A command issued while
    // no instrument is open shows the device-error message and sends nothing.
    // USBCMD and USBCMD2 are USBCMD3 with the missing wValue bytes 0.
    int USBCMD(std::uint8_t cmd);
    int USBCMD2(std::uint8_t cmd, std::uint8_t lo);
    int USBCMD3(std::uint8_t cmd, std::uint8_t lo, std::uint8_t hi);
    // The ADC reading 0..65535, or -1 when the transfer failed.
    int getADC0();
    // getADC0's reading taken as a signed 16-bit code, in volts (a failed read gives the code -1).
    double getADC();
    int setDAC(double volts);
    // Sets `rangeGain` for the index (by ProductId) before sending, `currentRange` after a transfer.
    int setcurrentrange(std::uint8_t index);
    // Models 9 and 10 first switch their auxiliary output on (to the cell) or off (to the dummy).
    int settocell();
    int settodummy();
    // --- Waveform programming and run control (user-interface thread) ------------------------------
    // One block of the waveform program (protocol::WaveformBlock); after a transfer logs
    // "Transferred %d bytes" and the block's 24 bytes in hexadecimal. `cycles` keeps its low 16 bits.
    int Pulse(std::uint8_t mode, std::int32_t start, std::int32_t stepA, std::int32_t stepB,
              std::uint16_t countA, std::uint16_t countB, std::uint32_t timerWord, std::uint32_t cycles,
              std::uint8_t repeat);
    // The 16-byte variant of the block request, the caller's bytes unchanged.
    int EXP(const std::array<std::uint8_t, protocol::kShortBlockLength>& block);
    // Parks the sampler at the top of its loop, clears the ring (writeIndex 0), sends the start command
    // (even when no instrument is open: the transfer layer then says so), resumes the sampler and marks
    // the component `running`.
    int StartEXP();
    // Sends the stop command and clears `running`. The sampler keeps polling until the instrument's
    // end-of-run or buffer-full reply.
    int StopEXP();
    int PauseEXP();
    // StartEXP / StopEXP for the idle bulk sampler (StopEXP1 also parks it and waits 20 ms).
    void StartEXP1();
    void StopEXP1();
    void triAngleWave() {}
    void anyWave() {}
    // One block read (request 210) stored in the sampler's ring from writeIndex on, without the offset
    // correction and without log lines. A test command: only while no run is going.
    int USBRd();
    // The bulk test read: no transfer is defined for it; logs the count read, always "0".
    void USBRdbulk();
    // One poll into the caller's buffer: 2 when exactly 6 bytes came and the first is 0xBD, else 1; a
    // failed transfer returns its failure code.
    int ADC(std::uint8_t* buffer, std::uint32_t length);
    // Potentiostatic / galvanostatic mode: sent only to products that switch the mode by command
    // (ProductId 4099); for the others nothing is sent and the result is 0.
    int setPOTMode();
    int setGALMode();
    int Suspend();
    int setDAC12A(double x);
    int setOCR(double level);
    // The three reply bytes as a number; 0 when the transfer failed.
    std::uint32_t GetPt();
    // The instrument's own number (four reply bytes, little-endian); 0 when the transfer failed.
    std::uint32_t getserial();
    int setchannelDAC(std::uint8_t channel, double volts);
    int SetChannelOn(std::uint8_t ch);
    int SetChannelOff(std::uint8_t ch);
    int SetChannelActive(std::uint8_t ch);
    int SetChannelInActive(std::uint8_t ch);
    // Sets the channel's `channelGain` (channels 0..7) before sending, `currentRange` after a transfer.
    int setchannelrange(std::uint8_t channel, std::uint8_t index);
    // Expansion write (208): one byte to an expansion board or display.
    int expansionWrite(std::uint8_t select, std::uint8_t data);

    // Commands the instrument does not implement; harmless.
    void SetADCChannel() {}
    void setADCrange() {}
    void setdummyrange() {}
    void directDAC() {}
    void SetPAon() {}
    void setPAOff() {}
    void EXTCellOn() {}
    void EXTCellOff() {}
    void EXTGALmode() {}
    void EXTPOTmode() {}
    void GetData() {}
    void Firmwareupdate() {}

    // Power expansion (board: every caller passes 0). Relay sequences per model (protocol::powerPlan);
    // models without the expansion send nothing. PWROpenCircuit on models 9, 10 shows
    // "Not supported by your device!".
    void PWRCellOn(std::uint8_t board);
    void PWRCellOff(std::uint8_t board);
    void PWROpenCircuit(std::uint8_t board);
    void PWRGALmode(std::uint8_t board);
    void PWRPOTmode(std::uint8_t board);
    void PWREXOn(std::uint8_t board);
    void PWREXOff(std::uint8_t board);
    void PWRsetto1A(std::uint8_t board);
    void PWRsetto10mA(std::uint8_t board);
    // External current range 0..5 (`extRange` := index); a higher index sends nothing and changes nothing.
    void EXTIVRange(std::uint8_t board, std::uint8_t index);

    // How the relay sequences wait between expansion writes (the relays need 10 ms to settle), and
    // StopEXP1 after parking the bulk sampler. Tests replace it to record the waits instead of sleeping.
    std::function<void(int milliseconds)> relayWait;

    // --- State shared with the other layers ---------------------------------------------------------
    bool attached = false;
    // The path of the open instrument, "" when none is open.
    const std::string& openedPath() const { return openedPath_; }
    std::uint16_t model = 0;
    usb::DeviceHandle deviceHandle = usb::kInvalidHandle;
    bool running = false;
    std::string appFolder;
    std::string calFile;

    // Command fields.
    std::uint8_t currentRange = 0;
    std::uint8_t extRange = 0;
    double rangeGain = 0;
    std::array<double, 8> channelGain{};
    std::uint8_t pwrState = 0;
    double ocrLevel = 0;

    // Waveform fields, filled by the technique windows before they send the blocks: the templates and
    // the first, middle and last segment of a sweep.
    std::int32_t startCode = 0;
    std::int32_t stepA = 0, countA = 0;
    std::int32_t stepB = 0, countB = 0;
    std::array<std::int64_t, 3> segPoints{};
    std::array<std::int32_t, 3> segStart{};
    std::array<std::int32_t, 3> segStepA{}, segCountA{};
    std::array<std::int32_t, 3> segStepB{}, segCountB{};
    std::array<std::uint32_t, 3> segTimerWord{};
    std::int32_t middleRepeats = 0;

    // Calibration constants (loaded by SetCaldata) and the fixed constants of initdevice.
    double vref = 0;
    std::int32_t codesPerMV = 0;
    double daOffset = 0;
    std::array<double, 10> rangeRes{};  // R1..R10
    std::array<double, 6> extRes{};     // RX1..RX6
    double rExIn = 0;
    std::array<double, 6> rangeOffset{};  // Iofs1..Iofs6
    double vofsIn = 0, vofsRE = 0, vofsSE = 0, vofsWE = 0, vofsSub = 0;
    double ocrReference = 0.075;
    double extShunt1A = 1.0;
    double extShunt10mA = 99.2;
    double extOffset = 0.00376;
    double hvScale = 3.93;

    // The samplers.
    std::unique_ptr<TUSBThread> USBRead;
    std::unique_ptr<TBulk> USBRead1;

    // Ends both samplers and joins their threads (after the poll in progress is stored and logged).
    // Once it returns no thread of the component writes the ring, the flags or the log sink, so whatever
    // they write to may go; a run cannot be started again. The destructor does the same; an owner whose
    // log sink (or anything else the sampler reaches) dies before the component calls this first.
    // User-interface thread; idempotent.
    void stopSamplers();

    // The log the component writes to; nullptr = no log. Set by the shell. The sampler reads it on its
    // own thread at any moment: a sink must stay alive until stopSamplers has returned (replacing it
    // by nullptr does not wait for a line the sampler is writing).
    void setLogSink(LogSink* sink) { log_.store(sink, std::memory_order_release); }
    LogSink* logSink() const { return log_.load(std::memory_order_acquire); }

    // The 100 ms timer; exposed so tests can stop it and tick by hand.
    QTimer* Timer2 = nullptr;

    usb::Transport& transport() { return *transport_; }

private:
    // Common body of the commands: clear the result, send, keep the result, free the buffer.
    struct CommandReply {
        int result = -1;
        std::uint32_t transferred = 0;
        std::vector<std::uint8_t> bytes;  // the reply buffer (length of the request)
    };
    CommandReply command(const protocol::ControlRequest& request);
    // The hex line of the bytes that came.
    void logReply(const CommandReply& reply);
    // A plain command: send, and after a transfer log "Transferred %d bytes" and the reply.
    int statusCommand(const protocol::ControlRequest& request);
    void expansionPulse(std::uint8_t select, std::uint8_t data, std::uint8_t idle);
    void runExpansion(const protocol::ExpansionSequence& steps);
    void runPowerPlan(const protocol::PowerPlan& plan);

    std::shared_ptr<usb::Transport> transport_;
    // Read by the sampler thread for its log lines while the shell may set it on the user-interface thread.
    std::atomic<LogSink*> log_{nullptr};
    std::thread::id uiThread_;
    std::uint32_t vendorId_ = 29528;
    std::uint32_t productId_ = 4098;
    std::uint32_t serialnumber_ = 0;
    bool inCheckState_ = false;
    bool reportedAttached_ = false;
    bool usbLayerMessageShown_ = false;
    std::string openProblemShownFor_;
    std::string openedPath_;  // the path of the open instrument, "" when none is open
};

}  // namespace halvex
