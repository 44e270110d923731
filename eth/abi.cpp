/*
 * Builds Ethereum ABI call data. selectorOf takes the first four hash bytes of a signature,
 * abiEncode lays out one 32-byte head word per value followed by a tail holding the dynamic bytes
 * values, and encodeCall puts the selector in front. The decoders read only the first 32-byte word
 * of a result.
 */
#include "eth/abi.hpp"

#include "eth/keccak.hpp"

namespace quorvant::eth {

namespace {

void appendWord(Bytes& out, const std::array<std::uint8_t, 32>& word) { out.insert(out.end(), word.begin(), word.end()); }

void appendPadded(Bytes& out, std::span<const std::uint8_t> data) {
    out.insert(out.end(), data.begin(), data.end());
    // Pads to the next word boundary: 2 bytes get 30 zeros, while 0 or 32 bytes get none.
    std::size_t pad = (32 - data.size() % 32) % 32;
    out.insert(out.end(), pad, 0);
}

}  // namespace

Selector selectorOf(std::string_view canonicalSignature) {
    Hash32 hash = keccak256(canonicalSignature);
    return {hash[0], hash[1], hash[2], hash[3]};
}

Bytes abiEncode(const std::vector<AbiValue>& values) {
    Bytes head;
    Bytes tail;
    const std::size_t headSize = 32 * values.size();
    for (const auto& value : values) {
        if (const auto* address = std::get_if<Address>(&value)) {
            head.insert(head.end(), 12, 0);
            head.insert(head.end(), address->bytes.begin(), address->bytes.end());
        } else if (const auto* number = std::get_if<u256>(&value)) {
            appendWord(head, toBigEndian(*number));
        } else if (const auto* word = std::get_if<Hash32>(&value)) {
            appendWord(head, *word);
        } else {
            const auto& data = std::get<Bytes>(value);
            // The offset counts from the start of the arguments, so it is the whole head size plus
            // the tail written so far; with five values, the first bytes value points at 160.
            appendWord(head, toBigEndian(u256(headSize + tail.size())));
            appendWord(tail, toBigEndian(u256(data.size())));
            appendPadded(tail, data);
        }
    }
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

Bytes encodeCall(const Selector& selector, const std::vector<AbiValue>& values) {
    Bytes out(selector.begin(), selector.end());
    Bytes args = abiEncode(values);
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

std::optional<u256> decodeUint256(std::span<const std::uint8_t> data) {
    if (data.size() < 32) return std::nullopt;
    return fromBigEndian(data.first(32));
}

std::optional<bool> decodeBool(std::span<const std::uint8_t> data) {
    auto value = decodeUint256(data);
    if (!value || *value > 1) return std::nullopt;
    return *value == 1;
}

}  // namespace quorvant::eth
