// The Ethereum readers of outside text and bytes: hex, quantities, addresses, ABI results; and
// RLP, which the wallet only writes: what it writes must read back as the items it was given.

#include "eth/abi.hpp"
#include "eth/address.hpp"
#include "eth/hex.hpp"
#include "eth/rlp.hpp"
#include "eth/u256.hpp"
#include "fuzz/check.hpp"

#include <fuzzer/FuzzedDataProvider.h>

using namespace quorvant;

namespace {

// Reads one RLP item at data[pos]; returns its payload and moves pos past it.
std::optional<eth::Bytes> readItem(const eth::Bytes& data, std::size_t& pos, bool& isList) {
    if (pos >= data.size()) return std::nullopt;
    std::uint8_t b = data[pos];
    std::size_t length = 0;
    std::size_t head = 1;
    isList = b >= 0xC0;
    std::uint8_t base = isList ? 0xC0 : 0x80;
    if (!isList && b < 0x80) {
        pos += 1;
        return eth::Bytes{b};
    }
    if (b - base <= 55) {
        length = b - base;
    } else {
        std::size_t bytes = b - base - 55;
        if (pos + 1 + bytes > data.size()) return std::nullopt;
        for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | data[pos + 1 + i];
        head += bytes;
    }
    if (pos + head + length > data.size()) return std::nullopt;
    eth::Bytes payload(data.begin() + static_cast<std::ptrdiff_t>(pos + head),
                       data.begin() + static_cast<std::ptrdiff_t>(pos + head + length));
    pos += head + length;
    return payload;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string text = input.ConsumeRandomLengthString(256);
    if (auto bytes = eth::parseHex(text)) {
        fuzz::require(eth::toHex(*bytes).size() == 2 + 2 * bytes->size(), "hex length");
        (void)eth::decodeUint256(*bytes);
        (void)eth::decodeBool(*bytes);
    }
    if (auto quantity = eth::parseHexQuantity(text)) {
        fuzz::require(eth::parseHexQuantity(eth::toHexQuantity(*quantity)) == quantity, "quantity round trip");
    }
    (void)eth::parseDecimal(text);
    if (auto address = eth::tryParseAddress(text)) {
        fuzz::require(eth::isValidAddress(eth::toChecksumAddress(*address)), "checksum address is valid");
    }

    // Items cut from the rest, some as byte strings and some as integers, under one list.
    std::vector<eth::Bytes> items;
    std::vector<eth::Bytes> expected;
    while (input.remaining_bytes() > 0 && items.size() < 16) {
        auto piece = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 80));
        if (input.ConsumeBool() && piece.size() <= 32) {
            eth::u256 value = eth::fromBigEndian(piece);
            items.push_back(eth::rlpEncodeUint(value));
            expected.push_back(eth::minimalBigEndian(value));
        } else {
            items.push_back(eth::rlpEncodeBytes(piece));
            expected.push_back(piece);
        }
    }
    eth::Bytes list = eth::rlpEncodeList(items);
    std::size_t pos = 0;
    bool isList = false;
    auto payload = readItem(list, pos, isList);
    fuzz::require(payload && isList && pos == list.size(), "one list");
    std::size_t inner = 0;
    for (const auto& want : expected) {
        bool nested = true;
        auto got = readItem(*payload, inner, nested);
        fuzz::require(got && !nested && *got == want, "each item reads back");
    }
    fuzz::require(inner == payload->size(), "nothing after the items");
    return 0;
}
