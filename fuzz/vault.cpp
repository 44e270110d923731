// The device-key vault file as it may be found on disk, read through the vault command.

#include "fuzz/check.hpp"
#include "platform/credential_store.hpp"
#include "platform/sealed.hpp"
#include "src/vault/vault.hpp"

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace quorvant;

namespace {

// Built once per process, because the target holds it in a static, so the directory, the memory
// credential store and the application last across inputs. The pid in the name keeps parallel fuzz
// processes apart.
struct Fixture {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("quorvant-fuzz-vault-" + std::to_string(::getpid()));
    std::unique_ptr<platform::CredentialStore> credentials = platform::makeMemoryStore();
    // Declared after dir and credentials so that both exist before the application captures them.
    vault::Application app{[this] { return dir; }, credentials.get()};
    Fixture() { std::filesystem::create_directories(dir); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture f;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Trimming is only exercised on texts that pass the UTF-8 check.
    if (vault::isValidUtf8(bytes)) (void)vault::trimWhiteSpace(bytes);
    // Each input is written raw and then sealed under the store's key, so load_shard_a meets both
    // unreadable seals and real content behind a valid one.
    for (bool sealed : {false, true}) {
        {
            // trunc replaces the previous input's file, and the inner block closes the stream so
            // the bytes are on disk before loading.
            std::ofstream out(f.dir / vault::VAULT_FILE_NAME, std::ios::binary | std::ios::trunc);
            std::string content = sealed ? platform::seal(bytes, f.credentials->keyForSealing()) : std::string(bytes);
            out.write(content.data(), static_cast<std::streamsize>(content.size()));
        }
        try {
            if (auto key = vault::load_shard_a(f.app)) fuzz::require(vault::isValidUtf8(*key), "a loaded key is text");
        } catch (const vault::VaultError& e) {
            fuzz::require(net::validUtf8(e.what()) == e.what(), "vault error text");
        }
    }
    return 0;
}
