#include "ui/USelectFolder.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "ui/Desktop.h"

namespace tv {

FolderDialog::FolderDialog(QWidget* owner, const QString& title, BrowseCallbackProc callback)
    : QDialog(owner), callback_(std::move(callback)) {
  setObjectName(QStringLiteral("FolderDialog"));
  setWindowTitle(title);
  setModal(true);
  resize(420, 460);

  model_ = new QFileSystemModel(this);
  model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  model_->setRootPath(QStringLiteral("/"));

  auto* heading = new QLabel(title, this);
  heading->setWordWrap(true);
  tree_ = new QTreeView(this);
  tree_->setObjectName(QStringLiteral("FolderTree"));
  tree_->setModel(model_);
  for (int column = 1; column < model_->columnCount(); ++column) tree_->hideColumn(column);
  tree_->header()->hide();
  tree_->setRootIndex(model_->index(QStringLiteral("/")).parent());
  // Without a start folder nothing is selected, also once the tree has the focus.
  tree_->setCurrentIndex(QModelIndex());
  tree_->expand(model_->index(QStringLiteral("/")));
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("StatusLine"));
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);
  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons_->button(QDialogButtonBox::Ok)->setEnabled(false);
  connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, &FolderDialog::SelectionMoved);
  // The model reads and sorts folders in the background: the start folder is
  // brought into view again after each change, until the user takes over.
  connect(model_, &QFileSystemModel::layoutChanged, this, &FolderDialog::KeepSelectionInView, Qt::QueuedConnection);
  connect(model_, &QFileSystemModel::rowsInserted, this, &FolderDialog::KeepSelectionInView, Qt::QueuedConnection);
  connect(model_, &QFileSystemModel::directoryLoaded, this, &FolderDialog::KeepSelectionInView, Qt::QueuedConnection);
  tree_->viewport()->installEventFilter(this);
  tree_->installEventFilter(this);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading);
  layout->addWidget(tree_, 1);
  layout->addWidget(status_);
  layout->addWidget(buttons_);
}

void FolderDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!initialized_) {
    initialized_ = true;
    if (callback_) callback_(*this, BrowseMessage::Initialized, QString());
  }
}

void FolderDialog::SetStatusText(const QString& text) { status_->setText(text); }
QString FolderDialog::StatusText() const { return status_->text(); }

void FolderDialog::SetSelection(const QString& path) {
  const QModelIndex index = model_->index(path);
  if (!index.isValid()) return;
  for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) tree_->expand(up);
  tree_->setCurrentIndex(index);
  tree_->scrollTo(index, QAbstractItemView::PositionAtCenter);
  keepInView_ = true;
  QTimer::singleShot(2000, this, [this] { keepInView_ = false; });
}

void FolderDialog::KeepSelectionInView() {
  if (!keepInView_) return;
  const QModelIndex current = tree_->currentIndex();
  if (current.isValid()) tree_->scrollTo(current, QAbstractItemView::PositionAtCenter);
}

bool FolderDialog::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::KeyPress: keepInView_ = false; break;
    default: break;
  }
  return QDialog::eventFilter(watched, event);
}

QString FolderDialog::SelectedPath() const {
  const QModelIndex index = tree_->currentIndex();
  return index.isValid() ? model_->filePath(index) : QString();
}

void FolderDialog::SelectionMoved() {
  const QString path = SelectedPath();
  buttons_->button(QDialogButtonBox::Ok)->setEnabled(!path.isEmpty());
  if (callback_) callback_(*this, BrowseMessage::SelChanged, path);
}

int BrowseCallback(FolderDialog& dialog, BrowseMessage message, const QString& messageData, const std::string& folder) {
  switch (message) {
    case BrowseMessage::Initialized:
      dialog.SetStatusText(QString::fromStdString(folder));
      dialog.SetSelection(QString::fromStdString(folder));
      break;
    case BrowseMessage::SelChanged:
      if (!messageData.isEmpty()) dialog.SetStatusText(messageData);
      break;
  }
  return 0;
}

std::string StripTrailingBackslash(std::string text) {
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool SelectFolder(QWidget* owner, std::string& folder, const std::string& title) {
  BrowseCallbackProc callback;
  if (!folder.empty()) {
    folder = StripTrailingBackslash(folder);
    const std::string start = folder;
    callback = [start](FolderDialog& dialog, BrowseMessage message, const QString& data) {
      return BrowseCallback(dialog, message, data, start);
    };
  }
  FolderDialog dialog(owner, QString::fromStdString(title), callback);
  if (CurrentDesktop().Exec(dialog) != QDialog::Accepted) return false;
  // Paths are taken whole, however long: a cut path would name another folder.
  const QString path = dialog.SelectedPath();
  if (path.isEmpty()) return false;
  folder = path.toStdString();
  return true;
}

}  // namespace tv
