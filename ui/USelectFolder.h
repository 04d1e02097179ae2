// The folder dialog behind "Select": a modal chooser of file-system folders
// that opens on the folder chosen last, with a status line that follows the
// selection and a switch for hidden folders.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QDialogButtonBox;
class QFileIconProvider;
class QFileSystemModel;
class QLabel;
class QModelIndex;
class QTreeView;

namespace tv {

class FolderDialog;

// The dialog's notifications to its callback.
enum class BrowseMessage { Initialized, SelChanged };

// Message data of SelChanged: the newly selected folder's path, empty when
// the selection has none.
using BrowseCallbackProc = std::function<void(FolderDialog& dialog, BrowseMessage message, const QString& messageData)>;

class FolderDialog : public QDialog {
  Q_OBJECT
 public:
  // Shows the whole file system from its root, folders only, in the owner's
  // font.
  FolderDialog(QWidget* owner, const QString& title, BrowseCallbackProc callback);
  ~FolderDialog() override;

  void SetStatusText(const QString& text);
  QString StatusText() const;
  // Selects the folder with this path and brings it into view, wholly; a
  // hidden folder turns on the showing of hidden folders.
  void SetSelection(const QString& path);
  // The selected folder's path, empty when nothing is selected.
  QString SelectedPath() const;
  // Whether folders whose names start with "." are listed; off at first.
  void ShowHidden(bool on);
  bool ShowsHidden() const;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SelectionMoved();
  void KeepSelectionInView();
  void BringIntoView(const QModelIndex& index);
  void ApplyHiddenFilter(bool on);
  void CollapseHidden(const QModelIndex& parent, bool insideHidden);

  BrowseCallbackProc callback_;
  std::unique_ptr<QFileIconProvider> icons_;
  QFileSystemModel* model_;
  QTreeView* tree_;
  QLabel* status_;
  QCheckBox* hidden_;
  QDialogButtonBox* buttons_;
  bool initialized_ = false;
  bool keepInView_ = false;
};

// Answers the dialog's notifications with the folder text it was given.
void BrowseCallback(FolderDialog& dialog, BrowseMessage message, const QString& messageData, const std::string& folder);

// Drops the last "/" of a text longer than one character, so the root keeps it.
std::string StripTrailingBackslash(std::string text);

// True when the user chose a folder; folder then holds its path. The folder
// text is stripped of its trailing "/" before the dialog opens, whatever the
// answer.
bool SelectFolder(QWidget* owner, std::string& folder, const std::string& title);

}  // namespace tv
