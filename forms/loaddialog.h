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
class LoadDialog : public QDialog
{
    Q_OBJECT

public:
    // Asks for one file on behalf of `parent`; an empty path means cancelled.
    using FileChooser = std::function<QString(QWidget* parent)>;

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
    // Replaces the terrain path with a file from the file chooser; keeps it on cancel.
    virtual void browseMntSlot();
    // Replaces the texture path with a file from the file chooser; keeps it on cancel.
    virtual void browseTextureSlot();
    // Closes the dialog as Accepted, whatever the fields hold.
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
    bool browseInto(QLineEdit* edit);

    FileChooser chooseFile;
};

#endif
