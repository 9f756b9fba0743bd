// How a row of the queue's lists is drawn: its icon and name, its size or status text with the
// progress under it while it runs, where it goes from and to, the badge of its running tasks
// (top-level rows) and its button, which stops the row or starts it again when clicked.
#pragma once

#include "common/widgets/CustomBadge.h"

#include <QStyledItemDelegate>

class NMTMRow;

class NOutlineTMCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kButtonSize = 18;

    explicit NOutlineTMCell(QObject* parent = nullptr);
    ~NOutlineTMCell() override;

    // The button's place in a cell of the status column.
    static QRect ButtonRect(const QRect& cell);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Row heights: the compact logs list is lower.
    void SetRowHeight(int height) { iRowHeight = height; }

private:
    void PaintProgress(QPainter* painter, const QStyleOptionViewItem& option, int progress) const;
    CustomBadge* iBadge = nullptr;
    int iRowHeight = 34;
};
