/*
 * Draws rows as an icon with a single elided title and decides whether a click may start a rename.
 * The style paints the row's background first and the content goes over it. TextRect places both
 * the title and its editor. editorEvent records where the mouse went down and createEditor reads
 * that position, so the press must pass through this delegate before the editor is requested.
 */
#include "common/widgets/NSidebarCell.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

namespace {
bool HasImage(const QModelIndex& index) {
    const QVariant decoration = index.data(Qt::DecorationRole);
    return decoration.isValid() && !decoration.isNull();
}

// Icons, pixmaps and images are handled; another kind of decoration gives a null pixmap, although
// HasImage still reserves the icon's space for it.
QPixmap ImageOf(const QModelIndex& index, const QWidget* widget) {
    const QVariant decoration = index.data(Qt::DecorationRole);
    const qreal ratio = widget ? widget->devicePixelRatioF() : 1.0;
    if (decoration.canConvert<QIcon>() && decoration.typeId() == QMetaType::QIcon) {
        const QIcon icon = decoration.value<QIcon>();
        return icon.pixmap(QSize(16, 16), ratio);
    }
    if (decoration.typeId() == QMetaType::QPixmap) return decoration.value<QPixmap>();
    if (decoration.typeId() == QMetaType::QImage) return QPixmap::fromImage(decoration.value<QImage>());
    return QPixmap();
}
} // namespace

QRect NSidebarCell::TextRect(const QRect& frame, bool hasImage) {
    QRect text = frame;
    // Moves just the left edge. With the shift below, the title of a row starting at 0 begins at
    // 31 beside an icon and at 4 without one.
    if (hasImage) text.setLeft(frame.left() + kIconArea);
    return text.translated(4, 1);
}

void NSidebarCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The row's selection and background as the style draws them, then our own content.
    opt.text.clear();
    // initStyleOption has filled in the row's text, icon and decoration flag. They are removed so
    // that the style does not draw the content a second time beneath ours.
    opt.icon = QIcon();
    opt.features &= ~QStyleOptionViewItem::HasDecoration;
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const bool image = HasImage(index);
    if (image) {
        const QPixmap pixmap = ImageOf(index, widget);
        painter->drawPixmap(QPointF(option.rect.left() + 8, option.rect.top() + 1), pixmap);
    }
    const QRect text = TextRect(option.rect, image);
    const QFont font = QApplication::font();
    painter->save();
    painter->setFont(font);
    // The pen has to follow the selection, because the style has just painted the highlight behind
    // the text.
    const bool selected = option.state & QStyle::State_Selected;
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    const QString title =
        QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width());
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, title);
    painter->restore();
}

QSize NSidebarCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    return QStyledItemDelegate::sizeHint(option, index) + QSize(36, 0);
}

bool NSidebarCell::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                               const QModelIndex& index) {
    // The second press of a double click arrives as its own event type, so both are recorded
    // before the base class handles the event.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
        iLastPress = static_cast<QMouseEvent*>(event)->position().toPoint();
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// Null means that no editor opens. In a row starting at 0 with an icon, a press at x 26 is refused
// and one at 27 is accepted. The vertical test ignores a press made in another row, and the
// initial -1 refuses nothing.
QWidget* NSidebarCell::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    // A click on the icon area is no request to rename.
    if (HasImage(index) && iLastPress.x() >= 0 && iLastPress.y() >= option.rect.top() &&
        iLastPress.y() <= option.rect.bottom() && iLastPress.x() < option.rect.left() + kIconArea)
        return nullptr;
    return QStyledItemDelegate::createEditor(parent, option, index);
}

void NSidebarCell::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
    // The same rectangle as in paint keeps the editor over the title and leaves the icon visible
    // beside it.
    editor->setGeometry(TextRect(option.rect, HasImage(index)));
}
