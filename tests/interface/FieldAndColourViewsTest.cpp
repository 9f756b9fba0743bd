// The colour views behind bars and panels, and the text fields with buttons inside them, driven
// as the site editor drives them.
#include "common/widgets/NButtonInCombo.h"
#include "common/widgets/NButtonMenuDelegate.h"
#include "common/widgets/NColorRoundedView.h"
#include "common/widgets/NColorView.h"
#include "common/widgets/NSecureTextCell.h"
#include "common/widgets/NTextCell.h"
#include "common/widgets/NTextField.h"
#include "tests/interface/UiTestKit.h"

#include <QMenu>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Paints the widget into a transparent image without Qt's window background, so alpha 0 in the
// result means that the view itself left the pixel alone. The widget need not be shown, but it
// must have its size.
QImage Render(QWidget* widget) {
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The last setter wins: a gradient clears the colour and the frame, and setting either a colour or
// a frame clears the gradient.
TEST(ColourViews, AGradientExcludesColourAndFrame) {
    NColorView view;
    view.setIColor(Qt::red);
    view.setIOutline(2);
    view.setIGradient({{0, Qt::white}, {1, Qt::black}});
    EXPECT_FALSE(view.iColor().isValid());
    EXPECT_EQ(view.iOutline(), 0);
    view.setIColor(Qt::blue);
    EXPECT_TRUE(view.iGradient().isEmpty());
    view.setIGradient({{0, Qt::white}, {1, Qt::black}});
    view.setIOutline(1);
    EXPECT_TRUE(view.iGradient().isEmpty());
    EXPECT_EQ(view.iOutline(), 1);
}

TEST(ColourViews, PaintColourGradientAndFrame) {
    NColorView view;
    view.resize(40, 40);
    view.setIColor(QColor(10, 20, 30));
    // Opposite corners are probed to show that the colour covers the whole view.
    QImage image = Render(&view);
    EXPECT_EQ(image.pixelColor(0, 0), QColor(10, 20, 30));
    EXPECT_EQ(image.pixelColor(39, 39), QColor(10, 20, 30));

    // The first stop at the top, the last at the bottom.
    view.setIGradient({{0, Qt::white}, {1, Qt::black}});
    image = Render(&view);
    // Limits instead of exact black and white, because the first and last pixel rows may already
    // lie slightly inside the gradient.
    EXPECT_GT(image.pixelColor(20, 0).lightness(), 240);
    EXPECT_LT(image.pixelColor(20, 39).lightness(), 15);

    // A frame of width 2 without inside colour: only the frame, the middle shows through.
    view.setIColor(Qt::red);
    view.setIOutline(2);
    // Width 2 covers columns 0 and 1 on the left and 38 and 39 on the right of the 40 wide view;
    // column 2 is the first one inside.
    image = Render(&view);
    EXPECT_EQ(image.pixelColor(0, 20), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(1, 20), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(2, 20).alpha(), 0);
    EXPECT_EQ(image.pixelColor(20, 20).alpha(), 0);
    EXPECT_EQ(image.pixelColor(38, 20), QColor(Qt::red));
    // The inside colour fills only what the frame encloses, so column 0 stays red.
    view.setIInsideOutline(Qt::green);
    image = Render(&view);
    EXPECT_EQ(image.pixelColor(20, 20), QColor(Qt::green));
    EXPECT_EQ(image.pixelColor(0, 20), QColor(Qt::red));
}

TEST(ColourViews, RoundedViewLeavesTheCornersOut) {
    NColorRoundedView view;
    view.resize(40, 30);
    view.setIColor(Qt::blue);
    QImage image = Render(&view);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(image.pixelColor(20, 15), QColor(Qt::blue));
    // With a frame only the outline is drawn.
    view.setIOutline(2);
    // The centre is now empty. The middle of the top edge is only checked for some alpha, since a
    // smoothed outline may not cover its pixels fully.
    image = Render(&view);
    EXPECT_EQ(image.pixelColor(20, 15).alpha(), 0);
    EXPECT_GT(image.pixelColor(20, 0).alpha(), 0);
}

// Tag 1 keeps room on the right only, 200 - 26 = 174. Tags 0 and 5 also give up 20 on the left,
// which leaves 174 - 20 = 154.
TEST(TextFields, RoomForTheButtonsInside) {
    const struct {
        int tag;
        QRect expected;
    } rows[] = {{1, QRect(0, 0, 174, 22)}, {0, QRect(20, 0, 154, 22)}, {5, QRect(20, 0, 154, 22)}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tag);
        EXPECT_EQ(NTextCell::RectWithoutButtons(QRect(0, 0, 200, 22), row.tag), row.expected);
        NTextField field(nullptr, NTextField::Cell::Text);
        field.setProperty("tag", row.tag);
        field.resize(200, 22);
        field.show();
        EXPECT_EQ(field.TextRect(), row.expected);
        const QMargins margins = field.textMargins();
        EXPECT_EQ(margins.left(), row.expected.left());
        // right() is x + width - 1, here 20 + 154 - 1 = 173 for tag 0, so the right margin is 200
        // - 173 - 1 = 26.
        EXPECT_EQ(margins.right(), 200 - row.expected.right() - 1);
    }
    // A rectangle that doesn't start at the origin keeps its corner and loses only the 26 at its
    // right.
    EXPECT_EQ(NSecureTextCell::RectWithoutButtons(QRect(3, 4, 200, 22)), QRect(3, 4, 174, 22));
    NTextField secret(nullptr, NTextField::Cell::Secure);
    secret.resize(200, 22);
    EXPECT_EQ(secret.echoMode(), QLineEdit::Password);
    EXPECT_EQ(secret.textMargins().right(), 26);
    // No text cursor over the text.
    EXPECT_EQ(secret.cursor().shape(), Qt::ArrowCursor);
}

