#pragma once
/// The network the wallet lives on: Robinhood Chain, its currency, endpoint and explorer.
/// Endpoints are build settings (config/endpoints.hpp).

#include <cstdint>
#include <string>

namespace quorvant::chain {

struct NativeCurrency {
    std::string name;
    std::string symbol;
    int decimals;
};

struct BlockExplorer {
    std::string name;
    std::string url;
};

struct Network {
    std::uint64_t chainId;
    std::string name;
    NativeCurrency nativeCurrency;
    std::string rpcUrl;
    BlockExplorer blockExplorer;
    std::string entryPoint;
};

/// chain id 4663, "Robinhood Chain", Ether/ETH/18, RPC_URL, "Blockscout" at EXPLORER_BASE_URL,
/// ENTRY_POINT_ADDRESS.
extern const Network NETWORK;

}  // namespace quorvant::chain
