/*
 * Converts property lists in XML and binary form to QVariant trees and back, with libplist doing
 * the parsing and serializing. Input first goes through a check for its format that looks at
 * structure, nesting and amount of content; then libplist builds its node tree, which is copied
 * recursively into QVariants. Output runs one builder twice, as a dry run that only validates and
 * then to create the nodes, before libplist serializes them. File output goes to a temporary file
 * that is renamed over the target. The libplist parse and serialize calls sit in a scope that puts
 * the thread in the C locale.
 */
#include "platform/PropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <locale.h>
#include <memory>
#include <plist/plist.h>
#include <unistd.h>
#include <vector>

namespace {

// Seconds from 1970-01-01 to 2001-01-01, the epoch of property-list dates.
constexpr qint64 kPlistEpochSeconds = 978307200;

// libplist formats and parses reals with the C library, which follows the thread's locale; the
// application runs under the user's locale, where the decimal point may be a comma.
class CLocaleScope {
public:
    // The "C" locale object is made on first use and kept for the life of the process. uselocale
    // affects the calling thread alone, so other threads keep the user's locale. If newlocale
    // fails, previous_ stays null and the destructor changes nothing.
    CLocaleScope() {
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
        if (cLocale) previous_ = uselocale(cLocale);
    }
    ~CLocaleScope() {
        // A thread that had no locale of its own got LC_GLOBAL_LOCALE from uselocale, which is not
        // null, so it goes back to following the global locale.
        if (previous_) uselocale(previous_);
    }
    // A copy would restore the old locale a second time, perhaps in the middle of another scope.
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_ = locale_t(nullptr);
};

// plist_free releases a node together with its children, so a NodePtr may hold only a node that
// has no parent; a child already added to a container would be freed twice.
struct NodeDeleter {
    void operator()(void* node) const {
        if (node) plist_free(node);
    }
};
using NodePtr = std::unique_ptr<void, NodeDeleter>;

// ---------------------------------------------------------------- checks shared by both formats

bool DateInRange(qint64 seconds2001) {
    // Dates are handed to libplist as int32_t seconds counted from 2001, so a value outside these
    // bounds would be cut to a different date.
    return seconds2001 >= std::numeric_limits<int32_t>::min() &&
           seconds2001 <= std::numeric_limits<int32_t>::max();
}

// Characters XML 1.0 can carry (a property list has no escape for the others).
bool XmlCharAllowed(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Stops at the first character that could not make the trip. Unpaired surrogates have no UTF-8
// form, and a NUL would end the C string given to libplist. The XML range test depends on the
// format: U+0001 passes for a binary list and fails for XML. *error is written only on failure and
// must not be null.
bool CheckText(const QString& text, PropertyList::Format format, QString* error) {
    const auto units = QStringView(text);
    for (qsizetype i = 0; i < units.size(); ++i) {
        char32_t c = units[i].unicode();
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= units.size() || !units[i + 1].isLowSurrogate()) {
                *error = QStringLiteral("a string holds a broken UTF-16 surrogate");
                return false;
            }
            // The pair D83D DE00 becomes U+1F600, which is then tested as one character. The low
            // half has to be skipped, or the next round would report it as broken.
            c = QChar::surrogateToUcs4(units[i], units[i + 1]);
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            *error = QStringLiteral("a string holds a broken UTF-16 surrogate");
            return false;
        }
        if (c == 0) {
            *error = QStringLiteral("a string holds a NUL character");
            return false;
        }
        if (format == PropertyList::Format::Xml && !XmlCharAllowed(c)) {
            *error = QStringLiteral("a string holds the character U+%1, which XML cannot carry")
                         .arg(uint(c), 4, 16, QLatin1Char('0'));
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- QVariant -> libplist

class Builder {
public:
    // With build false the same walk makes all the checks but creates no nodes. Use one Builder
    // for one tree, since nodes_ and error_ carry over from call to call.
    Builder(PropertyList::Format format, bool build) : format_(format), build_(build) {}

    // Returns the new node (or a dummy non-null marker when only checking); null on error.
    void* Make(const QVariant& value, int depth) {
        // The root has depth 1 and each container adds one, so a string in a top-level list has
        // depth 2. The test comes before the recursion and thereby bounds the call stack.
        if (depth > PropertyList::kMaxDepth) return Fail(QStringLiteral("values nested too deeply"));
        if (++nodes_ > PropertyList::kMaxNodes) return Fail(QStringLiteral("too many values"));
        switch (value.typeId()) {
        case QMetaType::QVariantMap:
            return MakeDict(value.toMap(), depth);
        // A hash has no fixed order. Going through a QVariantMap sorts the keys, so equal content
        // is built in the same order each time.
        case QMetaType::QVariantHash: {
            const QVariantHash hash = value.toHash();
            QVariantMap map;
            for (auto it = hash.begin(); it != hash.end(); ++it)
                map.insert(it.key(), it.value());
            return MakeDict(map, depth);
        }
        case QMetaType::QVariantList:
        case QMetaType::QStringList:
            return MakeArray(value.toList(), depth);
        case QMetaType::QString:
            return MakeString(value.toString());
        case QMetaType::Bool:
            return Leaf([&] { return plist_new_bool(value.toBool() ? 1 : 0); });
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::Long:
        case QMetaType::LongLong:
            return Leaf([&] { return plist_new_uint(uint64_t(value.toLongLong())); });
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::UChar:
        case QMetaType::ULong:
        case QMetaType::ULongLong: {
            const qulonglong u = value.toULongLong();
            // FromNode casts integers back to qint64, where values from 2^63 up would turn
            // negative. 9223372036854775807 passes and 9223372036854775808 is refused.
            if (u > qulonglong(std::numeric_limits<qint64>::max()))
                return Fail(QStringLiteral("an integer above the signed 64-bit range"));
            return Leaf([&] { return plist_new_uint(uint64_t(u)); });
        }
        case QMetaType::Double:
        case QMetaType::Float:
            return Leaf([&] { return plist_new_real(value.toDouble()); });
        case QMetaType::QDateTime:
            return MakeDate(value.toDateTime());
        case QMetaType::QByteArray: {
            const QByteArray data = value.toByteArray();
            return Leaf([&] { return plist_new_data(data.constData(), uint64_t(data.size())); });
        }
        default:
            // An invalid QVariant has no counterpart in the list, so a single one inside a
            // container makes the whole build fail.
            if (!value.isValid()) return Fail(QStringLiteral("an empty value"));
            return Fail(QStringLiteral("a value of the type %1").arg(QString::fromLatin1(value.typeName())));
        }
    }

    const QString& Error() const { return error_; }

private:
    void* Fail(const QString& error) {
        // The first error is kept, so a later one cannot hide the cause.
        if (error_.isEmpty()) error_ = error;
        return nullptr;
    }

    template <typename F>
    void* Leaf(F make) {
        // make runs only when building. A dry run returns the address of nodes_, which satisfies
        // the callers' null tests but must not be used or freed as a node.
        return build_ ? make() : &nodes_;
    }

    void* MakeString(const QString& text) {
        QString error;
        if (!CheckText(text, format_, &error)) return Fail(error);
        // CheckText has ruled out a NUL, so the C string ends where the text does.
        return Leaf([&] { return plist_new_string(text.toUtf8().constData()); });
    }

    void* MakeDate(const QDateTime& date) {
        if (!date.isValid()) return Fail(QStringLiteral("an invalid date"));
        const qint64 ms = date.toMSecsSinceEpoch() - kPlistEpochSeconds * 1000;
        // Rounds down rather than toward zero, so that the fraction is not negative. For -1500 ms,
        // sec is -((1500 + 999) / 1000) = -2 and usec is (-1500 + 2000) * 1000 = 500000; plain
        // division would give -1 and -500000.
        qint64 sec = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
        qint64 usec = (ms - sec * 1000) * 1000;
        // XML has whole seconds only. libplist reads a binary date between -1 s and 0 s back as
        // positive, so such a date is written as the whole second.
        if (format_ == PropertyList::Format::Xml || sec == -1) usec = 0;
        if (!DateInRange(sec)) return Fail(QStringLiteral("a date outside 1932-12-13 to 2069-01-19"));
        // The range check above makes the cast of sec lossless, and usec lies between 0 and
        // 999000.
        return Leaf([&] { return plist_new_date(int32_t(sec), int32_t(usec)); });
    }

    void* MakeArray(const QVariantList& list, int depth) {
        // While building, this owns the unfinished array, so the early return on a failed child
        // also frees the children appended so far. In a dry run it stays null.
        NodePtr array(build_ ? plist_new_array() : nullptr);
        for (const QVariant& item : list) {
            void* child = Make(item, depth + 1);
            if (!child) return nullptr;
            if (build_) plist_array_append_item(array.get(), child);
        }
        // After release the caller owns the node and must add it to a container or wrap it in a
        // NodePtr.
        return build_ ? array.release() : &nodes_;
    }

    void* MakeDict(const QVariantMap& map, int depth) {
        NodePtr dict(build_ ? plist_new_dict() : nullptr);
        for (auto it = map.begin(); it != map.end(); ++it) {
            QString error;
            // The key is checked before its value is built. The other way round, a bad key would
            // leave a value node that nothing owns.
            if (!CheckText(it.key(), format_, &error)) return Fail(error);
            void* child = Make(it.value(), depth + 1);
            if (!child) return nullptr;
            if (build_) plist_dict_set_item(dict.get(), it.key().toUtf8().constData(), child);
        }
        return build_ ? dict.release() : &nodes_;
    }

    PropertyList::Format format_;
    bool build_;
    // Values visited so far, compared with kMaxNodes; its address doubles as the dry-run marker.
    qint64 nodes_ = 0;
    QString error_;
};

// ---------------------------------------------------------------- libplist -> QVariant

QDateTime DateFromPlist(int32_t sec, int32_t usec) {
    // libplist splits a date into whole seconds toward zero and the fraction's size.
    qint64 us = qint64(sec) * 1000000 + (sec < 0 ? -qint64(usec) : qint64(usec));
    // Also rounds down. sec -1 with usec 500000 is -1500000 us and gives -1500 ms. A finer
    // fraction goes toward the past: sec -1 with usec 1 is -1000001 us and gives -1001 ms, where
    // plain division would give -1000.
    qint64 ms = us >= 0 ? us / 1000 : -((-us + 999) / 1000);
    return QDateTime::fromMSecsSinceEpoch(ms + kPlistEpochSeconds * 1000, Qt::UTC);
}

// Copies a node and, by recursion, its children; the tree still belongs to the caller. *error must
// be empty on entry, because the container cases test it after each child to decide whether to
// stop. After a failure the returned value is invalid and *error says why.
QVariant FromNode(plist_t node, int depth, QString* error) {
    if (depth > PropertyList::kMaxDepth) {
        *error = QStringLiteral("values nested too deeply");
        return {};
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return QVariant(b != 0);
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        // The 64 bits are read as signed, so a node holding all ones comes back as -1.
        return QVariant(qint64(v));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return QVariant(d);
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char* s = plist_get_string_ptr(node, &length);
        return QVariant(s ? QString::fromUtf8(s, qsizetype(length)) : QString(QLatin1String("")));
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return QVariant(DateFromPlist(sec, usec));
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* d = plist_get_data_ptr(node, &length);
        return QVariant(d ? QByteArray(d, qsizetype(length)) : QByteArray(""));
    }
    case PLIST_ARRAY: {
        // libplist keeps an array as a linked list: fetching by index would make a long array cost
        // the square of its length.
        QVariantList list;
        list.reserve(plist_array_get_size(node));
        plist_array_iter iter = nullptr;
        // The iterator is allocated for the caller, so the loop is left by break, also on an
        // error, to reach the free below. The children remain part of the parent and are not freed
        // here.
        plist_array_new_iter(node, &iter);
        for (;;) {
            plist_t child = nullptr;
            plist_array_next_item(node, iter, &child);
            if (!child) break;
            QVariant item = FromNode(child, depth + 1, error);
            if (!error->isEmpty()) break;
            list.append(std::move(item));
        }
        std::free(iter);
        if (!error->isEmpty()) return {};
        return QVariant(list);
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            // A null value marks the end. The key is a copy that belongs to the caller, so it is
            // freed on both paths, and only after name has been made from it.
            plist_dict_next_item(node, iter, &key, &value);
            if (!value) {
                std::free(key);
                break;
            }
            QString name = QString::fromUtf8(key ? key : "");
            std::free(key);
            QVariant item = FromNode(value, depth + 1, error);
            if (!error->isEmpty()) break;
            // insert overwrites, so a key met twice keeps its later value. The result is sorted by
            // key, not in the order of the list.
            map.insert(name, item);
        }
        std::free(iter);
        if (!error->isEmpty()) return {};
        return QVariant(map);
    }
    default:
        *error = QStringLiteral("a value of a kind this program does not read (keyed-archive reference)");
        return {};
    }
}

// ---------------------------------------------------------------- XML pre-check

class XmlCheck {
public:
    // Walks the document with Qt's reader and keeps the open containers on stack_. Leaf elements
    // are read whole when they start and do not go on the stack. The counters and the stack are
    // not reset, so one instance checks one document.
    explicit XmlCheck(const QByteArray& bytes) : reader_(bytes) {}

