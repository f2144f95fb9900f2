#pragma once
// Whether this build runs under ThreadSanitizer: GCC says so by __SANITIZE_THREAD__, clang by
// __has_feature. Code that must behave differently under it (row kernels picked at load time,
// which run before the sanitizer's runtime is up; test helpers that start programs) tests
// GLYPHORY_THREAD_SANITIZER only.

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define GLYPHORY_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) && !defined(GLYPHORY_THREAD_SANITIZER)
#define GLYPHORY_THREAD_SANITIZER 1
#endif
