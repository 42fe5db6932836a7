// The benchmark's table: rows measured in pairs (paired.h), each against
// its goal, printed, written as JSON, and passed between builds as lines of
// a rows file (laid out in table.cpp) so that one table shows the native,
// the 32-bit Linux and the Windows figures side by side.
//
// A row's figure is the median of its pair ratios:
//   - time: ours / reference, lower is better (the picture jobs);
//   - throughput: reference / ours, higher is better (the digests);
//   - cycles a byte: ours / reference times the reference's known cycles a
//     byte (a chain of dependent additions, one cycle each).
// The reference side may be several jobs timed in turn beside ours (the
// floor's variants): each repetition's fastest is the reference of that
// pair.  A row whose pair ratios spread wider than kSettledSpread about
// the median is measured again; if it never settles it is noisy, and says
// so instead of met or missed.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "bench/paired.h"

namespace tarnbench {

enum class GoalKind { kNone, kAtMost, kAtLeast };

struct Goal {
    GoalKind kind = GoalKind::kNone;
    double value = 0;
};
constexpr Goal NoGoal() { return {}; }
constexpr Goal AtMost(double v) { return {GoalKind::kAtMost, v}; }
constexpr Goal AtLeast(double v) { return {GoalKind::kAtLeast, v}; }

enum class Figure { kTime, kThroughput, kCyclesPerByte };

constexpr double kSettledSpread = 0.20;  // pair ratios within +-20 % of the median
constexpr int kMeasureAttempts = 3;      // a row is measured at most this often to settle

struct Row {
    std::string key;
    std::string ours, reference;  // what the two sides are
    Goal goal;
    Figure figure = Figure::kTime;
    double cyclesPerByte = 0;  // kCyclesPerByte: the reference's

    // Filled in by Measure or read from a rows file.
    bool present = false;
    Spread ratio;
    double oursMin = 0, referenceMin = 0, oursMedian = 0, referenceMedian = 0;
    int repetitions = 0;
    int attempts = 0;
    std::string referenceWon;                          // the reference variant fastest most often, if several
    std::vector<std::pair<std::string, double>> extra;  // more JSON fields
    std::string note;                                   // printed under the table

    bool settled() const;
    bool met() const;  // only when settled and a goal is set
};

// The jobs of one row: ours, and one or more references (the fastest of
// each repetition counts); names of the references for the table, when
// there are several.
struct RowJobs {
    Batch ours;
    std::vector<Batch> references;
    std::vector<std::string> referenceNames;
    double batchNs = 10e6;
};

// Times the row's jobs in pairs, again while the ratios have not settled.
void Measure(Row& row, const RowJobs& jobs, int repetitions);

std::string FormatNs(double ns);
std::string GoalText(const Goal& goal);  // "<=1.10", ">=1.03", ""
void PrintTable(const std::vector<Row>& rows);
bool WriteJson(const std::string& path, const std::vector<Row>& rows);

// Rows files: one row a line, every field of Row (table.cpp has the
// layout).  Merged rows keep their keys.
bool WriteRows(const std::string& path, const std::vector<Row>& rows);
bool ReadRows(const std::string& path, std::vector<Row>* rows, std::string* error);

}  // namespace tarnbench
