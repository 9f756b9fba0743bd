// The shared widgets: progress bars, badges, buttons and list cells, driven as a user would.
#include "common/widgets/BadgeStyle.h"
#include "common/widgets/CustomBadge.h"
#include "common/widgets/LBProgressBar.h"
#include "common/widgets/N2StateButton.h"
#include "common/widgets/NButtonMenuDelegate.h"
#include "common/widgets/NButtonNew.h"
#include "common/widgets/NButtonNewDark.h"
#include "common/widgets/NColorBgButton.h"
#include "common/widgets/NImageQuickLook.h"
#include "common/widgets/NMenuButton.h"
#include "common/widgets/NProgress.h"
#include "common/widgets/NSeparatorCell.h"
#include "common/widgets/NSeparatorTextCell.h"
#include "common/widgets/NSidebarCell.h"
#include "common/widgets/NTintButtonCell.h"
#include "common/widgets/StretchableProgressIndicator.h"
#include "tests/interface/UiTestKit.h"
#include "tests/support/TestUtil.h"

#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QStandardItemModel>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Drives the shared widgets with simulated mouse events and direct calls, then checks their state,
// their geometry or the pixels they paint. Each test builds its own widgets and shares no state
// with the others, so they can run in any order, though a QApplication has to exist first. Where
// visibility or clicks matter, the widget sits in a window that is shown before the checks begin.
// Painting is checked through Render, which draws onto a transparent image, so that AllTransparent
// can tell a widget that painted nothing from one that did.
bool AllTransparent(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() != 0) return false;
    return true;
}

