#pragma once
/// secp256k1 through libsecp256k1: one randomised context for the process, recoverable ECDSA
/// signing with the RFC 6979 nonce (no added entropy, so signatures are deterministic and
/// low-S), and public-key recovery. Secret keys are wiped from internal buffers; callers wipe
/// their own copies.

#include "eth/hex.hpp"
#include "eth/u256.hpp"

#include <array>
#include <optional>

namespace quorvant::eth {

using SecretKey = std::array<std::uint8_t, 32>;
/// Uncompressed public key without its 0x04 tag: X || Y, 32 bytes each.
using PublicKey = std::array<std::uint8_t, 64>;

struct RecoverableSignature {
    Hash32 r{};
    Hash32 s{};
    /// Parity of R.y (0 or 1), already flipped when S was normalised.
    int recoveryId = 0;
};

/// The group order n.
const u256& secp256k1Order();

/// True when the 32 big-endian bytes are a scalar in 1 .. n-1.
bool isValidSecretKey(const SecretKey& key);

/// Throws std::invalid_argument("invalid secret key") for a key outside 1 .. n-1.
PublicKey publicKeyOf(const SecretKey& key);

/// Signs the 32-byte message hash as is (it is not hashed again). Low S.
/// Throws std::invalid_argument("invalid secret key") for a key outside 1 .. n-1.
RecoverableSignature signRecoverable(const Hash32& digest, const SecretKey& key);

/// The public key that produced the signature over digest; no value if none can.
std::optional<PublicKey> recoverPublicKey(const Hash32& digest, const RecoverableSignature& signature);

}  // namespace quorvant::eth
