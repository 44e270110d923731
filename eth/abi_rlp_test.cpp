/*
 * Known-answer tests for the ABI encoder and the RLP encoder: selectors, the head and tail layout
 * with hand-computed offsets, strict bool decoding, and the short, long and nested RLP forms, all
 * compared as 0x-prefixed hex.
 */
#include "eth/abi.hpp"
#include "eth/rlp.hpp"

#include <gtest/gtest.h>

namespace quorvant::eth {
namespace {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(Abi, SelectorsOfKnownSignatures) {
    EXPECT_EQ(toHex(selectorOf("transfer(address,uint256)")), "0xa9059cbb");
    EXPECT_EQ(toHex(selectorOf("balanceOf(address)")), "0x70a08231");
}

TEST(Abi, EncodesStaticAndDynamicValues) {
    Address to = parseAddress("0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed");
    Hash32 word{};
    word[31] = 0x07;
    Bytes encoded = abiEncode({to, u256(1), word, Bytes{0xde, 0xad}, Bytes{}});
    // 5 head words, then (len 2 + one padded word), then (len 0).
    ASSERT_EQ(encoded.size(), 32u * 5 + 64 + 32);
    EXPECT_EQ(toHex(std::span(encoded).subspan(0, 32)),
              "0x0000000000000000000000005aaeb6053f3e94c9b9a09f33669435e7ef1beaed");
    EXPECT_EQ(encoded[63], 1);
    EXPECT_EQ(encoded[95], 7);
    EXPECT_EQ(fromBigEndian(std::span(encoded).subspan(96, 32)), u256(160));  // first tail offset
    // The first tail is a length word plus the data padded to one word, 64 bytes, so the second
    // offset is 160 + 64 = 224.
    EXPECT_EQ(fromBigEndian(std::span(encoded).subspan(128, 32)), u256(224));  // second tail offset
    EXPECT_EQ(fromBigEndian(std::span(encoded).subspan(160, 32)), u256(2));
    EXPECT_EQ(encoded[192], 0xde);
    EXPECT_EQ(encoded[193], 0xad);
    EXPECT_EQ(encoded[194], 0);
    EXPECT_EQ(fromBigEndian(std::span(encoded).subspan(224, 32)), u256(0));
}

TEST(Abi, EncodeCallPrefixesSelector) {
    Bytes call = encodeCall(selectorOf("balanceOf(address)"),
                            {parseAddress("0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed")});
    EXPECT_EQ(toHex(call), "0x70a082310000000000000000000000005aaeb6053f3e94c9b9a09f33669435e7ef1beaed");
}

TEST(Abi, DecodesUintAndBoolResults) {
    Bytes word(32, 0);
    word[31] = 1;
    EXPECT_EQ(decodeUint256(word), u256(1));
    EXPECT_EQ(decodeBool(word), true);
    word[31] = 0;
    EXPECT_EQ(decodeBool(word), false);
    word[31] = 2;
    // A word of 2 is a valid uint256 but not a bool, so decodeBool returns no value.
    EXPECT_FALSE(decodeBool(word).has_value());
    EXPECT_EQ(decodeUint256(word), u256(2));
    Bytes longer = word;
    longer.push_back(0xff);
    // Bytes after the first word are ignored.
    EXPECT_EQ(decodeUint256(longer), u256(2));
    EXPECT_FALSE(decodeUint256(Bytes{}).has_value());
    EXPECT_FALSE(decodeUint256(Bytes(31, 0)).has_value());
    EXPECT_FALSE(decodeBool(Bytes{}).has_value());
}

TEST(Rlp, KnownAnswers) {
    EXPECT_EQ(toHex(rlpEncodeBytes(bytesOf("dog"))), "0x83646f67");
    EXPECT_EQ(toHex(rlpEncodeList({rlpEncodeBytes(bytesOf("cat")), rlpEncodeBytes(bytesOf("dog"))})),
              "0xc88363617483646f67");
    EXPECT_EQ(toHex(rlpEncodeBytes(Bytes{})), "0x80");
    EXPECT_EQ(toHex(rlpEncodeList({})), "0xc0");
    EXPECT_EQ(toHex(rlpEncodeUint(0)), "0x80");
    EXPECT_EQ(toHex(rlpEncodeUint(15)), "0x0f");
    EXPECT_EQ(toHex(rlpEncodeUint(127)), "0x7f");
    // 128 is not below 0x80, so it needs the one-byte string prefix 0x81 before its byte.
    EXPECT_EQ(toHex(rlpEncodeUint(128)), "0x8180");
    EXPECT_EQ(toHex(rlpEncodeUint(1024)), "0x820400");
    // A single byte below 0x80 is its own encoding, with no prefix.
    EXPECT_EQ(toHex(rlpEncodeBytes(Bytes{0x00})), "0x00");
    std::string lorem = "Lorem ipsum dolor sit amet, consectetur adipisicing elit";  // 56 bytes
    // 56 bytes is past the 55-byte short form, so the prefix is 0xb8 (one length byte follows) and
    // then 0x38, which is 56.
    EXPECT_EQ(toHex(rlpEncodeBytes(bytesOf(lorem))), "0xb838" + toHexDigits(bytesOf(lorem)));
    // The set-theoretic representation of three: [ [], [[]], [ [], [[]] ] ].
    Bytes empty = rlpEncodeList({});
    Bytes one = rlpEncodeList({empty});
    EXPECT_EQ(toHex(rlpEncodeList({empty, one, rlpEncodeList({empty, one})})), "0xc7c0c1c0c3c0c1c0");
    Bytes big(1024, 0xaa);
    Bytes encoded = rlpEncodeBytes(big);
    // A length of 1024 needs two length bytes, 0x0400, hence the prefix 0xb9 and 3 + 1024 = 1027
    // bytes in all.
    EXPECT_EQ(toHex(std::span(encoded).first(3)), "0xb90400");
    EXPECT_EQ(encoded.size(), 1027u);
}

}  // namespace
}  // namespace quorvant::eth
