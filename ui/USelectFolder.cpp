#include "ui/USelectFolder.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/Desktop.h"

namespace tv {

namespace {
constexpr QDir::Filters kFolders = QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives;

bool LiesInHiddenFolder(const QString& path) {
  for (QFileInfo info(path); !info.isRoot() && !info.fileName().isEmpty(); info.setFile(info.absolutePath()))
    if (info.isHidden()) return true;
  return false;
}
}  // namespace

FolderDialog::FolderDialog(QWidget* owner, const QString& title, BrowseCallbackProc callback)
    : QDialog(owner), callback_(std::move(callback)), icons_(std::make_unique<QFileIconProvider>()) {
  setObjectName(QStringLiteral("FolderDialog"));
  setWindowTitle(title);
  setModal(true);
  // A dialog is a window of its own and would take the application's font.
  if (owner) setFont(owner->window()->font());
  resize(420, 460);

  model_ = new QFileSystemModel(this);
  // The widgets' icon provider: the theme's folder icons, else the style's.
  model_->setIconProvider(icons_.get());
  model_->setFilter(kFolders);
  model_->setRootPath(QStringLiteral("/"));

  auto* heading = new QLabel(title, this);
  heading->setWordWrap(true);
  tree_ = new QTreeView(this);
  tree_->setObjectName(QStringLiteral("FolderTree"));
  tree_->setModel(model_);
  for (int column = 1; column < model_->columnCount(); ++column) tree_->hideColumn(column);
  tree_->header()->hide();
  // The names column is as wide as its widest name, so a deep folder can be
  // scrolled to instead of being cut at the view's edge.
  tree_->header()->setStretchLastSection(false);
  tree_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  tree_->setRootIndex(model_->index(QStringLiteral("/")).parent());
  // Without a start folder nothing is selected, also once the tree has the focus.
  tree_->setCurrentIndex(QModelIndex());
  tree_->expand(model_->index(QStringLiteral("/")));
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("StatusLine"));
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);
  hidden_ = new QCheckBox(QStringLiteral("Show &hidden folders"), this);
  hidden_->setObjectName(QStringLiteral("ShowHidden"));
  connect(hidden_, &QCheckBox::toggled, this, &FolderDialog::ApplyHiddenFilter);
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
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(hidden_);
  bottom->addWidget(buttons_, 1);
  layout->addLayout(bottom);
}

// The model hands the icon provider to its reading thread: the model goes
// first, while the provider still exists.
FolderDialog::~FolderDialog() { delete model_; }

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
  // A hidden start folder, or one inside a hidden folder, is shown with its
  // hidden siblings, so that the tree around it is complete.
  if (!ShowsHidden() && QFileInfo(path).isDir() && LiesInHiddenFolder(path)) ShowHidden(true);
  const QModelIndex index = model_->index(path);
  if (!index.isValid()) return;
  for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) tree_->expand(up);
  tree_->setCurrentIndex(index);
  BringIntoView(index);
  keepInView_ = true;
  QTimer::singleShot(2000, this, [this] { keepInView_ = false; });
}

void FolderDialog::KeepSelectionInView() {
  if (!keepInView_) return;
  const QModelIndex current = tree_->currentIndex();
  if (current.isValid()) BringIntoView(current);
}

void FolderDialog::BringIntoView(const QModelIndex& index) {
  tree_->scrollTo(index, QAbstractItemView::PositionAtCenter);
  // scrollTo places the column, not the item: deep in the tree the name lies
  // far to the right. Scroll so that the name with its branch arrow shows,
  // its start winning over its end when it is wider than the view.
  const QRect item = tree_->visualRect(index);
  if (!item.isValid()) return;
  QScrollBar* bar = tree_->horizontalScrollBar();
  const int left = std::max(0, bar->value() + item.left() - tree_->indentation());
  const int right = bar->value() + item.left() + std::min(item.width(), tree_->sizeHintForIndex(index).width());
  int value = bar->value();
  if (right - value > tree_->viewport()->width()) value = right - tree_->viewport()->width();
  if (left < value) value = left;
  bar->setValue(value);
}

// The check box's toggled signal applies it.
void FolderDialog::ShowHidden(bool on) { hidden_->setChecked(on); }

void FolderDialog::ApplyHiddenFilter(bool on) {
  QString selected = SelectedPath();
  if (!on) {
    // A hidden selection moves up to the nearest folder that stays listed.
    while (!selected.isEmpty() && LiesInHiddenFolder(selected)) selected = QFileInfo(selected).absolutePath();
    if (!selected.isEmpty()) tree_->setCurrentIndex(model_->index(selected));
    CollapseHidden(QModelIndex(), false);
  }
  model_->setFilter(on ? kFolders | QDir::Hidden : kFolders);
  // The model keeps listing the folders it was asked for by path, whatever
  // the filter; setting the name filters drops those no view still holds.
  if (!on) model_->setNameFilters(model_->nameFilters());
  const QModelIndex index = selected.isEmpty() ? QModelIndex() : model_->index(selected);
  if (index.isValid()) BringIntoView(index);
}

// Closes the open hidden folders and every open folder inside them, so that
// the view holds on to none of them.
void FolderDialog::CollapseHidden(const QModelIndex& parent, bool insideHidden) {
  for (int row = 0; row < model_->rowCount(parent); ++row) {
    const QModelIndex child = model_->index(row, 0, parent);
    if (!tree_->isExpanded(child)) continue;
    const bool hidden = insideHidden || model_->fileInfo(child).isHidden();
    CollapseHidden(child, hidden);
    if (hidden) tree_->collapse(child);
  }
}

bool FolderDialog::ShowsHidden() const { return hidden_->isChecked(); }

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

void BrowseCallback(FolderDialog& dialog, BrowseMessage message, const QString& messageData,
                    const std::string& folder) {
  switch (message) {
    case BrowseMessage::Initialized:
      dialog.SetStatusText(QString::fromStdString(folder));
      dialog.SetSelection(QString::fromStdString(folder));
      break;
    case BrowseMessage::SelChanged:
      if (!messageData.isEmpty()) dialog.SetStatusText(messageData);
      break;
  }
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
      BrowseCallback(dialog, message, data, start);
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
