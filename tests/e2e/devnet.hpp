#pragma once
/// The journeys' devnet: `devnet/start` on the ports the journeys' program was built for,
/// its dev helpers (faucet, current TOTP code, relay refusal, price) and the chain reads that
/// check what a journey did, straight from the JSON-RPC endpoint.

#include "tests/host/x11_session.hpp"

#include <boost/multiprecision/cpp_int.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace quorvant::e2e {

using nlohmann::json;
using Amount = boost::multiprecision::cpp_int;

class Devnet {
public:
    /// Starts it and waits for its READY line; throws with its standard error when it fails.
    /// Port 0 picks a free port.
    Devnet(int rpcPort, int servicePort, double ethPrice);
    ~Devnet();
    Devnet(const Devnet&) = delete;
    Devnet& operator=(const Devnet&) = delete;

    /// Stops it: the chain, the service and the price API go away (idempotent).
    void stop();

    const json& ready() const { return ready_; }
    /// What the devnet wrote to standard error.
    std::string log() const;
    std::string explorer() const { return ready_.at("explorer"); }
    int rpcPort() const { return rpcPort_; }
    int servicePort() const { return servicePort_; }

    /// Sends ETH and USDG (decimal texts) to an address and waits for the transactions.
    void faucet(const std::string& address, const std::string& eth, const std::string& usdg);
    /// The code an authenticator app shows now for the wallet's secret handed out last.
    std::string totpCode(const std::string& wallet);
    json totpStatus(const std::string& wallet);
    void refuseRelay(bool refuse);
    /// The relay's next operation: "drop" (accepted, never sent) or "revert" (mined, its call reverted).
    void relayNext(const std::string& what);

    /// The peers that can be held still. Requests to a paused peer are accepted and wait,
    /// unanswered, until it resumes: what the window shows while the network is slow.
    enum class Peer {
        Service,  ///< the service, its relay, the price API and the dev helpers above
        Chain,    ///< the JSON-RPC endpoint, and with it the reads below
    };
    void pause(Peer peer);
    void resume(Peer peer);

    json rpc(const std::string& method, json params);
    Amount ethBalance(const std::string& address);
    Amount usdgBalance(const std::string& address);
    json transaction(const std::string& hash);
    /// The device shard the account contract holds now, lower case.
    std::string accountShardA(const std::string& account);
    bool hasCode(const std::string& address);

private:
    /// One start; returns what it wrote on failure, "" once READY.
    std::string start(int rpcPort, int servicePort, const std::string& price);
    json post(const std::string& path, const json& body);
    int peerPid(Peer peer) const;
    json get(const std::string& path);

    int servicePort_;
    int rpcPort_;
    std::unique_ptr<hosttest::ChildProcess> process_;
    json ready_;
};

/// Base units of a decimal text: "0.25" with 18 decimals.
Amount baseUnits(const std::string& decimal, int decimals);
/// A hex quantity ("0x1a") as an amount.
Amount quantity(const std::string& hex);

}  // namespace quorvant::e2e
