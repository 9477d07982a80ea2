#pragma once
// Interruption: SIGINT, SIGTERM and SIGHUP as a Qt signal on the user-interface thread, so that a run
// interrupted from the terminal, by `kill` or by the end of the session is stopped like a user stop
// (programme stopped, cell on the dummy) and its data saved, instead of the process dying while the
// instrument goes on driving the cell.
//
// The handler only writes the signal's number into a socket pair (the one thing a signal handler may
// safely do); a socket notifier reads it in the event loop and emits `interrupted`. While the object
// lives it owns the three signals; its destructor gives them back their previous handlers.
//
// One object at a time (a second one refuses to install and stays inert: installed() is false).

#include <QObject>
#include <memory>
#include <string>

class QSocketNotifier;

namespace halvex {

class Interruption : public QObject {
    Q_OBJECT
public:
    explicit Interruption(QObject* parent = nullptr);
    ~Interruption() override;

    bool installed() const { return installed_; }
    // The first signal that arrived (0: none yet).
    int signalNumber() const { return signal_; }
    // The conventional exit status of a process ended by that signal: 128 + its number (130 for
    // SIGINT, 143 for SIGTERM, 129 for SIGHUP); 0 before any.
    int exitStatus() const { return signal_ ? 128 + signal_ : 0; }
    // "SIGINT", "SIGTERM", "SIGHUP" (else "signal N").
    static std::string signalName(int number);

Q_SIGNALS:
    // Emitted for every signal received, in the event loop (the first one's number stays in
    // signalNumber()).
    void interrupted(int signalNumber);

private:
    void readSignal();

    bool installed_ = false;
    int signal_ = 0;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace halvex
