/*
 * Converts between 20-byte addresses and their text: the lowercase form, the mixed-case checksum
 * form, parsing that enforces the checksum when any uppercase hex letter appears, and derivation
 * from the hash of a public key.
 */
#include "eth/address.hpp"

#include "eth/keccak.hpp"

#include <stdexcept>

namespace quorvant::eth {

std::string toLowerAddress(const Address& address) { return toHex(address.bytes); }

std::string toChecksumAddress(const Address& address) {
    std::string digits = toHexDigits(address.bytes);
    Hash32 hash = keccak256(std::string_view(digits));
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // Digit i is checked against nibble i of the hash of the lowercase digits, the high nibble
        // for even i and the low nibble for odd i; a letter whose nibble is 8 or more is
        // uppercased.
        unsigned nibble = (i % 2 == 0) ? (hash[i / 2] >> 4) : (hash[i / 2] & 0x0f);
        if (digits[i] >= 'a' && digits[i] <= 'f' && nibble >= 8) digits[i] = static_cast<char>(digits[i] - 'a' + 'A');
    }
    return "0x" + digits;
}

std::optional<Address> tryParseAddress(std::string_view text) {
    if (text.size() != 42) return std::nullopt;
    auto bytes = parseHexFixed<20>(text);
    if (!bytes) return std::nullopt;
    Address address{*bytes};
    bool hasUpper = false;
    // Skips the two-character prefix. An all-lowercase text is accepted without a checksum, but
    // any uppercase letter from A to F requires the whole text to equal the checksum form.
    for (char c : text.substr(2)) hasUpper = hasUpper || (c >= 'A' && c <= 'F');
    if (hasUpper && toChecksumAddress(address) != text) return std::nullopt;
    return address;
}

bool isValidAddress(std::string_view text) { return tryParseAddress(text).has_value(); }

Address parseAddress(std::string_view text) {
    auto address = tryParseAddress(text);
    if (!address) throw std::invalid_argument(INVALID_ADDRESS_MESSAGE);
    return *address;
}

Address addressOf(const PublicKey& publicKey) {
    Hash32 hash = keccak256(publicKey);
    Address out;
    // The address is the last 20 of the 32 hash bytes.
    std::copy(hash.begin() + 12, hash.end(), out.bytes.begin());
    return out;
}

}  // namespace quorvant::eth
