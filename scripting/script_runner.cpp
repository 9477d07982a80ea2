#include "scripting/script_runner.h"

#include <algorithm>
#include <limits>

#include "scripting/script_language.h"

namespace halvex {

ScriptRunner::ScriptRunner(ScriptHost& host, QObject* parent) : QObject(parent), host_(host) {
    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, &ScriptRunner::tick);
}

void ScriptRunner::setPosition(int position) {
    position_ = position;
    Q_EMIT positionChanged(position_);
}

void ScriptRunner::start(int runCount) {
    if (running_) {
        // Run Script while running ends the script and the experiment it started.
        halt();
        host_.stopRun();
        Q_EMIT finished();
        return;
    }
    runCount_ = runCount;
    running_ = true;
    paused_ = waitingForRun_ = reachedEnd_ = false;
    fault_.clear();
    // What the chart shows now belongs to no run of this start: it is never saved as a result.
    pendingResult_.clear();
    loopActive_ = 0;
    runLine_ = waitingLine_ = -1;
    setPosition(-1);
    timer_.start();
}

void ScriptRunner::stop() {
    if (host_.runGoing()) host_.stopRun();
    const bool was = running_;
    halt();
    if (was) Q_EMIT finished();
}

void ScriptRunner::halt() {
    timer_.stop();
    running_ = false;
    waitingForRun_ = false;
    if (waitingLine_ >= 0) host_.showScriptStatus(QString());
    waitingLine_ = -1;
}

void ScriptRunner::fail(int line, const QString& text, const QString& reason) {
    fault_ = QStringLiteral("Line %1 of the script, \"%2\": %3. The script stopped.")
                 .arg(line + 1)
                 .arg(text, reason);
    halt();
    host_.reportFault(fault_);
    Q_EMIT finished();
}

void ScriptRunner::runEnded(RunEnd end) {
    if (!waitingForRun_) return;
    waitingForRun_ = false;
    if (!running_) return;
    const QString text = runLine_ >= 0 && runLine_ < lines_.size() ? lines_.at(runLine_) : QString();
    if (end == RunEnd::Refused)
        fail(runLine_, text, QStringLiteral("the experiment was refused at its start"));
    else if (end == RunEnd::InstrumentLost)
        fail(runLine_, text, QStringLiteral("the instrument was disconnected during the experiment"));
}

void ScriptRunner::endPause(bool ok) {
    if (!paused_) return;
    paused_ = false;
    if (!running_) return;
    if (!ok) {
        // Cancel: the script ends on its PAUSE line.
        halt();
        Q_EMIT finished();
        return;
    }
    advance();
    timer_.start();
}

void ScriptRunner::endScript() {
    advance();
    reachedEnd_ = true;
    if (!pendingResult_.isEmpty()) {
        const QString error = host_.saveShownResult(pendingResult_);
        pendingResult_.clear();
        if (!error.isEmpty()) {
            fault_ = QStringLiteral("The last result of the script could not be saved: %1").arg(error);
            halt();
            host_.reportFault(fault_);
            Q_EMIT finished();
            return;
        }
    }
    halt();
    Q_EMIT finished();
}

void ScriptRunner::runExperiment(int line, const QString& text) {
    // The previous run's result is stored before the template replaces it in the chart; the template
    // is read before any tab is added, so a missing one adds nothing.
    if (!pendingResult_.isEmpty()) {
        const QString error = host_.saveShownResult(pendingResult_);
        pendingResult_.clear();
        if (!error.isEmpty())
            return fail(line, text, QStringLiteral("the previous result could not be saved: ") + error);
    }
    // A name already used (by an earlier run, or by the same line earlier in this run) takes the next
    // free run number.
    QString result;
    for (long long run = runCount_;; ++run) {
        result = script::resultName(text, static_cast<int>(run), loopActive_ != 0, loopIndex_);
        if (!host_.resultTaken(result) || run == std::numeric_limits<int>::max()) break;
    }
    if (host_.resultTaken(result))
        return fail(line, text, QStringLiteral("no free name is left for its result"));
    if (const QString error = host_.copyTemplate(text, result); !error.isEmpty())
        return fail(line, text, error);
    if (const QString error = host_.openResultTab(result); !error.isEmpty()) return fail(line, text, error);
    advance();
    runLine_ = line;
    waitingForRun_ = true;
    pendingResult_ = result;
    // A refusal may already have arrived as the run's end signal (and stopped the script).
    if (!host_.startRun() && running_) {
        waitingForRun_ = false;
        pendingResult_.clear();
        fail(line, text, QStringLiteral("the experiment was refused at its start"));
    }
}

