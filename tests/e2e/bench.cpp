// quorvant_e2e_bench: the figures a person feels, each beside its anchor, in one run.
//   side by side with a bare web view (bench/bare_view.cpp), in alternating runs: the first
//   script, the first frame on screen and the private memory at rest of all processes of each
//   (the real program as the start-up probe, which only adds a print of its first view call),
//   and ours after sends; then the time to the welcome screen;
//   a transfer's local work from the press of "Confirm & Send" to the submission reaching the
//   bundler, the network requests on the way excluded (measured by a timing relay in front of
//   the devnet);
//   the packaged assets' stored and served sizes against their budgets.
// Usage: tests/e2e/bench.sh <build-dir> [runs] (a display and a keyring of its own).

#include "tests/e2e/journey.hpp"

#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

namespace quorvant::e2e {
namespace {

using Clock = std::chrono::steady_clock;

double epochMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// ---- private memory -------------------------------------------------------------------------

// Private_Clean + Private_Dirty of a program's whole process tree, in KiB, split by process.
struct Memory {
    long host = 0, web = 0, network = 0, other = 0;
    long total() const { return host + web + network + other; }
};

long privateKib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    long sum = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        long value = 0;
        if (fields >> name >> value && (name == "Private_Clean:" || name == "Private_Dirty:")) sum += value;
    }
    return sum;
}

Memory processTreeMemory(int root) {
    std::vector<std::pair<int, int>> parents;  // pid, parent
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        int parent = 0;
        if (rest >> state >> parent) parents.emplace_back(std::stoi(name), parent);
    }
    std::vector<int> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const auto& [pid, parent] : parents) {
            if (parent == tree[i]) tree.push_back(pid);
        }
    }
    Memory memory;
    for (int pid : tree) {
        std::string comm;
        std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), comm);
        const long kib = privateKib(pid);
        if (pid == root) memory.host += kib;
        else if (comm.rfind("WebKitWebProces", 0) == 0) memory.web += kib;
        else if (comm.rfind("WebKitNetworkPr", 0) == 0) memory.network += kib;
        else memory.other += kib;
    }
    return memory;
}

// ---- start-up, watched on screen ------------------------------------------------------------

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

// ---- the transfer's local work --------------------------------------------------------------

// Forwards every request to the devnet and notes when each arrived and when its answer left.
class TimingRelay {
public:
    struct Request {
        std::string what;  // "POST /v1/..." or the JSON-RPC method
        double arrivedMs, answeredMs;
    };

    TimingRelay(int listenPort, int upstreamPort, bool jsonRpc) : upstreamPort_(upstreamPort), jsonRpc_(jsonRpc) {
        const auto forward = [this](const httplib::Request& req, httplib::Response& res) { relay(req, res); };
        server_.Get(".*", forward);
        server_.Post(".*", forward);
        if (!server_.bind_to_port("127.0.0.1", listenPort)) {
            throw std::runtime_error("cannot listen on port " + std::to_string(listenPort));
        }
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~TimingRelay() {
        server_.stop();
        thread_.join();
    }

    std::vector<Request> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void relay(const httplib::Request& req, httplib::Response& res) {
        const double arrived = epochMs();
        httplib::Client upstream("127.0.0.1", upstreamPort_);
        upstream.set_read_timeout(std::chrono::seconds(60));
        httplib::Headers headers;
        for (const auto& [name, value] : req.headers) {
            if (name != "Host" && name != "Content-Length" && name != "REMOTE_ADDR" && name != "REMOTE_PORT" &&
                name != "LOCAL_ADDR" && name != "LOCAL_PORT") {
                headers.emplace(name, value);
            }
        }
        const std::string type = req.get_header_value("Content-Type");
        auto answer = req.method == "POST" ? upstream.Post(req.path, headers, req.body, type.c_str())
                                           : upstream.Get(req.path, headers);
        if (answer) {
            res.status = answer->status;
            res.set_content(answer->body, answer->get_header_value("Content-Type").c_str());
        } else {
            res.status = 502;
        }
        std::string what = req.method + " " + req.path;
        if (jsonRpc_) {
            const json body = json::parse(req.body, nullptr, false);
            if (body.is_object() && body.contains("method")) what = body["method"];
        }
        std::lock_guard lock(mutex_);
        requests_.push_back({what, arrived, epochMs()});
    }

    int upstreamPort_;
    bool jsonRpc_;
    httplib::Server server_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Request> requests_;
};

struct Overhead {
    double localMs = 0;
    double networkMs = 0;
};

// The press is noted in the page itself, on the same wall clock as the relay.
const char* NOTE_CONFIRM_PRESS =
    "window.__qvConfirmAt = 0;"
    "if (!window.__qvConfirmWatch) {"
    "  window.__qvConfirmWatch = true;"
    "  document.addEventListener('click', (e) => {"
    "    const b = e.target.closest && e.target.closest('button');"
    "    if (b && b.innerText.trim() === 'Confirm & Send') window.__qvConfirmAt = performance.timeOrigin + performance.now();"
    "  }, true);"
    "}"
    "return true;";

// The one running process whose executable is program (the journeys' program is started by
// the WebDriver server, not by us).
int pidOfProgram(const std::filesystem::path& program) {
    const auto wanted = std::filesystem::canonical(program);
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry.path() / "exe", ignored) == wanted) {
            return std::stoi(entry.path().filename());
        }
    }
    throw std::runtime_error("the program is not running: " + program.string());
}