    QString Run() {
        // Fail does not throw; it sets error_, and this condition then ends the walk.
        while (!reader_.atEnd() && error_.isEmpty()) {
            switch (reader_.readNext()) {
            case QXmlStreamReader::StartDocument: {
                const auto encoding = reader_.documentEncoding();
                // A document that names no encoding passes, and case is ignored, so "utf-8" is
                // accepted too.
                if (!encoding.isEmpty() && encoding.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) != 0)
                    Fail(QStringLiteral("the XML is not in UTF-8"));
                break;
            }
            case QXmlStreamReader::DTD:
                // A DOCTYPE that only points to an outside DTD passes. Declarations written in the
                // document are refused here, before the walk reaches content that could use them.
                if (!reader_.entityDeclarations().isEmpty() || !reader_.notationDeclarations().isEmpty())
                    Fail(QStringLiteral("the XML declares entities"));
                break;
            case QXmlStreamReader::Characters:
                // Text of leaf elements is consumed by Text(), so what arrives here stands between
                // elements, where only whitespace such as indentation may appear.
                if (!reader_.isWhitespace()) Fail(QStringLiteral("text outside a value"));
                break;
            case QXmlStreamReader::StartElement:
                StartElement();
                break;
            case QXmlStreamReader::EndElement:
                EndElement();
                break;
            case QXmlStreamReader::EntityReference:
                Fail(QStringLiteral("an unknown entity"));
                break;
            default:
                break;
            }
        }
        // Malformed XML ends the loop through atEnd and is picked up here. So is an element nested
        // in a leaf, which Text() reports through the reader's error state. A failure found by the
        // checks themselves takes precedence.
        if (error_.isEmpty() && reader_.hasError()) Fail(reader_.errorString());
        if (error_.isEmpty() && !sawRoot_) Fail(QStringLiteral("no <plist> element"));
        if (!error_.isEmpty())
            return QStringLiteral("XML property list, line %1, column %2: %3")
                .arg(reader_.lineNumber())
                .arg(reader_.columnNumber())
                .arg(error_);
        return {};
    }

private:
    enum class Kind { Plist, Array, Dict };
    struct Frame {
        Kind kind;
        // Set between a <key> and its value; used for dictionaries only.
        bool haveKey = false;
        // Direct values so far. It is tested only for <plist>, which must hold exactly one.
        int values = 0;
    };

