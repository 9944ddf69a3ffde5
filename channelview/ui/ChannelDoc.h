#pragma once
// What the IR and CF documents share: the title, the file list of the folder a file was
// opened from (for stepping through it with the mouse wheel), and the file dialogs.
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace sensipad {

// Chooses a file for opening or saving: (parent, save, initial folder, suggested name) ->
// the path, or empty on Cancel.
using FileChooser = std::function<QString(QWidget*, bool, const QString&, const QString&)>;
// The file dialog, the chooser a document uses unless it is given another.
QString ChooseFile(QWidget* parent, bool save, const QString& folder, const QString& suggested);

class CChannelDoc : public QObject
{
    Q_OBJECT
public:
    explicit CChannelDoc(QObject* parent = nullptr) : QObject(parent) {}

    QString Title() const { return m_strTitle; }
    void SetTitle(const QString& title);
    // Title "IR_Noname <number>" or "CF_Noname <number>"; the main frame counts the documents
    // of each kind it made.
    void OnNewDocument(int number);
    // The chooser behind File Open and File Save (empty: the file dialog).
    void SetFileChooser(FileChooser chooser) { m_chooser = std::move(chooser); }

    // Builds the list of the "*.txt" files (any case, sorted by name ignoring case) in the
    // file's folder; the position of the file itself becomes m_nFileIndex.
    void ListFolder(const QString& path);
    // Wheel: steps to the next (+1) or previous (-1) file of the list, wrapping, and reads
    // it. Nothing happens unless the document came from a file and the index is valid.
    void StepFile(int direction);
    // The wheel's steps: `steps` times forwards (positive) or backwards (negative).
    void StepFiles(int steps);
    // File Open: the dialog, then the file; File Save: the dialog, then the file.
    void OnFileOpen(QWidget* parent);
    void OnFileSave(QWidget* parent);
    // The file behind the dialogs. OpenPath shows the document's messages.
    bool OpenPath(const QString& path);
    bool SaveTo(const QString& path, QWidget* parent = nullptr);
    // The "*.txt" files of the folder the document was read from, as ListFolder found them.
    const QStringList& Files() const { return m_files; }

signals:
    void Changed();
    void TitleChanged(const QString& title);

protected:
    // The kind's own: the save folder ("IR_SaveFile"), the name prefix ("IR"), the file
    // reader (shows the kind's message, true when the data changed) and the writer.
    virtual QString SaveFolder() const = 0;
    virtual QString NamePrefix() const = 0;
    virtual bool ReadFile(const QString& path) = 0;
    virtual QByteArray WriteFile() const = 0;
    // A picture arrived from the stream: no more browsing.
    void FromStream();

private:
    QString Choose(QWidget* parent, bool save, const QString& suggested) const;

    bool m_bFromFile = false;
    QStringList m_files;
    QString m_strFolder;
    QString m_strFileName;
    int m_nFileIndex = -1;
    QString m_strTitle;
    FileChooser m_chooser;
};

} // namespace sensipad