struct Transfers {
    std::vector<Overhead> overheads;
    Memory afterSend;  // at rest, two seconds after the last transfer's notice
};

Transfers measureTransfers(int runs, const std::filesystem::path& scratch) {
    Devnet devnet(0, 0, 2812.34);
    TimingRelay rpc(QV_E2E_RPC_PORT, devnet.rpcPort(), true);
    TimingRelay service(QV_E2E_SERVICE_PORT, devnet.servicePort(), false);
    Program p(scratch / "journey-data", scratch / "journey-cache");
    p.waitFor("return !document.querySelector('.splash');", json::array(), SCREEN, "the splash to end");
    p.clickButton("Create New Wallet");
    p.waitForNotice("Account Initialized");
    p.clickButton("Dismiss");
    const std::string wallet = p.state().at("walletAddress");
    devnet.faucet(wallet, "10", "0");
    p.clickButton("Sync");
    p.waitFor("const el = document.querySelector('.total-amount'); return !!el && el.innerText !== '$0.00';",
              json::array(), SCREEN, "the balances");

    Transfers out;
    for (int run = 0; run < runs; ++run) {
        // Past the previous transfer's balance refresh (2500 ms), so no other request interleaves.
        std::this_thread::sleep_for(3s);
        p.clickButton("Send");
        p.clickButton("ETH");
        p.typeInField("Recipient Address", freshAddress());
        p.typeInField("Amount", "0.001");
        p.clickButton("Preview Transfer");
        p.waitForSimulation();
        p.browser().execute(NOTE_CONFIRM_PRESS);
        p.clickButton("Confirm & Send");
        const Notice n = p.waitForAnyNotice({"Transfer Complete", "Transfer Failed"});
        if (n.title != "Transfer Complete") throw std::runtime_error("transfer failed: " + n.message);
        const double pressed = p.browser().execute("return window.__qvConfirmAt;").get<double>();

        std::vector<TimingRelay::Request> all = rpc.requests();
        for (const auto& r : service.requests()) all.push_back(r);
        double submitted = 0;
        for (const auto& r : all) {
            if (r.what == "POST /v1/bundler/userop" && r.arrivedMs > pressed && (submitted == 0 || r.arrivedMs < submitted)) {
                submitted = r.arrivedMs;
            }
        }
        if (pressed == 0 || submitted == 0) throw std::runtime_error("no press or no submission seen");
        // The requests the transfer waited on (nonce read, co-signature), as one union of intervals.
        std::vector<std::pair<double, double>> spans;
        for (const auto& r : all) {
            const bool waitedOn = r.what == "eth_call" || r.what.find("/cosign") != std::string::npos;
            if (waitedOn && r.arrivedMs >= pressed && r.arrivedMs < submitted) {
                spans.emplace_back(r.arrivedMs, std::min(r.answeredMs, submitted));
            }
        }
        std::sort(spans.begin(), spans.end());
        double network = 0, reach = 0;
        for (const auto& [from, to] : spans) {
            const double start = std::max(from, reach);
            if (to > start) network += to - start;
            reach = std::max(reach, to);
        }
        out.overheads.push_back({submitted - pressed - network, network});
    }
    std::this_thread::sleep_for(2s);
    out.afterSend = processTreeMemory(pidOfProgram(QV_E2E_PROGRAM));
    return out;
}

