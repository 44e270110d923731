/*
 * Builds the RLP field lists of EIP-1559 and legacy transactions, hashes their unsigned form with
 * Keccak-256, and appends the signature fields to give the raw signed bytes. Both forms of each
 * kind come from the same field helper, so the body is listed in the same order when hashed and
 * when sent; type-2 output gets a 0x02 byte in front of its list, while legacy output is the bare
 * list.
 */
#include "eth/transaction.hpp"

#include "eth/keccak.hpp"
#include "eth/rlp.hpp"

namespace quorvant::eth {

namespace {

Bytes encodeTo(const std::optional<Address>& to) {
    // No recipient is encoded as the empty string, byte 0x80.
    if (!to) return rlpEncodeBytes({});
    return rlpEncodeBytes(to->bytes);
}

std::vector<Bytes> fields1559(const Eip1559Transaction& tx) {
    return {
        rlpEncodeUint(tx.chainId),
        rlpEncodeUint(tx.nonce),
        rlpEncodeUint(tx.maxPriorityFeePerGas),
        rlpEncodeUint(tx.maxFeePerGas),
        rlpEncodeUint(tx.gasLimit),
        encodeTo(tx.to),
        rlpEncodeUint(tx.value),
        rlpEncodeBytes(tx.data),
        rlpEncodeList({}),  // access list
    };
}

std::vector<Bytes> fieldsLegacy(const LegacyTransaction& tx) {
    return {
        rlpEncodeUint(tx.nonce),
        rlpEncodeUint(tx.gasPrice),
        rlpEncodeUint(tx.gasLimit),
        encodeTo(tx.to),
        rlpEncodeUint(tx.value),
        rlpEncodeBytes(tx.data),
    };
}

// Prefixes the type byte outside the RLP list, as typed transactions require.
Bytes typed(std::uint8_t type, const Bytes& payload) {
    Bytes out(payload.size() + 1);
    out[0] = type;
    std::copy(payload.begin(), payload.end(), out.begin() + 1);
    return out;
}

}  // namespace

Bytes serializeUnsigned(const Eip1559Transaction& tx) { return typed(0x02, rlpEncodeList(fields1559(tx))); }

Bytes serializeUnsigned(const LegacyTransaction& tx) {
    auto fields = fieldsLegacy(tx);
    // EIP-155: the signing form ends with chainId and two zeros where the signature fields go.
    fields.push_back(rlpEncodeUint(tx.chainId));
    fields.push_back(rlpEncodeUint(0));
    fields.push_back(rlpEncodeUint(0));
    return rlpEncodeList(fields);
}

Hash32 signingHash(const Eip1559Transaction& tx) { return keccak256(serializeUnsigned(tx)); }
Hash32 signingHash(const LegacyTransaction& tx) { return keccak256(serializeUnsigned(tx)); }

Bytes serializeSigned(const Eip1559Transaction& tx, const RecoverableSignature& signature) {
    auto fields = fields1559(tx);
    fields.push_back(rlpEncodeUint(static_cast<unsigned>(signature.recoveryId)));
    // r and s pass through fromBigEndian so that rlpEncodeUint drops their leading zero bytes.
    fields.push_back(rlpEncodeUint(fromBigEndian(signature.r)));
    fields.push_back(rlpEncodeUint(fromBigEndian(signature.s)));
    return typed(0x02, rlpEncodeList(fields));
}

Bytes serializeSigned(const LegacyTransaction& tx, const RecoverableSignature& signature) {
    auto fields = fieldsLegacy(tx);
    // Computed in u256 so doubling a large 64-bit chain id cannot overflow; chain id 1 with
    // recovery id 0 gives v = 37.
    u256 v = u256(tx.chainId) * 2 + 35 + static_cast<unsigned>(signature.recoveryId);
    fields.push_back(rlpEncodeUint(v));
    fields.push_back(rlpEncodeUint(fromBigEndian(signature.r)));
    fields.push_back(rlpEncodeUint(fromBigEndian(signature.s)));
    return rlpEncodeList(fields);
}

Bytes signTransaction(const Eip1559Transaction& tx, const SecretKey& key) {
    // The signature covers the signing hash of the same tx, so the signed bytes carry exactly the
    // field values that were hashed.
    return serializeSigned(tx, signRecoverable(signingHash(tx), key));
}

Bytes signTransaction(const LegacyTransaction& tx, const SecretKey& key) {
    return serializeSigned(tx, signRecoverable(signingHash(tx), key));
}

}  // namespace quorvant::eth
