/*
 * Runs the devnet start script as a child process and reaches it over loopback HTTP, with dev
 * helpers on the service port and JSON-RPC reads on the chain port. The constructor calls start
 * until the script prints a READY line of JSON. That line's ports replace any port 0 that was
 * asked for, and its process ids and addresses serve the later calls. pause and resume stop and
 * continue the named processes by signal, and stop resumes both before terminating the script.
 * Amounts are arbitrary-precision integers read from decimal or hex text.
 */
#include "tests/e2e/devnet.hpp"

#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace quorvant::e2e {

namespace {

// Drops the 0x, lower-cases the hex digits and left-pads with 24 zeros, so a 40-digit address
// becomes the 64 digits of one 32-byte call argument.
std::string paddedAddress(const std::string& address) {
    std::string hex = address.substr(2);
    for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::string(24, '0') + hex;
}

}  // namespace

// With "0.25" and 18 decimals, the whole part is "0" and the fraction is padded to
// "250000000000000000"; joined and stripped of leading zeros, that gives the same 18 digits. The
// erase always keeps the last digit, so "0" or "0.0" stays "0", and more fraction digits than
// decimals throw.
Amount baseUnits(const std::string& decimal, int decimals) {
    const auto dot = decimal.find('.');
    std::string whole = decimal.substr(0, dot);
    std::string fraction = dot == std::string::npos ? "" : decimal.substr(dot + 1);
    if (static_cast<int>(fraction.size()) > decimals) throw std::invalid_argument("too many decimals: " + decimal);
    fraction.append(static_cast<std::size_t>(decimals) - fraction.size(), '0');
    // Boost reads a leading 0 as octal.
    std::string digits = whole + fraction;
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    return Amount(digits);
}

// The whole text, prefix included, goes to the integer's string constructor; a bare "0x" reads as
// 0.
Amount quantity(const std::string& hex) {
    if (hex.rfind("0x", 0) != 0) throw std::invalid_argument("not a hex quantity: " + hex);
    return hex == "0x" ? Amount(0) : Amount(hex);
}

