#pragma once
// Local peers for the controller's tests: a co-signing service (with its bundler relay and the
// price API) and a JSON-RPC endpoint, each a real HTTP server on 127.0.0.1 whose behaviour a
// test can switch. They sign with real keys and hash with real Keccak, but they check only
// what a test needs; the devnet journey runs against the real contracts.

#include "tests/app/scripted_server.hpp"

#include "chain/chain_logs.hpp"
#include "eth/abi.hpp"
#include "eth/hex.hpp"
#include "eth/keccak.hpp"
#include "eth/u256.hpp"
#include "wallet/signers.hpp"
#include "wallet/user_operation.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>

namespace quorvant::app::test {

using nlohmann::json;

inline Answer jsonAnswer(const json& body, int status = 200) { return Answer{status, body.dump()}; }

/// The co-signing service, its bundler relay and the price API on one server.
class ServiceStandIn {
public:
    struct Account {
        std::string address;
        std::string apiKey;
        std::string shardAAddress;
        std::string shardCAddress;
        wallet::LocalShardSigner shardB = wallet::LocalShardSigner::create("cosigner");
    };

    // Switches a test may flip (under the lock of the stand-in).
    struct Behaviour {
        int registerStatus = 200;
        std::string registerRefusal = "{\"error\":\"registration closed\"}";
        bool lookupFails = false;
        bool lookupAnswersEmpty = false;  // a success answer without fields
        int submitStatus = 200;
        std::string submitRefusal;
        bool submitWithoutHash = false;
        std::string totpCode = "123456";
        bool setupFails = false;
        bool setupWithoutUri = false;
        double ethPrice = 3000;
        json registerChainId = 4663;         // null: the answer names no chain
        std::string registerAnswersAccount;  // when set: the account the answer names instead
    };

    /// port 0 picks a free one.
    explicit ServiceStandIn(int port = 0)
        : server_(
              [this](const Received& r) {
                  Answer answer = handle(r);
                  if (r.path == "/v1/bundler/userop") holdIfArmed();
                  if (r.path.rfind("/api/v3/simple/price", 0) == 0) holdWhile(priceHeld_);
                  return answer;
              },
              port) {}

    ~ServiceStandIn() {
        releaseSubmission();
        releasePriceAnswers();
    }

    /// The next submission is answered (as the behaviour is now) only once releaseSubmission()
    /// is called; later ones go through. For a transfer that waits on a slow bundler.
    void holdNextSubmission() { hold_ = Hold::Armed; }
    void releaseSubmission() { hold_ = Hold::None; }
    /// Price answers (as the behaviour is when asked) go out only once released.
    void holdPriceAnswers() { priceHeld_ = true; }
    void releasePriceAnswers() { priceHeld_ = false; }

    std::string url() const { return server_.url(); }
    ScriptedServer& server() { return server_; }

    template <typename F>
    void configure(F change) {
        std::lock_guard lock(mutex_);
        change(behaviour_);
    }

    std::optional<Account> account(const std::string& address) {
        std::lock_guard lock(mutex_);
        auto it = accounts_.find(lower(address));
        if (it == accounts_.end()) return std::nullopt;
        return it->second;
    }

    /// Registers an account as if another computer had created it.
    Account addAccount(const std::string& shardAAddress, const std::string& shardCAddress) {
        std::lock_guard lock(mutex_);
        return registerLocked(shardAAddress, shardCAddress);
    }

