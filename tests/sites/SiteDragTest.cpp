// Sites dragged out of the site list onto the group list as the user drags them: the mouse is
// pressed on the site and moved until the list starts its drag, and the drag's data is delivered
// as drag-enter, drag-move and drop events to the widget under the release point (offscreen, the
// platform's drag returns at once). A drop moves the site by default, copies it with the copy
// key (Ctrl), always copies onto a batch group or from the quick connections, and is refused onto
// the site's own group; a recent connection cannot be dragged at all.
#include "tests/sites/SiteManagerTestKit.h"

#include <QDrag>
#include <QMimeData>

namespace {

class SiteDragTest : public sitestest::SiteManagerTest {
protected:
    void SetUp() override {
        SiteManagerTest::SetUp();
        mine = UserGroup();
        clients = Book()->NewGroupWithName(QStringLiteral("Clients"));
        batch = Book()->NewBatchWithName(QStringLiteral("Nightly"));
        AddSite(mine, QStringLiteral("Alpha"));
        AddSite(mine, QStringLiteral("Beta"));
        ASSERT_TRUE(OpenSiteManager());
        ClickGroup(mine->name());
    }

    // Presses on the site and moves the mouse as a drag begins; the data of the drag the list
    // started, or null when it started none.
    std::unique_ptr<QMimeData> DragSite(const QString& name) {
        const int row = SiteRow(name);
        EXPECT_GE(row, 0) << name.toStdString();
        if (row < 0) return nullptr;
        return DragRow(row);
    }
    std::unique_ptr<QMimeData> DragRow(int row) {
        QWidget* viewport = Sites()->viewport();
        const QPoint from = RowCentre(Sites(), row);
        for (QDrag* old : Sites()->findChildren<QDrag*>())
            delete old;
        QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(viewport, from + QPoint(2, 1));
        QTest::mouseMove(viewport, from + QPoint(4 * QApplication::startDragDistance(), 8));
        std::unique_ptr<QMimeData> data;
        const QList<QDrag*> drags = Sites()->findChildren<QDrag*>();
        if (!drags.isEmpty() && drags.last()->mimeData()) {
            data = std::make_unique<QMimeData>();
            for (const QString& format : drags.last()->mimeData()->formats())
                data->setData(format, drags.last()->mimeData()->data(format));
        }
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, from);
        return data;
    }

    // Delivers the drag over the group's row and drops it there; the action the drop took
    // (Qt::IgnoreAction when refused).
    Qt::DropAction DropOnGroup(const QMimeData* data, const QString& group, Qt::KeyboardModifiers modifiers) {
        const int row = GroupRow(group);
        EXPECT_GE(row, 0) << group.toStdString();
        return DropAt(data, Groups(), RowCentre(Groups(), row), modifiers);
    }

    // Delivers the drag to the point of the list's viewport and drops it there.
    Qt::DropAction DropAt(const QMimeData* data, NABTableView* list, QPoint point, Qt::KeyboardModifiers modifiers) {
        const QPoint global = list->viewport()->mapToGlobal(point);
        QWidget* target = QApplication::widgetAt(global);
        if (!target) target = list->viewport();
        const QPointF at = target->mapFromGlobal(global);
        const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(at.toPoint(), offered, data, Qt::LeftButton, modifiers);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted()) return Qt::IgnoreAction;
        QDragMoveEvent move(at.toPoint(), offered, data, Qt::LeftButton, modifiers);
        QApplication::sendEvent(target, &move);
        if (!move.isAccepted()) {
            QDragLeaveEvent leave;
            QApplication::sendEvent(target, &leave);
            return Qt::IgnoreAction;
        }
        QDropEvent drop(at, offered, data, Qt::LeftButton, modifiers);
        QApplication::sendEvent(target, &drop);
        return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    }

    QStringList SitesOf(NGroupNode* group) const { return Names(Book()->SortedServers(group)); }

    NGroupNode* mine = nullptr;
    NGroupNode* clients = nullptr;
    NGroupNode* batch = nullptr;
};

TEST_F(SiteDragTest, DropsMoveCopyOrAreRefusedByGroupAndKey) {
    const struct {
        const char* site;
        const char* target; // a group name, or null for the site's own group
        Qt::KeyboardModifiers modifiers;
        Qt::DropAction action;
        QStringList mineAfter, targetAfter;
    } rows[] = {
        // Onto its own group: refused, nothing changes.
        {"Alpha", nullptr, Qt::NoModifier, Qt::IgnoreAction, {"Alpha", "Beta"}, {"Alpha", "Beta"}},
        // With the copy key: a copy.
        {"Alpha", "Clients", Qt::ControlModifier, Qt::CopyAction, {"Alpha", "Beta"}, {"Alpha"}},
        // Onto a batch group: always a copy.
        {"Beta", "Nightly", Qt::NoModifier, Qt::CopyAction, {"Alpha", "Beta"}, {"Beta"}},
        // By default: moved.
        {"Beta", "Clients", Qt::NoModifier, Qt::MoveAction, {"Alpha"}, {"Alpha", "Beta"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.site);
        ClickGroup(mine->name());
        ClickSite(QString::fromLatin1(row.site));
        const std::unique_ptr<QMimeData> data = DragSite(QString::fromLatin1(row.site));
        ASSERT_TRUE(data);
        ASSERT_TRUE(data->hasFormat(QLatin1String(NABTableView::kDragInfoType)));
        const QString target = row.target ? QString::fromLatin1(row.target) : mine->name();
        EXPECT_EQ(DropOnGroup(data.get(), target, row.modifiers), row.action);
        NGroupNode* targetGroup =
            row.target ? Book()->Groups().value(GroupRow(target) - int(Book()->SpecialGroups().size()))
                       : mine;
        ASSERT_NE(targetGroup, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return SitesOf(mine) == row.mineAfter; }, 2000))
            << SitesOf(mine).join(',').toStdString();
        EXPECT_EQ(SitesOf(targetGroup), row.targetAfter);
        EXPECT_FALSE(mine->Store()->HasChanges());
        if (row.action != Qt::IgnoreAction) {
            // The target group is shown with the dropped sites selected.
            EXPECT_EQ(Book()->SelectedGroup(), targetGroup);
            EXPECT_EQ(Names(Book()->SelectedServers()), QStringList{QString::fromLatin1(row.site)});
        }
    }
}

