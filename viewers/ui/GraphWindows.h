#pragma once
// The terminal view's graph windows: the PART3 graph window, the six PART4 type windows and
// the six PART4 LOAD windows, with the current PART4 window. The view hands over a completed
// PART3 row block or PART4 frame (the data its receive engine holds) and this opens or
// refreshes the window, copies the data, stores it in the history and auto-saves it.
//
// Windows belong to the owner window (the program's main window): they are top-level windows
// of their own, but closing the main window ends the program whatever graph is still open.
// Each writes its close code into the view's close-code integer when it closes and is then
// hidden and deleted later.
#include "viewers/ui/DrawGraphPart3.h"

#include <QObject>
#include <QPointer>

#include <array>
#include <cstdint>
#include <functional>

namespace viewers {

class CGraphWindows : public QObject
{
    Q_OBJECT
public:
    explicit CGraphWindows(QObject* parent = nullptr);
    ~CGraphWindows() override;

    // The window every graph window belongs to; set before the first window opens.
    void SetOwnerWindow(QWidget* owner) { m_owner = owner; }
    // The view's close-code integer every window writes on close.
    void SetCloseCodeTarget(int* closeCode) { m_pCloseCode = closeCode; }
    // Told after a window closed (its code already written).
    void SetClosedHandler(std::function<void(int code)> closed) { m_onClosed = std::move(closed); }
    // The PART3 and PART4 folders of the image-folder bars (model 700 / 800).
    void SetImageFolders(std::function<QString(int model)> folders) { m_folders = std::move(folders); }
    // The file dialog of every window's SAVE and LOAD (empty: the file dialogs).
    void SetFileChooser(GraphFileChooser chooser) { m_chooser = std::move(chooser); }
    // The paint budget the windows share with their owner's other windows.
    void SetRepaintBudget(std::shared_ptr<RepaintBudget> budget) { m_budget = std::move(budget); }

    // A PART3 row block: the first sizeY rows of sizeX samples of the page (a byte each in raw
    // data mode, two in hex). Opens
    // "PART3 GRAPH MODE" at (1, 1), 500 x 300, or refreshes it in place (copying only the
    // rows that changed since the window's last copy of the page).
    CDrawGraphPart3* OpenPart3GraphMode(int model, const PageRows& rows, int sizeX, int sizeY,
                                        GraphDataMode dataMode, bool autoSave);

    // A PART4 command letter: its window (if open) becomes the current one.
    void SelectPart4Window(int type);
    // The window of the type letter, created at (1, 1) when missing (600 wide below x 500,
    // else 800, and 600 high), its sizes written.
    CDrawGraphPart3* CreatePart4GraphWindow(int type, int amount, int x, int y);
    // A completed PART4 frame: `count` bytes of `samples`. False when the window refused the
    // frame (x above 500); the window then stays open, titled, without new samples.
    bool OpenPart4MultiGraphMode(int model, int type, int amount, int x, int y, const std::uint8_t* samples,
                                 qint64 count, GraphDataMode dataMode, bool autoSave);
    // LOAD from the Part4 bar's edits (x, y, channel amount): creates the first free LOAD
    // window, or shows why not. Returns the new window.
    CDrawGraphPart3* OnCreatePart4Graph(const QString& xText, const QString& yText,
                                        const QString& channelText, bool autoSave);

    CDrawGraphPart3* Part3Window() const { return m_part3; }
    CDrawGraphPart3* TypeWindow(int slot) const { return m_types[std::size_t(slot)]; }
    CDrawGraphPart3* LoadWindow(int slot) const { return m_loads[std::size_t(slot)]; }
    CDrawGraphPart3* Current() const { return m_current; }
    // Closes every window (RESET, disconnect).
    void DestroyAllChildren();

private:
    CDrawGraphPart3* NewWindow();
    void OnWindowClosed(CDrawGraphPart3* w);

    QPointer<QWidget> m_owner;
    QPointer<CDrawGraphPart3> m_part3;
    std::array<QPointer<CDrawGraphPart3>, kPart4TypeSlots> m_types;
    std::array<QPointer<CDrawGraphPart3>, kPart4LoadSlots> m_loads;
    QPointer<CDrawGraphPart3> m_current;
    int m_nOwnCloseCode = 0;
    int* m_pCloseCode = &m_nOwnCloseCode;
    std::function<void(int)> m_onClosed;
    std::function<QString(int)> m_folders;
    GraphFileChooser m_chooser;
    std::shared_ptr<RepaintBudget> m_budget;
};

} // namespace viewers
