#include "scripting/script_runner.h"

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
    if (host_.tabCount() > 0) {
        const QString error = host_.saveShownResult();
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
    const QString result = script::resultName(text, runCount_, loopActive_ != 0, loopIndex_);
    // The previous run's result is stored before the template replaces it in the chart; the template
    // is read before any tab is added, so a missing one adds nothing.
    if (host_.tabCount() > 0) {
        const QString error = host_.saveShownResult();
        if (!error.isEmpty())
            return fail(line, text, QStringLiteral("the previous result could not be saved: ") + error);
    }
    if (const QString error = host_.copyTemplate(text, result); !error.isEmpty())
        return fail(line, text, error);
    if (const QString error = host_.openResultTab(result); !error.isEmpty()) return fail(line, text, error);
    advance();
    runLine_ = line;
    waitingForRun_ = true;
    // A refusal may already have arrived as the run's end signal (and stopped the script).
    if (!host_.startRun() && running_) {
        waitingForRun_ = false;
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
        if (!count || *count < 1 || *count > 255)
            return fail(
                line, text,
                QStringLiteral("the LOOP count \"%1\" must be a whole number from 1 to 255").arg(second));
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
        loopIndex_ = static_cast<std::uint8_t>(loopIndex_ + 1);
        if (loopIndex_ < loopCount_) {
            // Back to the nearest LOOP line above; the next tick takes the first line of the body.
            setPosition(loopLine);
        } else {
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
