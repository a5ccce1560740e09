#include <vornalux/suggest.h>

#include <algorithm>

namespace vornalux {
namespace {

// Optimal string alignment distance: insertions, deletions, substitutions and swaps of
// neighbours, each costing one.
size_t edit_distance(const std::string &a, const std::string &b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

size_t allowed_edits(const std::string &typed) {
    return std::clamp<size_t>(typed.size() / 3, 1, 3);
}

} // namespace

std::optional<std::string> closest_name(const std::string &typed,
                                        const std::vector<std::string> &candidates) {
    std::optional<std::string> best;
    size_t best_distance = allowed_edits(typed) + 1;
    for (const std::string &candidate : candidates) {
        size_t distance = edit_distance(typed, candidate);
        if (distance < best_distance) {
            best = candidate;
            best_distance = distance;
        }
    }
    return best;
}

std::string did_you_mean(const std::string &typed, const std::vector<std::string> &candidates) {
    std::optional<std::string> best = closest_name(typed, candidates);
    return best ? "; did you mean '" + *best + "'?" : std::string();
}

} // namespace vornalux
