#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::platform {

enum class MessageIcon { Error, Warning, Information, None };  // None: a box without an icon

struct MessageRecord {
  std::string caption;
  std::string text;
  MessageIcon icon;
  bool operator==(const MessageRecord&) const = default;
};

// Shows a message to the operator. With a window up this is a modal Qt message box
// (vorlane_platform_gui installs that service); in tests and unattended runs the
// message is recorded and written to the debug log, never waiting for anyone.
class MessageService {
 public:
  virtual ~MessageService() = default;
  virtual void Show(const MessageRecord& message) = 0;
};

// Records messages; the service in force when no window has installed another.
class RecordingMessageService : public MessageService {
 public:
  void Show(const MessageRecord& message) override;
  std::vector<MessageRecord> Messages() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<MessageRecord> messages_;
};

void ShowMessage(std::string_view caption, std::string_view text, MessageIcon icon);

// Installs a service for the life of the process part that owns it; nullptr restores
// the default recorder. Returns the previous service.
MessageService* SetMessageService(MessageService* service);
MessageService& CurrentMessageService();

// Installs a fresh recorder while it lives; tests read what was shown.
class ScopedMessageRecorder {
 public:
  ScopedMessageRecorder();
  ~ScopedMessageRecorder();
  ScopedMessageRecorder(const ScopedMessageRecorder&) = delete;
  ScopedMessageRecorder& operator=(const ScopedMessageRecorder&) = delete;
  std::vector<MessageRecord> Messages() const { return recorder_.Messages(); }
  void Clear() { recorder_.Clear(); }

 private:
  RecordingMessageService recorder_;
  MessageService* previous_;
};

// Message boxes: "ERROR", "WARNING", "INFORMATION" with their icons.
void ShowError(std::string_view text);
void ShowWarning(std::string_view text);
void ShowInformation(std::string_view text);

}  // namespace vorlane::platform
