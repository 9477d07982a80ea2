// A script made in the Script Editor and run from the main window on the simulated workstation, faster
// than real time: CellON, a LOOP of 2 over a linear sweep and a chronoamperogram with a PAUSE between
// (the real pause dialog, counting down by itself), END. Each pass gives its own result tabs and files
// with the loop suffix, every result holds its run, and the last is saved at END.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSpinBox>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

#include "app/main_window.h"
#include "app/project_commands.h"
#include "app/script_commands.h"
#include "app_fixture.h"
#include "engine/expbase.h"
#include "engine/option_model.h"
#include "files/data_file.h"
#include "instrument/tuqor.h"
#include "platform/chart/chart_content.h"
#include "script_fixture.h"
#include "scripting/batch.h"
#include "scripting/control_wait.h"
#include "simulated_main_window.h"
#include "simulator/simulated_transport.h"
#include "simulator/simulator_config.h"
#include "techniques/step_windows.h"
#include "techniques/technique_registry.h"

namespace halvex {
namespace {

QString q(const char* text) { return QString::fromUtf8(text); }

class ScriptRun : public ::testing::Test {
protected:
    void SetUp() override {
        folder.copyShippedCalibration();
        launch(5);
    }
    void launch(std::uint16_t model) {
        w.reset();
        sim::SimulatorConfig config;
        config.model = model;
        config.noise = 0;
        config.speed = 400;
        config.cell.kind = sim::CellParameters::Kind::Resistor;
        config.cell.resistance = 10e3;
        simulator = sim::makeSimulatedInstrument(config);
        w = std::make_unique<TMainform>(testing::simulatedMainformOptions(folder, model, simulator));
        w->createLongLivedDialogs();
        w->uqor()->CheckState();
        ASSERT_TRUE(w->uqor()->attached);
        // The pause dialog shown for real; its countdown ticks quickly here and closes it by itself.
        TControlWaitDlg& pause = *w->scripts().pauseDialog();
        pause.countdown().setInterval(5);
        prompts.hooks["Pause"] = [this, &pause](const std::function<bool()>& show) {
            pauseTexts << pause.messageLabel()->text();
            return show();
        };
    }
    // Runs the script of `templates` and `list` with halvex-run in a fresh folder on the same simulated
    // instrument, and holds each of `results` to the window's: the summary lines after the time line
    // and every point of every curve.
    void expectSameFromTheCommandLine(const QStringList& files, const QString& script,
                                      const QStringList& results, std::uint16_t model) {
        QTemporaryDir other;
        const QString there = other.path() + QLatin1Char('/');
        for (const QString& name : files)
            ASSERT_TRUE(QFile::copy(QString::fromStdString(path(name)), there + name));
        {
            QFile fresh(there + script);
            ASSERT_TRUE(fresh.open(QIODevice::WriteOnly));
            fresh.write("EXPTYPE:\r\nScript 0\r\n");
        }
        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), there + q("config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), there + q("data"));
        cli.setProcessEnvironment(env);
        cli.start(QStringLiteral(HALVEX_RUN),
                  {q("script"), there + script, q("--link"), q("simulator"), q("--model"),
                   QString::number(model), q("--sim-cell"), q("resistor"), q("--sim-noise"), q("0"),
                   q("--sim-speed"), q("400"), q("--quiet")});
        ASSERT_TRUE(cli.waitForFinished(120000));
        ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
        for (const QString& name : results) {
            SCOPED_TRACE(name.toStdString());
            ChartContent window, command;
            QString error;
            ASSERT_TRUE(datafile::loadChart(QString::fromStdString(path(name + q(".asv"))), window, &error));
            ASSERT_TRUE(datafile::loadChart(there + name + q(".asv"), command, &error))
                << error.toStdString();
            EXPECT_EQ(window.subTitle().lines.mid(1), command.subTitle().lines.mid(1));
            ASSERT_EQ(window.seriesCount(), command.seriesCount());
            for (int i = 0; i < window.seriesCount(); ++i) {
                const ChartSeries& a = window.series(i);
                const ChartSeries& b = command.series(i);
                ASSERT_EQ(a.count(), b.count()) << i;
                for (qsizetype k = 0; k < a.count(); ++k) {
                    ASSERT_EQ(a.x(k), b.x(k)) << i << ", point " << k;
                    ASSERT_EQ(a.y(k), b.y(k)) << i << ", point " << k;
                }
            }
        }
    }
    std::string path(const QString& name) const { return folder.path() + name.toStdString(); }
    TBatchDlg& editor() { return *w->scripts().editor(); }
    void addControl(const char* item) {
        editor().controlList()->setCurrentItem(
            editor().controlList()->findItems(q(item), Qt::MatchExactly).front());
        editor().AddControlClick();
    }

