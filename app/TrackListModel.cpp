/*
 * Presents the track list as a table and mirrors row selection between its entries and the view.
 * As the list's observer, the model turns each notice about a change into the matching Qt begin,
 * end or dataChanged call. Selection runs both ways, through selectRow() and reset() towards the
 * view and viewSelectionChanged() back, with syncing_ stopping one copy from starting the other.
 * The delegate reads PendingRole from the model to choose its text colours.
 */
#include "TrackListModel.h"

#include <QPainter>
#include <QPixmap>

#include "platform/Cp932.h"

using namespace storage;

namespace {

QString fromCp932(const std::string &bytes) {
  return QString::fromStdString(platform::cp932ToUtf8(bytes));
}

} // namespace

TrackListModel::TrackListModel(TrackList &list, QObject *parent)
    : QAbstractTableModel(parent), list_(list) {
  list_.setObserver(this);
}

// Detaches the observer so the list cannot call a destroyed model. The list is held by reference
// and used here, so it must outlive the model.
TrackListModel::~TrackListModel() {
  list_.setObserver(nullptr);
}

void TrackListModel::setSelectionModel(QItemSelectionModel *selection) {
  selection_ = selection;
  connect(selection_, &QItemSelectionModel::selectionChanged, this,
          &TrackListModel::viewSelectionChanged);
}

int TrackListModel::rowCount(const QModelIndex &parent) const {
  // The table is flat: a valid parent is a cell, and cells have no children.
  return parent.isValid() ? 0 : static_cast<int>(list_.count());
}

int TrackListModel::columnCount(const QModelIndex &parent) const {
  // The caption plus four attributes. The last column, 4, is also written out in data(),
  // headerData(), reset() and changed(), so a new column has to be added there too.
  return parent.isValid() ? 0 : 5;
}

QString TrackListModel::displayText(const TrackEntry &entry, int column) {
  if (column == 0) {
    // A Pending caption is a native path (UTF-8); an OnPlayer caption is a name read from the
    // player's playlist (CP932).
    return entry.isPending() ? QString::fromStdString(platform::sanitizeUtf8(entry.caption))
                             : fromCp932(entry.caption);
  }
  // Column 1 reads attribute 0 and column 4 reads attribute 3. Column 0 must have returned above,
  // since it would give an index of -1.
  return fromCp932(entry.attributes[static_cast<std::size_t>(column - 1)]);
}

QIcon TrackListModel::pendingIcon() {
  // Made on the first call and then shared, because pixmaps need the running GUI application and
  // cannot be made during static initialisation.
  static const QIcon icon = [] {
    // An amber that reads on white, on dark grey and on the selection's blue.
    const QColor amber(0xE0, 0x8A, 0x00);
    QIcon made;
    // Pixmaps of 7 by 11 and 14 by 22 pixels serve normal and high-density screens. The device
    // pixel ratio lets both use the same drawing coordinates.
    for (int scale : {1, 2}) {
      QPixmap pixmap(kPendingIconSize * scale);
      pixmap.setDevicePixelRatio(scale);
      pixmap.fill(Qt::transparent);
      QPainter painter(&pixmap);
      painter.setPen(Qt::NoPen);
      painter.setBrush(amber);
      painter.drawRect(QRectF(2, 0, 3, 5));                // the shaft
      const QPointF head[] = {{0, 5}, {7, 5}, {3.5, 8.5}}; // the head
      painter.drawPolygon(head, 3);
      painter.drawRect(QRectF(0, 9.5, 7, 1.5)); // the player
      made.addPixmap(pixmap);
    }
    return made;
  }();
  return icon;
}

QVariant TrackListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const TrackEntry &entry = list_.at(static_cast<std::size_t>(index.row()));
  switch (role) {
  case Qt::DisplayRole:
  case Qt::ToolTipRole:
    return displayText(entry, index.column());
  case Qt::TextAlignmentRole:
    return index.column() == 4 ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                               : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
  case Qt::DecorationRole:
    if (index.column() == 0 && entry.isPending()) return pendingIcon();
    return {};
  case Qt::FontRole:
    if (entry.isPending()) {
      // Only the italic attribute is set, so the view's own family and size still apply when Qt
      // resolves this font against them.
      QFont italic;
      italic.setItalic(true);
      return italic;
    }
    return {};
  case Qt::AccessibleTextRole:
    // The state that colour, italics and the arrow show, in words, before the first column.
    if (index.column() == 0)
      return QString::fromUtf8(entry.isPending() ? "未転送: " : "プレイヤー上: ") +
             displayText(entry, 0);
    return displayText(entry, index.column());
  case PendingRole:
    return entry.isPending();
  default:
    return {};
  }
}

