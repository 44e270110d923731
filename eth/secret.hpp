#pragma once
/// Text that holds a secret (a private key, an API key, a bearer header): its bytes are wiped
/// when it is dropped, replaced or moved from, so freed memory never keeps a key.

#include <sodium.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace quorvant::eth {

/// Wipes every byte text owns, its spare capacity included, and leaves it empty.
inline void wipe(std::string& text) noexcept {
    text.resize(text.capacity());  // within the capacity: no new buffer, the spare bytes become addressable
    sodium_memzero(text.data(), text.size());
    text.clear();
}

/// Wipes every string inside a JSON value (nlohmann's json or ordered_json), keys aside.
template <typename Json>
void wipeJsonStrings(Json& value) noexcept {
    if (value.is_string()) {
        wipe(value.template get_ref<std::string&>());
    } else if (value.is_structured()) {
        for (auto& item : value) wipeJsonStrings(item);
    }
}

class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string text) noexcept : text_(std::move(text)) {}
    explicit SecretString(std::string_view text) : text_(text) {}
    explicit SecretString(const char* text) : text_(text) {}
    ~SecretString() { wipe(text_); }

    SecretString(const SecretString& other) : text_(other.text_) {}
    SecretString& operator=(const SecretString& other) {
        if (this != &other) {
            wipe(text_);
            text_.assign(other.text_);
        }
        return *this;
    }
    SecretString(SecretString&& other) noexcept : text_(std::move(other.text_)) { wipe(other.text_); }
    SecretString& operator=(SecretString&& other) noexcept {
        if (this != &other) {
            wipe(text_);
            text_ = std::move(other.text_);
            wipe(other.text_);
        }
        return *this;
    }

    const std::string& str() const noexcept { return text_; }
    std::string_view view() const noexcept { return text_; }
    const char* c_str() const noexcept { return text_.c_str(); }
    std::size_t size() const noexcept { return text_.size(); }
    bool empty() const noexcept { return text_.empty(); }
    bool operator==(const SecretString& other) const noexcept { return text_ == other.text_; }

private:
    std::string text_;
};

}  // namespace quorvant::eth
