/*
 * Wraps libsecp256k1 for key validation, public-key derivation, recoverable signing and recovery;
 * each of these goes through one lazily created, randomised context. libsodium supplies the random
 * seed for that context, so sodium_init runs before its first use. Public keys come out of the
 * library in the 65-byte uncompressed form and are stored without the leading tag byte, which lets
 * recoverPublicKey's output be compared directly with publicKeyOf's.
 */
#include "eth/secp256k1.hpp"

#include <secp256k1.h>
#include <secp256k1_recovery.h>
#include <sodium.h>

#include <stdexcept>

namespace quorvant::eth {

namespace {

// Created once; after randomisation the context is only read, so threads may share it.
const secp256k1_context* context() {
    // Function-local static: the language builds it once even under concurrent first calls, and if
    // a throw escapes, the next call runs the initialisation again.
    static const secp256k1_context* ctx = [] {
        if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
        secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
        unsigned char seed[32];
        randombytes_buf(seed, sizeof seed);
        int ok = secp256k1_context_randomize(c, seed);
        // The seed is wiped before the success check, so it is cleared on both paths.
        sodium_memzero(seed, sizeof seed);
        if (!ok) throw std::runtime_error("secp256k1 context randomisation failed");
        return c;
    }();
    return ctx;
}

}  // namespace

const u256& secp256k1Order() {
    // The literal is a well-formed quantity, so the dereference never meets an empty optional.
    static const u256 n =
        *parseHexQuantity("0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
    return n;
}

bool isValidSecretKey(const SecretKey& key) {
    return secp256k1_ec_seckey_verify(context(), key.data()) == 1;
}

PublicKey publicKeyOf(const SecretKey& key) {
    secp256k1_pubkey pub;
    if (!secp256k1_ec_pubkey_create(context(), &pub, key.data())) {
        throw std::invalid_argument("invalid secret key");
    }
    unsigned char serialized[65];
    std::size_t length = sizeof serialized;
    secp256k1_ec_pubkey_serialize(context(), serialized, &length, &pub, SECP256K1_EC_UNCOMPRESSED);
    PublicKey out{};
    // serialized[0] is the uncompressed tag; only the 64 coordinate bytes X || Y are kept.
    std::copy(serialized + 1, serialized + 65, out.begin());
    return out;
}

RecoverableSignature signRecoverable(const Hash32& digest, const SecretKey& key) {
    secp256k1_ecdsa_recoverable_signature sig;
    // A null nonce function means RFC 6979 with HMAC-SHA-256; libsecp256k1 always returns low S
    // and adjusts the recovery id to match.
    if (!secp256k1_ecdsa_sign_recoverable(context(), &sig, digest.data(), key.data(), nullptr, nullptr)) {
        throw std::invalid_argument("invalid secret key");
    }
    unsigned char compact[64];
    int recid = 0;
    // The compact form is r then s, 32 big-endian bytes each, with the recovery id returned
    // separately.
    secp256k1_ecdsa_recoverable_signature_serialize_compact(context(), compact, &recid, &sig);
    RecoverableSignature out;
    std::copy(compact, compact + 32, out.r.begin());
    std::copy(compact + 32, compact + 64, out.s.begin());
    out.recoveryId = recid;
    return out;
}

std::optional<PublicKey> recoverPublicKey(const Hash32& digest, const RecoverableSignature& signature) {
    // Ids outside 0 .. 3 are refused before the library sees them.
    if (signature.recoveryId < 0 || signature.recoveryId > 3) return std::nullopt;
    unsigned char compact[64];
    std::copy(signature.r.begin(), signature.r.end(), compact);
    std::copy(signature.s.begin(), signature.s.end(), compact + 32);
    secp256k1_ecdsa_recoverable_signature sig;
    if (!secp256k1_ecdsa_recoverable_signature_parse_compact(context(), &sig, compact, signature.recoveryId)) {
        return std::nullopt;
    }
    secp256k1_pubkey pub;
    // Any library refusal, in parsing or in recovery, becomes no value rather than an exception.
    if (!secp256k1_ecdsa_recover(context(), &pub, &sig, digest.data())) return std::nullopt;
    unsigned char serialized[65];
    std::size_t length = sizeof serialized;
    secp256k1_ec_pubkey_serialize(context(), serialized, &length, &pub, SECP256K1_EC_UNCOMPRESSED);
    PublicKey out{};
    std::copy(serialized + 1, serialized + 65, out.begin());
    return out;
}

}  // namespace quorvant::eth
