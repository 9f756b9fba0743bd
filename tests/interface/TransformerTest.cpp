// The stored-value transformers: passwords go to the secret vault and the store keeps a
// reference; old scrambled values are still read; permission numbers show as octal text.
#include "common/util/NChModTransformer.h"
#include "common/util/NPasswordTransformer.h"
#include "engine/text/SecretScrambler.h"
#include "engine/text/XString.h"
#include "tests/support/TestUtil.h"

#include <QHash>
#include <QMetaObject>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace {

// A vault in memory that answers on a later turn of the event loop, like the real one.
class FakeVault : public NSecretVault {
public:
    // The result is settled at the time of the call and only its delivery is delayed, so a later
    // change to the vault does not alter an answer already on its way.
    void Read(const QString& account, Callback done) override {
        Result r;
        if (iUnavailable)
            r.status = Status::Unavailable;
        else if (iSecrets.contains(account))
            r = {Status::Ok, iSecrets.value(account), {}};
        else
            r.status = Status::NotFound;
        Later(std::move(done), r);
    }
    void Write(const QString& account, const QByteArray& secret, Callback done) override {
        // Counts attempts, including those that fail. A count of 0 thus proves that the vault was
        // not even asked to write.
        ++iWrites;
        // The secret is in the map as soon as Write returns, before its callback runs. A Read
        // straight afterwards therefore finds it.
        if (!iUnavailable) iSecrets.insert(account, secret);
        Later(std::move(done), Result{iUnavailable ? Status::Unavailable : Status::Ok, {}, {}});
    }
    void Remove(const QString& account, Callback done) override {
        const bool had = iSecrets.remove(account) > 0;
        Later(std::move(done), Result{had ? Status::Ok : Status::NotFound, {}, {}});
    }

    QHash<QString, QByteArray> iSecrets;
    int iWrites = 0;
    bool iUnavailable = false;

private:
    // The queued connection makes the answer wait for the event loop even on the same thread. It
    // needs an application object and a caller that lets the loop run; the result is copied
    // because the caller's is gone by then.
    static void Later(Callback done, Result r) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [done = std::move(done), r] {
                // The callback is optional: several tests encode a password without asking how the
                // write went.
                if (done) done(r);
            },
            Qt::QueuedConnection);
    }
};

std::optional<NSecretVault::Result> Decode(const QByteArray& stored, NSecretVault* vault) {
    std::optional<NSecretVault::Result> got;
    // True only while DecodedPassword is running. It is cleared after the call returns, so a
    // callback that ran straight away would be noticed.
    bool inside = true;
    NPasswordTransformer::DecodedPassword(stored, vault, [&](const NSecretVault::Result& r) {
        EXPECT_FALSE(inside); // never inside the call
        got = r;
    });
    inside = false;
    // The callback writes into this function's locals, so the wait has to come before the return.
    EXPECT_TRUE(testutil::WaitFor([&] { return got.has_value(); }));
    return got;
}

// The form older versions stored: the scrambler's marker, the scrambled bytes (the scrambler's
// own form without its Base64 step) and a zero byte.
QByteArray OldStoredForm(const QByteArray& password) {
    // Built with an explicit length, so that a zero byte inside the password does not cut it
    // short.
    XString text = XString::FromBytes(password.constData(), size_t(password.size()));
    ScrambleSecret(text);
    const std::string_view scrambled = text.View();
    // Base64 text is longer than the bytes it stands for, so a buffer of the encoded size is large
    // enough. The true size comes back in `length`.
    std::vector<unsigned char> raw(scrambled.size());
    size_t length = 0;
    // The first character is the marker and not part of the Base64 text, hence the + 1 and - 1.
    EXPECT_EQ(Base64Decode(scrambled.data() + 1, scrambled.size() - 1, raw.data(), &length), 0);
    QByteArray stored(1, scrambled[0]);
    stored.append(reinterpret_cast<const char*>(raw.data()), qsizetype(length));
    stored.append('\0');
    return stored;
}

QByteArray EveryByte() {
    QByteArray all;
    // The counter is an int because a char could not reach 256 and the loop would not end. The
    // result begins with byte 0 and ends with byte 255, neither of them a blank, so trimming
    // leaves it whole.
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    return all;
}

struct PasswordCase {
    const char* name;
    QByteArray password;
    // What decoding must give: the password without blanks at either end. Blanks inside stay, as
    // in "pass word".
    QByteArray readBack;
};

std::vector<PasswordCase> PasswordCases() {
    std::vector<PasswordCase> cases = {
        {"plain", "secret", "secret"},
        {"blanks around", "  pass word \t\n", "pass word"},
        {"utf-8", QStringLiteral("pässwörd ✓ 密码").toUtf8(), QStringLiteral("pässwörd ✓ 密码").toUtf8()},
        {"every byte in order", EveryByte(), EveryByte()},
        {"long", QByteArray(5000, 'x'), QByteArray(5000, 'x')},
        {"empty", "", ""},
        {"blanks only", " \t\r\n ", ""},
    };
    return cases;
}

