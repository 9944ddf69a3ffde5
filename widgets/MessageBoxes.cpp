#include "widgets/MessageBoxes.h"

#include "platform/ShowMessage.h"

#include <QApplication>
#include <QMessageBox>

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

MessageAnswer ModalBox(const platform::MessageRequest& request)
{
    QWidget* parent = qobject_cast<QWidget*>(request.parent);
    QMessageBox box(ToIcon(request.icon), request.caption, request.text, ToButtons(request.buttons),
                    parent ? parent : QApplication::activeWindow());
    return FromButton(box.exec());
}

// A modeless box: the program keeps running under it and nothing can open inside it.
void ModelessBox(const platform::MessageRequest& request, std::function<void()> closed)
{
    auto* box = new QMessageBox(ToIcon(request.icon), request.caption, request.text, QMessageBox::Ok,
                                QApplication::activeWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    QObject::connect(box, &QObject::destroyed, [closed = std::move(closed)] { closed(); });
    box->show();
    box->raise();
}

} // namespace

void InstallMessageBoxes()
{
    platform::SetMessageHandler(ModalBox);
    platform::SetNoticePresenter(ModelessBox);
}

} // namespace widgets
