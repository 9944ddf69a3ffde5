/*
 * Checks that KeepDialogOpenOnEnterEsc stops Return, Enter and Escape from closing the dialog or
 * clicking its default button. This holds whether the edit or the button has focus. A mouse click
 * on the button still accepts the dialog.
 */
#include "widgets/DialogKeys.h"

#include "Clicks.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

TEST(DialogKeys, EnterAndEscInAnEditLeaveTheDialogOpen)
{
    QDialog dialog;
    auto* edit = new QLineEdit(&dialog);
    auto* ok = new QPushButton("OK", &dialog);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(edit);
    layout->addWidget(ok);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    // OK is made the default button, so without the helper Return in the edit would click it and
    // accept.
    ok->setDefault(true);
    widgets::KeepDialogOpenOnEnterEsc(&dialog);
    QSignalSpy clicked(ok, &QPushButton::clicked);
    QSignalSpy finished(&dialog, &QDialog::finished);

    dialog.show();
    edit->setFocus();
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QTest::keyClick(edit, Qt::Key(key));
        EXPECT_TRUE(dialog.isVisible()) << key;
    }
    ok->setFocus();
    QTest::keyClick(ok, Qt::Key_Return);
    QTest::keyClick(ok, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_EQ(finished.count(), 0);

    // A click goes through accept, so the dialog hides.
    ASSERT_TRUE(testsupport::Click(ok)); // the buttons still work
    EXPECT_FALSE(dialog.isVisible());
}

} // namespace
