// Appearance: a switch of the application palette between light and dark reaches every
// registered object once, in the fixed order; the drawing helpers follow the appearance.
#include "common/util/NAppHelpUi.h"
#include "common/util/NThemeObserver.h"
#include "tests/interface/UiTestKit.h"

#include <QPainter>
#include <QPushButton>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Colours compared as the 8-bit pixels they draw.
QRgb Rgb(const QColor& c) {
    // QColor holds more than 8 bits a channel, so a colour made from fractions and one read back
    // from a pixel can differ under == although they draw the same.
    return c.rgba();
}

// One record for each notification. The default equality lets a whole log be compared with an
// expected sequence, which checks order, count and the dark flag together.
struct Told {
    std::string who;
    bool dark;
    bool operator==(const Told&) const = default;
};

// Several observers write to one log, which they only borrow: it must outlive their registration.
class Observer : public NThemeObserver {
public:
    Observer(std::string name, std::vector<Told>* log) : iName(std::move(name)), iLog(log) {}
    void ThemeHasChanged(bool dark) override { iLog->push_back({iName, dark}); }

private:
    std::string iName;
    std::vector<Told>* iLog;
};

// The palette belongs to the whole application, so each test puts the light one back, even after a
// failed assertion. Tests here count on starting light.
class Appearance : public ::testing::Test {
protected:
    void TearDown() override { QApplication::setPalette(uitest::LightPalette()); }
};

// Observers register in a mixed order, so the expected sequence can come only from the ranks and,
// among the windows, from the window order. "gone" shares a rank with "sites" and leaves again
// before the switch.
TEST_F(Appearance, PaletteSwitchReachesEveryRegisteredViewOnceInOrder) {
    std::vector<Told> log;
    Observer windowB("window B", &log), app("delegate", &log), windowA("window A", &log),
        sites("sites", &log), compare("compare", &log), gone("gone", &log);
    using R = NAppHelpUi::ThemeRank;
    NAppHelpUi::RegisterThemeObserver(&windowB, R::WindowController);
    NAppHelpUi::RegisterThemeObserver(&app, R::AppDelegate);
    NAppHelpUi::RegisterThemeObserver(&windowA, R::WindowController);
    NAppHelpUi::RegisterThemeObserver(&gone, R::SiteManager);
    NAppHelpUi::RegisterThemeObserver(&sites, R::SiteManager);
    NAppHelpUi::RegisterThemeObserver(&compare, R::CompareWindow);
    NAppHelpUi::RegisterThemeObserver(&sites, R::SiteManager); // twice is once
    NAppHelpUi::UnregisterThemeObserver(&gone);
    // The shell knows the windows front to back.
    NAppHelpUi::SetWindowOrder([&] { return QList<NThemeObserver*>{&windowA, &windowB}; });

    EXPECT_FALSE(NAppHelpUi::DarkModeQuick());
    QApplication::setPalette(uitest::DarkPalette());
    // Lets notifications that wait in the event queue arrive before the log is read.
    QApplication::processEvents();
    // Window A comes before window B although B registered first, because the window order lists A
    // first. "sites" appears once despite its two registrations.
    const std::vector<Told> dark = {
        {"sites", true}, {"compare", true}, {"delegate", true}, {"window A", true}, {"window B", true}};
    EXPECT_EQ(log, dark);
    EXPECT_TRUE(NAppHelpUi::DarkModeQuick());
    EXPECT_TRUE(NAppHelpUi::DarkMode());

    // Emptied so that the count of five below covers the second switch alone.
    log.clear();
    QApplication::setPalette(uitest::LightPalette());
    QApplication::processEvents();
    ASSERT_EQ(log.size(), 5u);
    for (const Told& t : log)
        EXPECT_FALSE(t.dark) << t.who;
    EXPECT_FALSE(NAppHelpUi::DarkModeQuick());

    // The observers are locals and the window order function captures locals by reference, so both
    // must be taken back before the test returns. The switch that follows shows that nobody is
    // told any more.
    for (Observer* o : {&windowB, &app, &windowA, &sites, &compare})
        NAppHelpUi::UnregisterThemeObserver(o);
    NAppHelpUi::SetWindowOrder({});
    log.clear();
    QApplication::setPalette(uitest::DarkPalette());
    QApplication::processEvents();
    EXPECT_TRUE(log.empty());
}

