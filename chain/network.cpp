#include "chain/network.hpp"

#include "config/endpoints.hpp"
#include "wallet/user_operation.hpp"

namespace quorvant::chain {

namespace {

// Filled field by field: g++ 12 at -O3 warns (-Wmaybe-uninitialized) on the nested
// aggregate initialiser of the same object.
Network robinhoodChain() {
    Network network;
    network.chainId = wallet::CHAIN_ID;
    network.name = "Robinhood Chain";
    network.nativeCurrency = {"Ether", "ETH", 18};
    network.rpcUrl = config::RPC_URL;
    network.blockExplorer = {"Blockscout", config::EXPLORER_BASE_URL};
    network.entryPoint = wallet::ENTRY_POINT_ADDRESS;
    return network;
}

}  // namespace

const Network NETWORK = robinhoodChain();

}  // namespace quorvant::chain
