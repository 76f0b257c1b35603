/*
 * Passes operator messages to whichever service is installed and supplies the recorder that keeps
 * them in memory. ShowError and its siblings go through ShowMessage, which looks up the current
 * service on each call.
 */
#include "platform/Messages.h"

#include "platform/DebugLog.h"
#include "platform/ProcessService.h"

namespace vorlane::platform {
namespace {

// Unattended runs can show many messages over a long day; keep the newest ones.
constexpr std::size_t kMaxRecorded = 1000;

using InstalledService = ProcessService<MessageService, RecordingMessageService>;

}  // namespace

void RecordingMessageService::Show(const MessageRecord& message) {
  DebugOutput("[Message]" + message.caption + ": " + message.text + "\n");
  std::lock_guard lock(mutex_);
  // The oldest entry goes before the new one is added: message 1001 pushes out the first, and the
  // list stays at 1000.
  if (messages_.size() >= kMaxRecorded) messages_.erase(messages_.begin());
  messages_.push_back(message);
}

std::vector<MessageRecord> RecordingMessageService::Messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

void RecordingMessageService::Clear() {
  std::lock_guard lock(mutex_);
  messages_.clear();
}

MessageService* SetMessageService(MessageService* service) { return InstalledService::Install(service); }

MessageService& CurrentMessageService() { return InstalledService::Current(); }

void ShowMessage(std::string_view caption, std::string_view text, MessageIcon icon) {
  CurrentMessageService().Show(MessageRecord{std::string(caption), std::string(text), icon});
}

// recorder_ is declared before previous_, so it is fully built when its address is installed here.
ScopedMessageRecorder::ScopedMessageRecorder() : previous_(SetMessageService(&recorder_)) {}

// Nested scopes must end in reverse order, as each puts back the service it replaced.
ScopedMessageRecorder::~ScopedMessageRecorder() { SetMessageService(previous_); }

void ShowError(std::string_view text) { ShowMessage("ERROR", text, MessageIcon::Error); }
void ShowWarning(std::string_view text) { ShowMessage("WARNING", text, MessageIcon::Warning); }
void ShowInformation(std::string_view text) { ShowMessage("INFORMATION", text, MessageIcon::Information); }

}  // namespace vorlane::platform