// Retries only while the port is still held; any other failure, or one past 90 seconds, throws
// with the script's standard error.
Devnet::Devnet(int rpcPort, int servicePort, double ethPrice) : servicePort_(servicePort), rpcPort_(rpcPort) {
    char price[32];
    std::snprintf(price, sizeof price, "%.2f", ethPrice);
    // A port that a stopped peer left in TIME_WAIT is refused for up to a minute: try again.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (;;) {
        const std::string error = start(rpcPort, servicePort, price);
        if (error.empty()) return;
        if (error.find("Address already in use") == std::string::npos || std::chrono::steady_clock::now() > giveUp) {
            throw std::runtime_error("the devnet did not start on ports " + std::to_string(rpcPort) + "/" +
                                     std::to_string(servicePort) + ": " + error);
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

std::string Devnet::start(int rpcPort, int servicePort, const std::string& price) {
    // It stops with the journey even when the journey dies without cleaning up.
    process_ = std::make_unique<hosttest::ChildProcess>(std::vector<std::string>{
        "/usr/bin/setpriv", "--pdeathsig", "TERM", QV_E2E_DEVNET_START, "--rpc-port", std::to_string(rpcPort),
        "--service-port", std::to_string(servicePort), "--eth-price", price});
    // Polls standard output every 50 ms and acts only once the READY line is complete with its
    // newline, so a half-written JSON is never parsed.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (;;) {
        const std::string out = process_->standardOutput();
        if (const auto at = out.find("READY "); at != std::string::npos && out.find('\n', at) != std::string::npos) {
            // 6 is the length of "READY "; the rest of that line is the JSON that the ports,
            // process ids and other fields are read from.
            ready_ = json::parse(out.substr(at + 6, out.find('\n', at) - at - 6));
            // Port 0 asks for free ports: the READY line says which.
            const auto portOf = [](const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); };
            rpcPort_ = portOf(ready_.at("rpc"));
            servicePort_ = portOf(ready_.at("service"));
            return "";
        }
        // A script that exits, or that stays silent for 90 seconds, is stopped, which also clears
        // process_, and its standard error becomes the failure text.
        if (!process_->running() || std::chrono::steady_clock::now() > end) {
            std::string error = process_->standardError();
            stop();
            return error.empty() ? "no READY line within 90 s" : error;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

Devnet::~Devnet() { stop(); }

std::string Devnet::log() const { return process_ ? process_->standardError() : std::string(); }

void Devnet::pause(Peer peer) { ::kill(peerPid(peer), SIGSTOP); }

void Devnet::resume(Peer peer) { ::kill(peerPid(peer), SIGCONT); }

int Devnet::peerPid(Peer peer) const {
    const int pid = ready_.at(peer == Peer::Service ? "pid" : "anvilPid").get<int>();
    if (pid <= 0) throw std::runtime_error("the devnet named no process for that peer");
    return pid;
}

void Devnet::stop() {
    if (!process_) return;
    // A paused peer would hold its signals until it runs again.
    if (ready_.is_object()) {
        resume(Peer::Chain);
        resume(Peer::Service);
    }
    ::kill(process_->pid(), SIGTERM);
    // Sends SIGTERM first and SIGKILL after 20 seconds; the child object is dropped in every case,
    // so a second stop returns at once.
    if (!process_->waitExit(std::chrono::seconds(20))) ::kill(process_->pid(), SIGKILL);
    process_->waitExit(std::chrono::seconds(5));
    process_.reset();
}

json Devnet::post(const std::string& path, const json& body) {
    // Uses a fresh client for each call; a missing answer or any status other than 200 throws with
    // the status and body.
    httplib::Client client("127.0.0.1", servicePort_);
    client.set_read_timeout(std::chrono::seconds(60));
    auto result = client.Post(path, body.dump(), "application/json");
    if (!result) throw std::runtime_error("POST " + path + ": no answer from the devnet");
    if (result->status != 200) throw std::runtime_error("POST " + path + ": " + std::to_string(result->status) + " " + result->body);
    return json::parse(result->body);
}

json Devnet::get(const std::string& path) {
    httplib::Client client("127.0.0.1", servicePort_);
    auto result = client.Get(path);
    if (!result) throw std::runtime_error("GET " + path + ": no answer from the devnet");
    if (result->status != 200) throw std::runtime_error("GET " + path + ": " + std::to_string(result->status) + " " + result->body);
    return json::parse(result->body);
}

void Devnet::faucet(const std::string& address, const std::string& eth, const std::string& usdg) {
    post("/dev/faucet", {{"address", address}, {"eth", eth}, {"usdg", usdg}});
}

json Devnet::totpStatus(const std::string& wallet) { return get("/dev/wallets/" + wallet + "/totp"); }

std::string Devnet::totpCode(const std::string& wallet) { return totpStatus(wallet).at("code"); }

void Devnet::refuseRelay(bool refuse) { post("/dev/relay", {{"refuse", refuse}}); }

void Devnet::relayNext(const std::string& what) { post("/dev/relay", {{"next", what}}); }

// A JSON-RPC error member becomes an exception carrying it; otherwise the result member is
// returned, and a body that is not JSON throws from the parse.
json Devnet::rpc(const std::string& method, json params) {
    httplib::Client client("127.0.0.1", rpcPort_);
    client.set_read_timeout(std::chrono::seconds(30));
    const json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", std::move(params)}};
    auto result = client.Post("/", request.dump(), "application/json");
    if (!result) throw std::runtime_error(method + ": no answer from the chain");
    const json answer = json::parse(result->body);
    if (answer.contains("error")) throw std::runtime_error(method + ": " + answer["error"].dump());
    return answer.at("result");
}

Amount Devnet::ethBalance(const std::string& address) {
    return quantity(rpc("eth_getBalance", {address, "latest"}).get<std::string>());
}

Amount Devnet::usdgBalance(const std::string& address) {
    // Makes an eth_call to the token address from the READY line, with the address as the single
    // padded argument after the selector.
    const json call = {{"to", ready_.at("usdg")}, {"data", "0x70a08231" + paddedAddress(address)}};
    return quantity(rpc("eth_call", {call, "latest"}).get<std::string>());
}

json Devnet::transaction(const std::string& hash) { return rpc("eth_getTransactionByHash", {hash}); }

std::string Devnet::accountShardA(const std::string& account) {
    // shardA() of the account contract (selector from viem's toFunctionSelector).
    const json call = {{"to", account}, {"data", "0x7ec73bff"}};
    const std::string word = rpc("eth_call", {call, "latest"}).get<std::string>();
    // One 32-byte word is 66 characters with its 0x; dropping the prefix and the 24 padding zeros
    // leaves the 40-digit address.
    if (word.size() != 66) throw std::runtime_error("shardA() answered " + word);
    return "0x" + word.substr(26);
}

bool Devnet::hasCode(const std::string& address) {
    const std::string code = rpc("eth_getCode", {address, "latest"}).get<std::string>();
    // An address with no code answers "0x", which is two characters.
    return code.size() > 2;
}

}  // namespace quorvant::e2e