    static std::string lower(std::string s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

private:
    Account registerLocked(const std::string& shardAAddress, const std::string& shardCAddress) {
        Account a;
        // The account's address: any fresh address will do for the controller.
        a.address = wallet::LocalShardSigner::create("device").address();
        a.apiKey = "qv_test_" + std::to_string(++serial_) + "_" + wallet::LocalShardSigner::create().address().substr(2, 16);
        a.shardAAddress = shardAAddress;
        a.shardCAddress = shardCAddress;
        accounts_.emplace(lower(a.address), a);
        return a;
    }

    Answer handle(const Received& r) {
        std::lock_guard lock(mutex_);
        std::smatch m;
        const std::string& path = r.path;
        if (r.method == "GET" && path == "/health") return jsonAnswer({{"ok", true}});
        if (r.method == "GET" && path.rfind("/api/v3/simple/price", 0) == 0)
            return jsonAnswer({{"ethereum", {{"usd", behaviour_.ethPrice}}}});
        if (r.method == "POST" && path == "/v1/wallets") {
            if (behaviour_.registerStatus != 200) return Answer{behaviour_.registerStatus, behaviour_.registerRefusal};
            auto body = json::parse(r.body);
            Account a = registerLocked(body.at("shardAAddress"), body.at("shardCAddress"));
            json answer = {{"address", behaviour_.registerAnswersAccount.empty() ? a.address : behaviour_.registerAnswersAccount},
                           {"shardBAddress", a.shardB.address()},
                           {"shardCAddress", a.shardCAddress},
                           {"apiKey", a.apiKey}};
            if (!behaviour_.registerChainId.is_null()) answer["chainId"] = behaviour_.registerChainId;
            return jsonAnswer(answer);
        }
        static const std::regex walletPath("^/v1/wallets/([^/]+)(/.*)?$");
        if (std::regex_match(path, m, walletPath)) {
            auto it = accounts_.find(lower(m[1].str()));
            std::string rest = m[2].str();
            if (it == accounts_.end()) return jsonAnswer({{"error", "unknown wallet"}}, 404);
            Account& a = it->second;
            bool authorised = r.header("Authorization") == "Bearer " + a.apiKey;
            if (r.method == "GET" && rest.empty()) {
                if (behaviour_.lookupFails) return Answer{500, "lookup down", "text/plain"};
                if (behaviour_.lookupAnswersEmpty) return jsonAnswer(json::object());
                return jsonAnswer({{"address", a.address}, {"shardBAddress", a.shardB.address()}, {"apiKey", a.apiKey}});
            }
            if (r.method == "POST" && rest == "/cosign") {
                if (!authorised) return jsonAnswer({{"error", "unauthorized"}}, 401);
                auto body = json::parse(r.body);
                return jsonAnswer({{"signatureB", a.shardB.signHashNow(body.at("userOpHash").get<std::string>())}});
            }
            if (r.method == "POST" && rest == "/totp/setup") {
                if (!authorised || behaviour_.setupFails) return jsonAnswer({{"error", "unauthorized"}}, 401);
                json answer = {{"secret", "JBSWY3DPEHPK3PXP"}};
                if (!behaviour_.setupWithoutUri)
                    answer["uri"] = "otpauth://totp/Quorvant:" + a.address + "?secret=JBSWY3DPEHPK3PXP&issuer=Quorvant";
                return jsonAnswer(answer);
            }
            if (r.method == "POST" && rest == "/totp/confirm") {
                if (!authorised) return jsonAnswer({{"error", "unauthorized"}}, 401);
                auto body = json::parse(r.body);
                return jsonAnswer({{"ok", body.at("code") == behaviour_.totpCode}});
            }
            if (r.method == "POST" && rest == "/recover") {
                auto body = json::parse(r.body);
                if (body.at("code") != behaviour_.totpCode) return jsonAnswer({{"error", "invalid TOTP code"}}, 401);
                return jsonAnswer({{"signatureB", a.shardB.signHashNow(body.at("userOpHash").get<std::string>())}});
            }
        }
        if (r.method == "POST" && path == "/v1/bundler/userop") {
            if (behaviour_.submitStatus != 200) return Answer{behaviour_.submitStatus, behaviour_.submitRefusal};
            // A recovery's operation rotates Shard A, as the account contract does.
            auto op = json::parse(r.body).at("userOp");
            static const std::string rotate = eth::toHex(eth::selectorOf("rotateShardA(address)"));
            std::string callData = op.value("callData", "");
            auto sender = accounts_.find(lower(op.value("sender", "")));
            if (sender != accounts_.end() && callData.rfind(rotate, 0) == 0 && callData.size() == 10 + 64) {
                sender->second.shardAAddress = "0x" + callData.substr(10 + 24);
            }
            if (behaviour_.submitWithoutHash) return jsonAnswer({{"accepted", true}});
            // A stand-in hash: Keccak of the request, different for every operation.
            return jsonAnswer({{"userOpHash", eth::toHex(eth::keccak256(std::string_view(r.body)))}});
        }
        return jsonAnswer({{"error", "not found"}}, 404);
    }

    enum class Hold { None, Armed, Holding };

    void holdIfArmed() {
        Hold armed = Hold::Armed;
        if (!hold_.compare_exchange_strong(armed, Hold::Holding)) return;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (hold_ == Hold::Holding && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    static void holdWhile(const std::atomic<bool>& held) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (held && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::atomic<Hold> hold_{Hold::None};
    std::atomic<bool> priceHeld_{false};
    std::mutex mutex_;
    Behaviour behaviour_;
    std::map<std::string, Account> accounts_;

public:
    /// The account contract's isOwner, as the chain would answer it; none when there is no
    /// account at that address (its eth_call answers "0x").
    std::optional<bool> isOwner(const std::string& account, const std::string& owner) {
        std::lock_guard lock(mutex_);
        auto it = accounts_.find(lower(account));
        if (it == accounts_.end()) return std::nullopt;
        const Account& a = it->second;
        std::string o = lower(owner);
        return o == lower(a.shardAAddress) || o == lower(a.shardB.address()) || o == lower(a.shardCAddress);
    }

private:
    int serial_ = 0;
    ScriptedServer server_;
};

/// A JSON-RPC endpoint with switchable reads, answering the direct send's requests too.
class RpcStandIn {
public:
    /// An operation the EntryPoint has run, in the block given.
    struct Landed {
        std::string opHash;
        std::uint64_t block = 0;
        bool success = true;
    };

    struct Behaviour {
        std::string ethBalanceWei = "0x0";
        std::string usdgUnits = "0x0";
        std::string nonce = "0x0";
        std::optional<std::string> estimate;  // none: the estimate is refused
        std::string gasPrice = "0x3b9aca00";
        std::string baseFee = "0x3b9aca00";
        bool nonceFails = false;
        bool ownerCallFails = false;  // isOwner answers an error, as a node that is not reachable
        std::uint64_t head = 16;      // eth_blockNumber; nothing is visible above it
        std::vector<Landed> landed;   // their UserOperationEvents, for eth_getLogs
    };

    /// Who answers the accounts' isOwner calls (the service's accounts stand in for the chain's).
    void answerOwnersFrom(ServiceStandIn& service) {
        std::lock_guard lock(mutex_);
        service_ = &service;
    }

    RpcStandIn() : server_([this](const Received& r) { return handle(r); }) {}

    std::string url() const { return server_.url(); }
    ScriptedServer& server() { return server_; }

    template <typename F>
    void configure(F change) {
        std::lock_guard lock(mutex_);
        change(behaviour_);
    }

    /// The next account nonce read is answered only once a request for `method` has come in
    /// beside it (since this call), or after 2 s without one; nonceHadCompany() then says which.
    void holdNonceUntil(const std::string& method) {
        std::lock_guard lock(mutex_);
        holdNonceFor_ = method;
        seenSinceHold_.clear();
        nonceHadCompany_.reset();
    }
    std::optional<bool> nonceHadCompany() {
        std::lock_guard lock(mutex_);
        return nonceHadCompany_;
    }

    /// The methods received, in order.
    std::vector<std::string> methods() {
        std::vector<std::string> out;
        for (auto& r : server_.received()) out.push_back(json::parse(r.body).value("method", ""));
        return out;
    }

    /// The raw transactions sent.
    std::vector<std::string> rawTransactions() {
        std::vector<std::string> out;
        for (auto& r : server_.received()) {
            auto body = json::parse(r.body);
            if (body.value("method", "") == "eth_sendRawTransaction") out.push_back(body["params"][0]);
        }
        return out;
    }

    static std::string word(const std::string& hexQuantity) {
        auto value = eth::parseHexQuantity(hexQuantity).value();
        auto bytes = eth::toBigEndian(value);
        return eth::toHex(bytes);
    }

private:
    Answer handle(const Received& r) {
        std::unique_lock lock(mutex_);
        auto request = json::parse(r.body);
        std::string method = request.value("method", "");
        seenSinceHold_.insert(method);
        seen_.notify_all();
        json id = request.contains("id") ? request["id"] : json(nullptr);
        auto result = [&](const json& value) { return jsonAnswer({{"jsonrpc", "2.0"}, {"id", id}, {"result", value}}); };
        auto error = [&](int code, const std::string& message) {
            return jsonAnswer({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
        };
        const json params = request.value("params", json::array());
        if (method == "eth_getBalance") return result(behaviour_.ethBalanceWei);
        if (method == "eth_gasPrice") return result(behaviour_.gasPrice);
        if (method == "eth_call") {
            std::string data = params.at(0).value("data", params.at(0).value("input", ""));
            if (data.rfind("0x70a08231", 0) == 0) return result(word(behaviour_.usdgUnits));
            if (data.rfind("0x35567e1a", 0) == 0) {
                if (holdNonceFor_) {
                    // Waiting gives up the lock: the other requests are answered meanwhile.
                    const std::string wanted = *holdNonceFor_;
                    holdNonceFor_.reset();
                    nonceHadCompany_ = seen_.wait_for(lock, std::chrono::seconds(2),
                                                      [&] { return seenSinceHold_.count(wanted) > 0; });
                }
                if (behaviour_.nonceFails) return error(-32000, "getNonce reverted");
                return result(word(behaviour_.nonce));
            }
            static const std::string isOwnerSelector = eth::toHex(eth::selectorOf("isOwner(address)"));
            if (data.rfind(isOwnerSelector, 0) == 0 && data.size() == 10 + 64 && service_) {
                if (behaviour_.ownerCallFails) return error(-32000, "header not found");
                auto owned = service_->isOwner(params.at(0).value("to", ""), "0x" + data.substr(10 + 24));
                if (!owned) return result("0x");
                return result(word(*owned ? "0x1" : "0x0"));
            }
            return error(-32000, "execution reverted");
        }
        if (method == "eth_estimateGas") {
            if (!behaviour_.estimate) return error(-32000, "gas required exceeds allowance");
            return result(*behaviour_.estimate);
        }
        if (method == "eth_fillTransaction") return error(-32601, "the method eth_fillTransaction does not exist");
        if (method == "eth_getTransactionCount") return result("0x0");
        if (method == "eth_getBlockByNumber") return result({{"number", "0x10"}, {"baseFeePerGas", behaviour_.baseFee}});
        if (method == "eth_maxPriorityFeePerGas") return result("0x1");
        if (method == "eth_chainId") return result("0x1237");
        if (method == "eth_blockNumber") return result(eth::toHexQuantity(eth::u256(behaviour_.head)));
        if (method == "eth_getLogs") return result(operationEvents(params.at(0)));
        if (method == "eth_getTransactionReceipt") return result(nullptr);
        if (method == "eth_sendRawTransaction") {
            auto raw = eth::parseHex(params.at(0).get<std::string>()).value();
            return result(eth::toHex(eth::keccak256(raw)));
        }
        return error(-32601, "the method " + method + " does not exist");
    }

    // The EntryPoint's events of the landed operations that the filter asks for, up to the head.
    json operationEvents(const json& filter) {
        json logs = json::array();
        const std::string entryPoint = ServiceStandIn::lower(wallet::ENTRY_POINT_ADDRESS);
        if (ServiceStandIn::lower(filter.value("address", "")) != entryPoint) return logs;
        const json topics = filter.value("topics", json::array());
        auto topicAt = [&](std::size_t i) {
            return i < topics.size() && topics[i].is_string() ? std::optional(topics[i].get<std::string>()) : std::nullopt;
        };
        auto blockAt = [&](const char* key) {
            return static_cast<std::uint64_t>(eth::parseHexQuantity(filter.at(key).get<std::string>()).value());
        };
        const std::uint64_t from = blockAt("fromBlock");
        const std::uint64_t to = blockAt("toBlock");
        for (const auto& op : behaviour_.landed) {
            if (op.block < from || op.block > to || op.block > behaviour_.head) continue;
            if (topicAt(0) && *topicAt(0) != chain::userOperationEventTopic()) continue;
            if (topicAt(1) && ServiceStandIn::lower(*topicAt(1)) != ServiceStandIn::lower(op.opHash)) continue;
            const std::string sender = chain::addressTopic("0x" + std::string(40, '5'));
            const std::string zero = chain::addressTopic("0x" + std::string(40, '0'));
            // nonce, success, actualGasCost, actualGasUsed
            const std::string data = "0x" + std::string(64, '0') + word(op.success ? "0x1" : "0x0").substr(2) +
                                     word("0x5208").substr(2) + word("0x5208").substr(2);
            logs.push_back({{"address", entryPoint},
                            {"topics", {chain::userOperationEventTopic(), op.opHash, sender, zero}},
                            {"data", data},
                            {"blockNumber", eth::toHexQuantity(eth::u256(op.block))},
                            {"transactionHash", eth::toHex(eth::keccak256(op.opHash))},
                            {"transactionIndex", "0x0"},
                            {"blockHash", eth::toHex(eth::keccak256(std::to_string(op.block)))},
                            {"logIndex", "0x0"},
                            {"removed", false}});
        }
        return logs;
    }

    std::mutex mutex_;
    std::condition_variable seen_;
    std::set<std::string> seenSinceHold_;
    std::optional<std::string> holdNonceFor_;
    std::optional<bool> nonceHadCompany_;
    Behaviour behaviour_;
    ServiceStandIn* service_ = nullptr;
    ScriptedServer server_;
};

}  // namespace quorvant::app::test
