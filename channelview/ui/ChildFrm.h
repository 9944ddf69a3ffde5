#pragma once
// The child frames of the two document kinds: CChildFrame holds a CF view, CIRFrame an IR
// view (350 x 300 pixels). Each owns its document.
#include <QMdiSubWindow>

namespace sensipad {

class CChannelDoc;

class CChildFrame : public QMdiSubWindow
{
    Q_OBJECT
public:
    explicit CChildFrame(QWidget* parent = nullptr);
    // Takes the document and the view; the title follows the document's.
    void SetContents(CChannelDoc* doc, QWidget* view);
};

class CIRFrame : public CChildFrame
{
    Q_OBJECT
public:
    explicit CIRFrame(QWidget* parent = nullptr);
};

} // namespace sensipad