// The flags leave out DrawWindowBackground, so pixels the widget does not paint itself keep alpha
// 0. The widget need not be shown, as render() works on hidden ones too.
QImage Render(QWidget* widget) {
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory; without the fill, unpainted pixels would be random.
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST(ProgressBar, StateSwitchesAndTheDelayedStripes) {
    QWidget window;
    // Declared after its parent, the bar is destroyed first and leaves the window's child list, so
    // the window does not delete a stack object. The other tests rely on the same order.
    LBProgressBar bar(&window);
    window.show();
    EXPECT_FALSE(bar.iColor1.isValid()); // only a switch installs the fill colour
    bar.setIndeterminate(false);         // already determinate: nothing changes
    EXPECT_FALSE(bar.iColor1.isValid());
    bar.setIndeterminate(true);
    EXPECT_EQ(bar.iColor1, bar.iColorAnim1);
    EXPECT_TRUE(bar.isAnimating());
    // The stripes cover the full track, so the value goes to the maximum; the switch back below
    // starts again from 0.
    EXPECT_EQ(bar.doubleValue(), bar.maxValue());
    bar.setIndeterminate(false);
    EXPECT_EQ(bar.iColor1, bar.iColorC);
    EXPECT_EQ(bar.doubleValue(), 0);
    EXPECT_FALSE(bar.isAnimating());

    // A delayed switch removed in time never shows the stripes.
    bar.SetDelayedIndeterminate(0.05);
    EXPECT_TRUE(bar.DelayPending());
    bar.RemoveDelayedIndeterminate();
    // The delay is 50 ms and the wait 120 ms, so a timer that was still armed would have fired by
    // now.
    testutil::ProcessEventsFor(std::chrono::milliseconds(120));
    EXPECT_FALSE(bar.isIndeterminate());
    // ... nor one followed by a switch to determinate.
    bar.SetDelayedIndeterminate(0.05);
    // The bar is still determinate, so the mode does not change, but the call must cancel the
    // pending switch all the same.
    bar.setIndeterminate(false);
    EXPECT_FALSE(bar.DelayPending());
    testutil::ProcessEventsFor(std::chrono::milliseconds(120));
    EXPECT_FALSE(bar.isIndeterminate());
    // One left alone switches.
    bar.SetDelayedIndeterminate(0.02);
    // Polls for up to two seconds although the delay is 20 ms, so that a slow machine does not
    // fail the test.
    EXPECT_TRUE(testutil::WaitFor([&] { return bar.isIndeterminate(); }, std::chrono::seconds(2)));
    EXPECT_TRUE(bar.iAnimate);
    EXPECT_FALSE(bar.DelayPending());

    // Only the owner's own stop ends the animation.
    bar.stopAnimation(&window);
    EXPECT_TRUE(bar.isAnimating());
    bar.stopAnimation(nullptr);
    EXPECT_FALSE(bar.isAnimating());
}

TEST(ProgressBar, VisibilityLock) {
    QWidget window;
    LBProgressBar bar(&window);
    window.show();
    // Two conditions decide visibility: the caller's wish, set by setHidden, and this permission.
    // The bar shows when both agree, and a wish made while locked takes effect once the lock is
    // lifted.
    bar.setICanBeVisible(false);
    EXPECT_TRUE(bar.isHidden());
    bar.setHidden(false);
    EXPECT_TRUE(bar.isHidden()); // the wish is kept, the bar stays hidden
    EXPECT_TRUE(bar.ShouldBeVisible());
    bar.setICanBeVisible(true);
    EXPECT_TRUE(bar.isVisible());
    bar.setIndeterminate(true);
    // Hiding pauses the animation but keeps the mode, so showing the bar again resumes the stripes
    // without another setIndeterminate call.
    bar.setHidden(true);
    EXPECT_FALSE(bar.isAnimating());
    bar.setHidden(false);
    EXPECT_TRUE(bar.isAnimating());
}

TEST(ProgressBar, DrawsTrackAndFill) {
    LBProgressBar bar;
    bar.resize(100, 20);
    // The round trip installs the determinate fill colour iColorC, which a fresh bar does not have
    // yet.
    bar.setIndeterminate(true);
    bar.setIndeterminate(false);
    bar.iBarColor = QColor(Qt::gray);
    bar.setDoubleValue(0);
    QImage image = Render(&bar);
    EXPECT_EQ(image.pixelColor(50, 6), QColor(Qt::gray)); // the track only
    // On a bar 100 pixels wide, 50 puts the edge of the fill between the two sampled points: x =
    // 25 is filled and x = 75 still shows the track.
    bar.setDoubleValue(50);
    image = Render(&bar);
    EXPECT_EQ(image.pixelColor(25, 6), bar.iColorC);
    EXPECT_EQ(image.pixelColor(75, 6), QColor(Qt::gray));
    bar.setDoubleValue(150); // past the end: wider than the track, not clamped
    image = Render(&bar);
    EXPECT_EQ(image.pixelColor(98, 6), bar.iColorC);

    StretchableProgressIndicator flat;
    flat.resize(101, 10);
    // This bar takes a fraction of its width: 101 × 0.5 = 50.5. The odd width is what produces the
    // half that tests the rounding.
    flat.setDoubleValue(0.5);
    EXPECT_EQ(flat.FillWidth(), 51); // 50.5 rounds away from zero
}

TEST(ProgressBar, GaugeTurnsRedAtTheThreshold) {
    NProgress gauge;
    gauge.resize(200, 40);
    gauge.SetCritical(80);
    gauge.SetValue(50);
    EXPECT_EQ(gauge.FillColor(), QColor(Qt::green));
    // The threshold itself already counts as critical: 80 against 80 is red.
    gauge.SetValue(80);
    EXPECT_EQ(gauge.FillColor(), QColor(Qt::red));
    gauge.SetLIStyle(true);
    const QImage atThreshold = gauge.FilledLed();
    gauge.SetValue(10);
    // Cache keys differ whenever the image data is another instance, so this shows that a new
    // value yields a new image, not that its pixels differ.
    EXPECT_NE(gauge.FilledLed().cacheKey(), atThreshold.cacheKey());
    gauge.SetValueRulerType(2); // fewer than three marks: no scale
    EXPECT_FALSE(Render(&gauge).isNull());
}

TEST(Badge, SizeFollowsTheScaleAlone) {
    CustomBadge fromNib;
    EXPECT_EQ(fromNib.height(), 0);
    std::unique_ptr<CustomBadge> one(CustomBadge::customBadgeWithString(QStringLiteral("7"), 0.6));
    // Three characters at the same scale must give the same size as one.
    std::unique_ptr<CustomBadge> three(CustomBadge::customBadgeWithString(QStringLiteral("123"), 0.6));
    EXPECT_EQ(one->size(), QSize(18, 15));
    EXPECT_EQ(three->size(), one->size());
    std::unique_ptr<CustomBadge> big(CustomBadge::customBadgeWithString(QStringLiteral("9"), 2.0));
    // The frame line does not grow in proportion to the badge: scale 2.0 gives 1.5, and scale 0.6
    // still gives 1.0.
    EXPECT_EQ(big->FrameLineWidth(), 1.5);
    EXPECT_EQ(one->FrameLineWidth(), 1.0);

    auto style = BadgeStyle::oldStyle();
    // Without text not even the badge's frame is painted; giving it a text later brings the
    // drawing back.
    std::unique_ptr<CustomBadge> empty(CustomBadge::customBadgeWithString(QString(), 1.0, style));
    EXPECT_TRUE(AllTransparent(Render(empty.get())));
    empty->autoBadgeSizeWithString(QStringLiteral("4"));
    EXPECT_FALSE(AllTransparent(Render(empty.get())));
}

TEST(Buttons, DarkPillThatCannotBeSwitchedOff) {
    QWidget window;
    NButtonNewDark button(&window);
    button.resize(60, 24);
    window.show();
    int actions = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++actions; });
    button.setIDisableOffState(true);
    uitest::Click(&button);
    EXPECT_TRUE(button.isChecked());
    EXPECT_EQ(actions, 1);
    // The second click would normally switch the pill off. With the off state disabled it must
    // neither change the state nor emit clicked, so the count stays at 1.
    uitest::Click(&button);
    EXPECT_TRUE(button.isChecked());
    EXPECT_EQ(actions, 1);
    button.setIToggle(false);
    EXPECT_FALSE(button.DrawsOn()); // only the press counts then
    // Revert unchecks the button from code, where the user's second click had no effect.
    button.Revert();
    EXPECT_FALSE(button.isChecked());
}