    void Fail(const QString& error) {
        if (error_.isEmpty()) error_ = error;
    }

    // Consumes the end tag as well, so Run sees no EndElement for a leaf. A child element inside
    // is a reader error.
    QString Text() { return reader_.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement); }

    void StartElement() {
        // A copy: reading the element's text moves on in the reader, which frees its view of the name.
        const QString name = reader_.name().toString();
        if (stack_.empty()) {
            if (name != QLatin1String("plist") || sawRoot_)
                return Fail(QStringLiteral("the root is not <plist>"));
            sawRoot_ = true;
            stack_.push_back({Kind::Plist});
            return;
        }
        // Refers into stack_, so it must not be used after the push_back calls below, which may
        // move the frames.
        Frame& parent = stack_.back();
        // Keys and values have to alternate: <key> sets haveKey and the next element clears it.
        // Two keys in a row fail at the second one, and a value that comes first fails at once.
        if (parent.kind == Kind::Dict) {
            if (name == QLatin1String("key")) {
                if (parent.haveKey) return Fail(QStringLiteral("a <key> without a value"));
                CountBytes(Text().size());
                parent.haveKey = true;
                // Keys count as values do, so a dictionary with one integer counts as three:
                // dictionary, key and integer. BinaryCheck arrives at the same number.
                return CountNode();
            }
            if (!parent.haveKey) return Fail(QStringLiteral("a value without a <key>"));
            parent.haveKey = false;
        } else if (parent.kind == Kind::Plist && parent.values > 0) {
            return Fail(QStringLiteral("more than one value in <plist>"));
        }
        parent.values++;
        CountNode();
        // Depth of the new value: the containers above it plus itself.
        const int depth = int(stack_.size());
        // The <plist> frame is on the stack too, so the outermost value has depth 1, as in
        // FromNode, and a string in a top-level array has depth 2.
        if (depth > PropertyList::kMaxDepth) return Fail(QStringLiteral("values nested too deeply"));

        // Only containers are pushed. The leaves below read past their own end tags, so the
        // EndElement calls match the frames pushed here and for <plist>.
        if (name == QLatin1String("dict")) return stack_.push_back({Kind::Dict});
        if (name == QLatin1String("array")) return stack_.push_back({Kind::Array});
        if (name == QLatin1String("string")) return CountBytes(Text().size());
        if (name == QLatin1String("true") || name == QLatin1String("false")) {
            if (!Text().trimmed().isEmpty()) Fail(QStringLiteral("text inside <%1>").arg(name));
            return;
        }
        if (name == QLatin1String("integer")) return CheckInteger(Text().trimmed());
        if (name == QLatin1String("real")) return CheckReal(Text().trimmed());
        if (name == QLatin1String("date")) return CheckDate(Text().trimmed());
        if (name == QLatin1String("data")) return CheckData(Text());
        Fail(QStringLiteral("an unknown element <%1>").arg(name));
    }

    void EndElement() {
        if (stack_.empty()) return;
        const Frame frame = stack_.back();
        stack_.pop_back();
        if (frame.kind == Kind::Dict && frame.haveKey) Fail(QStringLiteral("a <key> without a value"));
        if (frame.kind == Kind::Plist && frame.values == 0) Fail(QStringLiteral("an empty <plist>"));
    }

    void CountNode() {
        if (++nodes_ > PropertyList::kMaxNodes) Fail(QStringLiteral("too many values"));
    }

    void CountBytes(qint64 bytes) {
        // The sum runs over the whole document, so many short strings reach the limit just as one
        // long string does. Text counts in UTF-16 units and data in decoded bytes.
        bytes_ += bytes;
        if (bytes_ > PropertyList::kMaxBytes) Fail(QStringLiteral("more text and data than a list may hold"));
    }

    void CheckInteger(const QString& text) {
        // Skips one sign, after which only decimal digits pass: "0x10" and "--1" are malformed,
        // and a lone "-" is reported as empty. The range is left to toLongLong.
        qsizetype i = (text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+'))) ? 1 : 0;
        if (i >= text.size()) return Fail(QStringLiteral("an empty <integer>"));
        for (qsizetype k = i; k < text.size(); ++k)
            if (text[k] < QLatin1Char('0') || text[k] > QLatin1Char('9'))
                return Fail(QStringLiteral("a malformed <integer>"));
        bool ok = false;
        text.toLongLong(&ok);
        if (!ok) Fail(QStringLiteral("an <integer> out of the signed 64-bit range"));
    }

    void CheckReal(const QString& text) {
        static const QStringList special = {
            QStringLiteral("nan"),      QStringLiteral("+nan"),      QStringLiteral("-nan"),
            QStringLiteral("inf"),      QStringLiteral("+inf"),      QStringLiteral("-inf"),
            QStringLiteral("infinity"), QStringLiteral("+infinity"), QStringLiteral("-infinity")};
        bool ok = false;
        text.toLatin1().toDouble(&ok);
        if (!ok && !special.contains(text.toLower())) Fail(QStringLiteral("a malformed <real>"));
    }

    void CheckDate(const QString& text) {
        // The one form property lists use: 2001-01-01T00:00:00Z.
        static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$"));
        if (!form.match(text).hasMatch()) return Fail(QStringLiteral("a malformed <date>"));
        // The pattern settles only the shape; the conversion rejects impossible values such as
        // month 13.
        const QDateTime date = QDateTime::fromString(text, Qt::ISODate);
        if (!date.isValid()) return Fail(QStringLiteral("a malformed <date>"));
        if (!DateInRange(date.toSecsSinceEpoch() - kPlistEpochSeconds))
            Fail(QStringLiteral("a <date> outside 1932-12-13 to 2069-01-19"));
    }

    void CheckData(const QString& text) {
        QByteArray compact;
        compact.reserve(text.size());
        for (QChar c : text) {
            // Base64 in a list is usually wrapped and indented, while the strict decoding below
            // accepts no whitespace, so it is dropped first.
            if (c.isSpace()) continue;
            // Must come before the cast to char, which would turn a wider character into some
            // unrelated byte.
            if (c.unicode() > 127) return Fail(QStringLiteral("a malformed <data>"));
            compact.append(char(c.unicode()));
        }
        const auto decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) return Fail(QStringLiteral("a malformed <data>"));
        // The decoded size counts, so four characters without padding add 3 bytes.
        CountBytes(decoded.decoded.size());
    }

    QXmlStreamReader reader_;
    // Open containers from <plist> inwards; empty before the root opens and after it closes.
    std::vector<Frame> stack_;
    bool sawRoot_ = false;
    qint64 nodes_ = 0;
    qint64 bytes_ = 0; // characters of strings and keys, bytes of data
    QString error_;
};

