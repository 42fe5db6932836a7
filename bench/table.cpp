/*
 * Turns timed batches into rows holding a ratio, its spread and the times behind it, and passes
 * rows on as a printed table, as JSON or as a tab-separated file that can be read back. Measure
 * repeats a group of repetitions until its spread is narrow enough or the attempts run out.
 * Whether a row is settled or meets its goal is not stored but worked out from its ratio and goal
 * when asked. The output functions skip rows that are not present, and WriteRows and ReadRows must
 * agree on one layout of 19 fields.
 */
#include "bench/table.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tarnbench {

// Both ends of the spread must lie within the fraction kSettledSpread of the median. If that were
// 0.05, a median of 0.80 would allow 0.76 to 0.84. The first test keeps a row without figures,
// whose median is zero, from counting as settled.
bool Row::settled() const {
    return ratio.median > 0 && ratio.low >= ratio.median * (1 - kSettledSpread) &&
           ratio.high <= ratio.median * (1 + kSettledSpread);
}

// False also when there is no goal or the row is noisy, so callers must test for those first to
// tell them from a missed goal.
bool Row::met() const {
    if (goal.kind == GoalKind::kNone || !settled()) return false;
    return goal.kind == GoalKind::kAtMost ? ratio.median <= goal.value : ratio.median >= goal.value;
}

namespace {

// One attempt: the figures of this row from one group of repetitions.
Row MeasureOnce(const Row& row, const RowJobs& jobs, int repetitions) {
    PairOptions options;
    options.repetitions = repetitions;
    options.batchNs = jobs.batchNs;
    // Ours is index 0 of the group and the references start at 1. The indices in fastest and wins
    // follow this numbering.
    std::vector<Batch> group = {jobs.ours};
    group.insert(group.end(), jobs.references.begin(), jobs.references.end());
    const GroupTimes t = TimeGroup(group, options);
    std::vector<std::size_t> fastest;
    std::vector<double> ratios = RatiosToFastest(t, 0, 1, group.size(), &fastest);
    std::vector<double> referenceNs;
    std::vector<int> wins(group.size());
    for (std::size_t r = 0; r < fastest.size(); ++r) {
        // Collects the time of the quickest reference in each repetition, so the reference figures
        // may mix several variants.
        referenceNs.push_back(t.ns[fastest[r]][r]);
        ++wins[fastest[r]];
    }
    // The ratios arrive as ours over reference. Throughput inverts them, so 0.8 becomes 1.25;
    // cycles per byte scales them by the row's factor. This must come before SpreadOf, because
    // inverting swaps the low and high ends.
    for (double& x : ratios) {
        if (row.figure == Figure::kThroughput) x = 1 / x;
        if (row.figure == Figure::kCyclesPerByte) x *= row.cyclesPerByte;
    }
    // Copies the caller's row so that its key, goal and texts are kept beside the new figures.
    Row r = row;
    r.present = true;
    r.ratio = SpreadOf(ratios);
    // min_element is dereferenced directly, so there must be at least one repetition.
    r.oursMin = *std::min_element(t.ns[0].begin(), t.ns[0].end());
    r.referenceMin = *std::min_element(referenceNs.begin(), referenceNs.end());
    r.oursMedian = Median(t.ns[0]);
    r.referenceMedian = Median(referenceNs);
    r.repetitions = repetitions;
    if (jobs.references.size() > 1) {
        // Subtracting 1 skips ours at index 0: wins of {0, 3, 10, 2} give best = 2 and the name at
        // index 1. On a tie the variant listed first is named.
        const std::size_t best = static_cast<std::size_t>(std::max_element(wins.begin(), wins.end()) - wins.begin());
        r.referenceWon = jobs.referenceNames.at(best - 1);
    }
    return r;
}

// Relative to the median, so that attempts with different medians compare fairly.
double Width(const Spread& s) { return (s.high - s.low) / s.median; }

}  // namespace

// The row is replaced only at the end, so each attempt starts from the caller's original.
void Measure(Row& row, const RowJobs& jobs, int repetitions) {
    Row best;
    int attempt = 0;
    while (attempt < kMeasureAttempts) {
        Row r = MeasureOnce(row, jobs, repetitions);
        ++attempt;
        // The attempt with the narrowest spread is kept, not the one with the best figure, so that
        // retrying does not favour ours.
        if (!best.present || Width(r.ratio) < Width(best.ratio)) best = std::move(r);
        if (best.settled()) break;
    }
    // Counts the attempts made, not the number of the one that was kept.
    best.attempts = attempt;
    row = std::move(best);
    std::fprintf(stderr, "  %-40s %7.3f%s  (%s)\n", row.key.c_str(), row.ratio.median,
                 row.settled() ? "" : " noisy", row.reference.c_str());
}

