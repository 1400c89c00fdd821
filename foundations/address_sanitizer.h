#pragma once
// Whether this build runs under AddressSanitizer (g++ says so by a macro,
// clang by a feature test). Such builds keep their blocks on the heap as
// allocated, where the sanitizer watches them.

#if defined(__SANITIZE_ADDRESS__)
#define VASTRID2_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VASTRID2_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(VASTRID2_ADDRESS_SANITIZER)
constexpr bool kAddressSanitizerBuild = true;
#else
constexpr bool kAddressSanitizerBuild = false;
#endif