// ---- asset sizes ----------------------------------------------------------------------------

std::pair<long, long> assetTotals(const std::filesystem::path& tsv) {
    std::ifstream in(tsv);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        long stored = 0, served = 0;
        if (fields >> key >> stored >> served && key == "total") return {stored, served};
    }
    throw std::runtime_error("no total in " + tsv.string());
}

void row(const std::string& metric, const std::string& value, const std::string& anchor) {
    std::printf("%-44s %14s   %s\n", metric.c_str(), value.c_str(), anchor.c_str());
}

void pair(const std::string& metric, const std::string& bare, const std::string& ours, const std::string& ratio) {
    std::printf("%-40s %10s %10s %8s\n", metric.c_str(), bare.c_str(), ours.c_str(), ratio.c_str());
}

std::string ratio(double ours, double bare) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2fx", bare > 0 ? ours / bare : 0.0);
    return buffer;
}

std::string mb(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f MB", value);
    return buffer;
}

std::string ms(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.0f ms", value);
    return buffer;
}

}  // namespace
}  // namespace quorvant::e2e

int main(int argc, char** argv) {
    using namespace quorvant::e2e;
    const std::string ours = QV_BENCH_PROBE;
    const std::string bare = QV_BENCH_BARE;
    const std::filesystem::path sizes = QV_BENCH_ASSET_SIZES;
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    // While working on start-up: the side-by-side start-up figures alone, each run's on stderr.
    const bool startupOnly = std::getenv("QV_BENCH_STARTUP_ONLY") != nullptr;
    char pattern[] = "/tmp/qv-e2e-bench-XXXXXX";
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
        const auto transfers = startupOnly ? Transfers{} : measureTransfers(runs, scratch);
        std::vector<double> local, network;
        for (const auto& t : transfers.overheads) {
            local.push_back(t.localMs);
            network.push_back(t.networkMs);
        }
        const auto [stored, served] = assetTotals(sizes);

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
        if (!startupOnly) {
            const double b = pick(bares, [&](const Startup& s) { return mib(s.atRest.total()); });
            const Memory& a = transfers.afterSend;
            pair("ours after a send, all processes", mb(b), mb(mib(a.total())), ratio(mib(a.total()), b));
            std::printf("  (automation build after %d sends: host %.1f, web %.1f, network %.1f, others %.1f MB)\n", runs,
                        mib(a.host), mib(a.web), mib(a.network), mib(a.other));
        }

        std::printf("\nend to end (medians of %d runs)\n", runs);
        row("metric", "measured", "anchor");
        row("start-up to welcome screen", ms(pick(ourses, [](const Startup& s) { return s.welcomeMs; })),
            "the splash lasts 1500 ms from start");
        if (!startupOnly) {
            row("Confirm & Send to submission, local work", ms(median(local)),
                "network waited on in the same transfers: " + ms(median(network)) + " (nonce read, co-signature)");
        }
        row("assets stored (Brotli)", std::to_string(stored) + " B", "budget 61440 B");
        row("assets served", std::to_string(served) + " B", "budget 204800 B");
    } catch (const std::exception& e) {
        std::cerr << "quorvant_e2e_bench: " << e.what() << "\n";
        std::filesystem::remove_all(scratch);
        return 1;
    }
    std::filesystem::remove_all(scratch);
    return 0;
}
