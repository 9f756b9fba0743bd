// How a pane's cells draw: the name cell with its icon before the text and an optional
// colour-tag dot, and the bar that shows how full a volume is. It also makes the field of an
// in-place rename, which selects the name without its extension unless the select-all switch
// is on, and tells the pane how the edit ended.
#pragma once

#include <QPointer>
#include <QStyledItemDelegate>

class QLineEdit;

#include "panes/NFileBrowser.h"

class NBrowserCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit NBrowserCell(NFileBrowser* pane, QObject* parent = nullptr);

    // Class switch: whether a rename starts with the whole name selected.
    static void SelectAll(bool all) { sSelectAll = all; }
    static bool SelectAllSwitch() { return sSelectAll; }
    // Selects the name without its extension in a rename field (the whole name with the switch).
    static void SelectName(QLineEdit* field, int column);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

    // The volume bar: track, then the used part in green, yellow from 0.85, red from 0.95.
    static void DrawLevel(QPainter* painter, const QRect& frame, double value, bool highlighted);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    QPointer<NFileBrowser> iPane;
    static bool sSelectAll;
};
