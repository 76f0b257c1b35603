#include "platform/gui/ToolkitEvents.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeySequence>

namespace vorlane::platform {
namespace {

// The typing rules of one edit: its key filter and its typing limit. Both act on what
// the operator types (and pastes by key), never on a text that code sets, so a longer
// text set by code stays whole and can still be shortened.
class EditKeyRules final : public QObject {
 public:
  static constexpr const char* kName = "EditKeyRules";

  explicit EditKeyRules(QLineEdit* edit) : QObject(edit), edit_(edit) {
    setObjectName(kName);
    edit->installEventFilter(this);
  }
  // The rules of an edit, made when first asked for.
  static EditKeyRules& Of(QLineEdit* edit) {
    auto* rules = dynamic_cast<EditKeyRules*>(edit->findChild<QObject*>(kName, Qt::FindDirectChildrenOnly));
    return rules != nullptr ? *rules : *new EditKeyRules(edit);
  }

  int maxLength = 0;
  KeyFilter filter = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != edit_ || event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const int kept = static_cast<int>(edit_->text().size() - edit_->selectedText().size());
    if (key->matches(QKeySequence::Paste)) {
      if (maxLength <= 0) return false;
      // A paste takes what still fits.
      const QString pasted = QGuiApplication::clipboard()->text();
      const int room = maxLength - kept;
      if (pasted.size() <= room) return false;
      if (room > 0) edit_->insert(pasted.left(room));
      return true;
    }
    const QString text = key->text();
    if (text.size() != 1) return false;
    const QChar qc = text.front();
    if (filter != nullptr) {
      char c = qc.unicode() < 256 ? static_cast<char>(qc.unicode()) : '\0';
      const char typed = c;
      filter(c);
      // Filters only pass or drop; a character a filter would change is dropped too.
      if (c == 0 || c != typed) return true;
    }
    const bool printable = qc.unicode() >= 32 && qc.unicode() != 127;
    return printable && maxLength > 0 && kept + 1 > maxLength;
  }

 private:
  QLineEdit* edit_;
};

}  // namespace

void OnClick(QCheckBox* box, std::function<void()> rule) {
  QObject::connect(box, &QCheckBox::toggled, box, [rule = std::move(rule)](bool) { rule(); });
}

void OnClick(QRadioButton* button, std::function<void()> rule) {
  QObject::connect(button, &QRadioButton::toggled, button, [rule = std::move(rule)](bool selected) {
    if (selected) rule();
  });
}

void OnClick(QAbstractButton* button, std::function<void()> rule) {
  QObject::connect(button, &QAbstractButton::clicked, button, [rule = std::move(rule)](bool) { rule(); });
}

void OnChange(QComboBox* box, std::function<void()> rule) {
  QObject::connect(box, &QComboBox::activated, box, [rule = std::move(rule)](int) { rule(); });
}

void OnChange(QLineEdit* edit, std::function<void()> rule) {
  QObject::connect(edit, &QLineEdit::textChanged, edit, [rule = std::move(rule)](const QString&) { rule(); });
}

void OnChange(QSlider* bar, std::function<void()> rule) {
  QObject::connect(bar, &QSlider::valueChanged, bar, [rule = std::move(rule)](int) { rule(); });
}

void OnOperatorEdit(QWidget* control, std::function<void()> edited) {
  if (auto* button = qobject_cast<QAbstractButton*>(control)) {
    QObject::connect(button, &QAbstractButton::clicked, button, [edited = std::move(edited)](bool) { edited(); });
  } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
    QObject::connect(combo, &QComboBox::activated, combo, [edited = std::move(edited)](int) { edited(); });
  } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edited = std::move(edited)](const QString&) { edited(); });
  } else if (auto* bar = qobject_cast<QSlider*>(control)) {
    QObject::connect(bar, &QSlider::actionTriggered, bar, [edited = std::move(edited)](int) { edited(); });
  }
}

void SelectIndex(QComboBox* box, int index) {
  box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

void SetMaxTypedLength(QLineEdit* edit, int maxLength) { EditKeyRules::Of(edit).maxLength = maxLength; }

int MaxTypedLength(const QLineEdit* edit) {
  auto* rules = dynamic_cast<EditKeyRules*>(edit->findChild<QObject*>(EditKeyRules::kName, Qt::FindDirectChildrenOnly));
  return rules == nullptr ? 0 : rules->maxLength;
}

void SetKeyFilter(QLineEdit* edit, KeyFilter filter) { EditKeyRules::Of(edit).filter = filter; }

bool IsOwnEnabled(const QWidget* control) { return !control->testAttribute(Qt::WA_ForceDisabled); }

bool IsOwnVisible(const QWidget* control) { return !control->isHidden(); }

}  // namespace vorlane::platform
