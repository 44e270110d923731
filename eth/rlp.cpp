/*
 * RLP encoding of byte strings, unsigned integers and lists of already-encoded items, all built on
 * one length-prefix rule.
 */
#include "eth/rlp.hpp"

namespace quorvant::eth {

namespace {

// For 56 bytes or more the prefix is shortBase + 55 + the count of length bytes, followed by the
// length itself big-endian: a 1024-byte string gets 0xb9 0x04 0x00.
Bytes lengthPrefix(std::size_t length, std::uint8_t shortBase) {
    if (length <= 55) return {static_cast<std::uint8_t>(shortBase + length)};
    Bytes lengthBytes = minimalBigEndian(u256(length));
    Bytes out{static_cast<std::uint8_t>(shortBase + 55 + lengthBytes.size())};
    out.insert(out.end(), lengthBytes.begin(), lengthBytes.end());
    return out;
}

}  // namespace

Bytes rlpEncodeBytes(std::span<const std::uint8_t> data) {
    // Empty data takes the prefix path and becomes the single byte 0x80.
    if (data.size() == 1 && data[0] < 0x80) return {data[0]};
    Bytes out = lengthPrefix(data.size(), 0x80);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes rlpEncodeUint(const u256& value) { return rlpEncodeBytes(minimalBigEndian(value)); }

Bytes rlpEncodeList(const std::vector<Bytes>& encodedItems) {
    // The list prefix covers the total size of the already-encoded items, so an empty list is the
    // single byte 0xc0.
    std::size_t total = 0;
    for (const auto& item : encodedItems) total += item.size();
    Bytes out = lengthPrefix(total, 0xc0);
    out.reserve(out.size() + total);
    for (const auto& item : encodedItems) out.insert(out.end(), item.begin(), item.end());
    return out;
}

}  // namespace quorvant::eth
