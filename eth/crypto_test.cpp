/*
 * Checks the hashing, address and secp256k1 layers against fixed known answers and against each
 * other. Digests and EIP-55 strings are compared as exact text, the validation table pins which
 * spellings isValidAddress accepts and that parseAddress refuses the rest with the fixed message,
 * and the key tests cover the 1 .. n-1 range, deterministic low-S signing and public-key recovery.
 */
#include "eth/address.hpp"
#include "eth/keccak.hpp"
#include "eth/secp256k1.hpp"

#include <gtest/gtest.h>

namespace quorvant::eth {
namespace {

// Dereferences without a check, so the literal must be "0x" and exactly 64 hex digits.
SecretKey keyFrom(const char* hex) { return *parseHexFixed<32>(hex); }

TEST(Keccak, KnownAnswers) {
    EXPECT_EQ(toHex(keccak256("")), "0xc5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
    EXPECT_EQ(toHex(keccak256("abc")), "0x4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
    EXPECT_EQ(toHex(keccak256("The quick brown fox jumps over the lazy dog")),
              "0x4d741b6f1eb29cb2a9b9911c82f56fa8d73b04959d3d9d222895df6c0b28aa15");
    // Not SHA3-256, whose digest of "" starts a7ffc6f8.
}

TEST(Address, Eip55KnownAnswers) {
    for (const char* checksummed : {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed",
                                    "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
                                    "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB",
                                    "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb",
                                    "0x52908400098527886E0F7030069857D2E4169EE7",
                                    "0x8617E340B3D01FA5F11F306F4090FD50E238070D",
                                    "0xde709f2102306220921060314715629080e2fb77",
                                    "0x27b1fdb04752bbc536007a920d24acb045561c26"}) {
        // Starting from the all-lower-case spelling proves toChecksumAddress rebuilds the mixed
        // case from the bytes alone, not from the input text.
        std::string lower = checksummed;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto parsed = tryParseAddress(lower);
        ASSERT_TRUE(parsed) << lower;
        EXPECT_EQ(toChecksumAddress(*parsed), checksummed);
        EXPECT_EQ(toLowerAddress(*parsed), lower);
        EXPECT_TRUE(isValidAddress(checksummed));
    }
}

TEST(Address, ValidationRule) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed", true},   // all lower case
        {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", true},   // exact EIP-55
        {"0x5AAEB6053F3E94C9B9A09F33669435E7EF1BEAED", false},  // all upper, not its checksum form
        {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeD", false},  // one letter off
        {"0x52908400098527886E0F7030069857D2E4169EE7", true},   // all upper that is its own checksum
        {"5aaeb6053f3e94c9b9a09f33669435e7ef1beaed", false},
        {"0X5aaeb6053f3e94c9b9a09f33669435e7ef1beaed", false},
        {"0x5aaeb6053f3e94c9b9a09f33669435e7ef1beae", false},
        {"0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed00", false},
        {"0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaeg", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidAddress(c.text), c.valid) << c.text;
        if (!c.valid) {
            // Each refused text must throw std::invalid_argument carrying exactly
            // INVALID_ADDRESS_MESSAGE, so no part of the input reaches the error; ADD_FAILURE
            // records a parse that did not throw.
            try {
                parseAddress(c.text);
                ADD_FAILURE() << c.text;
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), INVALID_ADDRESS_MESSAGE);
            }
        }
    }
}

TEST(Secp256k1, KeyOneGivesTheGeneratorAddress) {
    // Secret key 1 yields the generator point itself as public key, so this pins both publicKeyOf
    // and addressOf to one fixed address.
    auto key = keyFrom("0x0000000000000000000000000000000000000000000000000000000000000001");
    EXPECT_EQ(toChecksumAddress(addressOf(publicKeyOf(key))), "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf");
}

TEST(Secp256k1, SecretKeyRange) {
    SecretKey zero{};
    EXPECT_FALSE(isValidSecretKey(zero));
    EXPECT_THROW(publicKeyOf(zero), std::invalid_argument);
    // n itself is the first value past the valid range and n - 1 the last one inside it; signing
    // with n must throw just as publicKeyOf does for zero.
    auto n = toBigEndian(secp256k1Order());
    EXPECT_FALSE(isValidSecretKey(n));
    auto nMinus1 = toBigEndian(secp256k1Order() - 1);
    EXPECT_TRUE(isValidSecretKey(nMinus1));
    EXPECT_THROW(signRecoverable(Hash32{}, n), std::invalid_argument);
}

TEST(Secp256k1, SignIsDeterministicLowSAndRecoverable) {
    auto key = keyFrom("0x4646464646464646464646464646464646464646464646464646464646464646");
    const u256 halfOrder = secp256k1Order() / 2;
    // Each of the 32 digests is Keccak-256 of the decimal text "0" to "31"; signing twice checks
    // determinism, and s at most n/2 checks low S.
    for (int i = 0; i < 32; ++i) {
        Hash32 digest = keccak256(std::to_string(i));
        auto a = signRecoverable(digest, key);
        auto b = signRecoverable(digest, key);
        EXPECT_EQ(a.r, b.r);
        EXPECT_EQ(a.s, b.s);
        EXPECT_EQ(a.recoveryId, b.recoveryId);
        EXPECT_LE(fromBigEndian(a.s), halfOrder);
        auto recovered = recoverPublicKey(digest, a);
        ASSERT_TRUE(recovered);
        EXPECT_EQ(*recovered, publicKeyOf(key));
        // Flipping one bit of the digest must not recover the same key: either recovery fails or
        // it gives a different public key.
        Hash32 other = digest;
        other[0] ^= 1;
        auto wrong = recoverPublicKey(other, a);
        EXPECT_TRUE(!wrong || *wrong != publicKeyOf(key));
    }
}

}  // namespace
}  // namespace quorvant::eth
