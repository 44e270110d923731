// Compares our hashing, signing and encoding with viem and @noble/curves on seeded random cases.
#include "eth/address.hpp"
#include "eth/keccak.hpp"
#include "eth/transaction.hpp"
#include "wallet/signers.hpp"
#include "wallet/user_operation.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

namespace quorvant {
namespace {

// Each kind of case must have at least this many entries. A shorter list records a failure, but
// its cases still run.
constexpr std::size_t MIN_CASES = 200;

// Parsed once, on first use, from the file named by VECTORS_FILE. Every test shares the same
// static object.
const nlohmann::json& vectors() {
    static const nlohmann::json data = [] {
        const char* path = std::getenv("VECTORS_FILE");
        if (!path) throw std::runtime_error("VECTORS_FILE is not set (run through tests/vectors/run.sh)");
        std::ifstream in(path);
        return nlohmann::json::parse(in);
    }();
    return data;
}

// at() throws when the file lacks the kind, so a missing list fails the test instead of passing
// with no cases.
const nlohmann::json& kind(const char* name) {
    const auto& cases = vectors().at(name);
    EXPECT_GE(cases.size(), MIN_CASES) << name;
    return cases;
}

eth::BigInt big(const nlohmann::json& decimal) { return eth::BigInt(decimal.get<std::string>()); }
// u and bytes dereference the parse result, so every decimal and hex string in the file must
// parse.
eth::u256 u(const nlohmann::json& decimal) { return *eth::parseDecimal(decimal.get<std::string>()); }
eth::Bytes bytes(const nlohmann::json& hex) { return *eth::parseHex(hex.get<std::string>()); }

// The signature is 65 bytes of hex: r, then s, then v, where v of 27 or 28 becomes recovery id 0
// or 1. Returns the checksum address of the recovered key, or "none" when recovery fails.
std::string recover(const eth::Hash32& digest, const std::string& signature) {
    auto raw = *eth::parseHex(signature);
    eth::RecoverableSignature sig;
    std::copy(raw.begin(), raw.begin() + 32, sig.r.begin());
    std::copy(raw.begin() + 32, raw.begin() + 64, sig.s.begin());
    sig.recoveryId = raw[64] - 27;
    auto pub = eth::recoverPublicKey(digest, sig);
    return pub ? eth::toChecksumAddress(eth::addressOf(*pub)) : "none";
}

TEST(Vectors, KeysAddressesAndEip191Signatures) {
    for (const auto& c : kind("keys")) {
        auto signer = wallet::LocalShardSigner::fromPrivateKey(c["privateKey"].get<std::string>());
        ASSERT_EQ(signer.address(), c["address"]) << c["privateKey"];
        std::string sig = signer.signHashNow(c["hash"].get<std::string>());
        // Our signature must equal both the one viem produced and the one noble produced for the
        // same key and hash.
        ASSERT_EQ(sig, c["signature"]) << c["hash"];
        ASSERT_EQ(sig, c["nobleSignature"]);
        auto hash = *eth::parseHexFixed<32>(c["hash"].get<std::string>());
        // The literal is split after \x19 because the hex escape would otherwise swallow the
        // following E. The prefix is 28 bytes, and the 32 raw hash bytes follow it, giving 60
        // bytes in all.
        std::string message = "\x19" "Ethereum Signed Message:\n32";
        message.append(hash.begin(), hash.end());
        // noble recovers the signer from the EIP-191 digest and someone else from the bare hash;
        // our recovery agrees on both.
        ASSERT_EQ(c["fromDigest"], signer.address());
        ASSERT_NE(c["fromBareHash"], signer.address());
        ASSERT_EQ(recover(eth::keccak256(message), sig), c["fromDigest"]);
        ASSERT_EQ(recover(hash, sig), c["fromBareHash"]);
    }
    for (const auto& c : kind("addresses")) {
        auto address = eth::parseAddress(c["lower"].get<std::string>());
        // A lowercase address must come back in its mixed-case checksum form, and that form must
        // pass validation.
        ASSERT_EQ(eth::toChecksumAddress(address), c["checksum"]);
        ASSERT_TRUE(eth::isValidAddress(c["checksum"].get<std::string>()));
    }
}

TEST(Vectors, UserOperationHashes) {
    for (const auto& c : kind("userOps")) {
        const auto& o = c["op"];
        wallet::UserOperation op;
        op.sender = o["sender"];
        op.nonce = big(o["nonce"]);
        op.initCode = o["initCode"];
        op.callData = o["callData"];
        op.callGasLimit = big(o["callGasLimit"]);
        op.verificationGasLimit = big(o["verificationGasLimit"]);
        op.preVerificationGas = big(o["preVerificationGas"]);
        op.maxFeePerGas = big(o["maxFeePerGas"]);
        op.maxPriorityFeePerGas = big(o["maxPriorityFeePerGas"]);
        op.paymasterAndData = o["paymasterAndData"];
        // Any mismatch prints the whole case so it can be reproduced.
        ASSERT_EQ(wallet::getUserOpHash(op, c["entryPoint"].get<std::string>(), c["chainId"].get<std::uint64_t>()),
                  c["hash"])
            << c.dump();
    }
}

TEST(Vectors, TransferAndRotationCallData) {
    for (const auto& c : kind("transfers")) {
        ASSERT_EQ(wallet::encodeTransferCall(c["asset"].get<std::string>(), c["to"].get<std::string>(), big(c["amount"])),
                  c["callData"])
            << c.dump();
    }
    for (const auto& c : kind("rotations")) {
        ASSERT_EQ(wallet::encodeRotateShardACall(c["newShardA"].get<std::string>()), c["callData"]);
    }
}

// Sets the fields both transaction kinds share, with amounts read from decimal strings. A null to
// leaves tx.to as default-constructed.
template <typename Tx>
void fillCommon(Tx& tx, const nlohmann::json& c) {
    tx.nonce = c["nonce"].get<std::uint64_t>();
    tx.gasLimit = u(c["gas"]);
    if (!c["to"].is_null()) tx.to = eth::parseAddress(c["to"].get<std::string>());
    tx.value = u(c["value"]);
    tx.data = bytes(c["data"]);
}

// Checks in pipeline order: the unsigned encoding, then the signing hash, then the signed
// encoding. The first failing assertion therefore points at the stage that differs.
template <typename Tx>
void checkTransaction(const Tx& tx, const nlohmann::json& c) {
    ASSERT_EQ(eth::toHex(eth::serializeUnsigned(tx)), c["unsigned"]) << c.dump();
    ASSERT_EQ(eth::toHex(eth::signingHash(tx)), c["signingHash"]);
    auto key = *eth::parseHexFixed<32>(c["privateKey"].get<std::string>());
    ASSERT_EQ(eth::toHex(eth::signTransaction(tx, key)), c["signed"]);
}

TEST(Vectors, Eip1559Transactions) {
    for (const auto& c : kind("tx1559")) {
        eth::Eip1559Transaction tx;
        fillCommon(tx, c);
        tx.maxFeePerGas = u(c["maxFeePerGas"]);
        tx.maxPriorityFeePerGas = u(c["maxPriorityFeePerGas"]);
        checkTransaction(tx, c);
    }
}

TEST(Vectors, LegacyEip155Transactions) {
    for (const auto& c : kind("txLegacy")) {
        eth::LegacyTransaction tx;
        fillCommon(tx, c);
        tx.gasPrice = u(c["gasPrice"]);
        checkTransaction(tx, c);
    }
}

}  // namespace
}  // namespace quorvant