// ---------------------------------------------------------------- binary pre-check

class BinaryCheck {
public:
    // Reads the raw bytes through a plain pointer, so the array must outlive this object. Offset,
    // Ref, Fits and Parse depend on the trailer fields and may be used only after Run has read and
    // checked them.
    explicit BinaryCheck(const QByteArray& bytes)
        : data_(reinterpret_cast<const uint8_t*>(bytes.constData())), size_(uint64_t(bytes.size())) {}

    QString Run() {
        // The header takes 8 bytes and the trailer 32, with at least one byte between them. The
        // trailer pointer below relies on this size.
        if (size_ < 8 + 32 + 1 || std::memcmp(data_, "bplist00", 8) != 0)
            return Err(QStringLiteral("not a binary property list of version 00"));
        const uint8_t* trailer = data_ + size_ - 32;
        // The trailer has one-byte widths at 6 and 7, then three big-endian 64-bit numbers: object
        // count, index of the top object and position of the offset table.
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        objects_ = Be(trailer + 8, 8);
        const uint64_t top = Be(trailer + 16, 8);
        tableOffset_ = Be(trailer + 24, 8);
        // A width of zero must be refused before the division below, and more than 8 bytes would
        // not fit the uint64_t that Be returns.
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
            return Err(QStringLiteral("a bad trailer"));
        if (objects_ < 1 || objects_ > size_ || top >= objects_)
            return Err(QStringLiteral("a bad object count"));
        // Divides the room left instead of multiplying the count, which could wrap around. In a
        // 100-byte file with the table at 60 and one-byte offsets there is room for 100 - 32 - 60
        // = 8 objects.
        if (tableOffset_ < 9 || tableOffset_ > size_ - 32 ||
            objects_ > (size_ - 32 - tableOffset_) / offsetSize_)
            return Err(QStringLiteral("a bad offset table"));
        // With all offsets checked up front, Parse and the key test in Walk can read the marker
        // byte of an object whose index is below objects_ without testing again.
        for (uint64_t i = 0; i < objects_; ++i) {
            const uint64_t at = Offset(i);
            if (at < 8 || at >= tableOffset_) return Err(QStringLiteral("an object outside the object area"));
        }
        return Walk(top);
    }

private:
    struct Object {
        uint8_t type = 0;
        uint64_t refs = 0;  // where the references start
        uint64_t count = 0; // number of references (keys and values for a dictionary)
        uint64_t bytes = 0; // characters of a string, bytes of data
    };
    struct Memo {
        uint8_t state = 0; // 0 unseen, 1 on the path, 2 done
        // Height of the value: 1 for a leaf, otherwise one more than its deepest child.
        uint32_t depth = 0;
        uint64_t nodes = 0;
        uint64_t bytes = 0; // of the value once every shared reference is copied out
    };