TEST_F(SiteDragTest, SitesOfTheSameNameAreReorderedBetweenRows) {
    // Sites sort by name; those of one name keep the order the user gives them.
    for (const char* address : {"a.example.org", "b.example.org", "c.example.org"})
        AddSite(clients, QStringLiteral("Web"), QString::fromLatin1(address));
    ClickGroup(clients->name());
    auto addresses = [&] {
        QStringList shown;
        for (NServerNode* site : Book()->ShownServers())
            shown << site->address().left(1);
        return shown;
    };
    ASSERT_EQ(addresses(), (QStringList{"a", "b", "c"}));
    const struct {
        int dragged;
        int before; // the row the drop goes before; 3: below the last
        QStringList after;
    } rows[] = {
        {2, 0, {"c", "a", "b"}},
        {0, 3, {"a", "b", "c"}},
        {2, 1, {"a", "c", "b"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.after.join(QString()).toStdString());
        QTest::mouseClick(Sites()->viewport(), Qt::LeftButton, Qt::NoModifier, RowCentre(Sites(), row.dragged));
        const std::unique_ptr<QMimeData> data = DragRow(row.dragged);
        ASSERT_TRUE(data);
        // Just inside the top edge of the row it goes before, or below the last row.
        const QRect last = Sites()->visualRect(Sites()->model()->index(2, 0));
        const QPoint at = row.before < 3 ? Sites()->visualRect(Sites()->model()->index(row.before, 0)).topLeft() +
                                               QPoint(40, 1)
                                         : QPoint(40, last.bottom() + 20);
        EXPECT_EQ(DropAt(data.get(), Sites(), at, Qt::NoModifier), Qt::MoveAction);
        EXPECT_TRUE(QTest::qWaitFor([&] { return addresses() == row.after; }, 2000))
            << addresses().join(',').toStdString();
        EXPECT_FALSE(clients->Store()->HasChanges());
    }
    // Dropped onto a row (not between two) or into another group's list: refused.
    ClickGroup(mine->name());
    const std::unique_ptr<QMimeData> alpha = DragSite(QStringLiteral("Alpha"));
    ASSERT_TRUE(alpha);
    EXPECT_EQ(DropAt(alpha.get(), Sites(), RowCentre(Sites(), 1), Qt::NoModifier), Qt::IgnoreAction);
    ClickGroup(clients->name());
    EXPECT_EQ(DropAt(alpha.get(), Sites(), QPoint(40, 1), Qt::NoModifier), Qt::IgnoreAction);
    EXPECT_EQ(SitesOf(mine), (QStringList{"Alpha", "Beta"}));
}

TEST_F(SiteDragTest, RecentConnectionsStayAndQuickConnectionsAreCopied) {
    NServerNode* alpha = Book()->GetServersFromGroup(mine).first();
    Book()->StoreRecentConnection(alpha->URI());
    CServerInfo quick;
    quick.iAddr = XString("127.0.0.1:2121");
    quick.iName = CString(QStringLiteral("Quick one"));
    Book()->StoreQuickConnection(quick);
    QTest::qWait(20);

    ClickGroup(Localization::Text(QStringLiteral("RecentConn")));
    ClickSite(alpha->name());
    EXPECT_FALSE(DragSite(alpha->name()));

    ClickGroup(Localization::Text(QStringLiteral("MBtnQCon")));
    ClickSite(QStringLiteral("Quick one"));
    const std::unique_ptr<QMimeData> data = DragSite(QStringLiteral("Quick one"));
    ASSERT_TRUE(data);
    // Refused onto a special group other than the quick connections.
    EXPECT_EQ(DropOnGroup(data.get(), Localization::Text(QStringLiteral("RecentConn")), Qt::NoModifier),
              Qt::IgnoreAction);
    EXPECT_EQ(DropOnGroup(data.get(), QStringLiteral("Clients"), Qt::NoModifier), Qt::CopyAction);
    EXPECT_EQ(SitesOf(clients), QStringList{QStringLiteral("Quick one")});
    NGroupNode* quickGroup = Book()->GetEntryFromTable(QStringLiteral("Group"), NGroupNode::kQuickConnect);
    EXPECT_EQ(SitesOf(quickGroup), QStringList{QStringLiteral("Quick one")});
}

} // namespace