std::string FormatNs(double ns) {
    char text[32];
    if (ns >= 1e6) std::snprintf(text, sizeof text, "%.3f ms", ns / 1e6);
    else if (ns >= 1e3) std::snprintf(text, sizeof text, "%.2f us", ns / 1e3);
    else std::snprintf(text, sizeof text, "%.1f ns", ns);
    return text;
}

std::string GoalText(const Goal& goal) {
    if (goal.kind == GoalKind::kNone) return "";
    char text[16];
    std::snprintf(text, sizeof text, "%s%.2f", goal.kind == GoalKind::kAtMost ? "<=" : ">=", goal.value);
    return text;
}

namespace {

// Distances from the median in percent: low 0.76, median 0.80 and high 0.82 give "-5.0/+2.5%".
std::string SpreadText(const Spread& s) {
    char text[40];
    std::snprintf(text, sizeof text, "-%.1f/+%.1f%%", 100 * (s.median - s.low) / s.median,
                  100 * (s.high - s.median) / s.median);
    return text;
}

// Noise is tested first, so a row without a goal can still be shown as noisy.
const char* MetText(const Row& r) {
    if (!r.settled()) return "noisy";
    if (r.goal.kind == GoalKind::kNone) return "";
    return r.met() ? "yes" : "NO";
}

}  // namespace

void PrintTable(const std::vector<Row>& rows) {
    std::printf("\n%-44s %7s %-14s %7s %5s  %-11s %-11s %s\n", "key", "figure", "pair spread", "goal", "met",
                "ours min", "ref min", "reference");
    for (const Row& r : rows) {
        if (!r.present) continue;
        std::string reference = r.reference;
        if (!r.referenceWon.empty()) reference += " (fastest most often: " + r.referenceWon + ")";
        std::printf("%-44s %7.3f %-14s %7s %5s  %-11s %-11s %s\n", r.key.c_str(), r.ratio.median,
                    SpreadText(r.ratio).c_str(), GoalText(r.goal).c_str(), MetText(r), FormatNs(r.oursMin).c_str(),
                    FormatNs(r.referenceMin).c_str(), reference.c_str());
    }
    // Notes follow in a second pass so that they do not break up the table.
    for (const Row& r : rows)
        if (r.present && !r.note.empty()) std::printf("%s\n", r.note.c_str());
    std::printf(
        "Figures are medians of pair ratios: ours and the reference back to back in each repetition, the\n"
        "order going round.  Digest rows are throughput (reference time / ours, higher is better),\n"
        "*_cycles_per_byte rows cycles a byte (against a chain of dependent additions timed beside),\n"
        "picture rows time (ours / reference, lower is better); a floor is the fastest of its variants\n"
        "in each repetition.  Pair spread: the lowest and highest pair ratio against the median; wider\n"
        "than +-%.0f%% after %d attempts is noisy.  min: the fastest repetition of each side.\n",
        100 * kSettledSpread, kMeasureAttempts);
}

namespace {

// Begins with a comma, so it may be used only after the first member of an object. WriteJsonString
// does the same.
void WriteJsonNumber(std::FILE* f, const char* name, double v) { std::fprintf(f, ", \"%s\": %.6g", name, v); }

// Escapes only quotes and backslashes, so the text must hold no line ends or other control
// characters.
void WriteJsonString(std::FILE* f, const char* name, const std::string& v) {
    std::fprintf(f, ", \"%s\": \"", name);
    for (char c : v) {
        if (c == '"' || c == '\\') std::fputc('\\', f);
        std::fputc(c, f);
    }
    std::fputc('"', f);
}

}  // namespace

bool WriteJson(const std::string& path, const std::vector<Row>& rows) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "{\n");
    bool first = true;
    for (const Row& r : rows) {
        if (!r.present) continue;
        // The separator is written before a row and not after it, so skipped rows leave no stray
        // comma.
        std::fprintf(f, "%s  \"%s\": {\"ratio\": %.4f", first ? "" : ",\n", r.key.c_str(), r.ratio.median);
        WriteJsonNumber(f, "ratio_low", r.ratio.low);
        WriteJsonNumber(f, "ratio_high", r.ratio.high);
        std::fprintf(f, ", \"noisy\": %s", r.settled() ? "false" : "true");
        if (r.goal.kind != GoalKind::kNone) {
            WriteJsonNumber(f, "goal", r.goal.value);
            // A noisy row gets null for met, which keeps "not known" apart from "missed".
            std::fprintf(f, ", \"goal_is\": \"%s\", \"met\": %s",
                         r.goal.kind == GoalKind::kAtMost ? "at most" : "at least",
                         !r.settled() ? "null" : r.met() ? "true" : "false");
        }
        WriteJsonNumber(f, "ours_min_ns", r.oursMin);
        WriteJsonNumber(f, "peer_min_ns", r.referenceMin);
        WriteJsonNumber(f, "ours_median_ns", r.oursMedian);
        WriteJsonNumber(f, "peer_median_ns", r.referenceMedian);
        WriteJsonNumber(f, "pairs", r.repetitions);
        WriteJsonNumber(f, "attempts", r.attempts);
        for (const auto& [name, value] : r.extra) WriteJsonNumber(f, name.c_str(), value);
        WriteJsonString(f, "ours", r.ours);
        WriteJsonString(f, "peer", r.reference);
        if (!r.referenceWon.empty()) WriteJsonString(f, "peer_fastest_most_often", r.referenceWon);
        std::fprintf(f, "}");
        first = false;
    }
    std::fprintf(f, "\n}\n");
    // Buffered text may reach the disk only now, so the result of closing is part of the success.
    return std::fclose(f) == 0;
}