    static QString Err(const QString& text) { return QStringLiteral("binary property list: ") + text; }

    static uint64_t Be(const uint8_t* p, unsigned n) {
        uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i)
            v = (v << 8) | p[i];
        return v;
    }

    uint64_t Offset(uint64_t index) const {
        // index must be below objects_; the check of the table in Run covers exactly those
        // entries.
        return Be(data_ + tableOffset_ + index * offsetSize_, offsetSize_);
    }

    uint64_t Ref(const Object& object, uint64_t i) const {
        return Be(data_ + object.refs + i * refSize_, refSize_);
    }

    bool Fits(uint64_t at, uint64_t length) const {
        // Compares by subtraction, because at + length could wrap for a huge length taken from the
        // file. The object area ends where the offset table starts.
        return at <= tableOffset_ && length <= tableOffset_ - at;
    }

    // Parses the object's header; checks that its body lies inside the object area.
    QString Parse(uint64_t index, Object* object) const {
        uint64_t at = Offset(index);
        const uint8_t marker = data_[at++];
        const uint8_t type = marker >> 4, info = marker & 0x0F;
        object->type = type;
        uint64_t count = info;
        // The low half of the marker holds lengths up to 14; 15 says that an integer with the real
        // length follows. For the bytes 5F 10 20, intMarker is 0x10, n is 1 << 0 = 1 and count is
        // 0x20, a string of 32 characters.
        if ((type == 0x4 || type == 0x5 || type == 0x6 || type == 0xA || type == 0xD) && info == 0x0F) {
            if (!Fits(at, 1)) return Err(QStringLiteral("a truncated object"));
            const uint8_t intMarker = data_[at++];
            const unsigned n = 1u << (intMarker & 0x0F);
            if ((intMarker >> 4) != 0x1 || n > 8 || !Fits(at, n)) return Err(QStringLiteral("a bad length"));
            count = Be(data_ + at, n);
            at += n;
        }
        uint64_t body = 0;
        switch (type) {
        case 0x0:
            // In this format 0x08 is false and 0x09 is true; null and fill bytes are refused.
            if (info != 0x8 && info != 0x9) return Err(QStringLiteral("an unknown simple value"));
            return {};
        case 0x1: {
            // The low half is a power of two: 0 to 4 stand for 1, 2, 4, 8 and 16 bytes.
            if (info > 4) return Err(QStringLiteral("a bad integer"));
            body = 1u << info;
            if (!Fits(at, body)) return Err(QStringLiteral("a truncated integer"));
            if (info == 4) {
                // Sixteen bytes: only the sign extension of a signed 64-bit value is read right.
                const uint64_t high = Be(data_ + at, 8), low = Be(data_ + at + 8, 8);
                // For -1 both halves are all ones and pass. With high 0 and low 0x8000000000000000
                // the number is 2^63, which fails.
                const bool fits =
                    (high == 0 && low <= uint64_t(std::numeric_limits<int64_t>::max())) ||
                    (high == ~uint64_t(0) && low > uint64_t(std::numeric_limits<int64_t>::max()));
                if (!fits) return Err(QStringLiteral("an integer out of the signed 64-bit range"));
            }
            return {};
        }
        case 0x2:
            if (info != 2 && info != 3) return Err(QStringLiteral("a bad real"));
            if (!Fits(at, 1u << info)) return Err(QStringLiteral("a truncated real"));
            return {};
        case 0x3: {
            if (info != 3 || !Fits(at, 8)) return Err(QStringLiteral("a bad date"));
            const uint64_t bits = Be(data_ + at, 8);
            double seconds;
            std::memcpy(&seconds, &bits, sizeof seconds);
            // Converting a double beyond the range of qint64 is undefined, so the value is clamped
            // before the cast. The clamp limits lie far outside the accepted dates, so a clamped
            // value is still refused. NaN has to be caught first, as clamp would let it through.
            if (!std::isfinite(seconds) || !DateInRange(qint64(std::floor(std::clamp(seconds, -1e18, 1e18)))))
                return Err(QStringLiteral("a date outside 1932-12-13 to 2069-01-19"));
            return {};
        }
        case 0x4:
            if (!Fits(at, count)) return Err(QStringLiteral("truncated data"));
            object->bytes = count;
            return {};
        case 0x5:
            // The parser cannot take a NUL inside a string (nor can a string we write hold one).
            if (!Fits(at, count)) return Err(QStringLiteral("a truncated string"));
            if (std::memchr(data_ + at, 0, count)) return Err(QStringLiteral("a string holding a NUL"));
            object->bytes = count;
            return {};
        case 0x6:
            // The first test keeps count * 2 from wrapping before Fits sees it.
            if (count > tableOffset_ / 2 || !Fits(at, count * 2))
                return Err(QStringLiteral("a truncated string"));
            // Only a zero pair on a character boundary is a NUL; the letter A is stored as 00 41
            // and must pass.
            for (uint64_t i = 0; i < count; ++i)
                if (data_[at + 2 * i] == 0 && data_[at + 2 * i + 1] == 0)
                    return Err(QStringLiteral("a string holding a NUL"));
            // Counts UTF-16 units, not bytes, in line with the sizes XmlCheck adds up.
            object->bytes = count;
            return {};
        case 0xA:
        case 0xD: {
            // A dictionary stores all its key references and then all its value references, so an
            // entry needs two: 3 entries with one-byte references take 6 bytes. Dividing the area
            // size first avoids a product that wraps.
            const uint64_t refs = type == 0xD ? 2 : 1;
            if (count > tableOffset_ / refs / refSize_ || !Fits(at, count * refs * refSize_))
                return Err(QStringLiteral("a truncated array or dictionary"));
            object->refs = at;
            object->count = count * refs;
            return {};
        }
        case 0x8:
            return Err(QStringLiteral("a keyed-archive reference, which this program does not read"));
        default:
            return Err(QStringLiteral("an object of an unknown kind"));
        }
    }

    // Depth-first over the references without recursion; shared objects, their values and their
    // bytes are counted as often as they are referenced, since the parser copies them.
    QString Walk(uint64_t top) {
        // One entry per object, so an object is parsed and summed once however many references
        // lead to it; later references reuse its totals.
        std::vector<Memo> memo(objects_);
        struct Step {
            uint64_t index;
            Object object;
            // Number of the reference to follow next; once it equals count, the children are done.
            uint64_t next;
        };
        std::vector<Step> path;
        auto enter = [&](uint64_t index) -> QString {
            Object object;
            if (QString error = Parse(index, &object); !error.isEmpty()) return error;
            memo[index].state = 1;
            path.push_back({index, object, 0});
            if (path.size() > size_t(PropertyList::kMaxDepth))
                return Err(QStringLiteral("values nested too deeply"));
            return {};
        };
        if (QString error = enter(top); !error.isEmpty()) return error;
        while (!path.empty()) {
            // Fetched anew in each round, because enter may grow path and move its steps. After a
            // call to enter, step must not be used.
            Step& step = path.back();
            if (step.next < step.object.count) {
                const uint64_t i = step.next++;
                const uint64_t child = Ref(step.object, i);
                if (child >= objects_) return Err(QStringLiteral("a reference to a missing object"));
                // The first half of the references are keys: with 2 entries count is 4, and
                // references 0 and 1 must lead to strings. The index test above has to come first,
                // since Offset relies on it.
                if (step.object.type == 0xD && i < step.object.count / 2) {
                    const uint8_t keyType = data_[Offset(child)] >> 4;
                    if (keyType != 0x5 && keyType != 0x6)
                        return Err(QStringLiteral("a dictionary key that is no string"));
                }
                // State 1 means that the child is the object itself or one of its ancestors, so
                // copying out the references would have no end.
                if (memo[child].state == 1) return Err(QStringLiteral("a reference cycle"));
                if (memo[child].state == 0) {
                    if (QString error = enter(child); !error.isEmpty()) return error;
                }
                continue;
            }
            // All children done: sum them up.
            Memo& mine = memo[step.index];
            uint64_t nodes = 1;
            uint64_t bytes = step.object.bytes;
            uint32_t depth = 0;
            // Shared children multiply. An array with 10 references to one array that refers 10
            // times to one string counts 1 + 10 * (1 + 10) = 111 values, although the list has 3
            // objects.
            for (uint64_t i = 0; i < step.object.count; ++i) {
                const Memo& c = memo[Ref(step.object, i)];
                nodes += c.nodes;
                bytes += c.bytes;
                depth = std::max(depth, c.depth);
                // Testing after each child stops the sums long before 64 bits could wrap.
                if (nodes > uint64_t(PropertyList::kMaxNodes)) return Err(QStringLiteral("too many values"));
                if (bytes > uint64_t(PropertyList::kMaxBytes))
                    return Err(QStringLiteral("more text and data than a list may hold"));
            }
            mine.nodes = nodes;
            mine.bytes = bytes;
            mine.depth = depth + 1;
            mine.state = 2;
            // The length of path misses the levels below a child that was already done, as it is
            // not entered again. The summed height includes them.
            if (mine.depth > uint32_t(PropertyList::kMaxDepth))
                return Err(QStringLiteral("values nested too deeply"));
            path.pop_back();
        }
        return {};
    }

    const uint8_t* data_;
    uint64_t size_;
    unsigned offsetSize_ = 0;
    unsigned refSize_ = 0;
    uint64_t objects_ = 0;
    // Also the end of the object area, against which Fits measures.
    uint64_t tableOffset_ = 0;
};

