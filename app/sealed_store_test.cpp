#include "app/sealed_store.hpp"

#include "platform/atomic_file.hpp"
#include "platform/credential_store.hpp"
#include "platform/sealed.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sys/stat.h>

namespace quorvant::app {
namespace {

namespace fs = std::filesystem;

class SealedStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("quorvant-store-" + std::to_string(std::random_device{}()));
        credentials = platform::makeMemoryStore();
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string fileBytes() { return platform::readWholeFile(dir / SealedFileStore::FILE_NAME); }

    fs::path dir;
    std::unique_ptr<platform::CredentialStore> credentials;
};

TEST_F(SealedStoreTest, KeepsValuesAcrossInstancesSealedAtRest) {
    {
        SealedFileStore store(dir / "nested", *credentials);
        EXPECT_EQ(store.get("quorvant_api_key"), std::nullopt);
        store.set("quorvant_api_key", "qv_secret_api_key_1234");
        store.set("quorvant_wallet_address", "0xAbC");
        store.set("quorvant_wallet_address", "0xdef");
        store.remove("quorvant_missing");
    }
    SealedFileStore reopened(dir / "nested", *credentials);
    EXPECT_EQ(reopened.get("quorvant_api_key"), "qv_secret_api_key_1234");
    EXPECT_EQ(reopened.get("quorvant_wallet_address"), "0xdef");

    auto path = dir / "nested" / SealedFileStore::FILE_NAME;
    auto bytes = platform::readWholeFile(path);
    EXPECT_TRUE(platform::isSealed(bytes));
    EXPECT_EQ(bytes.find("qv_secret_api_key_1234"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SealedStoreTest, ReadsAPlainFileAndSealsItAtTheNextWrite) {
    fs::create_directories(dir);
    std::ofstream(dir / SealedFileStore::FILE_NAME) << R"({"quorvant_api_key":"plain-key","quorvant_eth_price":"3000"})";
    SealedFileStore store(dir, *credentials);
    EXPECT_EQ(store.get("quorvant_api_key"), "plain-key");
    store.set("quorvant_eth_price", "3100");
    EXPECT_TRUE(platform::isSealed(fileBytes()));
    EXPECT_EQ(fileBytes().find("plain-key"), std::string::npos);
    SealedFileStore reopened(dir, *credentials);
    EXPECT_EQ(reopened.get("quorvant_api_key"), "plain-key");
    EXPECT_EQ(reopened.get("quorvant_eth_price"), "3100");
}

TEST_F(SealedStoreTest, ClearRemovesEveryKey) {
    SealedFileStore store(dir, *credentials);
    store.set("quorvant_transactions_0xabc", "[]");
    store.set("quorvant_eth_price", "2450");
    store.clear();
    EXPECT_FALSE(fs::exists(dir / SealedFileStore::FILE_NAME));
    EXPECT_EQ(store.get("quorvant_eth_price"), std::nullopt);
    SealedFileStore reopened(dir, *credentials);
    EXPECT_EQ(reopened.get("quorvant_transactions_0xabc"), std::nullopt);
}

TEST_F(SealedStoreTest, ADamagedFileFailsReadsAndWritesWithoutLosingIt) {
    fs::create_directories(dir);
    std::ofstream(dir / SealedFileStore::FILE_NAME) << "not json";
    SealedFileStore store(dir, *credentials);
    EXPECT_THROW(store.get("quorvant_api_key"), std::runtime_error);
    EXPECT_THROW(store.set("quorvant_api_key", "x"), std::runtime_error);
    EXPECT_EQ(fileBytes(), "not json");
    // Clearing needs no reading, so a reset still works.
    store.clear();
    EXPECT_EQ(store.get("quorvant_api_key"), std::nullopt);
}

TEST_F(SealedStoreTest, ASealedFileUnderAnotherKeyIsNotRead) {
    {
        SealedFileStore store(dir, *credentials);
        store.set("quorvant_api_key", "k");
    }
    auto otherKeys = platform::makeMemoryStore();
    SealedFileStore other(dir, *otherKeys);
    EXPECT_THROW(other.get("quorvant_api_key"), std::runtime_error);
}

TEST_F(SealedStoreTest, AFailedWriteKeepsTheOldValues) {
    SealedFileStore store(dir, *credentials);
    store.set("quorvant_api_key", "old");
    // A directory where the file should be: the replacement cannot happen.
    fs::remove(dir / SealedFileStore::FILE_NAME);
    fs::create_directory(dir / SealedFileStore::FILE_NAME);
    EXPECT_THROW(store.set("quorvant_api_key", "new"), std::runtime_error);
    EXPECT_EQ(store.get("quorvant_api_key"), "old");
}

}  // namespace
}  // namespace quorvant::app
