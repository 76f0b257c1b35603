#include "platform/gui/ToolkitEvents.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QValidator>

namespace vorlane::platform {
namespace {

// Refuses an input that is longer than the limit and longer than the text before it, so
// that typing stops at the limit while a longer text set by code stays whole and can
// still be shortened. Qt validates the changed text before the edit reports it, so the
// length before the change is kept here from the edit's textChanged.
class TypedLengthValidator final : public QValidator {
 public:
  TypedLengthValidator(QLineEdit* edit, int maxLength)
      : QValidator(edit), maxLength_(maxLength), lengthBefore_(static_cast<int>(edit->text().size())) {
    setObjectName("TypedLengthValidator");
    connect(edit, &QLineEdit::textChanged, this,
            [this](const QString& text) { lengthBefore_ = static_cast<int>(text.size()); });
  }
  State validate(QString& input, int&) const override {
    const int n = static_cast<int>(input.size());
    if (maxLength_ <= 0 || n <= maxLength_ || n <= lengthBefore_) return Acceptable;
    return Invalid;
  }
  void SetMaxLength(int maxLength) { maxLength_ = maxLength; }
  int MaxLength() const { return maxLength_; }

 private:
  int maxLength_;
  int lengthBefore_;
};

class KeyFilterObject final : public QObject {
 public:
  KeyFilterObject(QObject* parent, KeyFilter filter) : QObject(parent), filter_(filter) {
    setObjectName("KeyFilter");
  }
  void SetFilter(KeyFilter filter) { filter_ = filter; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || filter_ == nullptr) return QObject::eventFilter(watched, event);
    const QString text = static_cast<QKeyEvent*>(event)->text();
    if (text.size() != 1) return false;
    const QChar qc = text.front();
    char key = qc.unicode() < 256 ? static_cast<char>(qc.unicode()) : '\0';
    const char typed = key;
    filter_(key);
    // Filters only pass or drop a character; a character they would change is dropped
    // too, so nothing is ever typed that the filter did not let through.
    return key == 0 || key != typed;
  }

 private:
  KeyFilter filter_;
};

// The helper object of ours on an edit. Found by name and checked by type: the two
// helper classes declare no meta-object of their own, so a look-up by class alone would
// take any child of the edit (its own line control among them) for one.
template <class T>
T* Own(const QLineEdit* edit, const char* name) {
  return dynamic_cast<T*>(edit->findChild<QObject*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly));
}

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

void SetMaxTypedLength(QLineEdit* edit, int maxLength) {
  if (auto* v = Own<TypedLengthValidator>(edit, "TypedLengthValidator")) {
    v->SetMaxLength(maxLength);
    return;
  }
  edit->setValidator(new TypedLengthValidator(edit, maxLength));
}

int MaxTypedLength(const QLineEdit* edit) {
  auto* v = Own<TypedLengthValidator>(edit, "TypedLengthValidator");
  return v == nullptr ? 0 : v->MaxLength();
}

void SetKeyFilter(QLineEdit* edit, KeyFilter filter) {
  if (auto* f = Own<KeyFilterObject>(edit, "KeyFilter")) {
    f->SetFilter(filter);
    return;
  }
  edit->installEventFilter(new KeyFilterObject(edit, filter));
}

bool IsOwnEnabled(const QWidget* control) { return !control->testAttribute(Qt::WA_ForceDisabled); }

bool IsOwnVisible(const QWidget* control) { return !control->isHidden(); }

}  // namespace vorlane::platform
