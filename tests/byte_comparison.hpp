#pragma once
// Output compared by the tests that check megabytes of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "test_kit.hpp"

namespace wordfmt::testing {

// Equality of two outputs, told by where they part, since some are megabytes long.
inline ::testing::AssertionResult same_bytes(std::string_view written, std::string_view expected) {
  if (written == expected) return ::testing::AssertionSuccess();
  const std::size_t at = static_cast<std::size_t>(
      std::mismatch(written.begin(), written.end(), expected.begin(), expected.end()).first -
      written.begin());
  const std::size_t from = at < 20 ? 0 : at - 20;
  return ::testing::AssertionFailure()
         << written.size() << " bytes where " << expected.size()
         << " were expected, the first difference at byte " << at << "; from byte " << from
         << ":\n  written  \"" << printable(written.substr(from), 60) << "\"\n  expected \""
         << printable(expected.substr(from), 60) << "\"";
}

}  // namespace wordfmt::testing
