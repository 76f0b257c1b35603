/*
 * Sends debug text to the current DebugCapture if there is one, else to the log file, else to
 * stderr. The sink's mutex guards that choice and is held while writing, so texts from several
 * threads do not mix. Each capture keeps its entries under a mutex of its own.
 */
#include "platform/DebugLog.h"

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "platform/Text.h"

namespace vorlane::platform {

struct DebugCapture::State {
  mutable std::mutex mutex;
  std::vector<std::string> entries;
};

namespace {

struct Sink {
  std::mutex mutex;
  std::filesystem::path file;
  DebugCapture* capture = nullptr;
};

Sink& TheSink() {
  static Sink sink;
  return sink;
}

}  // namespace

void DebugOutput(std::string_view text) {
  Sink& sink = TheSink();
  std::lock_guard lock(sink.mutex);
  if (sink.capture != nullptr) {
    // Locks the capture's mutex inside the sink's; code holding a capture's mutex must therefore
    // not call DebugOutput.
    sink.capture->Append(text);
    return;
  }
  if (sink.file.empty()) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    return;
  }
  // Opened and closed per call, so each text is handed to the system before the call returns.
  std::ofstream out(sink.file, std::ios::binary | std::ios::app);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void DebugPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  DebugOutput(text);
}

void SetDebugLogFile(const std::filesystem::path& path) {
  Sink& sink = TheSink();
  std::lock_guard lock(sink.mutex);
  sink.file = path;
}

DebugCapture::DebugCapture() : state_(new State) {
  Sink& sink = TheSink();
  std::lock_guard lock(sink.mutex);
  previous_ = sink.capture;
  sink.capture = this;
}

DebugCapture::~DebugCapture() {
  {
    Sink& sink = TheSink();
    std::lock_guard lock(sink.mutex);
    // Captures nest like a stack and must end in reverse order of creation.
    sink.capture = previous_;
  }
  // Append runs under the sink's mutex, so once unlinked no DebugOutput call still uses this
  // state.
  delete state_;
}

void DebugCapture::Append(std::string_view text) {
  std::lock_guard lock(state_->mutex);
  state_->entries.emplace_back(text);
}

std::vector<std::string> DebugCapture::Entries() const {
  std::lock_guard lock(state_->mutex);
  return state_->entries;
}

std::string DebugCapture::Text() const {
  std::string all;
  for (const auto& e : Entries()) all += e;
  return all;
}

// Searches the joined text, so a match may span two entries.
bool DebugCapture::Contains(std::string_view text) const { return Text().find(text) != std::string::npos; }

void DebugCapture::Clear() {
  std::lock_guard lock(state_->mutex);
  state_->entries.clear();
}

}  // namespace vorlane::platform
