// The sidebar's rows: an icon at the left (the row's decoration) and a one-line title cut at the
// end. A click on the icon never starts editing the title.
#pragma once

#include <QPoint>
#include <QStyledItemDelegate>

class NSidebarCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kIconArea = 27;

    explicit NSidebarCell(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}

    // Where the title is drawn in a row of the given frame.
    static QRect TextRect(const QRect& frame, bool hasImage);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    QPoint iLastPress{-1, -1}; // in the view's coordinates
};