TEST(Buttons, TwoStateButtonSwapsItsImages) {
    QImage a(4, 4, QImage::Format_ARGB32), b(4, 4, QImage::Format_ARGB32);
    a.fill(Qt::red);
    b.fill(Qt::blue);
    const QIcon first(QPixmap::fromImage(a)), second(QPixmap::fromImage(b));
    QWidget window;
    N2StateButton button(&window);
    button.resize(40, 24);
    window.show();
    button.SetImages(first, second);
    bool seen = false;
    QObject::connect(&button, &QAbstractButton::clicked, [&](bool on) { seen = on; });
    uitest::Click(&button);
    EXPECT_TRUE(button.isChecked());
    EXPECT_TRUE(seen); // the action sees the new state
    // Copies of a QIcon share its cache key, so equal keys prove that the button holds the very
    // icon passed to SetImages.
    EXPECT_EQ(button.icon().cacheKey(), second.cacheKey());
    uitest::Click(&button);
    EXPECT_FALSE(button.isChecked());
    EXPECT_EQ(button.icon().cacheKey(), first.cacheKey());
}

// A delegate that counts how often it is asked and can decline by returning null. The menu has no
// parent: the button that asked for it has to dispose of it.
class MenuMaker : public NButtonMenuDelegate {
public:
    QMenu* GetButtonMenuFor(NMenuButton*) override {
        ++iAsked;
        if (!iGive) return nullptr;
        auto* menu = new QMenu;
        menu->addAction(QStringLiteral("First"));
        return menu;
    }
    int iAsked = 0;
    bool iGive = true;
};

TEST(Buttons, MenuButtonPopsItsDelegatesMenu) {
    QWidget window;
    NMenuButton button(&window);
    button.setText(QStringLiteral("Sites"));
    button.resize(80, 24);
    window.show();
    MenuMaker maker;
    button.SetDelegate(&maker);
    int clicks = 0, rights = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
    QObject::connect(&button, &NMenuButton::rightClicked, [&] { ++rights; });

    // A press without a release, because the menu opens on the press already. The assertion after
    // it stops the test before a null menu is used.
    QTest::mousePress(&button, Qt::LeftButton, Qt::NoModifier, button.rect().center());
    ASSERT_NE(button.OpenMenu(), nullptr);
    EXPECT_TRUE(button.isDown()); // pressed while its menu is open
    EXPECT_EQ(button.OpenMenu()->pos(), button.MenuPosition());
    // QPointer turns null when the menu is deleted, which lets the test watch a deletion that
    // happens later, in the event loop.
    QPointer<QMenu> menu = button.OpenMenu();
    menu->close();
    EXPECT_FALSE(button.isDown());
    EXPECT_TRUE(testutil::WaitFor([&] { return menu.isNull(); })); // the button lets it go
    EXPECT_EQ(clicks, 0);

    // A Control-click counts as a right click: it emits rightClicked, and the delegate is not
    // asked, so iAsked keeps the 1 from the first press.
    QTest::mouseClick(&button, Qt::LeftButton, Qt::ControlModifier, button.rect().center());
    EXPECT_EQ(rights, 1);
    EXPECT_EQ(maker.iAsked, 1); // no menu for a Control-click
    maker.iGive = false;
    uitest::Click(&button);
    EXPECT_EQ(clicks, 1); // no menu: an ordinary click
    button.setEnabled(false);
    QTest::mouseClick(&button, Qt::LeftButton, Qt::ControlModifier, button.rect().center());
    EXPECT_EQ(rights, 1);
    EXPECT_EQ(button.focusPolicy(), Qt::NoFocus);
}

