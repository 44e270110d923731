// quorvant_startup_bench: the real program beside a bare web view (bench/bare_view.cpp), in
// alternating runs: the first script, the first frame on screen, the private memory at rest of
// all processes of each, and our time to the welcome screen. It links no more than X11, so
// that its own mappings do not hide the programs' library pages as shared (a page is private
// only while no other process maps it); the transfers' figures come from quorvant_e2e_bench.
// Usage: quorvant_startup_bench <runs> [file for the bare view's median private KiB]
//        (under tests/e2e/bench.sh, which gives it a display and a keyring of its own).

#include "tests/e2e/bench_table.hpp"
#include "tests/e2e/process_memory.hpp"
#include "tests/host/x11_session.hpp"

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvant::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Startup {
    double firstScriptMs = 0;
    double firstFrameMs = 0;
    double welcomeMs = 0;  // ours only
    Memory atRest;
};

// Both pages' first frame paints the splash colour (#13151b) over the window; ours then shows the
// welcome screen, the first frame with the accent-coloured create button (#f64943). At rest is
// two seconds after the last of these, when nothing moves but the splash's logo had ended.
Startup measureStartup(const std::vector<std::string>& argv, const std::string& title, bool waitForWelcome,
                       const std::filesystem::path& scratch) {
    hosttest::X11Session x;
    const auto begin = Clock::now();
    hosttest::ChildProcess child(argv, {"XDG_DATA_HOME=" + (scratch / "data").string(),
                                        "XDG_CACHE_HOME=" + (scratch / "cache").string()});
    Startup result;
    std::optional<unsigned long> window;
    bool done = false;
    while (Clock::now() - begin < 60s) {
        if (!window) window = x.findWindow(title);
        if (!window) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        const hosttest::Image shot = x.capture(*window);
        const double at = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        std::size_t fill = 0, accent = 0;
        for (std::size_t i = 0; i + 2 < shot.rgb.size(); i += 3) {
            const auto r = shot.rgb[i], g = shot.rgb[i + 1], b = shot.rgb[i + 2];
            fill += r == 0x13 && g == 0x15 && b == 0x1b;
            accent += r == 0xf6 && g == 0x49 && b == 0x43;
        }
        const std::size_t pixels = shot.rgb.size() / 3;
        if (result.firstFrameMs == 0 && fill * 2 > pixels) {
            result.firstFrameMs = at;
            if (!waitForWelcome) done = true;
        }
        if (result.firstFrameMs != 0 && waitForWelcome && accent > 2000) {
            result.welcomeMs = at;
            done = true;
        }
        if (done) break;
    }
    if (done) {
        std::this_thread::sleep_for(2s);
        result.atRest = processTreeMemory(child.pid());
    }
    if (window) x.requestClose(*window);
    if (!child.waitExit(20s)) ::kill(child.pid(), SIGKILL);
    if (!done) throw std::runtime_error(title + ": the first frame or the welcome screen never showed: " + child.standardError());
    std::istringstream out(child.standardOutput());
    std::string word;
    long long micros = 0;
    while (out >> word) {
        if ((word == "first-script-us" || word == "first-view-call-us") && out >> micros) break;
    }
    if (micros <= 0) throw std::runtime_error(title + ": no first-script time on standard output");
    result.firstScriptMs = static_cast<double>(micros) / 1000.0;
    return result;
}

}  // namespace
}  // namespace quorvant::e2e

int main(int argc, char** argv) {
    using namespace quorvant::e2e;
    const std::string ours = QV_BENCH_PROBE;
    const std::string bare = QV_BENCH_BARE;
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    char pattern[] = "/tmp/qv-startup-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const std::filesystem::path scratch = pattern;
    try {
        // One warm-up of each fills the file system's and the engine's caches; then the two
        // take turns, each going first every other time, so a change of load hits both.
        measureStartup({bare}, "bare web view", false, scratch / "warm-bare");
        measureStartup({ours, "--keep-running"}, "QUORVANT - Robinhood Chain", true, scratch / "warm-ours");
        std::vector<Startup> bares, ourses;
        for (int run = 0; run < runs; ++run) {
            const auto dir = scratch / ("start-" + std::to_string(run));
            for (int turn = 0; turn < 2; ++turn) {
                const bool isBare = (run + turn) % 2 == 0;
                const Startup s = isBare ? measureStartup({bare}, "bare web view", false, dir / "bare")
                                         : measureStartup({ours, "--keep-running"}, "QUORVANT - Robinhood Chain", true,
                                                          dir / "ours");
                (isBare ? bares : ourses).push_back(s);
                std::fprintf(stderr, "run %d %s: first script %.0f ms, first frame %.0f ms, private %.1f MB\n", run,
                             isBare ? "bare" : "ours", s.firstScriptMs, s.firstFrameMs, s.atRest.total() / 1024.0);
            }
        }

        const auto pick = [](const std::vector<Startup>& all, auto field) {
            std::vector<double> values;
            for (const auto& s : all) values.push_back(field(s));
            return median(values);
        };
        const auto mib = [](long kib) { return static_cast<double>(kib) / 1024.0; };
        std::string load;
        std::getline(std::ifstream("/proc/loadavg"), load);
        std::printf("\nside by side with a bare web view (medians of %d alternating runs; load average %s)\n", runs,
                    load.substr(0, load.find(' ')).c_str());
        pair("", "bare", "ours", "");
        const auto timing = [&](const char* name, auto field) {
            const double b = pick(bares, field), o = pick(ourses, field);
            pair(name, ms(b), ms(o), ratio(o, b));
        };
        timing("first script (ours: first view call)", [](const Startup& s) { return s.firstScriptMs; });
        timing("first frame on screen", [](const Startup& s) { return s.firstFrameMs; });
        const auto memory = [&](const char* name, auto field) {
            const double b = pick(bares, [&](const Startup& s) { return mib(field(s.atRest)); });
            const double o = pick(ourses, [&](const Startup& s) { return mib(field(s.atRest)); });
            pair(name, mb(b), mb(o), ratio(o, b));
        };
        memory("private memory at rest, all processes", [](const Memory& m) { return m.total(); });
        memory("  host (the program itself)", [](const Memory& m) { return m.host; });
        memory("  web process", [](const Memory& m) { return m.web; });
        memory("  network process", [](const Memory& m) { return m.network; });
        memory("  others (sandbox helpers)", [](const Memory& m) { return m.other; });
        std::printf("start-up to welcome screen (ours)             %10s   the splash lasts 1500 ms from start\n",
                    ms(pick(ourses, [](const Startup& s) { return s.welcomeMs; })).c_str());
        if (argc > 2) {
            std::ofstream(argv[2]) << static_cast<long>(pick(bares, [](const Startup& s) { return s.atRest.total(); }))
                                   << "\n";
        }
    } catch (const std::exception& e) {
        std::cerr << "quorvant_startup_bench: " << e.what() << "\n";
        std::filesystem::remove_all(scratch);
        return 1;
    }
    std::filesystem::remove_all(scratch);
    return 0;
}