// The leaver's rank is told before the AppDelegate rank, so it removes "later" while the round is
// still running. The round must notice this and not call an observer that has left, which might
// already be destroyed.
TEST_F(Appearance, AnObserverLeavingWhileTheOthersAreToldIsNotTold) {
    std::vector<Told> log;
    Observer later("later", &log);
    struct Leaver : NThemeObserver {
        NThemeObserver* other;
        void ThemeHasChanged(bool) override { NAppHelpUi::UnregisterThemeObserver(other); }
    } leaver;
    leaver.other = &later;
    NAppHelpUi::RegisterThemeObserver(&leaver, NAppHelpUi::ThemeRank::SiteManager);
    NAppHelpUi::RegisterThemeObserver(&later, NAppHelpUi::ThemeRank::AppDelegate);
    QApplication::setPalette(uitest::DarkPalette());
    QApplication::processEvents();
    EXPECT_TRUE(log.empty());
    // "later" was already removed by the leaver, so only the leaver itself is left to unregister.
    NAppHelpUi::UnregisterThemeObserver(&leaver);
}

TEST_F(Appearance, ColoursAndTintsFollowTheAppearance) {
    // A transparent 8 x 8 image with a red square covering pixels 2 to 5 each way: (0, 0) probes
    // the background and (3, 3) the shape.
    QImage dot(8, 8, QImage::Format_ARGB32_Premultiplied);
    dot.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is read.
        QPainter p(&dot);
        p.fillRect(2, 2, 4, 4, Qt::red);
    }
    // Without a colour the tint depends on the appearance: 0.35 grey in light, 0.65 in dark. The
    // image's own red is replaced and only its alpha counts.
    const QImage grey = NAppHelpUi::TintedImage(dot);
    EXPECT_EQ(grey.pixelColor(0, 0).alpha(), 0); // transparent stays transparent
    EXPECT_EQ(Rgb(grey.pixelColor(3, 3)), Rgb(QColor::fromRgbF(0.35f, 0.35f, 0.35f)));
    const QImage blue = NAppHelpUi::TintedImage(dot, QColor(Qt::blue));
    EXPECT_EQ(Rgb(blue.pixelColor(3, 3)), Rgb(QColor(Qt::blue)));
    EXPECT_EQ(NAppHelpUi::TabsColor(), QColor::fromRgbF(0.9f, 0.9f, 0.9f));

    QApplication::setPalette(uitest::DarkPalette());
    QApplication::processEvents();
    EXPECT_EQ(Rgb(NAppHelpUi::TintedImage(dot).pixelColor(3, 3)), Rgb(QColor::fromRgbF(0.65f, 0.65f, 0.65f)));
    EXPECT_EQ(NAppHelpUi::TabsColor(), QColor::fromRgbF(0.133f, 0.137f, 0.141f));
    EXPECT_EQ(NAppHelpUi::TabFocSelColor(), QColor::fromRgbF(0.284f, 0.292f, 0.3f));

    QPushButton button;
    QIcon icon;
    // Both states start with the same picture, so the difference checked below is made by
    // SetTintColorButton alone: the Off state gets the ordinary dark grey, the On state a blue.
    icon.addPixmap(QPixmap::fromImage(dot), QIcon::Normal, QIcon::Off);
    icon.addPixmap(QPixmap::fromImage(dot), QIcon::Normal, QIcon::On);
    button.setIcon(icon);
    NAppHelpUi::SetTintColorButton(&button);
    EXPECT_EQ(Rgb(button.icon().pixmap(8, 8, QIcon::Normal, QIcon::Off).toImage().pixelColor(3, 3)),
              Rgb(QColor::fromRgbF(0.65f, 0.65f, 0.65f)));
    EXPECT_EQ(Rgb(button.icon().pixmap(8, 8, QIcon::Normal, QIcon::On).toImage().pixelColor(3, 3)),
              Rgb(QColor::fromRgbF(0.33f, 0.65f, 0.98f)));
}

// A name that already starts with "M_" comes back unchanged. Otherwise false as the second
// argument adds "M_" and true leaves the name bare; while the application is inactive, the false
// case gets "I_" instead.
TEST_F(Appearance, ThemeButtonNames) {
    EXPECT_EQ(NAppHelpUi::ThemeButtonFileName(QStringLiteral("M_up0"), false), QStringLiteral("M_up0"));
    EXPECT_EQ(NAppHelpUi::ThemeButtonFileName(QStringLiteral("M_up0"), true), QStringLiteral("M_up0"));
    EXPECT_EQ(NAppHelpUi::ThemeButtonFileName(QStringLiteral("up0"), false), QStringLiteral("M_up0"));
    EXPECT_EQ(NAppHelpUi::ThemeButtonFileName(QStringLiteral("up0"), true), QStringLiteral("up0"));
    NAppHelpUi::SetAppInactive(true);
    EXPECT_EQ(NAppHelpUi::ThemeButtonFileName(QStringLiteral("up0"), false), QStringLiteral("I_up0"));
    // The inactive flag outlives the test, and TearDown restores only the palette.
    NAppHelpUi::SetAppInactive(false);
}

} // namespace
