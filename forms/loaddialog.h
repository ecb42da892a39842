#ifndef LOADDIALOG_H
#define LOADDIALOG_H

#include <QDialog>

#include <functional>

class QEvent;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// Asks for a terrain image, an optional texture image and the resolutions of
// an import. It checks nothing: the caller reads the fields after exec().
// An elevation raster named in the terrain field, chosen or typed, sets the
// resolutions to its own. What the user last accepted opens the next dialog
// of the same run; nothing is kept between runs.
class LoadDialog : public QDialog
{
    Q_OBJECT

public:
    // Asks for one file on behalf of `parent`, starting in `folder` (empty:
    // the toolkit's choice) and offering `filter` (name filters separated by
    // ";;"); an empty path means cancelled.
    using FileChooser =
        std::function<QString(QWidget* parent, const QString& folder, const QString& filter)>;

    // The name filters the browse buttons offer: rasters and images, then all files.
    static QString fileFilter();
    // Forgets what earlier dialogs of this run remembered, as at program start.
    static void forgetLastValues();

    // Builds every widget; with no name the dialog is named "LoadDialog".
    explicit LoadDialog(QWidget* parent = nullptr, const char* name = nullptr,
                        bool modal = false, Qt::WindowFlags fl = {});
    // The widgets belong to the dialog's child tree; nothing to delete here.
    ~LoadDialog() override;

    // Replaces the file dialog the browse buttons open; an empty chooser restores it.
    void setFileChooser(FileChooser chooser);

    QLabel* textLabel1;
    QLineEdit* fileMntEdit;
    QPushButton* browseMntButton;
    QLabel* textLabel5;
    QLineEdit* textureEdit;
    QPushButton* browseTextureButton;
    QLabel* textLabel2;
    QLineEdit* resXYEdit;
    QLabel* textLabel3;
    QLabel* textLabel4;
    QLineEdit* resZEdit;
    QLabel* textLabel3_2;
    QPushButton* okButton;
    QPushButton* cancelButton;

public slots:
    // Replaces the terrain path with a file from the file chooser, and the
    // resolutions with an elevation raster's; keeps everything on cancel.
    virtual void browseMntSlot();
    // Replaces the texture path with a file from the file chooser; keeps it on cancel.
    virtual void browseTextureSlot();
    // Closes the dialog as Accepted, whatever the fields hold, once a typed
    // terrain path has been taken; the fields then open the next dialog.
    void accept() override;

protected:
    QVBoxLayout* LoadDialogLayout;
    QHBoxLayout* layout1;
    QHBoxLayout* layout4;
    QHBoxLayout* layout13;
    QHBoxLayout* layout14;
    QHBoxLayout* layout16;

    // Re-reads every text when the application's language changes.
    void changeEvent(QEvent* event) override;

protected slots:
    // Sets every text, the resolution fields back to "1" and "0.1" included.
    virtual void languageChange();

private:
    QHBoxLayout* createRow(const char* name);
    QLabel* createLabel(const char* name);
    QLineEdit* createEdit(const char* name);
    QPushButton* createButton(const char* name);
    void createFileRows();
    void createResolutionRows();
    QHBoxLayout* createResolutionRow(const char* rowName, const char* captionName,
                                     const char* editName, const char* unitName,
                                     QLabel*& caption, QLineEdit*& edit, QLabel*& unit);
    void createButtonRow();
    void restoreLastValues();
    bool browseInto(QLineEdit* edit);
    void takeTypedTerrainPath();
    void takeTerrainPath();

    FileChooser chooseFile;
    // The terrain path whose resolutions the fields hold: a new elevation
    // raster replaces them, the same path leaves what the user typed since.
    QString takenPath;
};

#endif
