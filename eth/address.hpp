#pragma once
/// 20-byte account addresses: EIP-55 checksum form and the one validation rule of the wallet:
/// "0x" and 40 hex digits, either all lower case or exactly their EIP-55 form.

#include "eth/secp256k1.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quorvant::eth {

struct Address {
    std::array<std::uint8_t, 20> bytes{};
    bool operator==(const Address&) const = default;
};

/// The error text of parseAddress. It never repeats the input: a pasted key must not end up in
/// a message or a log line.
inline constexpr const char* INVALID_ADDRESS_MESSAGE =
    "invalid address: expected 0x and 40 hex digits, all lower case or in EIP-55 checksum form";

/// The validation rule above.
bool isValidAddress(std::string_view text);

/// No value unless isValidAddress(text).
std::optional<Address> tryParseAddress(std::string_view text);

/// Throws std::invalid_argument(INVALID_ADDRESS_MESSAGE) unless isValidAddress(text).
Address parseAddress(std::string_view text);

/// "0x" and 40 hex digits in EIP-55 mixed case.
std::string toChecksumAddress(const Address& address);

/// "0x" and 40 lowercase hex digits.
std::string toLowerAddress(const Address& address);

/// Last 20 bytes of Keccak-256 over X || Y.
Address addressOf(const PublicKey& publicKey);

}  // namespace quorvant::eth
