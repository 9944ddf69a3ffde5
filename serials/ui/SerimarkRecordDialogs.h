#pragma once
// The image window, the search dialog (134) and the edit dialog (130, "EDIT").
#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
namespace serials {

class RecordList;

// Draws an image into the place of a static control: stretched, at its size or scaled to
// fit, by blit mode; the rest of the client area in the 3-D face colour.
class CWndImage : public QWidget
{
    Q_OBJECT
public:
    explicit CWndImage(QWidget* parent = nullptr);

    // Takes the control's place (geometry, parent, id) and removes it; a control that showed
    // a pixmap passes it on, shown in mode 6. False when there is no control or parent.
    bool AttachToControl(QWidget* control);
    void SetBitmap(const QImage& image);
    // Values outside 1 to 8 become 2.
    void SetBlitMode(int mode);
    int BlitMode() const { return m_nBlitMode; }
    const QImage& Bitmap() const { return m_bitmap; }
    QRect DestRect() const { return m_rcDest; }

    // Where a source of `source` is drawn in a client of `client` by `mode` (modes other than
    // 3 and 6 draw at the source size, top-left).
    static QRect Layout(QSize client, QSize source, int mode);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage m_bitmap;
    int m_nBlitMode = 2;
    QRect m_rcDest;
};

class CDlgSearch : public QDialog
{
    Q_OBJECT
public:
    enum : int
    {
        IDC_INDEX = 1023,
        IDC_SERIAL = 1024,
        IDC_IMAGE = 1025,
        IDC_PREV = 1026,
        IDC_NEXT = 1027
    };
    // Steps through the search hits of `records`, the main window's list.
    CDlgSearch(const RecordList& records, QWidget* parent);
    void OnInitDialog();
    // Shows the first hit of the list's search.
    void ShowFirstHit();
    void OnBnClickedPrev();
    void OnBnClickedNext();

signals:
    // Hit `record` is being shown: the main window's list moves to its page.
    void HitShown(int record);

private:
    // Shows hit m_nIndex: moves the list to it (HitShown), its number, serial text and image.
    void ShowHit();

    const RecordList& m_records;
    int m_nIndex = 0;
    CWndImage* m_wndImage = nullptr;
    QLabel* m_stIndex = nullptr;
    QLabel* m_stSerial = nullptr;
    QLabel *m_lblIndex, *m_lblSerial, *m_lblImage;
    QPushButton *m_btnPrev, *m_btnNext;
};

class CEditDlg : public QDialog
{
    Q_OBJECT
public:
    // Control ids (also the widgets' object names).
    enum : int
    {
        IDC_SERIAL_EDIT = 1009,
        IDC_INIT = 1010,
        IDC_SAVE = 1011,
        IDC_EXIT = 1012
    };
    explicit CEditDlg(QWidget* parent);
    void OnInitDialog();
    // A record of versions 1 to 7, or of version 250 (shown, never saved).
    void SetRecord(int version, const QByteArray& record);
    void SetBitRecord(const QByteArray& record);
    void OnBnClickedInit();
    void OnBnClickedSave();
    void OnBnClickedExit() { hide(); }
    // Shows the dialog in front with the serial text to type in.
    void ShowForEdit();

signals:
    // Save with `text` (not empty): the main window writes it into the record loaded.
    void SaveRequested(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override {} // Esc never closes the dialog

private:
    QString m_strSerial;
    CWndImage* m_wndImage = nullptr;
    QLineEdit* m_edSerial = nullptr;
    QPushButton *m_btnInit, *m_btnSave, *m_btnExit;
};

} // namespace serials
