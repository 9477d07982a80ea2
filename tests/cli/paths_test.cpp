// One description per technique: the same experiment sends the same bytes whichever way it is started.
// For every technique and several parameter sets, the bytes the technique window sends when it starts
// equal those halvex-run sends for `run --template` of the data file that window saved (with the flags
// for what a summary cannot hold), and those a script line with that template sends. Each path runs on
// its own recording instrument of the same model and calibration; only the start is compared (the
// programme, the range, the cell and the start command), so no experiment is played out.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/runner.h"
#include "engine/emulated_galvanostat.h"
#include "engine/expbase.h"
#include "files/data_file.h"
#include "platform/chart/chart_content.h"
#include "platform/services/messages.h"
#include "techniques/technique_factory.h"
#include "techniques/technique_registry.h"
#include "tests/engine/engine_fixture.h"

namespace halvex {
namespace {

using testing::RecordedInstrument;
using testing::RecordingHost;

// One transfer as it left the program: its setup bytes and the data it carried.
struct Wire {
    std::uint8_t requestType, request;
    std::uint16_t value, index, length;
    std::vector<std::uint8_t> data;
    bool operator==(const Wire&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Wire& w) {
    os << int(w.request) << ":" << w.value << ":" << w.index << "/" << w.length;
    for (std::uint8_t b : w.data) os << " " << int(b);
    return os;
}

std::vector<Wire> wireOf(const usb::FakeTransport& fake) {
    std::vector<Wire> out;
    for (const usb::RecordedTransfer& t : fake.transfers())
        out.push_back(
            {t.setup.requestType, t.setup.request, t.setup.value(), t.setup.index(), t.length, t.sent});
    return out;
}

// What a user does in the window: each control set as typed and finished.
void spin(TDoexpbase& w, const char* name, int value) {
    auto* box = w.findChild<QSpinBox*>(QString::fromLatin1(name));
    ASSERT_NE(box, nullptr) << name;
    box->setValue(value);
}
void text(TDoexpbase& w, const char* name, const char* value) {
    auto* edit = w.findChild<QLineEdit*>(QString::fromLatin1(name));
    ASSERT_NE(edit, nullptr) << name;
    edit->setText(QString::fromLatin1(value));
}
void tick(TDoexpbase& w, const char* name, bool on) {
    auto* box = w.findChild<QCheckBox*>(QString::fromLatin1(name));
    ASSERT_NE(box, nullptr) << name;
    box->setChecked(on);
}

struct PathCase {
    const char* what;
    int technique;
    std::uint16_t model;
    std::function<void(TDoexpbase&)> set;
    // The flags for what the summary cannot hold.
    std::function<void(cli::RunOptions&)> flags = [](cli::RunOptions&) {};
    // A script line has no flags: false where the case needs one the template cannot give.
    bool scriptHolds = true;
};

class Paths : public ::testing::Test {
protected:
    // The window's start: the bytes it sent, and the data file it saves (its summary, and the first
    // points of the curve the run draws, which follow the programme's first segment).
    std::vector<Wire> windowStart(const PathCase& c, const QString& file) {
        host.model = c.model;
        RecordedInstrument instrument(c.model);
        std::unique_ptr<TDoexpbase> w(createTechniqueWindow(c.technique, *instrument.uqor, &host, nullptr));
        EXPECT_NE(w, nullptr);
        if (!w) return {};
        w->setWait([](int) {});
        c.set(*w);
        instrument.clear();
        w->StartbtnClick();
        std::vector<Wire> sent = wireOf(*instrument.fake);

        ChartContent chart;
        w->writeSummary(chart);
        const SweepGeometry& g = w->run().geometry;
        if (g.segPoints[0] > 0) {
            ChartSeries& curve = chart.addSeries(QStringLiteral("1"));
            const double e = w->VStartE->value() / 1000.0;
            curve.addXY(e, 0);
            curve.addXY(e + (g.segStepA[0] + g.segStepB[0] > 0 ? 0.001 : -0.001), 0);
        }
        QString error;
        EXPECT_TRUE(datafile::saveChart(chart, file, &error)) << error.toStdString();
        w->run().stop(RunEnd::Stopped);
        w.reset();  // before its instrument goes
        return sent;
    }

