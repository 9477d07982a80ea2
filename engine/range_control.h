#pragma once
// RangeControl: the current range of a run. It selects a model's range by list index or range code,
// sends what engine/current_ranges.h plans (hardware range, booster, external unit, channel ranges),
// keeps the full scale, and walks the settling of a hardware switch: state 1 for 150 ms (the acquisition
// shows the current held from before the switch), then 2 (the acquisition re-primes its filter and
// moves on to 3), then back to 0 20 ms later. The milliseconds are the run's clock (the instrument's
// time: a fast simulated instrument settles at its own pace), polled every 10 ms while a switch
// settles. It also makes the automatic range decisions.
//
// Every selection announces the new full scale with `rangeChanged`, and an automatic one the new list
// index; nobody reads them from a widget.
//
// Threads: user-interface thread only (its timer runs in that thread's event loop).

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>

#include "engine/acquisition.h"

namespace halvex {

class Tuqor;

class RangeControl : public QObject {
    Q_OBJECT
public:
    RangeControl(Tuqor& uqor, std::uint16_t model, QObject* parent = nullptr);

    // The list index `index` of the model's range list (IVChange): its range code, then setIV. Model 0
    // has no codes and selects nothing. False when nothing was selected.
    bool selectIndex(int index);
    // The range of a range code (current_ranges.h): full scale, hardware switch and its settling.
    void setIV(std::uint8_t code);
    // A new run: the first selection is always sent, auto-ranging never goes more sensitive than
    // `startIndex`, and no switch is settling.
    void beginRun(int startIndex);
    // Automatic ranging after a tick whose judged current is `judged` (its magnitude is taken): above
    // 0.9 of the full scale one range larger unless the list index is 0 or 1; then below 0.2 of the
    // (new) full scale one more sensitive while above the start index. A switch holds `lastCurrent` and
    // `refinedCurrent` for the settling. Only while no switch is settling.
    void autoRange(double judged, double lastCurrent, double refinedCurrent);
    // The settling timer's tick (RangetimerTimer): the next state once its time on the clock is up.
    void settleTick();
    // The clock the settling is timed on (instrument time, ms).
    void setClock(std::function<std::int64_t()> clock);
    static constexpr int kHoldMs = 150;   // state 1: the held current is shown
    static constexpr int kSettleMs = 20;  // state 2/3 until idle again
    static constexpr int kPollMs = 10;

    int index() const { return index_; }
    int listSize() const { return listSize_; }
    std::uint16_t model() const { return model_; }

    // Shared with the acquisition and the window (fields the experiment window has always had).
    double fullScale = 100;        // uA of the selected range
    std::uint8_t hwRangeCode = 0;  // hardware code last sent; 0 = none yet in this run
    std::uint8_t startRangeIndex = 0;
    RangeSettling settling;
    QTimer timer;  // Rangetimer: 100 ms at creation, then a 10 ms poll while a switch settles

Q_SIGNALS:
    // After every selection that reached a model's table: the full scale in uA.
    void rangeChanged(double fullScale);
    // Automatic ranging moved the list index.
    void indexChanged(int index);

private:
    Tuqor& uqor_;
    std::uint16_t model_;
    std::function<std::int64_t()> clock_;
    std::int64_t since_ = 0;  // clock reading of the last state change
    int index_ = 0;
    int listSize_ = 0;
};

}  // namespace halvex