    testing::ProgramFolder folder;
    ScopedRecordingServices services;
    testing::ScriptPrompts prompts;
    std::shared_ptr<sim::SimulatedTransport> simulator;
    std::unique_ptr<TMainform> w;
    QStringList pauseTexts;
};

TEST_F(ScriptRun, TwoExperimentsInALoopOfTwoWithAPauseFromTheEditor) {
    prompts.recorded.fileAnswers.push_back(path(q("s1.qor")));
    w->action(q("NewScript1"))->trigger();
    ASSERT_TRUE(w->ScriptMode);

    // The technique windows as a user fills them in: 1 s of quiet time, then a 1 V sweep at 200 mV/s;
    // a chronoamperogram of 100 ms at 200 mV and 150 ms at -300 mV, sampled every millisecond in the editor.
    prompts.otherwise = [this](const std::string&) {
        TDoexpbase& window = *w->CurrentTechnique();
        window.VStartTime->setValue(window.techniqueIndex == technique::CA ? 100 : 1);
        if (auto* ca = dynamic_cast<TDoexpCA*>(&window)) {
            ca->samplerate->setValue(1000);
            ca->VStartE->setValue(200);
            ca->VEndE->setValue(-300);
            ca->VEndTime->setValue(150);
        }
        EXPECT_TRUE(window.setIVs(q("200uA")));
        window.options().set(OptionControl::filter1, 0);  // kept in the summary ("Filter Depth:0")
        return true;
    };
    addControl("CellON");
    prompts.recorded.inputAnswers.push_back("2");
    addControl("LOOP");
    editor().experimentList()->setCurrentRow(technique::LSV);
    editor().AddExperimentClick();
    prompts.recorded.inputAnswers.push_back("1");
    prompts.recorded.inputAnswers.push_back("rinse the cell");
    addControl("PAUSE");
    editor().experimentList()->setCurrentRow(technique::CA);
    editor().AddExperimentClick();
    addControl("ENDLOOP");
    addControl("END");
    editor().OKClick();
    const QStringList script{q("CellON"),  q("LOOP 2"),  q("EXP1-LSV"), q("PAUSE 1 rinse the cell"),
                             q("EXP2-CA"), q("ENDLOOP"), q("END")};
    ASSERT_EQ(editor().lines(), script);

    // The editor follows the script.
    std::vector<int> selected;
    QObject::connect(&w->scripts().runner(), &ScriptRunner::positionChanged,
                     [&] { selected.push_back(editor().selectedLine()); });

    w->action(q("RunScript1"))->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->scripts().runner().running(); }, 120000))
        << "the script did not end";
    EXPECT_TRUE(services.messages.texts().empty()) << services.messages.texts().front();
    EXPECT_TRUE(w->scripts().runner().reachedEnd());
    EXPECT_EQ(pauseTexts, (QStringList{q("rinse the cell "), q("rinse the cell ")}));
    EXPECT_EQ(w->runButton()->text(), q("Run!"));
    EXPECT_TRUE(w->cellButton()->isChecked());
    EXPECT_EQ(selected.back(), 6);  // END, the last line taken
    EXPECT_NE(std::find(selected.begin(), selected.end(), 3), selected.end());

    const QStringList results{q("EXP1-LSV1L1"), q("EXP2-CA1L1"), q("EXP1-LSV1L2"), q("EXP2-CA1L2")};
    EXPECT_EQ(w->projects().tabCaptions(), results);
    for (const QString& name : results) {
        SCOPED_TRACE(name.toStdString());
        ChartContent chart;
        QString error;
        ASSERT_TRUE(datafile::loadChart(QString::fromStdString(path(name + q(".asv"))), chart, &error))
            << error.toStdString();
        const bool sweep = name.contains(q("LSV"));
        EXPECT_EQ(chart.subTitle().lines.at(1), sweep ? q("Experiment Type:LSV") : q("Experiment Type:CA"));
        // The run, not the template's preview: every sample of the programme on Ohm's law.
        ASSERT_GE(chart.seriesCount(), 1);
        const ChartSeries& curve = chart.series(0);
        if (sweep) {
            EXPECT_NEAR(curve.maxX(), 1.0, 1e-3);
            EXPECT_NEAR(curve.maxY(), 100.0, 1.0);  // 1 V on 10 kOhm, in uA
        } else {
            // The summary carries the sample interval: the result samples every millisecond as the
            // editor's window did, 100 points of the first stage and 150 of the second.
            ASSERT_EQ(curve.count(), 250);
            EXPECT_NEAR(curve.y(50), 20.0, 0.5);
            EXPECT_NEAR(curve.y(200), -30.0, 0.5);
        }
    }
    // Save Project writes the run's tabs into the script file.
    EXPECT_FALSE(w->ProjectSaved);
    ASSERT_TRUE(w->projects().SaveProjectClick());
    QFile file(QString::fromStdString(path(q("s1.qor"))));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(
        file.readAll(),
        QByteArray("EXPTYPE:\r\nScript 1\r\nEXP1-LSV1L1\r\nEXP2-CA1L1\r\nEXP1-LSV1L2\r\nEXP2-CA1L2\r\n"));

    // The same script from the command line gives the same results, apart from their time lines.
    expectSameFromTheCommandLine({q("EXP1-LSV.asv"), q("EXP2-CA.asv"), q("s1.qors")}, q("s1.qor"), results,
                                 5);

    // A second run of the script is run 2.
    w->action(q("RunScript1"))->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->scripts().runner().running(); }, 120000));
    EXPECT_EQ(w->projects().tabCaptions().mid(4),
              (QStringList{q("EXP1-LSV2L1"), q("EXP2-CA2L1"), q("EXP1-LSV2L2"), q("EXP2-CA2L2")}));
}