    // halvex-run's start of the options: what prepareRun and the run core send.
    std::vector<Wire> runnerStart(const cli::RunOptions& o, std::uint16_t model) {
        std::ostringstream err;
        cli::PreparedRun p;
        if (!cli::prepareRun(o, model, p, err)) {
            ADD_FAILURE() << "refused: " << err.str();
            return {};
        }
        RecordedInstrument instrument(model);
        instrument.clear();
        const std::unique_ptr<ExperimentRun> run = cli::makePreparedRun(p, *instrument.uqor, model);
        run->wait = [](int) {};
        EmulatedGalvanostat galvanostat(*instrument.uqor, *run);
        std::string problem;
        const std::optional<RunRequest> request =
            cli::readyPreparedRun(p, *run, *instrument.uqor, model, galvanostat, &problem);
        if (!request) {
            ADD_FAILURE() << "refused: " << problem;
            return {};
        }
        cli::startPreparedRun(p, *run, *request, galvanostat);
        std::vector<Wire> sent = wireOf(*instrument.fake);
        run->stop(RunEnd::Stopped);
        return sent;
    }

    void check(const std::vector<PathCase>& cases) {
        for (const PathCase& c : cases) {
            SCOPED_TRACE(std::string(techniqueEntry(c.technique)->shortName) + ": " + c.what);
            const QString file = dir.filePath(QStringLiteral("window.asv"));
            const std::vector<Wire> window = windowStart(c, file);
            // A refusal sends nothing on any path; each case here is one that runs.
            ASSERT_TRUE(services.messages.texts().empty()) << services.messages.texts().front();
            ASSERT_FALSE(window.empty());

            cli::RunOptions run;
            run.templateFile = file.toStdString();
            c.flags(run);
            EXPECT_EQ(runnerStart(run, c.model), window) << "run --template";

            if (!c.scriptHolds) continue;
            // A script line: its template and the script's instrument options, nothing else.
            cli::RunOptions line;
            line.templateFile = file.toStdString();
            EXPECT_EQ(runnerStart(line, c.model), window) << "script line";
        }
    }

