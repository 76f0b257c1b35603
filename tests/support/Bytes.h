#pragma once

// Byte buffers as the tests build and compare them.

#include <cstdint>
#include <vector>

namespace vorlane::test {

using Bytes = std::vector<std::uint8_t>;

}  // namespace vorlane::test
