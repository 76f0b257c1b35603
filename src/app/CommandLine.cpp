#include "app/CommandLine.h"

#include <charconv>

#include "platform/Text.h"

namespace vorlane::app {
namespace {

// The whole text must be the number: "12abc" is no time limit.
bool IsWholeNumber(const std::string& text, std::uint32_t& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
    if (a == "--station") {
      if (const auto* v = next()) {
        cl.stationFolder = *v;
      } else {
        cl.errors.push_back("--station needs a folder");
      }
    } else if (a == "--debug-log") {
      if (const auto* v = next(); v != nullptr && !v->empty()) {
        cl.debugLogFile = *v;
      } else {
        cl.errors.push_back("--debug-log needs a file");
      }
    } else if (a == "--quit-after") {
      const auto* v = next();
      std::uint32_t ms = 0;
      if (v != nullptr && IsWholeNumber(*v, ms)) {
        cl.quitAfterMs = ms;
      } else {
        cl.errors.push_back("--quit-after needs milliseconds");
      }
    } else if (platform::EqualsIgnoreCase(a, "/s")) {
      if (const auto* v = next()) {
        cl.unattendedConfig = *v;
      } else {
        cl.errors.push_back("/s needs a configuration name");
      }
    } else if (platform::EqualsIgnoreCase(a, "/noClose")) {
      cl.noClose = true;
    } else {
      cl.errors.push_back("unknown argument: " + a);
    }
  }
  return cl;
}

}  // namespace vorlane::app
