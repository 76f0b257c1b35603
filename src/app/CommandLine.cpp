/*
 * Turns the process's arguments into a CommandLine, then settles the two paths that hang on it:
 * the station folder and the debug log file. Parsing walks the words once and does not stop at a
 * bad one; unusable options gather in errors and unknown words in ignored, so the caller can
 * report them together. ChooseStationFolder and CheckDebugLogFile touch the disk and hand back a
 * failure's reason as text.
 */
#include "app/CommandLine.h"

#include <cerrno>
#include <charconv>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "platform/Text.h"

namespace vorlane::app {
namespace {

// The whole text must be the number: "12abc" is no time limit.
bool IsWholeNumber(const std::string& text, std::uint32_t& value) {
  // For an unsigned value from_chars takes no blank or sign in front, so " 5", "+5" and "-5" fail,
  // as does an empty text. 4294967296 does not fit 32 bits and is reported in ec.
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A copy, since the name is cut at '=' below while args[i] must keep the whole word for the
    // ignored list.
    std::string a = args[i];
    // "--name=value" is the same as "--name value".
    std::optional<std::string> attached;
    // Only words with two dashes are split: "/s=x" stays whole and ends among the ignored words.
    if (a.starts_with("--")) {
      // The first '=' splits, so "--station=a=b" gives the value "a=b".
      if (auto eq = a.find('='); eq != std::string::npos) {
        attached = a.substr(eq + 1);
        a.resize(eq);
      }
    }
    // Gives the option's value: the attached one, even when empty, else the following word, which
    // it uses up by advancing i. Call it at most once per option. The following word is taken
    // whatever it looks like: "--station --help" makes "--help" the folder.
    auto next = [&]() -> const std::string* {
      if (attached) return &*attached;
      return i + 1 < args.size() ? &args[++i] : nullptr;
    };
    if (a == "--help" || a == "-h") {
      if (attached) {
        cl.errors.push_back("--help takes no value");
      } else {
        cl.help = true;
      }
    } else if (a == "--station") {
      // "--station=" yields an empty value, not null, so both have to be tested.
      if (const auto* v = next(); v != nullptr && !v->empty()) {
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
      // A value that is no number is used up all the same: "--quit-after abc" gives one error and
      // does not also list "abc" as ignored.
      const auto* v = next();
      std::uint32_t ms = 0;
      if (v != nullptr && IsWholeNumber(*v, ms)) {
        cl.quitAfterMs = ms;
      } else {
        cl.errors.push_back("--quit-after needs milliseconds");
      }
    } else if (a == "/s") {
      if (const auto* v = next()) {
        cl.unattended = true;
        cl.unattendedConfig = *v;
        // Looks ahead without taking the word, so anything other than "/noClose" is still parsed
        // as an argument of its own in the next turn.
        if (i + 1 < args.size() && args[i + 1] == "/noClose") {
          cl.noClose = true;
          ++i;
        }
      } else {
        cl.errors.push_back("/s needs a configuration name");
      }
    } else if (platform::EqualsIgnoreCase(a, "/s")) {
      // Only the exact word asks for the unattended run; the name after it goes too.
      cl.ignored.push_back(a);
      if (i + 1 < args.size()) cl.ignored.push_back(args[++i]);
    } else if (platform::EqualsIgnoreCase(a, "/noClose")) {
      // Only right after "/s <name>" does it hold the end of the run.
      cl.ignored.push_back(a);
    } else {
      // A line's scripts may pass words of their own: the station starts all the same,
      // and the debug log names each word it left.
      cl.ignored.push_back(args[i]);
    }
  }
  return cl;
}

std::string UsageText() {
  return "usage: vorlane [--station DIR] [--debug-log FILE] [--quit-after MS] [/s CONFIG [/noClose]]\n"
         "  --station DIR     the station folder (made when missing); else VORLANE_STATION_DIR,\n"
         "                    else the executable's folder\n"
         "  --debug-log FILE  append the debug lines to FILE instead of stderr\n"
         "  --quit-after MS   close the station after MS milliseconds; messages are logged, not\n"
         "                    shown, and the exit status is 1 when one of them was an error\n"
         "  /s CONFIG         run the configuration CONFIG unattended\n"
         "  /noClose          right after /s CONFIG: hold at the end of the run\n"
         "  --help, -h        print this text\n"
         "Options with a value also take it as --option=VALUE. Other words are ignored (the\n"
         "debug log names them).\n"
         "Exit status: 0 when the station ran and closed (an unattended run: it finished);\n"
         "1 when it showed an error with --quit-after or could not start (its libraries\n"
         "missing, an unreadable Platform.ini); 2 when it refused to start (arguments,\n"
         "station folder, debug log, another station on the folder; at a display also in a\n"
         "box); 3 when the unattended run could not start; 4 when the unattended run was cut\n"
         "before it finished (a signal, the close box, the host's CLOSE_AP): every drive\n"
         "still in the flow is recorded failed (F090) and the serials the run took stay used.\n";
}

// The first source that is set decides. A --station that fails is refused, not passed on to the
// variable or the executable's folder.
std::optional<std::filesystem::path> ChooseStationFolder(const CommandLine& cl, const char* environmentValue,
                                                         const std::filesystem::path& executableFolder,
                                                         std::string* error) {
  namespace fs = std::filesystem;
  auto refuse = [&](std::string reason) -> std::optional<fs::path> {
    if (error != nullptr) *error = std::move(reason);
    return std::nullopt;
  };
  std::error_code ec;
  if (cl.stationFolder) {
    // Made absolute against the current directory of this moment, so a later change of directory
    // does not move the station.
    const fs::path folder = fs::absolute(*cl.stationFolder, ec);
    if (ec) return refuse("--station " + cl.stationFolder->string() + ": " + ec.message());
    // A check that itself fails also reads as false; create_directories then gets to report the
    // reason.
    if (fs::exists(folder, ec)) {
      if (!fs::is_directory(folder, ec)) return refuse("--station " + folder.string() + " is no folder");
      return folder;
    }
    fs::create_directories(folder, ec);
    if (ec) return refuse("--station " + folder.string() + " cannot be made: " + ec.message());
    return folder;
  }
  // A variable that is set but empty counts as not set.
  if (environmentValue != nullptr && *environmentValue != '\0') {
    const fs::path folder = fs::absolute(environmentValue, ec);
    if (ec) return refuse(std::string("VORLANE_STATION_DIR ") + environmentValue + ": " + ec.message());
    // False for a missing path as well as for a file, so exists is asked afterwards, just to word
    // the reason.
    if (!fs::is_directory(folder, ec)) {
      const bool exists = fs::exists(folder, ec);
      return refuse("VORLANE_STATION_DIR " + folder.string() + (exists ? " is no folder" : " does not exist"));
    }
    return folder;
  }
  return executableFolder;
}

std::string CheckDebugLogFile(const std::filesystem::path& file) {
  // Without O_TRUNC the lines of earlier runs stay. The descriptor serves only as a trial and is
  // closed at once.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return "--debug-log " + file.string() + " cannot be opened: " + std::error_code(errno, std::generic_category()).message();
  ::close(fd);
  return {};
}

}  // namespace vorlane::app