    QTemporaryDir dir;
    ScopedRecordingServices services;
    RecordingHost host;
};

void sweepDown(cli::RunOptions& o) { o.sweepUp = false; }
void sweepUp(cli::RunOptions& o) { o.sweepUp = true; }

TEST_F(Paths, TheSweepsSendTheSameBytesOnEveryPath) {
    check({
        {"the defaults", technique::CV, 6, [](TDoexpbase&) {}},
        {"Initial = Upper sweeps down first", technique::CV, 6,
         [](TDoexpbase& w) {
             spin(w, "VStartE", 400);
             spin(w, "VUpperE", 400);
             spin(w, "VLowerE", -300);
             spin(w, "VEndE", -100);
             spin(w, "VSegment", 2);
         }},
        {"Initial = Upper = Final", technique::CV, 6,
         [](TDoexpbase& w) {
             spin(w, "VStartE", 400);
             spin(w, "VUpperE", 400);
             spin(w, "VEndE", 400);
             spin(w, "VSegment", 2);
         }},
        {"Initial below Lower sweeps up", technique::CV, 6,
         [](TDoexpbase& w) {
             tick(w, "Bdir", false);
             spin(w, "VStartE", -1200);
         }},
        {"Initial between the vertices, down", technique::CV, 6,
         [](TDoexpbase& w) {
             spin(w, "VStartE", 100);
             tick(w, "Bdir", false);
         },
         sweepDown},
        {"Initial between the vertices, up", technique::CV, 6,
         [](TDoexpbase& w) {
             spin(w, "VStartE", 100);
             tick(w, "Bdir", true);
         },
         sweepUp},
        {"the range's edges", technique::CV, 6,
         [](TDoexpbase& w) {
             spin(w, "VUpperE", 9999);
             spin(w, "VLowerE", -9999);
             spin(w, "VSegment", 255);
             text(w, "Escanrate", "1000");
         }},
        {"a slow scan", technique::CV, 6, [](TDoexpbase& w) { text(w, "Escanrate", "5"); }},
        {"the defaults", technique::LSV, 6, [](TDoexpbase&) {}},
        {"downward", technique::LSV, 6,
         [](TDoexpbase& w) {
             spin(w, "VStartE", 500);
             spin(w, "VEndE", -500);
             text(w, "Escanrate", "50");
         }},
        {"the defaults", technique::Tafel, 6, [](TDoexpbase&) {}},
        {"the defaults", technique::DCV, 6, [](TDoexpbase&) {}},
        {"the defaults", technique::SV, 6, [](TDoexpbase&) {}},
        {"a long step", technique::SV, 6, [](TDoexpbase& w) { spin(w, "VStepT", 1234); }},
        {"the defaults", technique::SCV, 6, [](TDoexpbase&) {}},
        {"Initial between, down, long steps", technique::SCV, 6,
         [](TDoexpbase& w) {
             spin(w, "VStepT", 150);
             tick(w, "Bdir", false);
         },
         sweepDown},
    });
}

TEST_F(Paths, TheStepsSendTheSameBytesOnEveryPath) {
    check({
        {"the defaults", technique::CA, 6, [](TDoexpbase&) {}},
        {"5 ms sampling", technique::CA, 6, [](TDoexpbase& w) { spin(w, "samplerate", 5000); }},
        {"1 ms sampling, cycles", technique::CA, 6,
         [](TDoexpbase& w) {
             spin(w, "samplerate", 1000);
             spin(w, "Cycles", 3);
             spin(w, "VStartTime", 65535);
         }},
        {"100 ms sampling, long stages", technique::CA, 6,
         [](TDoexpbase& w) {
             spin(w, "samplerate", 100000);
             spin(w, "VStartTime", 6553500);
         }},
        {"the defaults", technique::CC, 6, [](TDoexpbase&) {}},
        {"5 ms sampling", technique::CC, 6, [](TDoexpbase& w) { spin(w, "samplerate", 5000); }},
        {"the defaults", technique::It, 6, [](TDoexpbase&) {}},
        {"a duration of equal cycles and a remainder", technique::It, 6,
         [](TDoexpbase& w) { spin(w, "VStartTime", 1666 * 60000); }},
        {"1 ms sampling", technique::It, 6,
         [](TDoexpbase& w) {
             spin(w, "samplerate", 1000);
             spin(w, "VStartTime", 131070);
         }},
        {"No Stop", technique::It, 6, [](TDoexpbase& w) { tick(w, "NoStop", true); },
         [](cli::RunOptions& o) { o.noStop = true; }, false},
        {"the defaults", technique::TCA, 6, [](TDoexpbase&) {}},
        {"2 ms sampling", technique::TCA, 6, [](TDoexpbase& w) { spin(w, "samplerate", 2000); }},
    });
}

TEST_F(Paths, ThePulsesSendTheSameBytesOnEveryPath) {
    check({
        {"the defaults", technique::DPV, 6, [](TDoexpbase&) {}},
        {"0 to 200 mV in 2 mV steps", technique::DPV, 6,
         [](TDoexpbase& w) {
             spin(w, "VStartE", 0);
             spin(w, "VEndE", 200);
             spin(w, "VstepE", 2000);
             spin(w, "VpulseT", 4000);
             spin(w, "Vstept", 12000);  // 166.7 mV/s as the rate is shown
         }},
        {"the defaults", technique::DPCV, 6, [](TDoexpbase&) {}},
        {"vertices of 200 mV, Initial between, down", technique::DPCV, 6,
         [](TDoexpbase& w) {
             spin(w, "VUpperE", 200);
             spin(w, "VLowerE", -200);
             spin(w, "VStartE", 0);
             spin(w, "VEndE", 0);
             tick(w, "Bdir", false);
         },
         sweepDown},
        {"Initial between, up", technique::DPCV, 6,
         [](TDoexpbase& w) {
             spin(w, "VStartE", 0);
             tick(w, "Bdir", true);
         },
         sweepUp},
        {"the defaults", technique::SWV, 6, [](TDoexpbase&) {}},
        {"25 Hz, 50 mV/s", technique::SWV, 6,
         [](TDoexpbase& w) {
             text(w, "EFreq", "25");
             text(w, "Escanrate", "50");
         }},
        {"the defaults", technique::SWCV, 6, [](TDoexpbase&) {}},
    });
}

TEST_F(Paths, TheCurrentControlledSendTheSameBytesOnEveryPath) {
    check({
        {"the defaults", technique::CP, 6, [](TDoexpbase&) {}},
        {"both ways", technique::CP, 6,
         [](TDoexpbase& w) {
             text(w, "EstartI", "0.5");
             text(w, "EendI", "-0.25");
             spin(w, "samplerate", 2000);
         }},
        {"the defaults", technique::Et, 6, [](TDoexpbase&) {}},
        {"a stop condition", technique::Et, 6,
         [](TDoexpbase& w) {
             w.findChild<QRadioButton*>(QStringLiteral("StopconditionItem0"))->setChecked(true);
             text(w, "StopE", "500");
         }},
        {"the defaults", technique::CDC, 10, [](TDoexpbase&) {}},
        {"five segments", technique::CDC, 10, [](TDoexpbase& w) { spin(w, "Cycles", 5); },
         [](cli::RunOptions& o) { o.segments = 5; }, false},
        {"the defaults", technique::ECP, 5, [](TDoexpbase&) {}},
    });
}

}  // namespace
}  // namespace halvex
