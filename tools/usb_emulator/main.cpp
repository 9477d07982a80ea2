// halvex-usb-emulator: runs a command with the Halvex instrument on an emulated USB bus.
//
// It makes a umockdev test bed (a sysfs tree and /dev/bus/usb node of its own) holding one instrument,
// answers the usbdevfs requests of the command's USB library from the simulated workstation's firmware
// on a real-time clock, and runs the command with umockdev's preload library, which shows the command
// the test bed instead of the machine's own USB devices. The command's exit status is its own.

#include <glib-unix.h>
#include <signal.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell_logic.h"
#include "cli/runner.h"
#include "platform/settings/settings.h"
#include "tools/usb_emulator/usbdevfs_device.h"

namespace {

using halvex::cli::RunOptions;

constexpr const char* kUsage =
    "Usage: halvex-usb-emulator [OPTIONS] -- COMMAND [ARGUMENTS]\n"
    "Runs COMMAND with a Halvex instrument on an emulated USB bus (umockdev), the instrument answered by\n"
    "the simulated workstation at real time. The exit status is COMMAND's.\n"
    "\n"
    "  --model N              the instrument model (the product id it reports follows from it)\n"
    "  --serial N             the instrument number it reports\n"
    "  --sim-cell NAME        the cell behind its cell relay, as halvex-run takes it\n"
    "  --sim-param NAME=VALUE a parameter of that cell (repeatable)\n"
    "  --sim-noise X          converter noise as a multiple of a realistic bench (0 = none)\n"
    "  --unplug-after S       pull the cable S seconds after the first run starts\n"
    "  --replug-after S       plug it in again S seconds after it was pulled\n"
    "  --deny-access          leave the instrument's node closed to the user, as without the udev rule\n"
    "  --fifo-words N         the instrument's sample buffer (default 65536 words)\n"
    "  --silent-request CODE  never answer vendor request CODE (the host's time-out ends it)\n"
    "  --trace                name every usbdevfs request and control transfer on standard error\n"
    "\n"
    "Options of halvex-run's command line (--model, --serial, --sim-cell, --sim-param, --sim-noise) that\n"
    "the emulator is not given itself are taken from COMMAND when it is halvex-run, so that one command\n"
    "line measures the same cell on --link usb as on --link simulator. The settings file supplies the\n"
    "rest, as it does for halvex-run.\n";

struct Options {
    RunOptions instrument;
    double unplugAfter = -1;
    double replugAfter = -1;
    bool denyAccess = false;
    bool trace = false;
    std::optional<std::uint32_t> fifoWords;
    std::optional<std::uint8_t> silentRequest;
    std::vector<std::string> command;
};

bool number(const std::string& text, double* out) {
    try {
        std::size_t used = 0;
        *out = std::stod(text, &used);
        return used == text.size();
    } catch (...) {
        return false;
    }
}

// The emulator's options; false with a message for a wrong one.
bool parse(int argc, char** argv, Options* o) {
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") break;
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            std::exit(0);
        }
        if (a == "--deny-access" || a == "--trace") {
            (a == "--trace" ? o->trace : o->denyAccess) = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::cerr << "halvex-usb-emulator: " << a << " needs a value\n" << kUsage;
            return false;
        }
        const std::string v = argv[++i];
        double x = 0;
        const auto needNumber = [&](double low) {
            if (number(v, &x) && x >= low) return true;
            std::cerr << "halvex-usb-emulator: " << a << " takes a number of at least " << low << ", not "
                      << v << '\n';
            return false;
        };
        if (a == "--model") {
            if (!needNumber(0)) return false;
            o->instrument.model = static_cast<int>(x);
        } else if (a == "--serial") {
            if (!needNumber(0)) return false;
            o->instrument.serial = static_cast<long long>(x);
        } else if (a == "--sim-cell") {
            o->instrument.simCell = v;
        } else if (a == "--sim-param") {
            const auto eq = v.find('=');
            if (eq == std::string::npos || eq == 0) {
                std::cerr << "halvex-usb-emulator: --sim-param needs NAME=VALUE: " << v << '\n';
                return false;
            }
            o->instrument.simParams.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else if (a == "--sim-noise") {
            if (!needNumber(0)) return false;
            o->instrument.simNoise = x;
        } else if (a == "--unplug-after") {
            if (!needNumber(0)) return false;
            o->unplugAfter = x;
        } else if (a == "--replug-after") {
            if (!needNumber(0)) return false;
            o->replugAfter = x;
        } else if (a == "--fifo-words") {
            if (!needNumber(16) || x > 1 << 24) return false;
            o->fifoWords = static_cast<std::uint32_t>(x);
        } else if (a == "--silent-request") {
            if (!needNumber(0) || x > 255) return false;
            o->silentRequest = static_cast<std::uint8_t>(x);
        } else {
            std::cerr << "halvex-usb-emulator: unknown option " << a << '\n' << kUsage;
            return false;
        }
    }
    for (++i; i < argc; ++i) o->command.emplace_back(argv[i]);
    if (o->command.empty()) {
        std::cerr << "halvex-usb-emulator: no command to run after --\n" << kUsage;
        return false;
    }
    return true;
}

// The instrument options of a halvex-run command line, where the emulator was not given its own.
void takeRunnerOptions(const std::vector<std::string>& command, RunOptions* instrument) {
    if (std::filesystem::path(command[0]).filename() != "halvex-run") return;
    const auto parsed = halvex::cli::parseCommandLine({command.begin() + 1, command.end()});
    if (!parsed.command) return;
    const RunOptions& r = parsed.command->run;
    if (!instrument->model) instrument->model = r.model;
    if (!instrument->serial) instrument->serial = r.serial;
    if (!instrument->simCell) instrument->simCell = r.simCell;
    if (instrument->simParams.empty()) instrument->simParams = r.simParams;
    if (!instrument->simNoise) instrument->simNoise = r.simNoise;
}

