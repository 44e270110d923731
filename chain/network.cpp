#include "chain/network.hpp"

#include "config/endpoints.hpp"
#include "wallet/user_operation.hpp"

namespace quorvant::chain {

const Network NETWORK{
    wallet::CHAIN_ID,
    "Robinhood Chain",
    {"Ether", "ETH", 18},
    config::RPC_URL,
    {"Blockscout", config::EXPLORER_BASE_URL},
    wallet::ENTRY_POINT_ADDRESS,
};

}  // namespace quorvant::chain
