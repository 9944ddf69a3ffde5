#include "widgets/MessageBoxes.h"

#include "platform/ShowMessage.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <QTextDocument>

namespace widgets {
namespace {

using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageIcon;

QMessageBox::StandardButtons ToButtons(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::Ok: return QMessageBox::Ok;
    case MessageButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case MessageButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case MessageButtons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MessageButtons::RetryCancel: return QMessageBox::Retry | QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

QMessageBox::Icon ToIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::None: return QMessageBox::NoIcon;
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::Warning: return QMessageBox::Warning;
    case MessageIcon::Error: return QMessageBox::Critical;
    case MessageIcon::Question: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

MessageAnswer FromButton(int button)
{
    switch (button) {
    case QMessageBox::Ok: return MessageAnswer::Ok;
    case QMessageBox::Yes: return MessageAnswer::Yes;
    case QMessageBox::No: return MessageAnswer::No;
    case QMessageBox::Retry: return MessageAnswer::Retry;
    default: return MessageAnswer::Cancel;
    }
}

// The text as a box shows it. A box is at most 1,000 pixels wide (less on a small screen) and
// wraps its text only where a line may break, so a run without such a place (a file name of
// hundreds of bytes) would run off its edge and hide its end. A run longer than any word gets
// a zero-width break opportunity between its characters, so it wraps like the rest; the text
// callers pass and the log writes stays as it is. Rich text is left alone.
QString BoxText(const QString& text)
{
    constexpr qsizetype kLongestUnbroken = 40;
    if (Qt::mightBeRichText(text))
        return text;
    QString shown;
    QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
    qsizetype start = 0;
    for (qsizetype end = lines.toNextBoundary(); end >= 0; end = lines.toNextBoundary()) {
        const QString run = text.mid(start, end - start);
        if (run.size() <= kLongestUnbroken) {
            shown += run;
        } else {
            QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, run);
            qsizetype from = 0;
            for (qsizetype to = characters.toNextBoundary(); to >= 0; to = characters.toNextBoundary()) {
                if (from > 0 && !run.at(from).isSpace())
                    shown += QChar(0x200B); // zero width space
                shown += QStringView(run).mid(from, to - from);
                from = to;
            }
        }
        start = end;
    }
    return shown;
}

QPointer<QWidget>& TheMainWindow()
{
    static QPointer<QWidget> window;
    return window;
}

// The window a box is shown over when its caller names none: the modal dialog in front, if
// one is open (a box outside its hierarchy would be blocked by it), else the main window.
QWidget* BoxOwner()
{
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    if (TheMainWindow() && TheMainWindow()->isVisible())
        return TheMainWindow();
    return QApplication::activeWindow();
}

MessageAnswer ModalBox(const platform::MessageRequest& request)
{
    QWidget* parent = qobject_cast<QWidget*>(request.parent);
    QMessageBox box(ToIcon(request.icon), request.caption, BoxText(request.text), ToButtons(request.buttons),
                    parent ? parent : BoxOwner());
    return FromButton(box.exec());
}

// A modeless box: the program keeps running under it and nothing can open inside it.
void ModelessBox(const platform::MessageRequest& request, std::function<void()> closed)
{
    auto* box =
        new QMessageBox(ToIcon(request.icon), request.caption, BoxText(request.text), QMessageBox::Ok, BoxOwner());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    QObject::connect(box, &QObject::destroyed, [closed = std::move(closed)] { closed(); });
    const bool programActive = QApplication::activeWindow() != nullptr;
    box->show();
    box->raise();
    // Take the keyboard only from the program's own windows, not from another program.
    if (programActive)
        box->activateWindow();
}

} // namespace

void SetMainWindow(QWidget* window)
{
    TheMainWindow() = window;
}

QWidget* MainWindow()
{
    return TheMainWindow();
}

void InstallMessageBoxes()
{
    platform::InstallMessageHandlers(ModalBox, ModelessBox);
}

ScopedMessageBoxes::ScopedMessageBoxes() : m_handler(ModalBox), m_presenter(ModelessBox) {}

} // namespace widgets
