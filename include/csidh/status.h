// The outcome of the library's operations that can fail: the validation of a public
// key, the exchanges and everything else that draws random bytes.
#pragma once

#include <cstdint>

namespace csidh {

// A result the caller must look at ([[nodiscard]] on every function returning it).
// It converts to true only for ok, so `if (!csidh(…))` treats every failure as one;
// code tells them apart. A failure of the random source is never reported as a
// rejection: a caller can retry it, or stop, but must not blame the input.
struct [[nodiscard]] status {
    enum code_t : uint8_t {
        ok = 0,
        rejected,             // the input was refused: a public key that fails validation,
                              // or a private key the constant-time exchange does not take
        no_random_device,     // the system random device could not be opened
        random_source_failed, // a read of the device failed or gave no data, or the
                              // caller's source reported a failure
    };
    code_t code;

    constexpr status(code_t c) : code(c) {} // implicit: `return status::ok;`
    constexpr explicit operator bool() const { return code == ok; }
    // True for the two failures of the random source.
    [[nodiscard]] constexpr bool random_failure() const
    {
        return code == no_random_device || code == random_source_failed;
    }
    friend constexpr bool operator==(status, status) = default;
};

} // namespace csidh
