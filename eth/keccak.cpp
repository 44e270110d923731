/*
 * Hashes bytes or text with Crypto++'s Keccak_256, which uses the original Keccak padding, and
 * returns the 32-byte digest.
 */
#include "eth/keccak.hpp"

#include <cryptopp/keccak.h>

namespace quorvant::eth {

Hash32 keccak256(std::span<const std::uint8_t> data) {
    CryptoPP::Keccak_256 hasher;
    hasher.Update(data.data(), data.size());
    Hash32 out{};
    hasher.Final(out.data());
    return out;
}

Hash32 keccak256(std::string_view text) {
    // The text's bytes are hashed as they are, with no terminator and no change of encoding.
    return keccak256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace quorvant::eth
