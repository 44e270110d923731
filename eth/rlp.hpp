#pragma once
/// Recursive Length Prefix encoding (the encoder only: the wallet never reads RLP).

#include "eth/hex.hpp"
#include "eth/u256.hpp"

#include <span>
#include <vector>

namespace quorvant::eth {

/// A byte string: one byte below 0x80 stands for itself; otherwise a length prefix then the bytes.
Bytes rlpEncodeBytes(std::span<const std::uint8_t> data);

/// An integer: its big-endian bytes without leading zeros (zero is the empty string, 0x80).
Bytes rlpEncodeUint(const u256& value);

/// A list of items that are already RLP-encoded, concatenated under one list prefix.
Bytes rlpEncodeList(const std::vector<Bytes>& encodedItems);

}  // namespace quorvant::eth
