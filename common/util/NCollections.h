// Lookups in lists that match an element when either side reports equality, so that values of
// two kinds that compare equal in one direction only are still found; and the small list and
// URL helpers that go with them.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <concepts>
#include <optional>

class NCollections {
public:
    static constexpr qsizetype kNotFound = -1;

    // Either side's own equality decides: `e == object` or `object == e`, whichever the two
    // kinds offer.
    template <typename E, typename O>
    static bool Matches(const E& element, const O& object) {
        if constexpr (std::equality_comparable_with<E, O>) {
            return element == object || object == element;
        } else if constexpr (
            requires { element.IsEqual(object); } && requires { object.IsEqual(element); }) {
            return element.IsEqual(object) || object.IsEqual(element);
        } else if constexpr (requires { element.IsEqual(object); }) {
            return element.IsEqual(object);
        } else {
            return object.IsEqual(element);
        }
    }

    // The position of the first element that matches the object; kNotFound when none does.
    template <typename E, typename O>
    static qsizetype indexOfObject(const QList<E>& list, const O& object) {
        for (qsizetype i = 0; i < list.size(); ++i)
            if (Matches(list[i], object)) return i;
        return kNotFound;
    }

    template <typename E, typename O>
    static bool containsObject(const QList<E>& list, const O& object) {
        return indexOfObject(list, object) != kNotFound;
    }

    // Variants match when they are equal, or when one is a text and the other the same
    // characters as UTF-8 bytes.
    static qsizetype indexOfObject(const QVariantList& list, const QVariant& object);
    static bool containsObject(const QVariantList& list, const QVariant& object);

    static bool ContainsInsensitiveString(const QStringList& list, const QString& string);

    template <typename E>
    static std::optional<E> firstObject(const QList<E>& list) {
        if (list.isEmpty()) return std::nullopt;
        return list.first();
    }

    // Orders two URLs by the last components of their paths, case-sensitively (<0, 0, >0).
    static int PathNameCompare(const QUrl& a, const QUrl& b);
};
