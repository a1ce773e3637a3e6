// Whether this build runs under a sanitizer (STUDIO_SANITIZE), whose shadow
// memory and quarantine make the resident size of a process no measure of
// its own.

#ifndef STUDIO_TESTS_SUPPORT_SANITIZED_H_
#define STUDIO_TESTS_SUPPORT_SANITIZED_H_

namespace studio_test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace studio_test

#endif  // STUDIO_TESTS_SUPPORT_SANITIZED_H_