QVariant TrackListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  static const char *const headers[] = {"ファイル名", "曲名", "アーティスト", "アルバム",
                                        "ファイル長"};
  if (role == Qt::DisplayRole && section >= 0 && section < 5)
    return QString::fromUtf8(headers[section]);
  if (role == Qt::TextAlignmentRole)
    return section == 4 ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                        : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

Qt::ItemFlags TrackListModel::flags(const QModelIndex &index) const {
  // The invalid index stands for the list as a whole and alone accepts drops; a row can be
  // selected but not edited, dragged or dropped on.
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void TrackListModel::aboutToReset() {
  beginResetModel();
}
void TrackListModel::reset() {
  // Qt's selection model clears itself here without emitting selectionChanged, so the entries'
  // flags survive and can be read back below.
  endResetModel();
  // The view's selection went with the reset: give it back the entries' flags, in runs.
  if (!selection_) return;
  QItemSelection rows;
  const int n = static_cast<int>(list_.count());
  // Each run of selected entries becomes one range: flags 0, 1, 1, 0, 1 give rows 1 to 2 and row
  // 4.
  for (int first = 0; first < n; ++first) {
    if (!list_.at(static_cast<std::size_t>(first)).selected) continue;
    int last = first;
    while (last + 1 < n && list_.at(static_cast<std::size_t>(last + 1)).selected)
      ++last;
    rows.select(index(first, 0), index(last, 4));
    first = last;
  }
  if (rows.isEmpty()) return;
  syncing_ = true;
  selection_->select(rows, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  syncing_ = false;
}

void TrackListModel::aboutToInsert(std::size_t first, std::size_t last) {
  beginInsertRows({}, static_cast<int>(first), static_cast<int>(last));
}

void TrackListModel::inserted(std::size_t first, std::size_t last) {
  // The insertion must be finished before rows are selected, as the selection model cannot address
  // the new rows until then.
  endInsertRows();
  for (std::size_t i = first; i <= last; ++i)
    if (list_.at(i).selected) selectRow(static_cast<int>(i), true);
}

void TrackListModel::aboutToRemove(std::size_t first, std::size_t last) {
  beginRemoveRows({}, static_cast<int>(first), static_cast<int>(last));
}

void TrackListModel::removed(std::size_t, std::size_t) {
  // The view drops the row's selection with the row, which matches the removed entry's flag.
  syncing_ = true;
  endRemoveRows();
  syncing_ = false;
}

void TrackListModel::changed(std::size_t first, std::size_t last) {
  // No roles are named, so views refresh everything in those rows: text, icon and font all depend
  // on whether the entry is Pending.
  emit dataChanged(index(static_cast<int>(first), 0), index(static_cast<int>(last), 4));
}

void TrackListModel::selectionChanged(std::size_t index) {
  selectRow(static_cast<int>(index), list_.at(index).selected);
}

// Does nothing while syncing_ is set, since the change then came from the view. The Rows flag
// widens the column 0 index to the whole row, and other rows keep their selection.
void TrackListModel::selectRow(int row, bool selected) {
  if (!selection_ || syncing_) return;
  syncing_ = true;
  selection_->select(index(row, 0),
                     (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                         QItemSelectionModel::Rows);
  syncing_ = false;
}

// Walks the whole list instead of the signal's difference, so every flag ends up equal to the
// view's state. If setSelected() notifies selectionChanged(), selectRow() returns early because of
// syncing_.
void TrackListModel::viewSelectionChanged() {
  if (syncing_ || !selection_) return;
  syncing_ = true;
  // The user changed the selection: copy it to the entries' flags.
  for (std::size_t i = 0; i < list_.count(); ++i)
    list_.setSelected(i, selection_->isRowSelected(static_cast<int>(i), {}));
  syncing_ = false;
}

QColor TrackListDelegate::muted(const QColor &text, const QColor &background) {
  // Takes 55 percent text and 45 percent background per channel, rounded down: black on white
  // gives 114, white on black gives 140.
  auto mix = [](int a, int b) { return (a * 55 + b * 45) / 100; };
  return QColor(mix(text.red(), background.red()), mix(text.green(), background.green()),
                mix(text.blue(), background.blue()));
}

void TrackListDelegate::initStyleOption(QStyleOptionViewItem *option,
                                        const QModelIndex &index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  if (!index.data(TrackListModel::PendingRole).toBool()) return;
  QPalette &palette = option->palette;
  // The style picks a group by the widget's state, so all three are changed. Normal text is mixed
  // with Base and selected text with Highlight, the background each is drawn on.
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(
        group, QPalette::Text,
        muted(palette.color(group, QPalette::Text), palette.color(group, QPalette::Base)));
    palette.setColor(group, QPalette::HighlightedText,
                     muted(palette.color(group, QPalette::HighlightedText),
                           palette.color(group, QPalette::Highlight)));
  }
}
