/*
 * Builds a fixed-size dialog in code: an explanatory picture on top, a line naming the class on
 * show, a two-column list and three buttons. The constructor creates the child widgets, which Qt
 * deletes with the dialog, and wires the buttons through one table. A click ends in ShowCodeClass,
 * which empties the list and the class line, writes the new class caption and refills the list
 * from ReferenceRows. No copy of the rows is kept outside the list widget.
 */
#include "production/pages/ErrorCodeDefineWindow.h"

#include <QCoreApplication>
#include <QFont>
#include <QLabel>
#include <QHeaderView>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QTreeWidget>

#include "platform/gui/ToolkitEvents.h"

namespace vorlane::production {
namespace {

QFont Bold13(QFont font) {
  font.setPixelSize(13);
  font.setBold(true);
  return font;
}

// The picture: five lines, the two examples in red on light grey.
constexpr const char* kPicture =
    "<div style='font-size:13px'>"
    "<p style='margin:4px'><b>Error Code Classification</b></p>"
    "<p style='margin:4px'>1.Normal Case: (Major Procedure)/(Sub Error/DLL API. Error Reason)</p>"
    "<p style='margin:4px 16px; background-color:#e0e0e0; color:#d00000'>"
    "Pretest Fail(30)/(06/05.01)GPIO Setting Fail</p>"
    "<p style='margin:4px'>2.QC or No Call DLL Case: (Major Procedure/Sub Error)</p>"
    "<p style='margin:4px 16px; background-color:#e0e0e0; color:#d00000'>QC Fail(62)/(53)FW Version Fail</p>"
    "</div>";

}  // namespace

TFM_ErrorCodeDefine::TFM_ErrorCodeDefine(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
  setObjectName("FM_ErrorCodeDefine");
  setWindowTitle("Error Code Define");
  setFixedSize(517, 536);

  auto* example = new QLabel("Example : ", this);
  example->setObjectName("Label_ErrorCodeExample");
  example->setFont(Bold13(example->font()));
  example->move(16, 16);
  example->adjustSize();

  auto* picture = new QLabel(this);
  picture->setObjectName("Image_ErrorCodeDefine");
  picture->setGeometry(16, 40, 481, 201);
  picture->setTextFormat(Qt::RichText);
  picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // A label does not paint its own background by default, so without this the white set in the
  // palette would not show.
  picture->setAutoFillBackground(true);
  QPalette white = picture->palette();
  white.setColor(QPalette::Window, Qt::white);
  picture->setPalette(white);
  picture->setText(kPicture);

  auto* classLabel = new QLabel("Below Error Code Class :", this);
  classLabel->setObjectName("Label_ErrorCodeClass");
  classLabel->setFont(Bold13(classLabel->font()));
  classLabel->move(16, 254);
  classLabel->adjustSize();

  Edit_ErrorCodeClass = new QLineEdit(this);
  Edit_ErrorCodeClass->setObjectName("Edit_ErrorCodeClass");
  Edit_ErrorCodeClass->setGeometry(192, 252, 121, 21);
  Edit_ErrorCodeClass->setReadOnly(true);
  QPalette menu = Edit_ErrorCodeClass->palette();
  // A line edit paints its field in the Base colour; giving it the window colour makes the
  // read-only field look like part of the dialog.
  menu.setColor(QPalette::Base, menu.color(QPalette::Window));
  menu.setColor(QPalette::Text, QColor(0x00, 0x80, 0x00));
  Edit_ErrorCodeClass->setPalette(menu);

  ListView_ErrorCodeDefine = new QTreeWidget(this);
  ListView_ErrorCodeDefine->setObjectName("ListView_ErrorCodeDefine");
  ListView_ErrorCodeDefine->setGeometry(16, 280, 481, 209);
  ListView_ErrorCodeDefine->setColumnCount(2);
  ListView_ErrorCodeDefine->setHeaderLabels({"Error Code", "Description"});
  ListView_ErrorCodeDefine->setColumnWidth(0, 150);
  ListView_ErrorCodeDefine->setColumnWidth(1, 300);
  ListView_ErrorCodeDefine->setRootIsDecorated(false);
  // Keeps the second column at 300: 150 + 300 = 450 of the list's 481 pixels, which leaves 31 for
  // the frame and a vertical scroll bar.
  ListView_ErrorCodeDefine->header()->setStretchLastSection(false);
  ListView_ErrorCodeDefine->setUniformRowHeights(true);
  ListView_ErrorCodeDefine->setStyleSheet("QTreeWidget::item { border: 1px solid #d0d0d0; }");
  QFont listFont = ListView_ErrorCodeDefine->font();
  listFont.setPixelSize(13);
  ListView_ErrorCodeDefine->setFont(listFont);

  struct ButtonPlace {
    const char* name;
    const char* caption;
    int x, y;
    void (TFM_ErrorCodeDefine::*click)();
  };
  const ButtonPlace buttons[] = {
      {"Button_ShowMajorErrorCode", "Show Major Error", 16, 504, &TFM_ErrorCodeDefine::Button_ShowMajorErrorCodeClick},
      {"Button_ShowSubErrorCode", "Show Sub Error", 144, 503, &TFM_ErrorCodeDefine::Button_ShowSubErrorCodeClick},
      {"Button_ShowDLLAPI", "Show DLL API", 272, 503, &TFM_ErrorCodeDefine::Button_ShowDLLAPIClick},
  };
  for (const ButtonPlace& place : buttons) {
    auto* button = new QPushButton(place.caption, this);
    button->setObjectName(place.name);
    button->setGeometry(place.x, place.y, 113, 25);
    // Push buttons in a dialog are auto-default, so Enter could press one of them if this were
    // left on.
    button->setAutoDefault(false);
    // The member pointer is copied into the handler, since the table it comes from is gone once
    // the constructor returns.
    platform::OnClick(static_cast<QAbstractButton*>(button), [this, click = place.click] { (this->*click)(); });
  }
}

void TFM_ErrorCodeDefine::showEvent(QShowEvent* event) {
  if (QWidget* main = parentWidget()) {
    // Centres on the main window's outer frame: left 100 and width 1000 give 100 + (1000 - 517) /
    // 2 = 341. Without a parent the position is left to Qt.
    const QRect m = main->frameGeometry();
    move(m.left() + (m.width() - width()) / 2, m.top() + (m.height() - height()) / 2);
  }
  QDialog::showEvent(event);
}

void TFM_ErrorCodeDefine::ErrorCodeDefineFormUIClear() {
  ListView_ErrorCodeDefine->clear();
  Edit_ErrorCodeClass->clear();
  // Lets the emptied list and class line be painted before the caller goes on to fill them.
  QCoreApplication::processEvents();
}

void TFM_ErrorCodeDefine::ShowCodeClass(CodeClass codeClass) {
  ErrorCodeDefineFormUIClear();
  Edit_ErrorCodeClass->setText(QString::fromUtf8(CodeClassCaption(codeClass).data(),
                                                 static_cast<qsizetype>(CodeClassCaption(codeClass).size())));
  // The items have no owner until addTopLevelItems hands them to the tree, whose clear() deletes
  // them; adding them in one go saves a list update per row.
  QList<QTreeWidgetItem*> rows;
  for (const ReferenceRow& row : ReferenceRows(codeClass)) {
    auto* item = new QTreeWidgetItem();
    item->setText(0, QString::fromStdString(row.Code));
    item->setText(1, QString::fromStdString(row.Description));
    rows.append(item);
  }
  ListView_ErrorCodeDefine->addTopLevelItems(rows);
  QCoreApplication::processEvents();
}

}  // namespace vorlane::production
