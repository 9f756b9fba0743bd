// The rows of the site manager's lists: an icon at the left and the title beside it. A title
// with a line break shows its second line smaller and grey (white when selected). A row without
// an icon shows its title centred (a group cell). Selected rows are drawn as a blue rounded bar.
//
// The variants set the layout values: ImageAndTextCellGroup, ImageAndTextCellServer and
// ImageAndTextCellPath.
#pragma once

#include <QStyledItemDelegate>

class ImageAndTextCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The left inset of a row's content, inside the selection bar.
    static constexpr int kInset = 12;

    // Icon size and offsets of the image and the text, the text height adjustment, and whether
    // the title is a pixel smaller than the application's font.
    struct Layout {
        int kIconImageSize = 0;
        int kImageOriginXOffset = 0;
        int kImageOriginYOffset = 0;
        int kTextOriginXOffset = 0;
        int kTextOriginYOffset = 0;
        int kTextHeightAdjust = 0;
        bool iSmallFont = true;
    };

    explicit ImageAndTextCell(QObject* parent = nullptr) : ImageAndTextCell(Layout(), parent) {}
    ImageAndTextCell(const Layout& layout, QObject* parent);

    const int kIconImageSize;
    const int kImageOriginXOffset;
    const int kImageOriginYOffset;
    const int kTextOriginXOffset;
    const int kTextOriginYOffset;
    const int kTextHeightAdjust;
    const bool iSmallFont;

    // The rectangle of the selection bar of a row.
    static QRectF SelectionRect(const QRect& row);
    static QColor SelectionColor() { return QColor(57, 160, 225); }
    // Where the icon goes (empty without one) and where the title goes.
    QRect ImageRect(const QRect& cell, bool hasImage) const;
    QRect TitleRect(const QRect& cell, bool hasImage) const;
    QFont TitleFont(const QFont& base) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

protected:
    void DrawText(QPainter* painter, const QRect& rect, const QString& first, const QString& second,
                  bool highlighted, const QFont& font, const QPalette& palette) const;
};
