/*
 * Cells take one of three painting routes: a volume bar when the model supplies a level and the
 * pane's date column type is 1, a tag dot with hand-drawn text when column 0 has a tag colour, and
 * the stock drawing otherwise. A rename runs through createEditor, which registers the row with
 * the pane, then setEditorData, which fills the field and sets its selection. It ends in
 * setModelData, or in eventFilter when Escape is pressed, and either one reports the outcome to
 * the pane. The pane is held by a guarded pointer, so it is tested before use.
 */
#include "panes/NBrowserCell.h"

#include "panes/NBrowser.h"
#include "panes/NFileBrowser.h"
#include "panes/NFileBrowserModel.h"
#include "panes/NTypeHeadOutline.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

bool NBrowserCell::sSelectAll = false;

namespace {

constexpr double kWarning = 0.85;
constexpr double kCritical = 0.95;

} // namespace

NBrowserCell::NBrowserCell(NFileBrowser* pane, QObject* parent) : QStyledItemDelegate(parent), iPane(pane) {}

void NBrowserCell::DrawLevel(QPainter* painter, const QRect& frame, double value, bool highlighted) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The track sits slightly inside the frame: a frame at x 0 that is 100 wide gives a track from
    // 2.5 to 98.5, 96 wide.
    const QRectF track(frame.x() + 2.5, frame.y() + 1.5, frame.width() - 4, frame.height() - 3);
    if (!highlighted) {
        QPainterPath path;
        path.addRoundedRect(track, 5, 5);
        painter->fillPath(path, QColor::fromRgbF(0.9f, 0.9f, 0.9f));
    }
    // Zero or less draws no bar. The higher limit is tested first, so 0.97 is red and 0.9 yellow.
    // Width is a share of the track, 48 of 96 at 0.5, and values above 1 are capped so that the
    // bar stays inside.
    if (value > 0) {
        const QColor color = value >= kCritical  ? QColor(255, 59, 48)
                             : value >= kWarning ? QColor(255, 204, 0)
                                                 : QColor(52, 199, 89);
        QPainterPath bar;
        bar.addRoundedRect(QRectF(track.x(), track.y(), std::min(1.0, value) * track.width(), track.height()),
                           5, 5);
        painter->fillPath(bar, color);
    }
    painter->restore();
}

void NBrowserCell::paint(QPainter* painter, const QStyleOptionViewItem& optionIn,
                         const QModelIndex& index) const {
    const QVariant level = index.data(NFileBrowserModel::kLevelRole);
    if (level.isValid() && iPane && iPane->DateColumnType() == 1) {
        QStyleOptionViewItem option = optionIn;
        initStyleOption(&option, index);
        // With the text removed, the style still draws the background and selection, and the bar
        // goes over them.
        option.text.clear();
        QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &option, painter, option.widget);
        DrawLevel(painter, optionIn.rect.adjusted(2, 3, -2, -3), level.toDouble(), false);
        return;
    }
    const QVariant tag = index.data(NFileBrowserModel::kTagColorRole);
    if (index.column() != 0 || !tag.isValid()) {
        QStyledItemDelegate::paint(painter, optionIn, index);
        return;
    }
    // The tag dot sits between the icon and the text.
    QStyleOptionViewItem option = optionIn;
    initStyleOption(&option, index);
    const QString text = option.text;
    option.text.clear();
    QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &option, painter, option.widget);
    const int icon = int(NBrowser::BrowserIconSize);
    // With an icon size of 16 the area starts 24 in from the left, the dot covers 25 to 32 and the
    // text begins at 36.
    QRect area = option.rect.adjusted(icon + 8, 0, 0, 0);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(tag.value<QColor>());
    painter->setPen(Qt::NoPen);
    painter->drawEllipse(QRectF(area.x() + 1, area.center().y() - 3, 7, 7));
    painter->restore();
    area.adjust(12, 0, 0, 0);
    painter->setPen(option.state & QStyle::State_Selected ? option.palette.color(QPalette::HighlightedText)
                                                          : option.palette.color(QPalette::Text));
    painter->drawText(area, Qt::AlignVCenter | Qt::AlignLeft,
                      option.fontMetrics.elidedText(text, Qt::ElideRight, area.width()));
}

QSize NBrowserCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (const QWidget* view = option.widget) {
        // A view without the property yields 0, which keeps the height the base class computed.
        const int wanted = view->property("morluRowHeight").toInt();
        if (wanted > 0) size.setHeight(wanted);
    }
    return size;
}

QWidget* NBrowserCell::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    auto* editor = qobject_cast<QLineEdit*>(QStyledItemDelegate::createEditor(parent, option, index));
    // The other editor methods work only on a line edit, so one is made when the base class does
    // not supply it.
    if (!editor) editor = new QLineEdit(parent);
    editor->setFrame(true);
    if (iPane) {
        auto* model = static_cast<NFileBrowserModel*>(iPane->Model());
        NFileBrowserRow* row = model ? model->RowForIndex(index) : nullptr;
        // Row and old name are stored before the pane is told that editing began, so both are in
        // place when it reacts.
        iPane->SetRowBeingEdited(row);
        if (auto* outline = iPane->Browser()) outline->iCurrentlyEditingName = row ? row->iName : QString();
        iPane->ControlTextDidBeginEditing();
    }
    return editor;
}

void NBrowserCell::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (!line) return;
    // Control characters stay visible in the field as they are in the list.
    const QString text = index.data(Qt::EditRole).toString();
    line->setText(text);
    SelectName(line, index.column());
}

// The last dot decides: "a.tar.gz" selects "a.tar". A name with no dot, or only a leading one as
// in ".profile", is selected whole, as is text outside column 0.
void NBrowserCell::SelectName(QLineEdit* field, int column) {
    const QString text = field->text();
    const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
    if (!sSelectAll && column == 0 && dot > 0)
        field->setSelection(0, int(dot));
    else
        field->selectAll();
}

void NBrowserCell::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (!line) return;
    // The model receives the new text before the pane hears that the edit ended; false here,
    // against true for Escape, marks an edit that was not cancelled.
    model->setData(index, line->text(), Qt::EditRole);
    if (iPane) iPane->ControlTextDidEndEditing(false);
}

bool NBrowserCell::eventFilter(QObject* object, QEvent* event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        if (iPane) iPane->ControlTextDidEndEditing(true);
    }
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // The base class queues its commit for Return, so the accepted mark is set before
        // setModelData runs. A commit caused by losing focus arrives without that mark.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && iPane) iPane->SetEditingAccepted();
    }
    return QStyledItemDelegate::eventFilter(object, event);
}
