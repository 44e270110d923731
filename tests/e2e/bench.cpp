// quorvant_e2e_bench: a transfer's local work from the press of "Confirm & Send" to the
// submission reaching the bundler, the network requests on the way excluded (measured by a
// timing relay in front of the devnet); the private memory of the journeys' program after its
// sends; the packaged assets' stored and served sizes against their budgets. The start-up
// figures beside a bare web view come from quorvant_startup_bench.
// Usage: tests/e2e/bench.sh <build-dir> [runs] (a display and a keyring of its own).

#include "tests/e2e/journey.hpp"
#include "tests/e2e/bench_table.hpp"
#include "tests/e2e/process_memory.hpp"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

namespace quorvant::e2e {
namespace {

double epochMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// ---- the transfer's local work --------------------------------------------------------------

// Forwards every request to the devnet and notes when each arrived and when its answer left.
class TimingRelay {
public:
    struct Request {
        std::string what;  // "POST /v1/..." or the JSON-RPC method
        double arrivedMs, answeredMs;
    };

    // Binds before starting the server thread, so a taken port throws here rather than failing on
    // the thread, and the port accepts connections as soon as the constructor returns.
    TimingRelay(int listenPort, int upstreamPort, bool jsonRpc) : upstreamPort_(upstreamPort), jsonRpc_(jsonRpc) {
        const auto forward = [this](const httplib::Request& req, httplib::Response& res) { relay(req, res); };
        server_.Get(".*", forward);
        server_.Post(".*", forward);
        if (!server_.bind_to_port("127.0.0.1", listenPort)) {
            throw std::runtime_error("cannot listen on port " + std::to_string(listenPort));
        }
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    // stop makes the thread's listen_after_bind return, so the join can finish.
    ~TimingRelay() {
        server_.stop();
        thread_.join();
    }

    // Returns a copy taken under the lock, since the server threads keep appending; the list grows
    // over all runs and is never cleared.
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
        // Host and Content-Length are left for the client to set for the upstream request, and the
        // address and port entries the server records among a request's headers are not forwarded.
        for (const auto& [name, value] : req.headers) {
            if (name != "Host" && name != "Content-Length" && name != "REMOTE_ADDR" && name != "REMOTE_PORT" &&
                name != "LOCAL_ADDR" && name != "LOCAL_PORT") {
                headers.emplace(name, value);
            }
        }
        const std::string type = req.get_header_value("Content-Type");
        auto answer = req.method == "POST" ? upstream.Post(req.path, headers, req.body, type.c_str())
                                           : upstream.Get(req.path, headers);
        // Only the status, the body and the content type go back; when the devnet gives no answer,
        // the caller sees 502.
        if (answer) {
            res.status = answer->status;
            res.set_content(answer->body, answer->get_header_value("Content-Type").c_str());
        } else {
            res.status = 502;
        }
        std::string what = req.method + " " + req.path;
        // Parses without exceptions, so a body that is not JSON, or a batch array, keeps the
        // method-and-path label.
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

// One transfer's time from press to submission, split in two: networkMs is the time spent inside
// the requests the transfer waited on, and localMs is everything else.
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
    // Canonicalised because each /proc/<pid>/exe link names the resolved file. Entries that are
    // not processes, and links that cannot be read, give an empty path through the error code and
    // are skipped. The first match in directory order is returned.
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

// The devnet takes free ports, and the two relays listen on the fixed ports the program was built
// for and forward to the devnet, so every request the program makes is timed. The wallet is
// created, funded with 10 ETH and synced once before any run.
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
        // Installed before each press: it resets the noted time to 0 and adds the capturing click
        // listener only on the first run.
        p.browser().execute(NOTE_CONFIRM_PRESS);
        p.clickButton("Confirm & Send");
        const Notice n = p.waitForAnyNotice({"Transfer Complete", "Transfer Failed"});
        if (n.title != "Transfer Complete") throw std::runtime_error("transfer failed: " + n.message);
        const double pressed = p.browser().execute("return window.__qvConfirmAt;").get<double>();

        // Both relays' lists also cover every earlier run; only requests that arrived after this
        // press are considered below.
        std::vector<TimingRelay::Request> all = rpc.requests();
        for (const auto& r : service.requests()) all.push_back(r);
        double submitted = 0;
        for (const auto& r : all) {
            // The submission is the earliest bundler POST that arrived after the press.
            if (r.what == "POST /v1/bundler/userop" && r.arrivedMs > pressed && (submitted == 0 || r.arrivedMs < submitted)) {
                submitted = r.arrivedMs;
            }
        }
        // A zero press time means the click listener never fired; a zero submission means no
        // bundler POST followed the press.
        if (pressed == 0 || submitted == 0) throw std::runtime_error("no press or no submission seen");
        // The requests the transfer waited on (nonce read, co-signature), as one union of intervals.
        std::vector<std::pair<double, double>> spans;
        for (const auto& r : all) {
            const bool waitedOn = r.what == "eth_call" || r.what.find("/cosign") != std::string::npos;
            if (waitedOn && r.arrivedMs >= pressed && r.arrivedMs < submitted) {
                spans.emplace_back(r.arrivedMs, std::min(r.answeredMs, submitted));
            }
        }
        // Sorting by start and sweeping once, with reach holding the latest end so far, makes
        // overlaps count once. For example, spans 0–10, 5–20 and 30–35 add 10, then 20−10 = 10,
        // then 5, for 25 ms.
        std::sort(spans.begin(), spans.end());
        double network = 0, reach = 0;
        for (const auto& [from, to] : spans) {
            const double start = std::max(from, reach);
            if (to > start) network += to - start;
            reach = std::max(reach, to);
        }
        // Local work is the rest: a press at 1000, a submission at 1300 and 25 ms of waiting give
        // 275 ms.
        out.overheads.push_back({submitted - pressed - network, network});
    }
    std::this_thread::sleep_for(2s);
    out.afterSend = processTreeMemory(pidOfProgram(QV_E2E_PROGRAM));
    return out;
}

// ---- asset sizes ----------------------------------------------------------------------------

std::pair<long, long> assetTotals(const std::filesystem::path& tsv) {
    // Reads each line as a key and two integers; the first line keyed total gives the stored and
    // served sizes, and lines that do not parse are skipped.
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

}  // namespace
}  // namespace quorvant::e2e

int main(int argc, char** argv) {
    using namespace quorvant::e2e;
    const std::filesystem::path sizes = QV_BENCH_ASSET_SIZES;
    // Seven runs by default; a runs argument that is zero, negative or not a number still gives
    // one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    // The bare web view's median private memory, as quorvant_startup_bench measured it.
    long bareKib = 0;
    // A missing or unreadable file leaves 0, which prints "-" in the bare column and a ratio of
    // 0.00x.
    if (argc > 2) std::ifstream(argv[2]) >> bareKib;
    char pattern[] = "/tmp/qv-e2e-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const std::filesystem::path scratch = pattern;
    try {
        const auto transfers = measureTransfers(runs, scratch);
        std::vector<double> local, network;
        for (const auto& t : transfers.overheads) {
            local.push_back(t.localMs);
            network.push_back(t.networkMs);
        }
        const auto [stored, served] = assetTotals(sizes);
        const auto mib = [](long kib) { return static_cast<double>(kib) / 1024.0; };
        const Memory& a = transfers.afterSend;
        // Only the combined figure is compared with the bare view; the breakdown below shows each
        // part of the process tree on its own.
        pair("ours after a send, all processes", bareKib > 0 ? mb(mib(bareKib)) : "-", mb(mib(a.total())),
             ratio(mib(a.total()), mib(bareKib)));
        std::printf("  (automation build after %d sends, beside this bench, the WebDriver server and the devnet,\n"
                    "   which share some of its pages: host %.1f, web %.1f, network %.1f, others %.1f MB)\n",
                    runs, mib(a.host), mib(a.web), mib(a.network), mib(a.other));

        std::printf("\nend to end (medians of %d runs)\n", runs);
        row("metric", "measured", "anchor");
        // The medians of the local and network times are taken separately, so the two figures need
        // not come from the same run.
        row("Confirm & Send to submission, local work", ms(median(local)),
            "network waited on in the same transfers: " + ms(median(network)) + " (nonce read, co-signature)");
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
