// Property lists, XML and binary, to and from QVariant.
//
// Values map as: dictionary <-> QVariantMap (QVariantHash is written too), array <-> QVariantList
// (QStringList is written too), string <-> QString, integer <-> qint64 (any integral type is
// written), real <-> double (float is written too), boolean <-> bool, date <-> QDateTime (UTC when
// read), data <-> QByteArray. Nothing else is written.
//
// Hostile input is checked before the parser sees it: malformed files, nesting deeper than
// kMaxDepth, more than kMaxNodes values or kMaxBytes of text and data (both counted through the
// shared references of binary lists, which the parser copies out) and values out of range come
// back as an error text, never as a crash or a half-read value. An XML list may begin with a
// UTF-8 byte-order mark.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

class PropertyList {
public:
    enum class Format { Xml, Binary };

    struct ReadResult {
        QVariant value; // invalid when the read failed
        QString error;  // empty when the read succeeded
        bool Ok() const { return error.isEmpty(); }
    };

    struct WriteResult {
        QByteArray bytes;
        QString error;
        bool Ok() const { return error.isEmpty(); }
    };

    static constexpr int kMaxDepth = 256;
    static constexpr qint64 kMaxNodes = 2'000'000;
    static constexpr qint64 kMaxInputSize = 256LL * 1024 * 1024;
    // Characters of strings and keys plus bytes of data.
    static constexpr qint64 kMaxBytes = 64LL * 1024 * 1024;

    // Reads either format; the format is told by the first bytes.
    static ReadResult Read(const QByteArray& bytes);
    static ReadResult ReadFile(const QString& path);

    // XML keeps dates to the second (the format has no fractions); binary to the microsecond.
    static WriteResult Write(const QVariant& value, Format format);

    // Writes to a temporary file beside the target, readable by the user alone, and renames it over
    // the target, so that a crash leaves either the old file or the new one.
    static bool WriteFile(const QString& path, const QVariant& value, Format format,
                          QString* error = nullptr);

    // True when the value can be written in the format; otherwise false and the reason.
    static bool Check(const QVariant& value, Format format, QString* error = nullptr);
};
