/*
 * Lays out a stretching label followed by an optional, replaceable widget.
 */
#include "common/widgets/NHKTableCellView.h"

NHKTableCellView::NHKTableCellView(QWidget* parent)
    : QWidget(parent), iLayout(new QHBoxLayout(this)), iTextField(new QLabel(this)) {
    iLayout->setContentsMargins(4, 1, 4, 1);
    iLayout->addWidget(iTextField, 1);
}

void NHKTableCellView::setHkField(QWidget* field) {
    // Without this return the delete below would destroy the widget being set.
    if (field == iHkField) return;
    delete iHkField;
    iHkField = field;
    if (field) iLayout->addWidget(field);
}
