/*
 * Tests sealing in memory and through files: round trips, rejection of a wrong key, tampering and
 * truncation, and that plain text never looks sealed. A store that throws on every call, counting
 * each one, shows that plain files need no key and that a store failure leaves the existing file
 * and folder as they were.
 */
#include "platform/sealed.hpp"

#include "platform/atomic_file.hpp"
#include "platform/os_error.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace quorvant::platform {
namespace {

namespace fs = std::filesystem;

// A store that must not be asked: plain files are read without the key.
class UnavailableStore : public CredentialStore {
public:
    // Each call is counted so a test can prove the store was never asked.
    std::optional<SealingKey> existingKey() override {
        ++asked;
        throw CredentialStoreError("Credential store unavailable: test");
    }
    SealingKey keyForSealing() override {
        ++asked;
        throw CredentialStoreError("Credential store unavailable: test");
    }
    int asked = 0;
};

class Sealed : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qv-sealed-XXXXXX";
        root_ = ::mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(Sealed, RoundTripsAndHidesThePlainText) {
    const SealingKey key = SealingKey::random();
    // A "0x" text of 64 hex digits, like a key held as plain text.
    const std::string plain = "0x" + std::string(64, 'a');
    const std::string sealed = seal(plain, key);
    EXPECT_TRUE(isSealed(sealed));
    // The sealed bytes must not contain the plain text anywhere.
    EXPECT_EQ(sealed.find(plain), std::string::npos);
    EXPECT_EQ(unseal(sealed, key), plain);
    // A fresh nonce each time.
    EXPECT_NE(seal(plain, key), sealed);
    // Sealing an empty text gives 48 bytes that unseal back to "".
    EXPECT_EQ(unseal(seal("", key), key), "");
}

TEST_F(Sealed, RefusesWrongKeyTamperingAndTruncation) {
    const SealingKey key = SealingKey::random();
    const std::string sealed = seal("secret text", key);
    EXPECT_THROW(unseal(sealed, SealingKey::random()), UnsealError);
    // Byte 3 lies in the header, so isSealed fails. Byte 10 lies in the nonce and the last byte in
    // the tag, so authentication fails. Each case throws UnsealError.
    for (std::size_t at : {std::size_t{3}, std::size_t{10}, sealed.size() - 1}) {
        std::string damaged = sealed;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
        EXPECT_THROW(unseal(damaged, key), UnsealError) << "byte " << at;
    }
    // 20 bytes is below the 48-byte minimum.
    EXPECT_THROW(unseal(sealed.substr(0, 20), key), UnsealError);
}

TEST_F(Sealed, PlainTextIsNeverTakenForSealed) {
    // The last case starts with byte 0xC3 rather than the header's first byte, so header letters
    // after other text never count.
    for (std::string_view text : {"", "0xabc", "QVSEAL", "\n  0x12  \n", "\xC3\xBF" "QVSEAL"}) {
        EXPECT_FALSE(isSealed(text)) << text;
    }
}

TEST_F(Sealed, PlainFilesAreReadWithoutTheKey) {
    std::ofstream(root_ / "plain") << "0x1234\n";
    UnavailableStore store;
    EXPECT_EQ(readSealedFile(root_ / "plain", store), "0x1234\n");
    EXPECT_EQ(store.asked, 0);
}

TEST_F(Sealed, WritesSealedFilesWithOwnerOnlyBits) {
    auto store = makeMemoryStore();
    const fs::path file = root_ / "value";
    writeSealedFile(file, "first value, rather long", *store);
    // The shorter second value must replace the first completely, with no tail of the longer one
    // left over.
    writeSealedFile(file, "second", *store);
    EXPECT_EQ(readSealedFile(file, *store), "second");
    const std::string raw = readWholeFile(file);
    EXPECT_TRUE(isSealed(raw));
    EXPECT_EQ(raw.find("second"), std::string::npos);
    struct stat info;
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The file is owner read/write only, whatever the file-creation mask is.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(Sealed, AStoreFailureTouchesNothing) {
    auto good = makeMemoryStore();
    const fs::path file = root_ / "value";
    writeSealedFile(file, "kept", *good);
    UnavailableStore broken;
    EXPECT_THROW(writeSealedFile(file, "lost", broken), CredentialStoreError);
    EXPECT_EQ(readSealedFile(file, *good), "kept");
    // The file is sealed, so reading asks existingKey, which throws.
    EXPECT_THROW(readSealedFile(file, broken), CredentialStoreError);
    // Only the one file remains, so the failed write left no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace quorvant::platform
