// Included once by a test program whose cases ask for more memory than
// exists: the sanitizers' allocators then return null as the plain one does,
// instead of stopping the program.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZBHEVC_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZBHEVC_TEST_SANITIZED 1
#endif
#endif
#ifdef ZBHEVC_TEST_SANITIZED
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }
#endif