void ScriptRunner::tick() {
    if (!running_ || paused_) return;
    if (waitingForRun_ || host_.runGoing()) return;
    const int line = position_ + 1;
    const QString text = line < lines_.size() ? lines_.at(line) : QString();
    const QStringList w = script::words(text);
    const QString& command = w.front();
    const QString second = w.size() > 1 ? w.at(1) : QString();
    if (waitingLine_ >= 0 && waitingLine_ != line) {
        host_.showScriptStatus(QString());
        waitingLine_ = -1;
    }

    if (command.startsWith(QLatin1String("EXP"))) {
        runExperiment(line, text);
    } else if (command == QLatin1String("SetWE")) {
        const std::optional<long long> electrode = script::wholeNumber(second);
        if (!electrode)
            return fail(line, text,
                        QStringLiteral("the electrode \"%1\" must be a whole number (1 or 2)").arg(second));
        host_.selectWorkElectrode(static_cast<int>(*electrode));
        advance();
    } else if (command == QLatin1String("CellON")) {
        host_.cellOn();
        advance();
    } else if (command == QLatin1String("CellOFF")) {
        host_.cellOff();
        advance();
    } else if (command == QLatin1String("StirON")) {
        if (host_.stirrerOn() == 0) host_.toggleStirrer();
        advance();
    } else if (command == QLatin1String("StirOFF")) {
        if (host_.stirrerOn() == 1) host_.toggleStirrer();
        advance();
    } else if (command == QLatin1String("LOOP")) {
        const std::optional<long long> count = script::wholeNumber(second);
        // 0 and 1 both run the body once (the pass count is checked after each pass).
        if (!count || *count < 0 || *count > 255)
            return fail(
                line, text,
                QStringLiteral("the LOOP count \"%1\" must be a whole number from 0 to 255").arg(second));
        loopCount_ = static_cast<std::uint8_t>(*count);
        loopIndex_ = 0;
        loopActive_ = 1;
        advance();
    } else if (command == QLatin1String("PAUSE")) {
        const std::optional<long long> seconds = script::wholeNumber(second);
        if (!seconds)
            return fail(
                line, text,
                QStringLiteral("the pause time \"%1\" must be a whole number of seconds").arg(second));
        QString message;
        for (qsizetype i = 2; i < w.size(); ++i) message += w.at(i) + QLatin1Char(' ');
        paused_ = true;
        timer_.stop();
        host_.beginPause(*seconds, message);
    } else if (command == QLatin1String("ENDLOOP")) {
        int loopLine = line - 1;
        while (loopLine >= 0 && !lines_.at(loopLine).startsWith(QLatin1String("LOOP"))) --loopLine;
        if (loopLine < 0) return fail(line, text, QStringLiteral("there is no LOOP line above this ENDLOOP"));
        // An ENDLOOP after its loop has ended (loops do not nest: an inner LOOP took the one loop state)
        // belongs to no LOOP. Taking it back to the LOOP line above would run that loop again, and
        // again, so the script ends here as at END, and says on which line.
        if (loopActive_ == 0) {
            const QString note =
                QStringLiteral(
                    "Line %1 of the script, \"%2\": this ENDLOOP has no LOOP of its own (its "
                    "loop has already ended); the script ended here.")
                    .arg(line + 1)
                    .arg(text);
            endScript();
            if (fault_.isEmpty()) host_.reportNote(note);
            return;
        }
        // Counted in full, never in 8 bits: the index stays below the count, at most 254.
        const int passes = loopIndex_ + 1;
        if (passes < loopCount_) {
            loopIndex_ = static_cast<std::uint8_t>(passes);
            // Back to the nearest LOOP line above; the next tick takes the first line of the body.
            setPosition(loopLine);
        } else {
            loopIndex_ = static_cast<std::uint8_t>(std::min(passes, 255));
            advance();
            loopActive_ = 0;
        }
    } else if (command == QLatin1String("END") || command.isEmpty()) {
        endScript();
    } else {
        // Nothing acts on this line: the script waits on it until it is stopped, and says so.
        if (waitingLine_ != line) {
            waitingLine_ = line;
            host_.showScriptStatus(
                QStringLiteral(
                    "Script waits on line %1 (%2): nothing acts on a %3 line; Stop Script ends the script.")
                    .arg(line + 1)
                    .arg(text, command));
        }
    }
}

}  // namespace halvex
