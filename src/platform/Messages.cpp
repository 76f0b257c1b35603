#include "platform/Messages.h"

#include <atomic>

#include "platform/DebugLog.h"

namespace vorlane::platform {
namespace {

// Unattended runs can show many messages over a long day; keep the newest ones.
constexpr std::size_t kMaxRecorded = 1000;

RecordingMessageService& DefaultService() {
  static RecordingMessageService service;
  return service;
}

std::atomic<MessageService*>& Installed() {
  static std::atomic<MessageService*> service{nullptr};
  return service;
}

}  // namespace

void RecordingMessageService::Show(const MessageRecord& message) {
  DebugOutput("[Message]" + message.caption + ": " + message.text + "\n");
  std::lock_guard lock(mutex_);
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

MessageService* SetMessageService(MessageService* service) { return Installed().exchange(service); }

MessageService& CurrentMessageService() {
  MessageService* s = Installed().load();
  return s != nullptr ? *s : DefaultService();
}

void ShowMessage(std::string_view caption, std::string_view text, MessageIcon icon) {
  CurrentMessageService().Show(MessageRecord{std::string(caption), std::string(text), icon});
}

ScopedMessageRecorder::ScopedMessageRecorder() : previous_(SetMessageService(&recorder_)) {}

ScopedMessageRecorder::~ScopedMessageRecorder() { SetMessageService(previous_); }

void ShowError(std::string_view text) { ShowMessage("ERROR", text, MessageIcon::Error); }
void ShowWarning(std::string_view text) { ShowMessage("WARNING", text, MessageIcon::Warning); }
void ShowInformation(std::string_view text) { ShowMessage("INFORMATION", text, MessageIcon::Information); }

}  // namespace vorlane::platform
