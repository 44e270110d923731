/*
 * Checks transaction encoding end to end: the EIP-155 legacy example is compared byte for byte for
 * the unsigned form, the signing hash and the raw signed output, while the EIP-1559 test checks
 * the type byte, the hashing and that the signature recovers the signing key.
 */
#include "eth/keccak.hpp"
#include "eth/transaction.hpp"

#include <gtest/gtest.h>

namespace quorvant::eth {
namespace {

// The worked example of EIP-155 (chain id 1).
TEST(Transaction, Eip155WorkedExample) {
    LegacyTransaction tx;
    tx.nonce = 9;
    tx.gasPrice = *parseDecimal("20000000000");
    tx.gasLimit = 21000;
    tx.to = parseAddress("0x3535353535353535353535353535353535353535");
    tx.value = *parseDecimal("1000000000000000000");
    tx.chainId = 1;
    // Exact bytes are comparable only because signing is deterministic; any change to field order
    // or integer encoding breaks these strings.
    EXPECT_EQ(toHex(serializeUnsigned(tx)),
              "0xec098504a817c800825208943535353535353535353535353535353535353535880de0b6b3a764000080018080");
    EXPECT_EQ(toHex(signingHash(tx)), "0xdaf5a779ae972f972197303d7b574746c7ef83eadac0f2791ad23db92e4c8e53");
    auto key = *parseHexFixed<32>("0x4646464646464646464646464646464646464646464646464646464646464646");
    EXPECT_EQ(toHex(signTransaction(tx, key)),
              "0xf86c098504a817c800825208943535353535353535353535353535353535353535880de0b6b3a76400008025a0"
              "28ef61340bd939bc2195fe537567866003e1a15d3c71ff63e1590620aa636276a067cbe9d8997f761aecb70330"
              "4b3800ccf555c9f3dc64214b297fb1966a3b6d83");
}

TEST(Transaction, Eip1559SignatureRecoversTheSender) {
    Eip1559Transaction tx;
    tx.nonce = 3;
    tx.maxPriorityFeePerGas = 100000000;
    tx.maxFeePerGas = 1200000000;
    tx.gasLimit = 21000;
    tx.to = parseAddress("0x3535353535353535353535353535353535353535");
    tx.value = 12345;
    // No fixed vector here: the checks tie serializeUnsigned, signingHash, signRecoverable and
    // signTransaction to one another.
    auto unsignedTx = serializeUnsigned(tx);
    ASSERT_FALSE(unsignedTx.empty());
    EXPECT_EQ(unsignedTx[0], 0x02);
    EXPECT_EQ(signingHash(tx), keccak256(unsignedTx));
    auto key = *parseHexFixed<32>("0x4646464646464646464646464646464646464646464646464646464646464646");
    auto sig = signRecoverable(signingHash(tx), key);
    EXPECT_EQ(recoverPublicKey(signingHash(tx), sig), publicKeyOf(key));
    auto raw = signTransaction(tx, key);
    // Equal bytes also show that signTransaction signs the same hash deterministically.
    EXPECT_EQ(raw, serializeSigned(tx, sig));
    EXPECT_EQ(raw[0], 0x02);
}

}  // namespace
}  // namespace quorvant::eth
