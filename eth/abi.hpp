#pragma once
/// The subset of the Ethereum contract ABI the wallet speaks: encoding of address, uint256,
/// bytes32 and bytes (static values in place, bytes as head offset + padded tail), function
/// selectors, and decoding of a single uint256 or bool result.

#include "eth/address.hpp"
#include "eth/hex.hpp"
#include "eth/u256.hpp"

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvant::eth {

using Selector = std::array<std::uint8_t, 4>;

/// address | uint256 | bytes32 | bytes
using AbiValue = std::variant<Address, u256, Hash32, Bytes>;

/// First four bytes of Keccak-256 of the canonical signature, e.g. "transfer(address,uint256)".
Selector selectorOf(std::string_view canonicalSignature);

/// The argument encoding of a tuple of values (no selector).
Bytes abiEncode(const std::vector<AbiValue>& values);

/// Selector followed by abiEncode(values).
Bytes encodeCall(const Selector& selector, const std::vector<AbiValue>& values);

/// A uint256 result: at least 32 bytes, the first word is the value. No value for shorter data.
std::optional<u256> decodeUint256(std::span<const std::uint8_t> data);

/// A bool result: at least 32 bytes, and the first word must be exactly 0 or 1.
std::optional<bool> decodeBool(std::span<const std::uint8_t> data);

}  // namespace quorvant::eth
