#include "config/pages/ParameterPage.h"

#include <stdexcept>

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include "config/pages/PasswordGate.h"
#include "platform/Messages.h"
#include "platform/Text.h"
#include "platform/gui/ToolkitEvents.h"

namespace vorlane::config {

namespace {

// The page on its own: a control whose work is the window's says that no window does it,
// rather than do nothing.
class UnhostedPage final : public ParameterPageHost {
 public:
  void SetDoNotPowerOffFlag(bool) override {}  // no run to keep powered
  std::uint32_t CurrentSlotMask() const override { return 0; }
  device::VX5150QE* SlotController(int) override { return nullptr; }
  void ShowSettingDialog(SettingDialog) override { Refuse("This setting dialog"); }
  void Button_GenLinuxFileClick() override { Refuse("Gen Linux Bin"); }
  void BTN_FormatDiskClick() override { Refuse("Format Disk"); }

 private:
  static void Refuse(const char* what) {
    platform::ShowError(platform::Format("%s is not available: no main window hosts the parameter page", what));
  }
};

}  // namespace

// unhosted_ is declared before host_ in the class and so is initialised first, which lets host_
// take its address here; swapping the two members would make host_ read a pointer not yet set. The
// password form is a child of the page, so Qt deletes it.
ParameterPage::ParameterPage(ConfigRecord& record, SystemIni& settings, QWidget* parent)
    : QWidget(parent), record_(record), settings_(settings), unhosted_(std::make_unique<UnhostedPage>()),
      host_(unhosted_.get()) {
  BuildPage();
  ConnectRules();
  FM_Password = new TFM_Password(settings_, this);
}

ParameterPage::~ParameterPage() = default;

// host_ is never left null, which is why callers such as CurrentSlotMask use it unchecked. The
// page does not own the host it is given.
void ParameterPage::SetHost(ParameterPageHost* host) { host_ = host != nullptr ? host : unhosted_.get(); }

void ParameterPage::SetConfigList(ConfigList* list) {
  configList_ = list;
  shownLoadCount_ = 0;
}

QWidget* ParameterPage::Control(const char* name) const { return controls_.value(QString::fromLatin1(name), nullptr); }

namespace {
template <class T>
T* Typed(const QWidget* page, QWidget* control, const char* name) {
  // qobject_cast gives nullptr for a null control as well as for one of another class, so an
  // unknown name and a wrong kind end in the same exception.
  T* typed = qobject_cast<T*>(control);
  if (typed == nullptr) {
    throw std::logic_error(std::string("the parameter page has no control ") + name + " of that kind (" +
                           page->objectName().toStdString() + ")");
  }
  return typed;
}
}  // namespace

QCheckBox* ParameterPage::Check(const char* name) const { return Typed<QCheckBox>(this, Control(name), name); }
QComboBox* ParameterPage::Combo(const char* name) const { return Typed<QComboBox>(this, Control(name), name); }
QLineEdit* ParameterPage::Edit(const char* name) const { return Typed<QLineEdit>(this, Control(name), name); }
QLabel* ParameterPage::Label(const char* name) const { return Typed<QLabel>(this, Control(name), name); }
QPushButton* ParameterPage::Button(const char* name) const { return Typed<QPushButton>(this, Control(name), name); }
QRadioButton* ParameterPage::Radio(const char* name) const { return Typed<QRadioButton>(this, Control(name), name); }
QSlider* ParameterPage::Bar(const char* name) const { return Typed<QSlider>(this, Control(name), name); }

void ParameterPage::Enable(const char* name, bool enabled) const {
  QWidget* control = Control(name);
  if (control == nullptr) throw std::logic_error(std::string("the parameter page has no control ") + name);
  control->setEnabled(enabled);
}

bool ParameterPage::TickedAndEnabled(const char* name) const {
  QCheckBox* box = Check(name);
  return box->isChecked() && platform::IsOwnEnabled(box);
}

bool ParameterPage::eventFilter(QObject* watched, QEvent* event) {
  // Only the end-serial box runs the exit rule. The event still goes on to the base class, so the
  // box handles its own loss of focus.
  if (watched == Control("EDT_SNEnd") && event->type() == QEvent::FocusOut) EDT_SNEndExit();
  return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- FlashPageView

void ParameterPage::ClearFlashList() { Combo("CMB_FlashList")->clear(); }

void ParameterPage::AddFlashListItem(const std::string& name) {
  QComboBox* list = Combo("CMB_FlashList");
  // Read before the insertion: afterwards a list that was empty would already report index 0.
  const int selected = list->currentIndex();
  list->addItem(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
  // The list's first item would select itself: a part nobody chose, never looked up, that
  // a Save would store. A part is chosen by the operator (or by the record shown).
  if (selected < 0) list->setCurrentIndex(-1);
}

std::string ParameterPage::FlashListText() const {
  QComboBox* list = Combo("CMB_FlashList");
  // Latin-1 here mirrors AddFlashListItem, so a part name returns with the bytes it was added
  // with.
  return list->currentIndex() < 0 ? std::string() : list->currentText().toLatin1().toStdString();
}

void ParameterPage::DropDownFlashList() {
  QComboBox* list = Combo("CMB_FlashList");
  if (list->isVisible()) list->showPopup();
}

int ParameterPage::FlashClockIndex() const { return Combo("ComboBox_FlashClock")->currentIndex(); }

void ParameterPage::SetPs0ClockIndexes(int index) {
  platform::SelectIndex(Combo("ComboBox_PS0LDPCClock"), index);
  platform::SelectIndex(Combo("ComboBox_PS0FlashClock"), index);
}

std::uint32_t ParameterPage::CurrentSlotMask() const { return host_->CurrentSlotMask(); }

device::VX5150QE* ParameterPage::SlotController(int port) { return host_->SlotController(port); }

}  // namespace vorlane::config
