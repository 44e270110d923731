/*
 * Tests LocalShardSigner key parsing and its exact error texts, key generation and signing, plus
 * ThresholdWallet::combineSignatures. Signatures are checked independently of the signer.
 * eip191Digest rebuilds the prefixed digest, and recoveredAddress recovers the signing address
 * from r, s and v. A test therefore passes only if the signature is valid for the expected digest
 * and key. Errors are compared by their what() text through errorOf.
 */
#include "wallet/signers.hpp"
#include "wallet/threshold_wallet.hpp"
#include "wallet/test_support.hpp"

#include "eth/address.hpp"
#include "eth/keccak.hpp"

#include <gtest/gtest.h>

#include <set>

namespace quorvant::wallet {
namespace {

using testutil::errorOf;

const char* KEY_ONE = "0x0000000000000000000000000000000000000000000000000000000000000001";
const char* HASH = "0x8e1c3d1b5c7e6f4a2b9d0c3e5f7a1b2c4d6e8f0a1b3c5d7e9f0a2b4c6d8e0f1a";

// Built separately from signHashNow, so a mismatch in the prefix or the digest shows up as a
// failed recovery.
eth::Hash32 eip191Digest(const std::string& hash) {
    std::string message = "\x19" "Ethereum Signed Message:\n32";
    auto bytes = *eth::parseHex(hash);
    message.append(bytes.begin(), bytes.end());
    return eth::keccak256(message);
}

// Splits the 65 signature bytes into r (0..31), s (32..63) and v (64), and maps v 27/28 back to
// recovery id 0/1. "none" means recovery failed.
std::string recoveredAddress(const eth::Hash32& digest, const std::string& signature) {
    auto bytes = *eth::parseHex(signature);
    eth::RecoverableSignature sig;
    std::copy(bytes.begin(), bytes.begin() + 32, sig.r.begin());
    std::copy(bytes.begin() + 32, bytes.begin() + 64, sig.s.begin());
    sig.recoveryId = bytes[64] - 27;
    auto pub = eth::recoverPublicKey(digest, sig);
    return pub ? eth::toChecksumAddress(eth::addressOf(*pub)) : "none";
}

TEST(LocalShardSigner, FromPrivateKeyDerivesTheChecksumAddress) {
    auto signer = LocalShardSigner::fromPrivateKey(KEY_ONE);
    EXPECT_EQ(signer.role(), "device");
    EXPECT_EQ(signer.address(), "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf");
    EXPECT_EQ(signer.privateKey(), KEY_ONE);
    // The "recovery" role only changes role(); the same key yields the same address.
    auto upper = LocalShardSigner::fromPrivateKey(
        "0x4646464646464646464646464646464646464646464646464646464646464646", "recovery");
    auto mixed = LocalShardSigner::fromPrivateKey(
        "0x4646464646464646464646464646464646464646464646464646464646464646");
    EXPECT_EQ(upper.role(), "recovery");
    EXPECT_EQ(upper.address(), mixed.address());
    // Upper- and lowercase digits decode to the same bytes, and privateKey() re-emits them in
    // lowercase, so both the address and the stored text match.
    auto abc = LocalShardSigner::fromPrivateKey("0xABCDEF0000000000000000000000000000000000000000000000000000000001");
    auto abcLower = LocalShardSigner::fromPrivateKey("0xabcdef0000000000000000000000000000000000000000000000000000000001");
    EXPECT_EQ(abc.address(), abcLower.address());
    EXPECT_EQ(abc.privateKey(), abcLower.privateKey());
}

TEST(LocalShardSigner, BadKeysAreRefusedWithTheirText) {
    const std::string malformed = "invalid private key, expected hex or 32 bytes, got string";
    const std::string range =
        "expected valid private key: 1 <= n < "
        "115792089237316195423570985008687907852837564279074904382605163141518161494337";
    // Empty and "0x" leave no digits, and the unprefixed key loses its first two digits, leaving
    // 62. The next four fail on length or on a non-hex character. Only the last three are
    // well-formed but out of range: zero, n itself and 2^256 - 1.
    const std::pair<std::string, std::string> cases[] = {
        {"", malformed},
        {"0x", malformed},
        {"0000000000000000000000000000000000000000000000000000000000000001", malformed},  // no prefix
        {"0x000000000000000000000000000000000000000000000000000000000000001", malformed},  // 63 digits
        {"0x00000000000000000000000000000000000000000000000000000000000000001", malformed},  // 65
        {"0x000000000000000000000000000000000000000000000000000000000000000g", malformed},
        {"0x00000000000000000000000000000000000000000000000000000000000000 1", malformed},
        {"0x0000000000000000000000000000000000000000000000000000000000000000", range},
        {"0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141", range},  // n
        {"0xffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", range},
    };
    for (const auto& [key, text] : cases) {
        // Streaming the key makes a failure name its case.
        EXPECT_EQ(errorOf([&] { LocalShardSigner::fromPrivateKey(key); }), text) << key;
    }
    // n - 1 is the largest valid key; the prefix characters are not inspected.
    EXPECT_NO_THROW(LocalShardSigner::fromPrivateKey("0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140"));
    // "0X" is accepted because the first two characters are skipped, not read.
    EXPECT_EQ(LocalShardSigner::fromPrivateKey("0X0000000000000000000000000000000000000000000000000000000000000001").address(),
              "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf");
}

TEST(LocalShardSigner, CreateMakesDistinctWellFormedKeys) {
    std::set<std::string> keys;
    for (int i = 0; i < 64; ++i) {
        auto signer = LocalShardSigner::create(i % 2 ? "recovery" : "device");
        const std::string& key = signer.privateKey();
        ASSERT_EQ(key.size(), 66u);
        // Round-tripping through parseHex and toHex keeps the text unchanged only if it was
        // already lowercase.
        EXPECT_EQ(key, eth::toHex(*eth::parseHex(key)));  // lowercase
        EXPECT_NE(key, "0x" + std::string(64, '0'));
        EXPECT_EQ(LocalShardSigner::fromPrivateKey(key).address(), signer.address());
        EXPECT_EQ(signer.role(), i % 2 ? "recovery" : "device");
        keys.insert(key);
    }
    // All 64 keys drawn from random bytes are expected to be pairwise distinct.
    EXPECT_EQ(keys.size(), 64u);
    EXPECT_EQ(LocalShardSigner::create().role(), "device");
}

TEST(LocalShardSigner, SignsTheEip191DigestDeterministicallyWithLowS) {
    auto signer = LocalShardSigner::fromPrivateKey("0x4646464646464646464646464646464646464646464646464646464646464646");
    const eth::u256 halfOrder = eth::secp256k1Order() / 2;
    for (int i = 0; i < 20; ++i) {
        std::string hash = eth::toHex(eth::keccak256(std::to_string(i)));
        std::string sig = signer.signHashNow(hash);
        ASSERT_EQ(sig.size(), 132u);
        EXPECT_EQ(sig, eth::toHex(*eth::parseHex(sig)));
        // Signing the same hash twice gives the same text, showing deterministic nonces.
        EXPECT_EQ(sig, signer.signHashNow(hash));
        std::string upper = "0x";
        for (char c : hash.substr(2)) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        // Hash digits are read case-insensitively, so the uppercase form yields the same
        // signature.
        EXPECT_EQ(signer.signHashNow(upper), sig);
        std::string v = sig.substr(130);
        EXPECT_TRUE(v == "1b" || v == "1c") << v;
        // s occupies characters 66..129 and must not exceed n / 2.
        EXPECT_LE(eth::fromBigEndian(*eth::parseHexFixed<32>("0x" + sig.substr(66, 64))), halfOrder);
        EXPECT_EQ(recoveredAddress(eip191Digest(hash), sig), signer.address());
        // Recovery against the raw hash must not yield the signer, which shows that the prefixed
        // digest is what was signed.
        EXPECT_NE(recoveredAddress(*eth::parseHexFixed<32>(hash), sig), signer.address());
    }
}

TEST(LocalShardSigner, MalformedHashesAreRefused) {
    auto signer = LocalShardSigner::fromPrivateKey(KEY_ONE);
    std::string h = HASH;
    // The cases are: no prefix, 67 characters, 65 characters, a non-hex last digit, an uppercase
    // "0X" prefix, empty and a bare prefix.
    for (const std::string& bad : {h.substr(2), h + "0", h.substr(0, 65), h.substr(0, 65) + "g", std::string("0X") + h.substr(2),
                                   std::string(""), std::string("0x")}) {
        EXPECT_EQ(errorOf([&] { signer.signHashNow(bad); }), "Invalid hash: must be 0x-prefixed 32-byte hex") << bad;
    }
}

TEST(CombineSignatures, JoinsTwo130DigitPartsWithOnePrefix) {
    std::string a(130, 'a');
    std::string b(130, 'B');
    // A prefix on either part is dropped and a single "0x" leads the result, with argument order
    // kept.
    EXPECT_EQ(ThresholdWallet::combineSignatures("0x" + a, b), "0x" + a + b);
    EXPECT_EQ(ThresholdWallet::combineSignatures(a, "0x" + b), "0x" + a + b);
    EXPECT_EQ(ThresholdWallet::combineSignatures("0x" + b, "0x" + a), "0x" + b + a);
    const std::string text = "Both signatures must be exactly 65 bytes (130 hex chars)";
    // The cases are 129 and 131 digits, an empty part, "0x0x", which loses only one prefix and
    // leaves 132 characters, and two bare prefixes.
    for (const auto& [x, y] : std::vector<std::pair<std::string, std::string>>{
             {a.substr(1), b}, {a, b + "0"}, {"", b}, {a, ""}, {"0x0x" + a, b}, {"0x", "0x"}}) {
        EXPECT_EQ(errorOf([&] { ThresholdWallet::combineSignatures(x, y); }), text);
    }
}

}  // namespace
}  // namespace quorvant::wallet
