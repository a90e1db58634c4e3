#include "nearest.h"

#include <QVector>

#include <algorithm>

namespace Nearest {

int distance(const QString &a, const QString &b)
{
    const QString s = a.toLower();
    const QString t = b.toLower();
    const int n = s.size();
    const int m = t.size();
    // Three rows of the table are enough: a swap looks two rows back.
    QVector<int> before(m + 1), previous(m + 1), current(m + 1);
    for (int j = 0; j <= m; ++j)
        previous[j] = j;
    for (int i = 1; i <= n; ++i) {
        current[0] = i;
        for (int j = 1; j <= m; ++j) {
            const int change = s[i - 1] == t[j - 1] ? 0 : 1;
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + change});
            if (i > 1 && j > 1 && s[i - 1] == t[j - 2] && s[i - 2] == t[j - 1])
                current[j] = std::min(current[j], before[j - 2] + 1);
        }
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return previous[m];
}

QStringList among(const QString &word, const QStringList &candidates, int most)
{
    // One slip in a short word, up to three in a long one: more finds words that merely share
    // letters.
    const int allowed = std::clamp(int(word.size()) / 3, 1, 3);
    struct Near
    {
        int distance;
        int order;
    };
    QVector<Near> near;
    for (int k = 0; k < candidates.size(); ++k) {
        const QString &candidate = candidates.at(k);
        int d = distance(word, candidate);
        // The start of a word the user did not finish counts as one slip.
        if (d > allowed && word.size() >= 3 && candidate.startsWith(word, Qt::CaseInsensitive))
            d = allowed;
        if (d <= allowed)
            near.append({d, k});
    }
    std::stable_sort(near.begin(), near.end(),
                     [](const Near &x, const Near &y) { return x.distance < y.distance; });
    QStringList result;
    for (const Near &n : near) {
        if (result.size() >= most)
            break;
        if (!result.contains(candidates.at(n.order)))
            result.append(candidates.at(n.order));
    }
    return result;
}

} // namespace Nearest