struct Session {
    GMainLoop* loop = nullptr;
    std::unique_ptr<halvex::usbemu::UsbdevfsDevice> device;
    pid_t child = -1;
    int status = 1;
    Options options;
    bool unplugScheduled = false;
};

gboolean replug(gpointer data) {
    auto* s = static_cast<Session*>(data);
    s->device->plugIn();
    std::cerr << "halvex-usb-emulator: the instrument is plugged in again\n";
    return G_SOURCE_REMOVE;
}

gboolean unplug(gpointer data) {
    auto* s = static_cast<Session*>(data);
    s->device->unplug();
    std::cerr << "halvex-usb-emulator: the instrument's cable was pulled\n";
    if (s->options.replugAfter >= 0)
        g_timeout_add(static_cast<guint>(s->options.replugAfter * 1000), &replug, s);
    return G_SOURCE_REMOVE;
}

// Watches for the first run's start, from which the unplug is timed.
gboolean watchRun(gpointer data) {
    auto* s = static_cast<Session*>(data);
    if (!s->device->instrument().runHasStarted()) return G_SOURCE_CONTINUE;
    g_timeout_add(static_cast<guint>(s->options.unplugAfter * 1000), &unplug, s);
    return G_SOURCE_REMOVE;
}

void childEnded(GPid, gint status, gpointer data) {
    auto* s = static_cast<Session*>(data);
    s->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    g_main_loop_quit(s->loop);
}

gboolean forwardSignal(gpointer data) {
    // The signal number is carried in the source's user data of a small table below.
    auto* pair = static_cast<std::pair<Session*, int>*>(data);
    if (pair->first->child > 0) kill(pair->first->child, pair->second);
    return G_SOURCE_CONTINUE;
}

// Why umockdev cannot run here, or "".
std::string preloadProblem() {
    for (const char* dir :
         {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib64", "/usr/lib"})
        if (std::filesystem::exists(std::string(dir) + "/libumockdev-preload.so.0")) return {};
    return "umockdev's preload library libumockdev-preload.so.0 is not installed (Debian: umockdev, "
           "libumockdev0)";
}

}  // namespace

int main(int argc, char** argv) {
    // The test bed's events (the cable pulled and plugged in) are read back through libudev, which sees
    // the test bed only under the preload library: the emulator runs under it as well.
    const char* preload = std::getenv("LD_PRELOAD");
    if (!(preload && std::strstr(preload, "libumockdev-preload")) && preloadProblem().empty()) {
        const std::string value =
            std::string("libumockdev-preload.so.0") + (preload && *preload ? std::string(":") + preload : "");
        setenv("LD_PRELOAD", value.c_str(), 1);
        execv("/proc/self/exe", argv);
    }
    Session s;
    if (!parse(argc, argv, &s.options)) return 2;
    if (const std::string why = preloadProblem(); !why.empty()) {
        std::cerr << "halvex-usb-emulator: " << why << '\n';
        return 77;
    }
    takeRunnerOptions(s.options.command, &s.options.instrument);

    // The instrument halvex-run would simulate with the same options, as a real one: real time, and a
    // FIFO that overflows when its reader falls behind.
    halvex::Settings settings;
    const std::string settingsPath = halvex::Settings::defaultPath();
    std::vector<std::string> problems;
    if (std::filesystem::exists(settingsPath)) settings = halvex::Settings::load(settingsPath, &problems);
    std::ostringstream refused;
    if (!halvex::cli::applyInstrumentOptions(s.options.instrument, settings, refused)) {
        std::cerr << refused.str();
        return 2;
    }
    halvex::sim::SimulatorConfig config = halvex::simulatorConfigFrom(settings);
    config.speed = 1.0;
    config.fifoYields = false;
    if (s.options.fifoWords) config.fifoWords = *s.options.fifoWords;

    UMockdevTestbed* testbed = umockdev_testbed_new();
    s.loop = g_main_loop_new(nullptr, FALSE);
    s.device = std::make_unique<halvex::usbemu::UsbdevfsDevice>(
        testbed, std::make_unique<halvex::usbemu::EmulatedInstrument>(config),
        halvex::usbemu::DeviceOptions{s.options.denyAccess, s.options.silentRequest, s.options.trace});

    std::vector<char*> args;
    for (std::string& a : s.options.command) args.push_back(a.data());
    args.push_back(nullptr);
    s.child = fork();
    if (s.child < 0) {
        std::perror("halvex-usb-emulator: fork");
        return 1;
    }
    if (s.child == 0) {
        if (s.options.denyAccess && geteuid() == 0) {
            // Root opens every node whatever its mode: the command runs as nobody, as a user would.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
        }
        execvp(args[0], args.data());
        std::fprintf(stderr, "halvex-usb-emulator: cannot run %s\n", args[0]);
        _exit(127);
    }
    g_child_watch_add(s.child, &childEnded, &s);
    std::pair<Session*, int> term{&s, SIGTERM}, interrupt{&s, SIGINT}, hangup{&s, SIGHUP};
    g_unix_signal_add(SIGTERM, &forwardSignal, &term);
    g_unix_signal_add(SIGINT, &forwardSignal, &interrupt);
    g_unix_signal_add(SIGHUP, &forwardSignal, &hangup);
    if (s.options.unplugAfter >= 0) g_timeout_add(10, &watchRun, &s);
    g_main_loop_run(s.loop);

    s.device.reset();
    g_object_unref(testbed);
    g_main_loop_unref(s.loop);
    return s.status;
}