// Returns false so that a caller can report and return in one statement; out may be null.
bool SetError(QString* out, const QString& error) {
    if (out) *out = error;
    return false;
}

} // namespace

PropertyList::ReadResult PropertyList::Read(const QByteArray& bytes) {
    ReadResult result;
    if (bytes.isEmpty()) {
        result.error = QStringLiteral("an empty file is no property list");
        return result;
    }
    if (bytes.size() > kMaxInputSize) {
        result.error = QStringLiteral("a property list larger than %1 bytes").arg(kMaxInputSize);
        return result;
    }
    // Input without this prefix is treated as XML. A binary list of another version still goes to
    // BinaryCheck, which refuses it by its full header.
    const bool binary = bytes.startsWith("bplist");
    // Editors on some systems put a UTF-8 byte-order mark before the XML declaration; libplist
    // takes the file for no XML then.
    const qsizetype skip = !binary && bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    // Shares the memory of bytes without copying, which is sound because text does not outlive
    // this call. The check and libplist thus start at the same byte.
    const QByteArray text = QByteArray::fromRawData(bytes.constData() + skip, bytes.size() - skip);
    result.error = binary ? BinaryCheck(bytes).Run() : XmlCheck(text).Run();
    if (!result.error.isEmpty()) return result;

    plist_t root = nullptr;
    {
        CLocaleScope cLocale;
        if (binary)
            plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &root);
        else
            plist_from_xml(text.constData(), uint32_t(text.size()), &root);
    }
    // Takes the tree before the null test and the conversion, so the returns below free it.
    // FromNode copies strings and data, so the value can outlive the tree.
    NodePtr owner(root);
    if (!root) {
        result.error = QStringLiteral("the property list cannot be parsed");
        return result;
    }
    QString error;
    QVariant value = FromNode(root, 1, &error);
    if (!error.isEmpty())
        result.error = error;
    else
        result.value = value;
    return result;
}

