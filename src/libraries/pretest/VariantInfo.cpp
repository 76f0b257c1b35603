// Compiled once per build of the pretest library, with that build's definitions.

#include "libraries/pretest/VariantInfo.h"

#ifndef VORLANE_OMBRIVA_VERSION
#define VORLANE_OMBRIVA_VERSION "2019.03.27 V3.1.0"
#endif
#ifndef VORLANE_OMBRIVA_INIT_ANSWER
#define VORLANE_OMBRIVA_INIT_ANSWER 1
#endif

namespace vorlane::vendor::variant {

const std::uint8_t kInitAnswer = VORLANE_OMBRIVA_INIT_ANSWER;
const char* const kBuiltInVersion = VORLANE_OMBRIVA_VERSION;

}  // namespace vorlane::vendor::variant
