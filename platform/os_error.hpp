#pragma once
/// The text of a failed system call as users of the vault read it:
/// the system's description of the code, then " (os error N)".

#include <stdexcept>
#include <string>

namespace quorvant::platform {

/// "Permission denied (os error 13)" for EACCES.
std::string osErrorText(int code);

/// A failed system call; what() is osErrorText(code).
class OsError : public std::runtime_error {
public:
    explicit OsError(int code);
    int code() const noexcept { return code_; }

private:
    int code_;
};

}  // namespace quorvant::platform
