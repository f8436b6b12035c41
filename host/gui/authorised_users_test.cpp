/*
 * Drives the authorised users window through its buttons and keys and compares the grid with the
 * stored setting. Each test gets its own data folder, writes a starting list where it needs one,
 * and then opens the dialog, which reads that list in its constructor. The tests never enter a
 * modal loop: clicks and key presses are delivered directly, and signal spies tell how the dialog
 * closed.
 */
#include "host/gui/authorised_users.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include "host/gui/gui_test_support.h"

namespace vlqz::gui {
namespace {

using Rows = std::vector<std::string>;

class AuthorisedUsersTest : public ::testing::Test {
 protected:
  // Made anew for each test and before the test body, so a dialog opened there finds this folder's
  // settings.
  testing::DataFolder folder_;
};

TEST_F(AuthorisedUsersTest, OpensWithCaptionsAndTheSavedNames) {
  // The quotes keep the blank inside one name; without them the text could split at the blank.
  folder_.settings().SetNameFilter("qzapi,\"John Smith\",admin");
  TAuthorised dialog;
  EXPECT_EQ(dialog.windowTitle(), "Authorised Users");
  EXPECT_EQ(dialog.LabelHint()->text(), "If the Grid is empty, all users can connect");
  EXPECT_EQ(dialog.UserView()->columnCount(), 1);
  EXPECT_EQ(dialog.UserView()->horizontalHeaderItem(0)->text(), "Server User Name");
  EXPECT_EQ(dialog.ButtonSave()->text(), "Save && Close");
  EXPECT_TRUE(dialog.ButtonSave()->isDefault());
  EXPECT_EQ(dialog.ButtonCancel()->text(), "Cancel");
  EXPECT_EQ(dialog.Rows(), (Rows{"qzapi", "John Smith", "admin"}));
}

TEST_F(AuthorisedUsersTest, ANameWithABlankIsSavedQuotedAndReadBackAsOneItem) {
  {
    // The inner scope destroys the first dialog, so the second can know the names only from the
    // saved setting.
    TAuthorised dialog;
    ASSERT_EQ(dialog.UserView()->rowCount(), 0);
    dialog.ButtonAppend()->click();
    dialog.UserView()->item(0, 0)->setText("qzapi");
    dialog.ButtonAppend()->click();
    dialog.UserView()->item(1, 0)->setText("John Smith");
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    dialog.ButtonSave()->click();
    EXPECT_EQ(accepted.count(), 1);
  }
  EXPECT_EQ(folder_.settings().NameFilter(), "qzapi,\"John Smith\"");
  TAuthorised reopened;
  EXPECT_EQ(reopened.Rows(), (Rows{"qzapi", "John Smith"}));
}

TEST_F(AuthorisedUsersTest, ClearingEveryRowSavesAnEmptyNameFilter) {
  folder_.settings().SetNameFilter("qzapi,\"John Smith\"");
  TAuthorised dialog;
  // Deleting works on the current cell's row. Row 1 is John Smith, so qzapi is left as row 0 for
  // the second deletion.
  dialog.UserView()->setCurrentCell(1, 0);
  dialog.ButtonDelete()->click();
  EXPECT_EQ(dialog.Rows(), (Rows{"qzapi"}));
  dialog.UserView()->setCurrentCell(0, 0);
  dialog.ButtonDelete()->click();
  dialog.ButtonSave()->click();
  EXPECT_EQ(folder_.settings().NameFilter(), "");
  // The key itself must remain in the file with an empty value, which reading the setting back
  // would not tell apart from a missing key.
  EXPECT_NE(folder_.ini().find("NameFilter="), std::string::npos);
}

TEST_F(AuthorisedUsersTest, CancelAndEscapeWriteNothing) {
  folder_.settings().SetNameFilter("qzapi");
  {
    TAuthorised dialog;
    dialog.ButtonAppend()->click();
    // Row 0 holds the saved name, so the appended row is number 1.
    dialog.UserView()->item(1, 0)->setText("other");
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    dialog.ButtonCancel()->click();
    EXPECT_EQ(rejected.count(), 1);
  }
  {
    TAuthorised dialog;
    dialog.show();
    dialog.ButtonAppend()->click();
    dialog.UserView()->item(1, 0)->setText("other");
    // Appending leaves a cell editor open; the focus goes back to the grid before Escape is sent
    // to the dialog.
    dialog.UserView()->setFocus();
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(rejected.count(), 1);
  }
  EXPECT_EQ(folder_.settings().NameFilter(), "qzapi");
}

TEST_F(AuthorisedUsersTest, EnterSavesThroughTheDefaultButton) {
  TAuthorised dialog;
  dialog.show();
  dialog.ButtonAppend()->click();
  dialog.UserView()->item(0, 0)->setText("Mary Jones");
  // Closes the cell editor that appending opened, as Return would otherwise just end the edit.
  dialog.UserView()->setCurrentItem(nullptr);
  QSignalSpy accepted(&dialog, &QDialog::accepted);
  // With no current cell the grid leaves Return unhandled, and it passes up to the dialog, which
  // clicks its default button.
  QTest::keyClick(dialog.UserView(), Qt::Key_Return);
  EXPECT_EQ(accepted.count(), 1);
  EXPECT_EQ(folder_.settings().NameFilter(), "\"Mary Jones\"");
}

}  // namespace
}  // namespace vlqz::gui