// A standard addition on the instrument with a stirrer: the cell on, the stirrer on, a pause to let it
// settle, three differential pulse voltammograms with a pause for each addition, the stirrer off.
TEST_F(ScriptRun, AStandardAdditionFromTheEditorAndFromTheCommandLine) {
    launch(15);
    prompts.recorded.fileAnswers.push_back(path(q("sa.qor")));
    w->action(q("NewScript1"))->trigger();
    prompts.otherwise = [this](const std::string&) {
        TDoexpbase& window = *w->CurrentTechnique();
        window.VStartTime->setValue(1);
        EXPECT_TRUE(window.setIVs(q("200uA")));
        window.options().set(OptionControl::filter1, 0);
        return true;
    };
    addControl("CellON");
    addControl("StirON");
    prompts.recorded.inputAnswers.push_back("1");
    prompts.recorded.inputAnswers.push_back("stirring");
    addControl("PAUSE");
    prompts.recorded.inputAnswers.push_back("3");
    addControl("LOOP");
    editor().experimentList()->setCurrentRow(technique::DPV);
    editor().AddExperimentClick();
    prompts.recorded.inputAnswers.push_back("1");
    prompts.recorded.inputAnswers.push_back("Add 50 uL standard");
    addControl("PAUSE");
    addControl("ENDLOOP");
    addControl("StirOFF");
    addControl("END");
    editor().OKClick();
    ASSERT_EQ(editor().lines(),
              (QStringList{q("CellON"), q("StirON"), q("PAUSE 1 stirring"), q("LOOP 3"), q("EXP1-DPV"),
                           q("PAUSE 1 Add 50 uL standard"), q("ENDLOOP"), q("StirOFF"), q("END")}));

    w->action(q("RunScript1"))->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->scripts().runner().running(); }, 120000))
        << "the script did not end";
    EXPECT_TRUE(services.messages.texts().empty()) << services.messages.texts().front();
    EXPECT_TRUE(w->scripts().runner().reachedEnd());
    EXPECT_EQ(pauseTexts.size(), 4);
    EXPECT_EQ(w->StirrerOn, 0);
    const QStringList results{q("EXP1-DPV1L1"), q("EXP1-DPV1L2"), q("EXP1-DPV1L3")};
    EXPECT_EQ(w->projects().tabCaptions(), results);
    for (const QString& name : results) {
        ChartContent chart;
        QString error;
        ASSERT_TRUE(datafile::loadChart(QString::fromStdString(path(name + q(".asv"))), chart, &error));
        EXPECT_EQ(chart.subTitle().lines.at(1), q("Experiment Type:DPV"));
        ASSERT_GE(chart.seriesCount(), 1);
        EXPECT_GT(chart.series(0).count(), 10);
    }
    expectSameFromTheCommandLine({q("EXP1-DPV.asv"), q("sa.qors")}, q("sa.qor"), results, 15);
}

