#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QItemSelectionModel>
#include <QStyledItemDelegate>

#include "storage/TrackList.h"

// Shows the track list in the list view: the caption, then title, artist, album and file size.
// It also keeps the view's selection and the entries' selected flags as one state: a change on
// either side is copied to the other here, and nowhere else.
// Pending entries are set apart by an icon in the first column, an italic face and, through
// TrackListDelegate, a muted text colour; the icon and the face survive the selection's colours.
class TrackListModel : public QAbstractTableModel, private storage::TrackList::Observer {
  Q_OBJECT
public:
  static constexpr int PendingRole = Qt::UserRole + 1; // true for a Pending entry's cells
  static constexpr QSize kPendingIconSize{7, 11};      // fits the 10-pixel caption column

  explicit TrackListModel(storage::TrackList &list, QObject *parent = nullptr);
  ~TrackListModel() override;

  // The view's selection model, which the model keeps in step with the entries' flags.
  void setSelectionModel(QItemSelectionModel *selection);

  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;

  // The text a cell shows: CP932 decoded, a native path shown as it is.
  static QString displayText(const storage::TrackEntry &entry, int column);
  // The mark of a Pending entry: an arrow down onto a bar, the file waiting to go on the player.
  static QIcon pendingIcon();

private:
  void aboutToReset() override;
  void reset() override;
  void aboutToInsert(std::size_t first, std::size_t last) override;
  void inserted(std::size_t first, std::size_t last) override;
  void aboutToRemove(std::size_t first, std::size_t last) override;
  void removed(std::size_t first, std::size_t last) override;
  void changed(std::size_t first, std::size_t last) override;
  void selectionChanged(std::size_t index) override;

  void viewSelectionChanged();
  void selectRow(int row, bool selected);

  storage::TrackList &list_;
  QItemSelectionModel *selection_ = nullptr;
  bool syncing_ = false; // true while one side of the selection is copied to the other
};

// Draws a Pending entry's text half-way between the text and the background colour, in the
// normal and the selected colours alike, so that the cue holds in light and dark palettes.
class TrackListDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // The muted colour for a text colour on a background colour.
  static QColor muted(const QColor &text, const QColor &background);

protected:
  void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};
