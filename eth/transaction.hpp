#pragma once
/// Network transactions signed by a raw secp256k1 key (no EIP-191 prefix): EIP-1559 (type 2,
/// empty access list) and legacy with EIP-155 replay protection. Signing is deterministic
/// (RFC 6979) over the transaction's own signing hash.

#include "eth/address.hpp"
#include "eth/hex.hpp"
#include "eth/secp256k1.hpp"
#include "eth/u256.hpp"

#include <cstdint>
#include <optional>

namespace quorvant::eth {

struct Eip1559Transaction {
    std::uint64_t chainId = 4663;
    u256 nonce = 0;
    u256 maxPriorityFeePerGas = 0;
    u256 maxFeePerGas = 0;
    u256 gasLimit = 0;
    std::optional<Address> to;  ///< none: contract creation
    u256 value = 0;
    Bytes data;
};

struct LegacyTransaction {
    u256 nonce = 0;
    u256 gasPrice = 0;
    u256 gasLimit = 0;
    std::optional<Address> to;
    u256 value = 0;
    Bytes data;
    std::uint64_t chainId = 4663;  ///< enters the signing hash and v (EIP-155)
};

/// 0x02 || rlp([chainId, nonce, maxPriorityFeePerGas, maxFeePerGas, gasLimit, to, value, data, []]).
Bytes serializeUnsigned(const Eip1559Transaction& tx);
/// rlp([nonce, gasPrice, gasLimit, to, value, data, chainId, 0, 0]).
Bytes serializeUnsigned(const LegacyTransaction& tx);

/// Keccak-256 of serializeUnsigned: what the key signs.
Hash32 signingHash(const Eip1559Transaction& tx);
Hash32 signingHash(const LegacyTransaction& tx);

/// The raw signed transaction, ready for eth_sendRawTransaction (as toHex of it).
/// Type 2 carries yParity = recovery id; legacy carries v = chainId * 2 + 35 + recovery id.
Bytes serializeSigned(const Eip1559Transaction& tx, const RecoverableSignature& signature);
Bytes serializeSigned(const LegacyTransaction& tx, const RecoverableSignature& signature);

/// signRecoverable(signingHash(tx), key), then serializeSigned.
Bytes signTransaction(const Eip1559Transaction& tx, const SecretKey& key);
Bytes signTransaction(const LegacyTransaction& tx, const SecretKey& key);

}  // namespace quorvant::eth
