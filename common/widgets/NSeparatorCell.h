// A separator row: a thin light rule across the row; such rows are never edited.
#pragma once

#include <QStyledItemDelegate>

class NSeparatorCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit NSeparatorCell(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}

    // The rule of a row of the given frame.
    static QRectF RuleRect(const QRectF& frame);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QWidget* createEditor(QWidget*, const QStyleOptionViewItem&, const QModelIndex&) const override {
        return nullptr;
    }
};