PropertyList::ReadResult PropertyList::ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ReadResult result;
        result.error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return result;
    }
    // Tested before readAll, so that a huge file is not loaded at all. Read tests the bytes it
    // really got, which matters where size() reports 0, as for a pipe.
    if (file.size() > kMaxInputSize) {
        ReadResult result;
        result.error = QStringLiteral("%1: larger than %2 bytes").arg(path).arg(kMaxInputSize);
        return result;
    }
    ReadResult result = Read(file.readAll());
    if (!result.Ok()) result.error = QStringLiteral("%1: %2").arg(path, result.error);
    return result;
}

bool PropertyList::Check(const QVariant& value, Format format, QString* error) {
    Builder builder(format, false);
    // In a dry run the result is the builder's marker, so it is tested for null and not freed.
    if (builder.Make(value, 1)) return true;
    return SetError(error, builder.Error());
}

PropertyList::WriteResult PropertyList::Write(const QVariant& value, Format format) {
    WriteResult result;
    // Checking first keeps a failed build from leaving half-made trees behind.
    if (!Check(value, format, &result.error)) return result;
    // A new Builder, so the count starts at zero and the values of the dry run are not counted
    // twice.
    Builder builder(format, true);
    NodePtr root(builder.Make(value, 1));
    if (!root) {
        result.error = builder.Error();
        return result;
    }
    // Must start as null, since a null out after the call is how a failure is recognized.
    char* out = nullptr;
    uint32_t length = 0;
    {
        CLocaleScope cLocale;
        if (format == Format::Xml)
            plist_to_xml(root.get(), &out, &length);
        else
            plist_to_bin(root.get(), &out, &length);
    }
    if (!out) {
        result.error = QStringLiteral("the property list cannot be written");
        return result;
    }
    // Copies the buffer, which then goes back to libplist through the free function that belongs
    // to the format.
    result.bytes = QByteArray(out, qsizetype(length));
    if (format == Format::Xml)
        plist_to_xml_free(out);
    else
        plist_to_bin_free(out);
    return result;
}

