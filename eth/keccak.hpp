#pragma once
/// Keccak-256 as Ethereum uses it (the original Keccak padding, not SHA3-256).

#include "eth/hex.hpp"

#include <span>
#include <string_view>

namespace quorvant::eth {

Hash32 keccak256(std::span<const std::uint8_t> data);
Hash32 keccak256(std::string_view text);

}  // namespace quorvant::eth
