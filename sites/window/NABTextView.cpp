/*
 * Builds a line edit and takes its frame away at construction.
 */
#include "sites/window/NABTextView.h"

NABTextView::NABTextView(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
}
