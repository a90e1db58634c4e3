#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// A key given twice in one JSON object. QJsonDocument keeps one of the two without a word, so a
// recipe step with "file" twice would run with whichever it kept.
namespace JsonKeys {

struct Duplicate
{
    // Where the object is: the keys and array positions (as "[2]") from the document's root.
    QStringList path;
    QString key;
};

// The first key given twice in an object of `json`, looking as deep as `maxDepth` levels.
// Nothing when there is none, or when the text is not well-formed JSON (its parser says why).
std::optional<Duplicate> firstDuplicate(const QByteArray &json, int maxDepth = 64);

} // namespace JsonKeys
