// The checks that the standard library's headers make where a build asks for them, with
// _GLIBCXX_ASSERTIONS as Fedora's and Arch's flags do, call one function of libstdc++ when they
// fail. The tool links no libstdc++, so it has that function of its own: it names the check that
// failed, as libstdc++'s does, and aborts.

// Before the test: the library's configuration, which says how its checks fail, comes with it.
#include <cstdio>
#include <cstdlib>

#if defined(_GLIBCXX_ASSERTIONS) && defined(_GLIBCXX_VERBOSE_ASSERT)

namespace std {

void __glibcxx_assert_fail(const char* file, int line, const char* function,
                           const char* condition) noexcept {
  std::fprintf(stderr, "%s:%d: %s: Assertion '%s' failed.\n", file, line, function, condition);
  std::abort();
}

}  // namespace std

#endif
