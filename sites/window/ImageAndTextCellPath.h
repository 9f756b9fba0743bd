// The row of a saved folder: a 16-pixel icon and the name.
#pragma once

#include "sites/window/ImageAndTextCell.h"

class ImageAndTextCellPath : public ImageAndTextCell {
    Q_OBJECT
public:
    explicit ImageAndTextCellPath(QObject* parent = nullptr)
        : ImageAndTextCell({16, 5, 1, 8, 1, 4, true}, parent) {}
};