TEST(PasswordTransformer, PasswordsGoToTheVaultAndComeBack) {
    for (const PasswordCase& c : PasswordCases()) {
        SCOPED_TRACE(c.name);
        // A new vault for each case, so that the counts below speak of this password alone.
        FakeVault vault;
        std::optional<NSecretVault::Result> written;
        // The form to store is returned at once, while the outcome of the vault write arrives
        // later through the callback.
        const QByteArray stored = NPasswordTransformer::EncodedPassword(
            c.password, &vault, [&](const NSecretVault::Result& r) { written = r; });
        ASSERT_TRUE(testutil::WaitFor([&] { return written.has_value(); }));
        EXPECT_TRUE(written->Ok());
        if (c.readBack.isEmpty()) {
            // Nothing to keep: the empty form, which holds no secret, and nothing in the vault.
            EXPECT_EQ(stored.size(), 2);
            EXPECT_EQ(stored.back(), '\0');
            EXPECT_FALSE(NPasswordTransformer::IsReference(stored));
            EXPECT_EQ(vault.iWrites, 0);
        } else {
            EXPECT_TRUE(NPasswordTransformer::IsReference(stored));
            EXPECT_EQ(vault.iSecrets.size(), 1);
            EXPECT_EQ(vault.iSecrets.value(NPasswordTransformer::AccountOf(stored)), c.readBack);
            // The store holds neither the password nor its scrambled form.
            EXPECT_FALSE(stored.contains(c.readBack));
            // mid(1, 4) skips the marker and takes the first four scrambled bytes, enough to
            // recognise the old form if it had been stored.
            EXPECT_FALSE(stored.contains(OldStoredForm(c.readBack).mid(1, 4)));
            // The size does not depend on the password: the case with 5000 bytes must also stay
            // below 64.
            EXPECT_LT(stored.size(), 64);
        }
        const auto read = Decode(stored, &vault);
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->Ok());
        EXPECT_EQ(read->secret, c.readBack);
    }
}

TEST(PasswordTransformer, EachByteValueInsideAPasswordSurvives) {
    FakeVault vault;
    for (int b = 0; b < 256; ++b) {
        // The tested byte sits between other characters; at either end a blank would be trimmed
        // and the comparison would fail.
        const QByteArray password = QByteArray("pw") + char(b) + QByteArray("x");
        const QByteArray stored = NPasswordTransformer::EncodedPassword(password, &vault);
        const auto read = Decode(stored, &vault);
        ASSERT_TRUE(read && read->Ok()) << b;
        EXPECT_EQ(read->secret, password) << b;
    }
    EXPECT_EQ(vault.iSecrets.size(), 256); // one account each
}

TEST(PasswordTransformer, OldScrambledValuesAreRead) {
    for (const PasswordCase& c : PasswordCases()) {
        if (c.password.size() > 512) continue; // older versions kept at most 512 bytes
        SCOPED_TRACE(c.name);
        const QByteArray old = OldStoredForm(c.password);
        EXPECT_EQ(NPasswordTransformer::DecodedLegacyPassword(old), c.readBack);
        FakeVault vault;
        // An old value needs no vault to be read, but its answer still comes on a later turn, as
        // Decode checks. Callers can treat both forms alike.
        const auto read = Decode(old, &vault);
        ASSERT_TRUE(read && read->Ok());
        EXPECT_EQ(read->secret, c.readBack);
        // Without its terminator the data is read to its end.
        EXPECT_EQ(NPasswordTransformer::DecodedLegacyPassword(old.chopped(1)), c.readBack);
        // Reading an old value does not move it into the vault.
        EXPECT_EQ(vault.iWrites, 0);
    }
    // The marker is not checked; the empty forms read as no password.
    EXPECT_EQ(NPasswordTransformer::DecodedLegacyPassword(QByteArray()), QByteArray());
    EXPECT_EQ(NPasswordTransformer::DecodedLegacyPassword(QByteArray("\xB5\0", 2)), QByteArray());
    // Reading stops at the zero byte, so "garbage" is ignored. The explicit length of 9 is needed
    // because the literal contains that zero.
    EXPECT_EQ(NPasswordTransformer::DecodedLegacyPassword(QByteArray("\x01\0garbage", 9)), QByteArray());
}

