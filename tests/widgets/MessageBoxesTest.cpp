#include "widgets/MessageBoxes.h"
#include "platform/ShowMessage.h"

#include "Clicks.h"
#include "MessageBoxCount.h"
#include "MessageRecorder.h"
#include "NoticeFlood.h"
#include "Pty.h"

#include <QDialog>
#include <QLineEdit>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

void CloseMessageBoxes()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w))
            box->close();
    ASSERT_TRUE(testsupport::WaitUntil(
        [] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !platform::NoticeBoxOpen();
        },
        10s));
}

// A flood from a worker thread and the GUI thread: one modeless box, every message counted,
// nothing queued as boxes; closing the box lets the next message show again.
TEST(MessageBoxes, AFloodOpensOneModelessBoxAndCountsTheRest)
{
    const widgets::ScopedMessageBoxes boxes;
    const platform::NoticeCounts before = platform::GetNoticeCounts();
    const platform::NoticeCounts flood = testsupport::PostNoticeFlood();
    EXPECT_EQ(flood.shown, 1u);
    EXPECT_EQ(flood.suppressed, testsupport::kFloodMessages - 1);
    EXPECT_EQ(testsupport::VisibleMessageBoxes(), 1);
    EXPECT_TRUE(platform::NoticeBoxOpen());

    CloseMessageBoxes();
    platform::PostMessageBox(QStringLiteral("next"));
    EXPECT_EQ(testsupport::VisibleMessageBoxes(), 1);
    EXPECT_EQ(platform::GetNoticeCounts().shown - before.shown, 2u);
    CloseMessageBoxes();
}

// A modal question still answers through its own box, beside an open modeless one.
TEST(MessageBoxes, AQuestionIsModalAndAnswered)
{
    const widgets::ScopedMessageBoxes boxes;
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isModal())
                testsupport::Click(box->button(QMessageBox::No));
    });
    EXPECT_EQ(platform::ShowMessage(QStringLiteral("Save?"), {}, platform::MessageButtons::YesNo),
              platform::MessageAnswer::No);
}

// A machine's message while the teller works in another of the program's windows: the box
// belongs to the main window (here a modal main dialog, as Sumora's), is not blocked by its
// modality, and closes by a mouse click on OK and by the Return key.
TEST(MessageBoxes, APostedBoxBelongsToTheMainWindowAndClosesByMouseAndKeyboard)
{
    const widgets::ScopedMessageBoxes boxes;
    QDialog main;
    main.setWindowModality(Qt::ApplicationModal);
    main.resize(300, 200);
    main.show();
    widgets::SetMainWindow(&main);
    QLineEdit other(nullptr);
    other.show();
    other.activateWindow();
    other.setFocus();

    const auto postedBox = [](const QString& text) -> QMessageBox* {
        platform::PostMessageBox(text);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->text() == text)
                return box;
        return nullptr;
    };
    const auto gone = [] {
        return testsupport::WaitUntil(
            [] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return !platform::NoticeBoxOpen();
            },
            10s);
    };

    QMessageBox* box = postedBox(QStringLiteral("Set the count mode on the machine"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->parentWidget(), &main);
    ASSERT_TRUE(testsupport::Click(box->button(QMessageBox::Ok)));
    EXPECT_TRUE(gone());

    box = postedBox(QStringLiteral("Time out"));
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->windowHandle(), nullptr);
    QTest::keyClick(box->windowHandle(), Qt::Key_Return);
    EXPECT_TRUE(gone());
}

// A name far longer than a box is wide wraps inside the box, so its end shows; the words
// around it keep their own break places, and the box says the text it was given.
TEST(MessageBoxes, ALongNameWrapsInsideItsBox)
{
    const widgets::ScopedMessageBoxes boxes;
    const QString text = QStringLiteral("The entry \"%1END\" could not be written: no space left on device.")
                             .arg(QString(300, QLatin1Char('n')));
    platform::PostMessageBox(text);
    QMessageBox* box = testsupport::VisibleMessageBox();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(testsupport::ShowsWholeText(*box)) << box->width();
    EXPECT_EQ(testsupport::ShownText(*box), text);
    EXPECT_TRUE(box->text().contains(QStringLiteral("n\u200BE\u200BN\u200BD")));
    EXPECT_TRUE(box->text().startsWith(QStringLiteral("The entry ")));
    EXPECT_TRUE(box->text().endsWith(QStringLiteral(" could not be written: no space left on device.")));
    CloseMessageBoxes();
}

// The boxes a test puts up for its span go with it: the handlers in place before are back,
// for a shown and for a posted message alike.
TEST(MessageBoxes, ScopedBoxesGiveBackTheHandlersBeforeThem)
{
    testsupport::MessageRecorder recorder;
    {
        const widgets::ScopedMessageBoxes boxes;
    }
    platform::ShowMessage(QStringLiteral("shown"));
    platform::PostMessageBox(QStringLiteral("posted"));
    EXPECT_EQ(recorder.Texts(), (QStringList{QStringLiteral("shown"), QStringLiteral("posted")}));
    EXPECT_EQ(testsupport::VisibleMessageBoxes(), 0);
}

} // namespace