TEST_F(ScriptRun, StopScriptStopsTheRunningExperiment) {
    prompts.recorded.fileAnswers.push_back(path(q("s2.qor")));
    w->action(q("NewScript1"))->trigger();
    prompts.otherwise = [this](const std::string&) {
        w->CurrentTechnique()->VStartTime->setValue(30);  // a long quiet time
        return true;
    };
    editor().experimentList()->setCurrentRow(technique::LSV);
    editor().AddExperimentClick();
    addControl("END");
    w->action(q("RunScript1"))->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->runGoing(); }, 10000));
    w->action(q("StopScript1"))->trigger();
    EXPECT_FALSE(w->scripts().runner().running());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->runGoing(); }, 10000));
    EXPECT_EQ(w->runButton()->text(), q("Run!"));
    // The run's data stay in the chart, unsaved.
    EXPECT_FALSE(w->DataSaved);
}

QByteArray fileBytes(const std::string& name) {
    QFile file(QString::fromStdString(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// The ways a script run used to replace a result saved before: a run number never stored, a run number
// of 100 read back as 0, and the chart (smoothed since) written into the shown tab's result.
TEST_F(ScriptRun, NoRunReplacesAResultOfAnEarlierRun) {
    prompts.recorded.fileAnswers.push_back(path(q("cal.qor")));
    w->action(q("NewScript1"))->trigger();
    const auto quickSweep = [this](const std::string&) {
        TDoexpbase& window = *w->CurrentTechnique();
        window.VStartTime->setValue(1);
        EXPECT_TRUE(window.setIVs(q("200uA")));
        return true;
    };
    prompts.otherwise = quickSweep;
    prompts.recorded.inputAnswers.push_back("2");
    addControl("LOOP");
    editor().experimentList()->setCurrentRow(technique::LSV);
    editor().AddExperimentClick();
    addControl("ENDLOOP");
    addControl("END");
    editor().OKClick();
    const auto runToEnd = [this] {
        w->action(q("RunScript1"))->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->scripts().runner().running(); }, 120000));
        EXPECT_TRUE(w->scripts().runner().reachedEnd());
    };
    // The run number is in the script file from the run's start, before any Save Project.
    w->action(q("RunScript1"))->trigger();
    EXPECT_TRUE(fileBytes(path(q("cal.qor"))).startsWith("EXPTYPE:\r\nScript 1\r\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->scripts().runner().running(); }, 120000));
    const QByteArray first = fileBytes(path(q("EXP1-LSV1L1.asv")));
    const QByteArray second = fileBytes(path(q("EXP1-LSV1L2.asv")));
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());

    // A result tab shows its curves as they were saved: every curve of the run drawn.
    {
        ChartContent saved;
        ASSERT_TRUE(datafile::loadChart(QString::fromStdString(path(q("EXP1-LSV1L1.asv"))), saved));
        ASSERT_GE(saved.seriesCount(), 1);
        for (int i = 0; i < saved.seriesCount(); ++i) EXPECT_TRUE(saved.series(i).visible()) << "saved " << i;
        w->tabStrip()->setCurrentIndex(0);
        const ChartContent& shown = *w->mainChart();
        ASSERT_EQ(shown.seriesCount(), saved.seriesCount());
        for (int i = 0; i < shown.seriesCount(); ++i) EXPECT_TRUE(shown.series(i).visible()) << "shown " << i;
        w->tabStrip()->setCurrentIndex(1);
    }
    // The shown result smoothed, then Run Script: asked first; No, and the raw file stays raw.
    ASSERT_EQ(w->tabStrip()->tabText(w->tabStrip()->currentIndex()), q("EXP1-LSV1L2"));
    prompts.recorded.inputAnswers.push_back("15");
    w->action(q("Smooth1"))->trigger();
    ASSERT_FALSE(w->DataSaved);
    services.messages.answers.push_back(MessageAnswer::Cancel);
    w->action(q("RunScript1"))->trigger();
    EXPECT_FALSE(w->scripts().runner().running());  // cancelled: nothing ran
    services.messages.answers.push_back(MessageAnswer::No);
    w->action(q("RunScript1"))->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->runGoing(); }, 10000));
    w->action(q("StopScript1"))->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->runGoing(); }, 10000));
    EXPECT_EQ(fileBytes(path(q("EXP1-LSV1L2.asv"))), second);
    EXPECT_EQ(w->projects().tabCaptions().at(2), q("EXP1-LSV2L1"));

    // A program that never stored its number: the script file says run 0 and lists nothing. The next
    // run takes the first number none of whose results is on disk.
    prompts.otherwise = nullptr;
    w.reset();
    {
        QFile script(QString::fromStdString(path(q("cal.qor"))));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("EXPTYPE:\r\nScript 0\r\n");
    }
    launch(5);
    prompts.otherwise = quickSweep;
    prompts.recorded.fileAnswers.push_back(path(q("cal.qor")));
    w->action(q("Open1"))->trigger();
    ASSERT_TRUE(w->ScriptMode);
    runToEnd();
    EXPECT_EQ(w->projects().tabCaptions(), (QStringList{q("EXP1-LSV3L1"), q("EXP1-LSV3L2")}));
    // Run 100 keeps its digits: the next is 101, not 1.
    ASSERT_TRUE(w->projects().SaveProjectClick());
    {
        QFile script(QString::fromStdString(path(q("cal.qor"))));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("EXPTYPE:\r\nScript 100\r\nEXP1-LSV3L1\r\nEXP1-LSV3L2\r\n");
    }
    prompts.recorded.fileAnswers.push_back(path(q("cal.qor")));
    w->action(q("Open1"))->trigger();
    runToEnd();
    EXPECT_EQ(w->projects().tabCaptions().mid(2), (QStringList{q("EXP1-LSV101L1"), q("EXP1-LSV101L2")}));
    EXPECT_EQ(fileBytes(path(q("EXP1-LSV1L1.asv"))), first);
    EXPECT_EQ(fileBytes(path(q("EXP1-LSV1L2.asv"))), second);
    // Every experiment line ran unattended: no message about a missing data file.
    for (const std::string& text : services.messages.texts())
        EXPECT_EQ(text.find("missing"), std::string::npos) << text;
}