// A rows file line, fields apart by tabs (none holds a tab or a line end):
//   key figure cycles_per_byte goal_kind goal ratio low high ours_min
//   reference_min ours_median reference_median pairs attempts
//   referenceWon ours reference note extra
// figure and goal_kind as the enums' numbers; referenceWon, note and
// extra may be "-"; extra as NAME=VALUE,NAME=VALUE.
bool WriteRows(const std::string& path, const std::vector<Row>& rows) {
    std::ofstream out(path);
    // The dash matters most for extra, the last field: getline yields nothing after a final tab,
    // so an empty one would leave 18 fields and ReadRows would refuse the line. A text that is
    // itself "-" comes back empty.
    auto text = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
    for (const Row& r : rows) {
        if (!r.present) continue;
        std::string extra;
        for (const auto& [name, value] : r.extra)
            extra += (extra.empty() ? "" : ",") + name + "=" + std::to_string(value);
        char numbers[400];
        // Thirteen numbers, which with the key and the five texts make 19 fields. Six significant
        // digits are kept, so a ratio right at the limit of settled may be judged differently once
        // read back.
        std::snprintf(numbers, sizeof numbers, "%d\t%.6g\t%d\t%.6g\t%.6g\t%.6g\t%.6g\t%.6g\t%.6g\t%.6g\t%.6g\t%d\t%d",
                      static_cast<int>(r.figure), r.cyclesPerByte, static_cast<int>(r.goal.kind), r.goal.value,
                      r.ratio.median, r.ratio.low, r.ratio.high, r.oursMin, r.referenceMin, r.oursMedian,
                      r.referenceMedian, r.repetitions, r.attempts);
        out << r.key << '\t' << numbers << '\t' << text(r.referenceWon) << '\t' << r.ours << '\t' << r.reference
            << '\t' << text(r.note) << '\t' << text(extra) << '\n';
    }
    // Closing first flushes the stream, so fail() also reports errors of the last write as well as
    // a failed open.
    out.close();
    return !out.fail();
}

// Appends to rows without clearing it. If a line is refused, the rows read before it stay there,
// and error is set only when the result is false.
bool ReadRows(const std::string& path, std::vector<Row>* rows, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    for (std::string line; std::getline(in, line);) {
        // Accepts files whose lines end in a carriage return and a line feed.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');) f.push_back(x == "-" ? "" : x);
        if (f.size() != 19) {
            *error = path + ": a line of " + std::to_string(f.size()) + " fields, not 19";
            return false;
        }
        // Text that is not a number reads as 0 and raises no error.
        auto number = [&](int i) { return std::strtod(f[i].c_str(), nullptr); };
        Row r;
        r.key = f[0];
        r.figure = static_cast<Figure>(std::atoi(f[1].c_str()));
        r.cyclesPerByte = number(2);
        r.goal = {static_cast<GoalKind>(std::atoi(f[3].c_str())), number(4)};
        r.ratio = {number(5), number(6), number(7)};
        r.oursMin = number(8);
        r.referenceMin = number(9);
        r.oursMedian = number(10);
        r.referenceMedian = number(11);
        r.repetitions = std::atoi(f[12].c_str());
        r.attempts = std::atoi(f[13].c_str());
        r.referenceWon = f[14];
        r.ours = f[15];
        r.reference = f[16];
        r.note = f[17];
        std::stringstream extra(f[18]);
        // "a=1.5,b=2" gives two entries. An item without an equals sign is dropped, and the first
        // one splits name from value, so names must hold neither commas nor equals signs.
        for (std::string x; std::getline(extra, x, ',');) {
            const std::size_t eq = x.find('=');
            if (eq != std::string::npos) r.extra.emplace_back(x.substr(0, eq), std::strtod(x.c_str() + eq + 1, nullptr));
        }
        // Not a field of the file: WriteRows leaves out absent rows, so a line that was read
        // stands for a present one.
        r.present = true;
        rows->push_back(std::move(r));
    }
    return true;
}

}  // namespace tarnbench
