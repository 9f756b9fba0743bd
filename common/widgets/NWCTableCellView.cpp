/*
 * Puts image and text in one row, with the spare width going to the text; the image label stays
 * hidden until a caller shows it.
 */
#include "common/widgets/NWCTableCellView.h"

NWCTableCellView::NWCTableCellView(QWidget* parent)
    : QWidget(parent), iLayout(new QHBoxLayout(this)), iImageView(new QLabel(this)),
      iTextField(new QLabel(this)) {
    iLayout->setContentsMargins(4, 1, 4, 1);
    iLayout->addWidget(iImageView);
    iLayout->addWidget(iTextField, 1);
    iImageView->hide();
}

void NWCTableCellView::setTextField2(QLabel* field) {
    // Without this test, passing the current field again would delete it and then keep it.
    if (field == iTextField2) return;
    delete iTextField2;
    iTextField2 = field;
    if (field) iLayout->addWidget(field);
}
