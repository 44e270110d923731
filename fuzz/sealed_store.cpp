// The sealed key-value file as it may be found on disk: damaged, replaced, or plain text, read
// through the store the controller uses, and the unsealing of arbitrary bytes.

#include "app/sealed_store.hpp"
#include "fuzz/check.hpp"
#include "platform/credential_store.hpp"
#include "platform/sealed.hpp"

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace quorvant;

namespace {

struct Fixture {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("quorvant-fuzz-store-" + std::to_string(::getpid()));
    std::unique_ptr<platform::CredentialStore> credentials = platform::makeMemoryStore();
    platform::SealingKey key;
    Fixture() {
        std::filesystem::create_directories(dir);
        key = credentials->keyForSealing();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture f;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        (void)platform::unseal(bytes, f.key);
    } catch (const platform::UnsealError&) {
    }
    // The same bytes as the file, once as they are and once sealed under the right key, so
    // that what lies behind the seal is reached too.
    for (bool sealed : {false, true}) {
        {
            std::ofstream out(f.dir / app::SealedFileStore::FILE_NAME, std::ios::binary | std::ios::trunc);
            std::string content = sealed ? platform::seal(bytes, f.key) : std::string(bytes);
            out.write(content.data(), static_cast<std::streamsize>(content.size()));
        }
        app::SealedFileStore store(f.dir, *f.credentials);
        try {
            (void)store.get("quorvant_wallet_address");
            (void)store.get("quorvant_eth_price");
        } catch (const std::exception& e) {
            (void)e.what();
        }
    }
    return 0;
}
