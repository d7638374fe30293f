#pragma once
// Whether this build runs under AddressSanitizer (scripts/test --sanitize).
// ASan reserves terabytes of address space for its shadow memory, so an
// instrumented child cannot start under an address-space cap (prlimit
// --as=...): a test that caps one of our own programs skips that part here.
namespace quenby::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

}  // namespace quenby::testing