TEST(Buttons, ImagesTintTurnAndCentre) {
    QImage image(6, 4, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // One opaque pixel off the centre, in an otherwise transparent image, makes it possible to see
    // where a flip moves it and what a tint touches.
    image.setPixelColor(1, 1, Qt::black);
    const NTintButtonCell cell(image);
    EXPECT_EQ(cell.alternateImage.pixelColor(1, 1), QColor::fromRgbF(0, 0.4f, 1.0f));
    EXPECT_EQ(cell.alternateImage.pixelColor(0, 0).alpha(), 0);
    // An invalid colour means no tint: the pixel stays black. A cell without an image returns a
    // null image, as the next line checks.
    EXPECT_EQ(cell.imageTintedWithColor(QColor()).pixelColor(1, 1), QColor(Qt::black));
    EXPECT_EQ(NTintButtonCell().imageTintedWithColor(Qt::red).isNull(), true);

    EXPECT_EQ(NImageQuickLook::imageRotatedByDegrees(image, 90).size(), QSize(4, 6));
    const QImage flipped = NImageQuickLook::flipImageHorizontally(image);
    // In an image 6 pixels wide, column 1 is mirrored to 6 - 1 - 1 = 4.
    EXPECT_EQ(flipped.pixelColor(4, 1), QColor(Qt::black));

    QImage big(60, 60, QImage::Format_ARGB32);
    big.fill(Qt::blue);
    // The 60 pixel image is centred unscaled in a 20 pixel button, so (60 - 20) / 2 = 20 pixels
    // are cut off on each side and the red pixel lands at 30 - 20 = 10.
    big.setPixelColor(30, 30, Qt::red);
    NColorBgButton site;
    site.setIRetina(true);
    site.resize(20, 20);
    site.setIconSize(QSize(60, 60));
    site.setIcon(QIcon(QPixmap::fromImage(big)));
    const QImage shown = Render(&site);
    EXPECT_EQ(shown.pixelColor(10, 10), QColor(Qt::red)); // the image's centre part
    EXPECT_EQ(NColorBgButton::Tinted(image).pixelColor(0, 0).alpha(), 0);
}

TEST(Cells, SidebarSeparatorAndHeadingGeometry) {
    const QRect frame(0, 40, 200, 20);
    EXPECT_EQ(NSidebarCell::TextRect(frame, false).left(), 4);
    EXPECT_EQ(NSidebarCell::TextRect(frame, true).left(), 31);
    // The rule is inset by 5 at both ends, 100 - 10 = 90 wide, and centred one pixel high: (20 -
    // 1) / 2 = 9.5.
    EXPECT_EQ(NSeparatorCell::RuleRect(QRectF(0, 0, 100, 20)), QRectF(5, 9.5, 90, 1));
    EXPECT_EQ(NSeparatorTextCell::TitleWidth(QString()), 0);
    EXPECT_EQ(NSeparatorTextCell::RuleRect(QRectF(0, 0, 100, 20), 0).left(), 5);
    EXPECT_EQ(NSeparatorTextCell::RuleRect(QRectF(0, 0, 100, 20), 0).right(), 95);
    NSeparatorTextCell heading;
    EXPECT_EQ(heading.CellWithText(QStringLiteral("PLACES")), &heading);
    // A loose lower bound, since the exact width depends on the font.
    EXPECT_GT(NSeparatorTextCell::TitleWidth(heading.iText), 15);
}

TEST(Cells, ClickOnTheSidebarIconDoesNotRename) {
    QStandardItemModel model;
    QImage dot(16, 16, QImage::Format_ARGB32);
    dot.fill(Qt::darkGreen);
    auto* item = new QStandardItem(QIcon(QPixmap::fromImage(dot)), QStringLiteral("Downloads"));
    model.appendRow(item);
    QListView view;
    // The view does not take ownership of its delegate, so the cell lives on the stack beside it.
    NSidebarCell cell;
    view.setItemDelegate(&cell);
    view.setModel(&model);
    view.setEditTriggers(QAbstractItemView::DoubleClicked);
    view.resize(200, 100);
    view.show();
    const QRect row = view.visualRect(model.index(0, 0));
    // 12 pixels in is on the icon, left of the text that starts at 31; 80 pixels in is on the
    // text. The events go to the viewport because visualRect uses its coordinates.
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, Qt::NoModifier,
                       QPoint(row.left() + 12, row.center().y()));
    EXPECT_EQ(view.findChild<QLineEdit*>(), nullptr);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, Qt::NoModifier,
                       QPoint(row.left() + 80, row.center().y()));
    QLineEdit* editor = view.findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    // The editor covers the text area alone and starts at the same 31 that TextRect gives for a
    // row with an icon.
    EXPECT_EQ(editor->geometry().left(), row.left() + 31);
}

} // namespace
