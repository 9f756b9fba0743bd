// The row of a site of the site list: a 22-pixel icon, the name and below it the address line.
#pragma once

#include "sites/window/ImageAndTextCell.h"

class ImageAndTextCellServer : public ImageAndTextCell {
    Q_OBJECT
public:
    explicit ImageAndTextCellServer(QObject* parent = nullptr)
        : ImageAndTextCell({22, 3, -3, 8, 2, -1, true}, parent) {}
};