TEST(PasswordTransformer, ValueTransformationsOfTheEditor) {
    FakeVault vault;
    NPasswordTransformer transformer(&vault);
    auto text = [&](const QVariant& stored) {
        // The optional separates "no answer yet" from an answer that is itself an invalid variant,
        // which is what an invalid stored value gives.
        std::optional<QVariant> got;
        transformer.transformedValue(stored,
                                     [&](const QVariant& t, const NSecretVault::Result&) { got = t; });
        EXPECT_TRUE(testutil::WaitFor([&] { return got.has_value(); }));
        return got.value_or(QVariant(QStringLiteral("<none>")));
    };
    EXPECT_FALSE(text(QVariant()).isValid());
    EXPECT_EQ(text(QByteArray()), QVariant(QString("")));
    EXPECT_EQ(text(QByteArray("\xB5\0", 2)), QVariant(QString("")));
    EXPECT_EQ(text(QStringLiteral("not data")), QVariant(QString("")));
    EXPECT_EQ(text(OldStoredForm("old one")), QVariant(QStringLiteral("old one")));

    EXPECT_FALSE(transformer.reverseTransformedValue(QVariant()).isValid());
    // The editor's empty text becomes an empty byte array, unlike EncodedPassword, whose empty
    // form has two bytes. Both read back as an empty text.
    EXPECT_EQ(transformer.reverseTransformedValue(QString("")), QVariant(QByteArray("")));
    const QVariant stored = transformer.reverseTransformedValue(QStringLiteral(" new pass "));
    EXPECT_EQ(text(stored), QVariant(QStringLiteral("new pass")));
}

TEST(PasswordTransformer, VaultFailuresAreReported) {
    FakeVault vault;
    vault.iUnavailable = true;
    std::optional<NSecretVault::Result> written;
    // A reference is returned even though the write fails, so the returned value alone does not
    // tell a caller that the secret was lost; the callback does.
    const QByteArray stored = NPasswordTransformer::EncodedPassword(
        "pw", &vault, [&](const NSecretVault::Result& r) { written = r; });
    ASSERT_TRUE(testutil::WaitFor([&] { return written.has_value(); }));
    EXPECT_EQ(written->status, NSecretVault::Status::Unavailable);
    EXPECT_FALSE(stored.contains("pw"));
    const auto read = Decode(stored, &vault);
    EXPECT_EQ(read->status, NSecretVault::Status::Unavailable);

    // A reference whose secret is gone gives no text, and the editor learns why.
    vault.iUnavailable = false;
    NPasswordTransformer transformer(&vault);
    std::optional<QVariant> shown;
    NSecretVault::Result why;
    transformer.transformedValue(stored, [&](const QVariant& t, const NSecretVault::Result& r) {
        shown = t;
        why = r;
    });
    ASSERT_TRUE(testutil::WaitFor([&] { return shown.has_value(); }));
    EXPECT_FALSE(shown->isValid());
    EXPECT_EQ(why.status, NSecretVault::Status::NotFound);
}

TEST(PasswordTransformer, ForgettingRemovesTheSecret) {
    FakeVault vault;
    const QByteArray stored = NPasswordTransformer::EncodedPassword("gone soon", &vault);
    std::optional<NSecretVault::Result> removed;
    // The stored form is all that is needed, since it names the account whose secret is to be
    // removed.
    NPasswordTransformer::ForgetPassword(stored, &vault, [&](const NSecretVault::Result& r) { removed = r; });
    ASSERT_TRUE(testutil::WaitFor([&] { return removed.has_value(); }));
    EXPECT_TRUE(removed->Ok());
    EXPECT_TRUE(vault.iSecrets.isEmpty());
}

TEST(ChModTransformer, OctalTextBothWays) {
    NChModTransformer t;
    // The text has at least three digits, so 8 gives "010". 493 is 7 * 64 + 5 * 8 + 5 and gives
    // "755". Values stay within 16 bits: 0x1FFFF shows as "177777", which is 65535. An invalid
    // variant stays invalid.
    struct {
        QVariant number;
        QVariant text;
    } shown[] = {{493, "755"}, {8, "010"},          {420, "644"},
                 {0, "000"},   {0x1FFFF, "177777"}, {QVariant(), QVariant()}};
    for (const auto& c : shown)
        EXPECT_EQ(t.transformedValue(c.number), c.text) << c.number.toInt();
    // Reading skips leading blanks, accepts a sign and stops at the first character that is no
    // octal digit: "  12x" gives 1 * 8 + 2 = 10, and "8" gives 0. Results stay within 16 bits, so
    // "-1" and "1777777" both give 65535.
    struct {
        QVariant text;
        QVariant number;
    } read[] = {{"0644", 420}, {"755", 493}, {"  12x", 10}, {"+7", 7},          {"-1", 65535},
                {"8", 0},      {"", 0},      {"abc", 0},    {"1777777", 65535}, {QVariant(), QVariant()}};
    for (const auto& c : read)
        EXPECT_EQ(t.reverseTransformedValue(c.text), c.number) << c.text.toString().toStdString();
}

} // namespace