bool PropertyList::WriteFile(const QString& path, const QVariant& value, Format format, QString* error) {
    // Serializing comes first, so an unsuitable value fails before a folder or temporary file is
    // made and leaves the target untouched.
    const WriteResult written = Write(value, format);
    if (!written.Ok()) return SetError(error, written.error);

    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return SetError(error, QStringLiteral("%1: cannot make the folder").arg(info.absolutePath()));
    // The temporary file lies in the target's folder, so the rename stays within one file system
    // and swaps the file in one step: a reader finds the old content or the new, not a part of it.
    // mkstemp replaces the X's in place, so temp then holds the real name. The target ends up with
    // the mode of the new file, not of the one it replaces.
    QByteArray temp = QFile::encodeName(info.absoluteFilePath()) + ".XXXXXX";
    const int fd = mkstemp(temp.data()); // mode 0600
    if (fd < 0)
        return SetError(error, QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
    // Takes the error code as an argument, because close and unlink may change errno before the
    // message is made.
    auto fail = [&](int code) {
        ::close(fd);
        ::unlink(temp.constData());
        return SetError(error, QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(strerror(code))));
    };
    const char* p = written.bytes.constData();
    qsizetype left = written.bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        // A signal that arrives before anything was written just means another try. write may also
        // take fewer bytes than asked, which is why p and left advance by n.
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        p += n;
        left -= n;
    }
    // Must come before the rename; otherwise a crash could leave the target's name on a file whose
    // content had not reached the disk.
    if (::fsync(fd) != 0) return fail(errno);
    // close can still report a write error. The descriptor must not be closed a second time, so
    // this branch cleans up by itself instead of calling fail.
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temp.constData());
        return SetError(error, QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(strerror(code))));
    }
    if (::rename(temp.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        const int code = errno;
        ::unlink(temp.constData());
        return SetError(error, QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(strerror(code))));
    }
    // Make the rename itself durable.
    const int dir = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    // The new file is already in place, so a folder that cannot be opened or synced does not turn
    // the result into a failure.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}
