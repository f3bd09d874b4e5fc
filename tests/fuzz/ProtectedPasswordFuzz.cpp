// The protected password form: any bytes are refused or opened without a fault, and what protect() makes opens
// to the password it was given.
#include "FuzzInput.h"

#include "settings/PasswordProtector.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const settings::PasswordProtector protector(fuzz::scratchFolder() / "key");
    static const bool keyMade = !protector.protect("x").empty();
    (void)keyMade;
    const std::vector<std::uint8_t> bytes(data, data + size);
    (void)protector.unprotect(bytes);
    const std::string password(reinterpret_cast<const char*>(data), size);
    if (protector.unprotect(protector.protect(password)) != password)
        std::abort();
    return 0;
}
