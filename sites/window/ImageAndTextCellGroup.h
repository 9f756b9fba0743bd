// The row of a group of the group list: a 20-pixel icon and the title in the application's font.
#pragma once

#include "sites/window/ImageAndTextCell.h"

class ImageAndTextCellGroup : public ImageAndTextCell {
    Q_OBJECT
public:
    explicit ImageAndTextCellGroup(QObject* parent = nullptr)
        : ImageAndTextCell({20, 5, -1, 8, 2, 4, false}, parent) {}
};
