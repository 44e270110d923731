/*
 * Creates and restores secp256k1 signing keys and signs 32-byte hashes with them; a second signer
 * type forwards co-signing to a remote service or a custom function. Key material passes only
 * through buffers that are zeroed with sodium_memzero. create and fromPrivateKey fill a
 * SecretBuffer, store the key as hex text and derive the address from it. signHashNow decodes that
 * text again into a fresh SecretBuffer for each signature. RemoteCosigner keeps no key, and its
 * signHash copies its settings into the coroutine frame before the first suspension.
 */
#include "wallet/signers.hpp"

#include "eth/address.hpp"
#include "eth/keccak.hpp"
#include "eth/secp256k1.hpp"
#include "wallet/service_client.hpp"

#include <sodium.h>

#include <stdexcept>

namespace quorvant::wallet {

namespace {

// Used by the positional RemoteCosigner constructor when it is given no wallet address.
constexpr const char* ZERO_ADDRESS = "0x0000000000000000000000000000000000000000";

using Wide = boost::multiprecision::uint512_t;

// Boost keeps fixed-width limbs inline; clear all of them, not only the used ones.
void wipe(Wide& value) {
    auto& backend = value.backend();
    sodium_memzero(backend.limbs(), backend.internal_limb_count * sizeof(*backend.limbs()));
}

// Owns a 32-byte key and zeroes it in its destructor, so the bytes are cleared on every exit,
// including the throws in fromPrivateKey.
struct SecretBuffer {
    eth::SecretKey bytes{};
    ~SecretBuffer() { sodium_memzero(bytes.data(), bytes.size()); }
};

// Gives the value of one hex digit in either case, or -1. For example, 'B' gives 11.
int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes 64 hex digits straight into the wiped buffer: no heap copy of the key is left behind.
bool decodeKey(std::string_view digits, eth::SecretKey& out) {
    if (digits.size() != 64) return false;
    // Digit pair i is byte i, high nibble first: "4f" gives (4 << 4) | 15 = 0x4f. A bad digit
    // returns false with earlier bytes already written into the caller's wiped buffer.
    for (std::size_t i = 0; i < 32; ++i) {
        int hi = nibble(digits[2 * i]);
        int lo = nibble(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

// "0x" and 64 lowercase digits, written in place (one buffer, no temporaries holding the key).
std::string keyText(const eth::SecretKey& key) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    // Reserving all 66 characters up front means push_back never reallocates, so no earlier copy
    // of the digits is left behind in released memory.
    text.reserve(66);
    text += "0x";
    for (auto b : key) {
        // Writes the high nibble first, so byte 0x4f becomes "4f".
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0x0f]);
    }
    return text;
}

}  // namespace

// Private: only create and fromPrivateKey build signers, after deriving the address from the key.
LocalShardSigner::LocalShardSigner(std::string role, std::string address, std::string privateKey)
    : role_(std::move(role)), address_(std::move(address)), privateKey_(std::move(privateKey)) {}

namespace {

void wipeText(std::string& text) {
    // The characters are zeroed before clear(), which by itself would leave them in the buffer.
    if (!text.empty()) sodium_memzero(text.data(), text.size());
    text.clear();
}

}  // namespace

LocalShardSigner::~LocalShardSigner() { wipeText(privateKey_); }

LocalShardSigner& LocalShardSigner::operator=(const LocalShardSigner& other) {
    if (this != &other) {
        // The old key text is zeroed first, since assignment may reuse or release its buffer
        // without clearing it.
        wipeText(privateKey_);
        role_ = other.role_;
        address_ = other.address_;
        privateKey_ = other.privateKey_;
    }
    return *this;
}

LocalShardSigner& LocalShardSigner::operator=(LocalShardSigner&& other) noexcept {
    if (this != &other) {
        wipeText(privateKey_);
        role_ = std::move(other.role_);
        address_ = std::move(other.address_);
        privateKey_ = std::move(other.privateKey_);
    }
    return *this;
}

LocalShardSigner LocalShardSigner::create(std::string role) {
    // libsodium must be initialised before randombytes_buf is called, and sodium_init may be
    // called more than once.
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
    unsigned char random[48];
    randombytes_buf(random, sizeof random);
    // In-place arithmetic: every value derived from the random bytes lives in a variable that is
    // wiped below, not in unnamed temporaries left on the stack.
    Wide x = 0;
    for (unsigned char b : random) {
        x <<= 8;
        x |= b;
    }
    sodium_memzero(random, sizeof random);
    // Reducing modulo n - 1 gives 0 .. n-2, and adding 1 shifts that to 1 .. n-1, the valid key
    // range. A remainder of 0 becomes key 1, and a remainder of n-2 becomes n-1. With 384 random
    // bits against a 256-bit modulus, the reduction bias is negligible.
    Wide modulus = Wide(eth::secp256k1Order());
    modulus -= 1;
    Wide scalar = x;
    wipe(x);
    scalar %= modulus;
    scalar += 1;
    SecretBuffer key;
    // The key is stored big-endian, with the lowest byte at index 31. For example, scalar 0x0102
    // gives bytes[30] = 0x01, bytes[31] = 0x02 and zeros before them.
    for (int i = 31; i >= 0; --i) {
        key.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(static_cast<unsigned>(scalar & 0xff));
        scalar >>= 8;
    }
    wipe(scalar);
    std::string text = keyText(key.bytes);
    std::string address = eth::toChecksumAddress(eth::addressOf(eth::publicKeyOf(key.bytes)));
    return LocalShardSigner(std::move(role), std::move(address), std::move(text));
}

LocalShardSigner LocalShardSigner::fromPrivateKey(std::string_view privateKey, std::string role) {
    // The first two characters are skipped unread. Input shorter than two characters, or "0x"
    // itself, leaves an empty view, which decodeKey refuses by length.
    std::string_view digits = privateKey.size() >= 2 ? privateKey.substr(2) : std::string_view{};
    SecretBuffer key;
    if (!decodeKey(digits, key.bytes)) throw std::invalid_argument("invalid private key, expected hex or 32 bytes, got string");
    // A well-formed key can still be 0 or at least n; such a key gets the range message rather
    // than the malformed one.
    if (!eth::isValidSecretKey(key.bytes)) {
        throw std::invalid_argument("expected valid private key: 1 <= n < " + eth::secp256k1Order().str());
    }
    std::string text = keyText(key.bytes);
    std::string address = eth::toChecksumAddress(eth::addressOf(eth::publicKeyOf(key.bytes)));
    return LocalShardSigner(std::move(role), std::move(address), std::move(text));
}

std::string LocalShardSigner::signHashNow(std::string_view hash) const {
    // 66 characters is "0x" plus 64 digits; any other length is refused before parsing.
    auto bytes = hash.size() == 66 ? eth::parseHexFixed<32>(hash) : std::nullopt;
    if (!bytes) throw std::invalid_argument("Invalid hash: must be 0x-prefixed 32-byte hex");
    // EIP-191 personal message: 0x19 "Ethereum Signed Message:\n" "32" then the 32 bytes.
    static constexpr std::string_view prefix = "\x19" "Ethereum Signed Message:\n32";
    // The prefix literal is split after "\x19" because a hex escape would otherwise also swallow
    // the following "E", which is a hex digit.
    eth::Bytes message(prefix.begin(), prefix.end());
    message.insert(message.end(), bytes->begin(), bytes->end());
    eth::Hash32 digest = eth::keccak256(message);

    SecretBuffer key;
    // The key is held only as text, so each signature decodes it again into a buffer that is wiped
    // when this call returns.
    decodeKey(std::string_view(privateKey_).substr(2), key.bytes);
    eth::RecoverableSignature sig = eth::signRecoverable(digest, key.bytes);
    // recoveryId 0 or 1 becomes v 27 or 28, so the last byte is "1b" or "1c". The result is 2 + 64
    // + 64 + 2 = 132 characters.
    std::uint8_t v = static_cast<std::uint8_t>(27 + sig.recoveryId);
    return "0x" + eth::toHexDigits(sig.r) + eth::toHexDigits(sig.s) + eth::toHexDigits(std::span(&v, 1));
}

asio::awaitable<std::string> LocalShardSigner::signHash(std::string hash) const {
    // The hash is taken by value so it lives in the coroutine frame, and signing runs without
    // suspending.
    co_return signHashNow(hash);
}

// Missing strings become empty and missing headers become an empty set; apiUrl goes through
// resolveBaseUrl, which handles the empty case.
RemoteCosigner::RemoteCosigner(net::HttpClient& http, RemoteCosignerSettings settings)
    : http_(&http),
      address_(settings.address.value_or("")),
      walletAddress_(settings.walletAddress.value_or("")),
      apiUrl_(resolveBaseUrl(settings.apiUrl.value_or(""))),
      headers_(settings.headers.value_or(net::Headers{})),
      customSigner_(std::move(settings.customSigner)) {}

RemoteCosigner::RemoteCosigner(net::HttpClient& http, std::string address, std::string walletAddress,
                               std::string apiUrl)
    : http_(&http),
      address_(std::move(address)),
      walletAddress_(walletAddress.empty() ? ZERO_ADDRESS : std::move(walletAddress)),
      apiUrl_(resolveBaseUrl(apiUrl)) {}

asio::awaitable<std::string> RemoteCosigner::signHash(std::string hash, std::string apiKey) const {
    // Copy everything before the first suspension: the signer may be gone when we resume.
    if (customSigner_) {
        CustomSigner custom = customSigner_;
        // The copied function object lives in this frame for the whole await, so the call outlasts
        // the signer that started it.
        co_return co_await custom(std::move(hash), std::move(apiKey));
    }
    // ServiceClient reaches the HttpClient through http_, so that client must outlive the request
    // even though the signer need not.
    ServiceClient service(*http_, apiUrl_);
    std::string wallet = walletAddress_;
    net::Headers extra = headers_;
    co_return co_await service.cosign(std::move(wallet), std::move(hash), std::move(apiKey), std::move(extra));
}

}  // namespace quorvant::wallet