// Leaving read-only must bring back the application's default text colour, not just some colour
// other than grey.
TEST(TextFields, ReadOnlyTextIsGrey) {
    NTextField field;
    field.setReadOnly(true);
    EXPECT_EQ(field.palette().color(QPalette::Active, QPalette::Text), QColor(Qt::gray));
    field.setReadOnly(false);
    EXPECT_EQ(field.palette().color(QPalette::Active, QPalette::Text),
              QPalette().color(QPalette::Active, QPalette::Text));
}

// Hands out a new menu for each request, without a parent, and doesn't keep it. With iGive off it
// returns null, which tells the button to act as an ordinary one; iAsked also counts those
// requests.
class KeyMenu : public NButtonMenuDelegate {
public:
    QMenu* GetButtonMenuFor(NMenuButton*) override {
        ++iAsked;
        if (!iGive) return nullptr;
        auto* menu = new QMenu;
        menu->addAction(QStringLiteral("A key with a long name"));
        return menu;
    }
    int iAsked = 0;
    bool iGive = true;
};

TEST(TextFields, InFieldButtonOpensItsMenuUnderTheField) {
    QWidget window;
    window.resize(400, 100);
    NTextField field(&window, NTextField::Cell::Secure);
    field.setGeometry(20, 20, 240, 22);
    NButtonInCombo button(&field);
    // The button is a child of the field, so its x of 216 is measured from the field's left edge.
    button.setGeometry(240 - 24, 2, 20, 18);
    KeyMenu keys;
    button.SetDelegate(&keys);
    window.show();

    // Without its field: at its own left edge, 10 below its lower left corner, natural width.
    int minimum = -1;
    EXPECT_EQ(button.MenuLocation(&minimum), QPoint(216, 2 + 18 + 10));
    EXPECT_EQ(minimum, 0);

    button.setITextField(&field);
    // With the field set, the x moves left by the field's width less 20: 216 - 220 = -4. The menu
    // is at least as wide as the field plus 10, so 250.
    EXPECT_EQ(button.MenuLocation(&minimum), QPoint(216 - (240 - 20), 30));
    EXPECT_EQ(minimum, 250);

    // The menu opens on the press, without waiting for the release, and the call returns while it
    // is open.
    QTest::mousePress(&button, Qt::LeftButton);
    ASSERT_NE(button.OpenMenu(), nullptr);
    // A guarded pointer, because the menu may be deleted once it has closed.
    QPointer<QMenu> menu = button.OpenMenu();
    EXPECT_TRUE(button.isDown());
    EXPECT_GE(menu->minimumWidth(), 250);
    // The menu location is in the field's coordinates, the button's parent, and is mapped to the
    // screen from there.
    EXPECT_EQ(menu->pos(), field.mapToGlobal(QPoint(-4, 30)));
    menu->close();
    // Gives the event loop time to finish the closing before the button's state is read.
    QTest::qWait(20);
    EXPECT_FALSE(button.isDown());
    EXPECT_EQ(button.OpenMenu(), nullptr);

    // No menu: an ordinary click; Control-click: a right click.
    keys.iGive = false;
    int clicks = 0, rights = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
    QObject::connect(&button, &NMenuButton::rightClicked, [&] { ++rights; });
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    // A Control-click must not count as an ordinary click too, so clicks stays at 1.
    QTest::mouseClick(&button, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(rights, 1);
    EXPECT_EQ(clicks, 1);
    button.setEnabled(false);
    QTest::mouseClick(&button, Qt::LeftButton);
    // The delegate was asked twice: by the press that opened the menu and by the plain click that
    // got none. Neither the Control-click nor the click on the disabled button asked it.
    EXPECT_EQ(keys.iAsked, 2);
}

} // namespace
