#pragma once

#include <QString>
#include <QStringList>

// Near misses of a typed word among the words a command knows (commands, options, parameter
// keys): what a "did you mean" names. Letter case is ignored.
namespace Nearest {

// Edits (insert, delete, change a letter, swap two neighbours) that turn a into b.
int distance(const QString &a, const QString &b);

// The candidates near `word`, nearest first (ties in the candidates' order), at most `most`:
// those within a few edits for the word's length, and those that begin with a word of three
// letters or more. Empty when none is near.
QStringList among(const QString &word, const QStringList &candidates, int most);

} // namespace Nearest
