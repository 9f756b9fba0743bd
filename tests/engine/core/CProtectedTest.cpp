/*
 * Checks a value holder that marks a new store until it is read, first for four value types on one
 * thread, then with one thread storing while another reads.
 */
#include "engine/core/CProtected.h"

#include "engine/core/EngineTypes.h"

#include <gtest/gtest.h>
#include <thread>

template <typename T>
class CProtectedTyped : public ::testing::Test {};

using ProtectedTypes = ::testing::Types<bool, unsigned char, int, ECommands>;
TYPED_TEST_SUITE(CProtectedTyped, ProtectedTypes);

// Bool takes the parity, so 41 and 43 both become true and only the other types show that the
// later Set won.
template <typename T>
T Sample(int n) {
    if constexpr (std::is_same_v<T, bool>)
        return n % 2 == 1;
    else
        return static_cast<T>(n);
}

TYPED_TEST(CProtectedTyped, NewValueMarkFollowsSetsAndGets) {
    CProtected<TypeParam> value;
    EXPECT_FALSE(value.HasNewValue());

    value.Set(Sample<TypeParam>(41));
    value.Set(Sample<TypeParam>(43));
    EXPECT_TRUE(value.HasNewValue()) << "two Sets in a row leave the mark raised";

    EXPECT_EQ(value.Get(), Sample<TypeParam>(43));
    EXPECT_FALSE(value.HasNewValue()) << "a Get clears the mark";
    EXPECT_EQ(value.Get(), Sample<TypeParam>(43));
    EXPECT_FALSE(value.HasNewValue());
}

// One thread stores while another reads: every read sees a value that was stored.
TEST(CProtected, ConcurrentSetAndGetSeeOnlyStoredValues) {
    CProtected<int> value;
    value.Set(0);
    std::thread writer([&] {
        for (int i = 1; i <= 20000; ++i)
            value.Set(i * 2);
    });
    int last = 0;
    bool ordered = true;
    for (int i = 0; i < 20000; ++i) {
        const int seen = value.Get();
        // The writer stores 2, 4 and so on up to 40000 after the initial 0, so an odd number was
        // never stored and a smaller one than before would be a step back.
        if (seen % 2 != 0 || seen < last) ordered = false;
        last = seen;
    }
    writer.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(value.Get(), 40000);
}