// The experiment counter read back in full, and never a number a line or a template already has.
TEST_F(ScriptRun, ANewEntryNeverTakesAnExistingLineOrTemplate) {
    prompts.otherwise = [](const std::string&) { return true; };
    for (const auto& [counter, expected] : {std::pair{"23", "EXP25-LSV"}, std::pair{"123", "EXP124-LSV"}}) {
        SCOPED_TRACE(counter);
        prompts.recorded.fileAnswers.push_back(path(q("t.qor")));
        if (QFile::exists(QString::fromStdString(path(q("t.qor")))))
            services.messages.answers.push_back(MessageAnswer::Yes);  // replace the script of the last pass
        w->action(q("NewScript1"))->trigger();
        editor().experimentList()->setCurrentRow(technique::LSV);
        editor().AddExperimentClick();  // EXP1-LSV, a template to copy
        ASSERT_TRUE(QFile::copy(QString::fromStdString(path(q("EXP1-LSV.asv"))),
                                QString::fromStdString(path(q("EXP24-LSV.asv")))) ||
                    QFile::exists(QString::fromStdString(path(q("EXP24-LSV.asv")))));
        const QByteArray kept = fileBytes(path(q("EXP24-LSV.asv")));
        {
            QFile list(QString::fromStdString(path(q("t.qors"))));
            ASSERT_TRUE(list.open(QIODevice::WriteOnly));
            list.write(QByteArray("EXPcount ") + counter + "\r\nEXP24-LSV\r\nEND\r\n");
        }
        prompts.recorded.fileAnswers.push_back(path(q("t.qor")));
        w->action(q("Open1"))->trigger();
        ASSERT_EQ(editor().lines().size(), 2);
        editor().experimentList()->setCurrentRow(technique::LSV);
        editor().AddExperimentClick();
        EXPECT_EQ(editor().lines().back(), q(expected));
        EXPECT_EQ(editor().lines().count(q("EXP24-LSV")), 1);
        EXPECT_EQ(fileBytes(path(q("EXP24-LSV.asv"))), kept);
        EXPECT_TRUE(QFile::exists(QString::fromStdString(path(q(expected) + q(".asv")))));
    }
}

}  // namespace
}  // namespace halvex
