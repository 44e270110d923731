/*
 * Google Test checks of the encoders, defaults, hash and JSON form, mostly by cutting the produced
 * call data back into 32-byte words. The suites pin the exact ABI layout byte by byte, the error
 * text each bad input yields, which fields change the hash, and the JSON key order. RECIPIENT and
 * SENDER are mixed-case addresses the encoders accept, while the bad-address list shows spellings
 * they reject.
 */
#include "wallet/user_operation.hpp"
#include "wallet/test_support.hpp"

#include "eth/abi.hpp"
#include "eth/address.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace quorvant::wallet {
namespace {

using testutil::errorOf;

using eth::BigInt;

const char* RECIPIENT = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
const char* SENDER = "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359";

// It dereferences the parse result directly, so it is given only hex that the encoders produced.
eth::Bytes bytesOf(const std::string& hex) { return *eth::parseHex(hex); }

// Returns the 32-byte word at a byte offset as "0x" hex; offset 4 skips the selector.
std::string word(const eth::Bytes& data, std::size_t offset) {
    return eth::toHex(std::span(data).subspan(offset, 32));
}

// A name outside the map throws from at(), and seen must come to seven, so the two tables are held
// to this list.
TEST(AbiTables, SelectorsMatchTheDeclaredTable) {
    std::map<std::string, std::string> expected = {
        {"execute", "0xb61d27f6"},  {"executeBatch", "0x47e1da2a"}, {"rotateShardA", "0xe6c87d06"},
        {"rotateShardC", "0x772a9fcc"}, {"isOwner", "0x2f54bf6e"}, {"transfer", "0xa9059cbb"},
        {"balanceOf", "0x70a08231"}};
    std::size_t seen = 0;
    for (const auto* table : {&SMART_ACCOUNT_ABI, &ERC20_ABI}) {
        for (const auto& fn : *table) {
            EXPECT_EQ(fn.selector(), expected.at(fn.name)) << fn.signature();
            ++seen;
        }
    }
    EXPECT_EQ(seen, expected.size());
    // Array types appear verbatim in the signature, with no spaces.
    EXPECT_EQ(SMART_ACCOUNT_ABI[1].signature(), "executeBatch(address[],uint256[],bytes[])");
}

// Layout: selector, recipient word, amount word, offset 0x60 past the three head words, then the
// bytes length 0, with no data words after it.
TEST(TransferCall, EthIsExecuteWithEmptyData) {
    eth::Bytes data = bytesOf(encodeTransferCall("ETH", RECIPIENT, BigInt(12345)));
    ASSERT_EQ(data.size(), 132u);
    EXPECT_EQ(eth::toHex(std::span(data).first(4)), "0xb61d27f6");
    EXPECT_EQ(word(data, 4), "0x0000000000000000000000005aaeb6053f3e94c9b9a09f33669435e7ef1beaed");
    EXPECT_EQ(eth::fromBigEndian(std::span(data).subspan(36, 32)), eth::u256(12345));
    EXPECT_EQ(eth::fromBigEndian(std::span(data).subspan(68, 32)), eth::u256(0x60));
    EXPECT_EQ(eth::fromBigEndian(std::span(data).subspan(100, 32)), eth::u256(0));
}

// Only the exact text "ETH" means ether; lower-case, mixed-case and empty asset names all become
// USDG token calls.
TEST(TransferCall, AnyOtherAssetIsAUsdgTokenCall) {
    for (const char* asset : {"USDG", "eth", "", "Eth"}) {
        eth::Bytes data = bytesOf(encodeTransferCall(asset, RECIPIENT, BigInt(7)));
        ASSERT_EQ(data.size(), 228u) << asset;
        EXPECT_EQ(eth::toHex(std::span(data).first(4)), "0xb61d27f6");
        EXPECT_EQ(word(data, 4), "0x0000000000000000000000005fc5360d0400a0fd4f2af552add042d716f1d168");
        EXPECT_EQ(eth::fromBigEndian(std::span(data).subspan(36, 32)), eth::u256(0));
        EXPECT_EQ(eth::fromBigEndian(std::span(data).subspan(68, 32)), eth::u256(0x60));
        // The inner length is 68: the transfer selector (4) and two words. Those bytes start at
        // 132 and are padded with 28 zeros to 96, ending at 228.
        EXPECT_EQ(eth::fromBigEndian(std::span(data).subspan(100, 32)), eth::u256(68));
        EXPECT_EQ(eth::toHex(std::span(data).subspan(132, 4)), "0xa9059cbb");
        EXPECT_EQ(word(data, 136), "0x0000000000000000000000005aaeb6053f3e94c9b9a09f33669435e7ef1beaed");
        EXPECT_EQ(eth::fromBigEndian(std::span(data).subspan(168, 32)), eth::u256(7));
        for (std::size_t i = 200; i < 228; ++i) EXPECT_EQ(data[i], 0) << i;
    }
}

// An all-lowercase address encodes the same bytes as its checksummed spelling.
TEST(TransferCall, ZeroAmountAndLowerCaseRecipientAreFine) {
    std::string lower = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
    EXPECT_EQ(encodeTransferCall("ETH", lower, BigInt(0)), encodeTransferCall("ETH", RECIPIENT, BigInt(0)));
}

TEST(RotateCall, IsSelectorAndOneWord) {
    eth::Bytes data = bytesOf(encodeRotateShardACall(RECIPIENT));
    ASSERT_EQ(data.size(), 36u);
    EXPECT_EQ(eth::toHex(std::span(data).first(4)), "0xe6c87d06");
    EXPECT_EQ(word(data, 4), "0x0000000000000000000000005aaeb6053f3e94c9b9a09f33669435e7ef1beaed");
}

TEST(Encoding, BadInputFailsWithItsTextAndNothingElse) {
    const std::string range = "is not in safe 256-bit unsigned integer range (0 to " + eth::u256Max().str() + ")";
    // Rejected spellings: all upper-case, mixed case with one letter's case flipped, no 0x prefix,
    // too few digits, a non-hex character, and empty.
    const std::string badAddresses[] = {"0x5AAEB6053F3E94C9B9A09F33669435E7EF1BEAED",
                                        "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeD", "5aaeb6053f3e94c9b9a09f33669435e7ef1beaed",
                                        "0x5aaeb6053f3e94c9b9a09f33669435e7ef1bea", "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaez", ""};
    for (const auto& bad : badAddresses) {
        EXPECT_EQ(errorOf([&] { encodeTransferCall("ETH", bad, BigInt(1)); }), eth::INVALID_ADDRESS_MESSAGE) << bad;
        EXPECT_EQ(errorOf([&] { encodeTransferCall("USDG", bad, BigInt(1)); }), eth::INVALID_ADDRESS_MESSAGE) << bad;
        EXPECT_EQ(errorOf([&] { encodeRotateShardACall(bad); }), eth::INVALID_ADDRESS_MESSAGE) << bad;
        // fillUserOpDefaults does not check the sender; only the hash rejects it.
        UserOperation op = fillUserOpDefaults({.sender = bad, .callData = "0x"});
        EXPECT_EQ(errorOf([&] { getUserOpHash(op); }), eth::INVALID_ADDRESS_MESSAGE) << bad;
        // With a good sender, the bad text now reaches getUserOpHash as the entry point.
        op.sender = SENDER;
        EXPECT_EQ(errorOf([&] { getUserOpHash(op, bad); }), eth::INVALID_ADDRESS_MESSAGE) << bad;
    }
    // One past 2^256-1; together with -1 it tests both ends of the accepted range.
    const BigInt tooBig = BigInt(eth::u256Max()) + 1;
    EXPECT_EQ(errorOf([&] { encodeTransferCall("ETH", RECIPIENT, BigInt(-1)); }), "Number \"-1\" " + range);
    EXPECT_EQ(errorOf([&] { encodeTransferCall("USDG", RECIPIENT, tooBig); }), "Number \"" + tooBig.str() + "\" " + range);

    // Each integer field of the operation, out of range, fails the hash and the JSON form.
    using Field = eth::BigInt UserOperation::*;
    // Through a pointer to member, each of the six integer fields is set to -5 or 2^256 and must
    // fail both the hash and the JSON form with the same message naming the value.
    for (Field field : {&UserOperation::nonce, &UserOperation::callGasLimit, &UserOperation::verificationGasLimit,
                        &UserOperation::preVerificationGas, &UserOperation::maxFeePerGas,
                        &UserOperation::maxPriorityFeePerGas}) {
        for (const BigInt& bad : {BigInt(-5), tooBig}) {
            UserOperation op = fillUserOpDefaults({.sender = SENDER, .callData = "0x"});
            op.*field = bad;
            EXPECT_EQ(errorOf([&] { getUserOpHash(op); }), "Number \"" + bad.str() + "\" " + range);
            EXPECT_EQ(errorOf([&] { userOpToJson(op); }), "Number \"" + bad.str() + "\" " + range);
        }
    }
    // "0x123" has an odd number of digits, so byteField rejects it and names callData.
    UserOperation op = fillUserOpDefaults({.sender = SENDER, .callData = "0x123"});
    EXPECT_EQ(errorOf([&] { getUserOpHash(op); }), "invalid callData: expected 0x and an even number of hex digits");
}

TEST(Defaults, AbsentFieldsTakeDefaultsAndExplicitValuesStay) {
    // The signature passed in is dropped, as the last check shows.
    UserOperation op = fillUserOpDefaults({.sender = SENDER, .callData = "0xab", .signature = "0x01"});
    EXPECT_EQ(op.sender, SENDER);
    EXPECT_EQ(op.callData, "0xab");
    EXPECT_EQ(op.nonce, 0);
    EXPECT_EQ(op.initCode, "0x");
    EXPECT_EQ(op.callGasLimit, 100000);
    EXPECT_EQ(op.verificationGasLimit, 150000);
    EXPECT_EQ(op.preVerificationGas, 50000);
    EXPECT_EQ(op.maxFeePerGas, 1000000000);
    EXPECT_EQ(op.maxPriorityFeePerGas, 100000000);
    EXPECT_EQ(op.paymasterAndData, "0x");
    EXPECT_FALSE(op.signature.has_value());

    // Explicit zeros and "0x" stay, while fields left out, such as verificationGasLimit, still
    // default.
    UserOperation explicitOp = fillUserOpDefaults({.sender = SENDER, .callData = "0x", .nonce = BigInt(0),
                                                   .initCode = "0x", .callGasLimit = BigInt(0),
                                                   .maxFeePerGas = BigInt(0), .paymasterAndData = "0xdead"});
    EXPECT_EQ(explicitOp.nonce, 0);
    EXPECT_EQ(explicitOp.callGasLimit, 0);
    EXPECT_EQ(explicitOp.maxFeePerGas, 0);
    EXPECT_EQ(explicitOp.verificationGasLimit, 150000);
    EXPECT_EQ(explicitOp.paymasterAndData, "0xdead");
}

// Defaults as hex quantities: 100000 = 0x186a0, 150000 = 0x249f0, 50000 = 0xc350, 10^9 =
// 0x3b9aca00, 10^8 = 0x5f5e100. A nonce of 0 becomes "0x0", not "0x".
TEST(Json, DefaultOperationHasTheTableQuantitiesInOrder) {
    UserOperation op = fillUserOpDefaults({.sender = SENDER, .callData = "0xab"});
    EXPECT_EQ(net::dumpCompact(userOpToJson(op)),
              std::string("{\"sender\":\"") + SENDER +
                  "\",\"nonce\":\"0x0\",\"initCode\":\"0x\",\"callData\":\"0xab\",\"callGasLimit\":\"0x186a0\","
                  "\"verificationGasLimit\":\"0x249f0\",\"preVerificationGas\":\"0xc350\",\"maxFeePerGas\":"
                  "\"0x3b9aca00\",\"maxPriorityFeePerGas\":\"0x5f5e100\",\"paymasterAndData\":\"0x\"}");
    // userOpToJson checks neither text, so both pass through, and the signature key is appended
    // last.
    op.signature = "0xsig";
    op.sender = "0xnot-checked";
    auto json = userOpToJson(op);
    EXPECT_EQ(json.back(), "0xsig");
    EXPECT_EQ(std::prev(json.end()).key(), "signature");
    EXPECT_EQ(json["sender"], "0xnot-checked");
}

TEST(Hash, DependsOnEveryFieldButTheSignature) {
    const UserOperation base = fillUserOpDefaults({.sender = SENDER, .callData = "0xab"});
    const std::string baseHash = getUserOpHash(base);
    // The hash has 66 characters, "0x" and 64 digits. A round trip through parseHex and toHex
    // shows the digits are lowercase.
    ASSERT_EQ(baseHash.size(), 66u);
    EXPECT_TRUE(eth::isPrefixedHex(baseHash));
    EXPECT_EQ(baseHash, eth::toHex(*eth::parseHex(baseHash)));  // lowercase

    UserOperation signedOp = base;
    signedOp.signature = "0x" + std::string(260, 'a');
    EXPECT_EQ(getUserOpHash(signedOp), baseHash);

    // Hashing uses address bytes, so a lower-case sender or entry point gives the same hash.
    std::string lowerSender = SENDER;
    for (auto& c : lowerSender) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    UserOperation lower = base;
    lower.sender = lowerSender;
    EXPECT_EQ(getUserOpHash(lower), baseHash);
    EXPECT_EQ(getUserOpHash(base, "0x5ff137d4b0fdcd49dca30c7cf57e578a026d2789"), baseHash);

    // Each change touches one field, and every one must alter the hash, including the three byte
    // fields that enter only through their Keccak-256.
    std::vector<std::function<void(UserOperation&)>> changes = {
        [](UserOperation& o) { o.sender = RECIPIENT; },
        [](UserOperation& o) { o.nonce = 1; },
        [](UserOperation& o) { o.initCode = "0x00"; },
        [](UserOperation& o) { o.callData = "0xac"; },
        [](UserOperation& o) { o.callGasLimit += 1; },
        [](UserOperation& o) { o.verificationGasLimit += 1; },
        [](UserOperation& o) { o.preVerificationGas += 1; },
        [](UserOperation& o) { o.maxFeePerGas += 1; },
        [](UserOperation& o) { o.maxPriorityFeePerGas += 1; },
        [](UserOperation& o) { o.paymasterAndData = "0x00"; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        UserOperation changed = base;
        changes[i](changed);
        EXPECT_NE(getUserOpHash(changed), baseHash) << i;
    }
    // The entry point and chain id enter the outer hash, so changing either changes the result.
    EXPECT_NE(getUserOpHash(base, RECIPIENT), baseHash);
    EXPECT_NE(getUserOpHash(base, ENTRY_POINT_ADDRESS, 1), baseHash);
    // An empty byte field is hashed as zero bytes, the same as "0x".
    UserOperation emptyInit = base;
    emptyInit.initCode = "";
    EXPECT_EQ(getUserOpHash(emptyInit), baseHash);
}

}  // namespace
}  // namespace quorvant::wallet
