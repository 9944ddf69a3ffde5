/*
 * Implements the child frames. Each frame is deleted when closed and becomes the parent of its
 * document, so the document goes with it.
 */
#include "channelview/ui/ChildFrm.h"

#include "channelview/ui/ChannelDoc.h"

namespace sensipad {

CChildFrame::CChildFrame(QWidget* parent) : QMdiSubWindow(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
}

void CChildFrame::SetContents(CChannelDoc* doc, QWidget* view)
{
    doc->setParent(this);
    setWidget(view);
    // The title is set now and then kept in step by the connection below.
    setWindowTitle(doc->Title());
    connect(doc, &CChannelDoc::TitleChanged, this, &QWidget::setWindowTitle);
}

CIRFrame::CIRFrame(QWidget* parent) : CChildFrame(parent)
{
    resize(350, 300);
}

} // namespace sensipad
