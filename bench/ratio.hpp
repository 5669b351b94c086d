#pragma once

// Side-by-side figures: the project and its bare reference measured in the
// same run, in interleaved rounds (so drifts of the machine's load hit both
// alike), printed as medians with their ranges, the ratio of each round and the
// range of the 1-minute load average read at each round: the format
// bench/report.mjs prints for the script benchmarks.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace tarnivell::bench {

struct Range {
    double median = 0, low = 0, high = 0;
};

inline Range range_of(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {median, v.front(), v.back()};
}

inline double one_minute_load() {
    std::ifstream in("/proc/loadavg");
    double a = 0;
    in >> a;
    return a;
}

// The 1, 5 and 15 minute load averages, as uptime prints them.
inline std::string load_average() {
    std::ifstream in("/proc/loadavg");
    double a = 0, b = 0, c = 0;
    in >> a >> b >> c;
    char text[64];
    std::snprintf(text, sizeof text, "%.2f, %.2f, %.2f", a, b, c);
    return text;
}

class RatioTable {
public:
    explicit RatioTable(std::string title) : title_(std::move(title)) {}

    // One round: the project's figure and the reference's, both in ms. A
    // negative figure marks a failed sample; its round is left out.
    void add(const std::string& row, double ours, double reference) {
        Row& r = find(row);
        r.load.push_back(one_minute_load());
        if (ours < 0 || reference <= 0) {
            ++r.failed;
            return;
        }
        r.ours.push_back(ours);
        r.reference.push_back(reference);
        r.ratio.push_back(ours / reference);
    }

    void print() const {
        std::printf("%s (load average %s)\n", title_.c_str(), load_average().c_str());
        std::printf("  %-48s %-26s %-26s %-18s rounds, load\n",
                    "measure",
                    "ours (range)",
                    "reference (range)",
                    "ratio (range)");
        for (const Row& r : rows_) {
            const Range o = range_of(r.ours), b = range_of(r.reference), q = range_of(r.ratio), l = range_of(r.load);
            char ours[64], ref[64], ratio[64];
            std::snprintf(ours, sizeof ours, "%.1f (%.1f-%.1f) ms", o.median, o.low, o.high);
            std::snprintf(ref, sizeof ref, "%.1f (%.1f-%.1f) ms", b.median, b.low, b.high);
            std::snprintf(ratio, sizeof ratio, "%.2f (%.2f-%.2f)", q.median, q.low, q.high);
            std::printf("  %-48s %-26s %-26s %-18s %zu", r.name.c_str(), ours, ref, ratio, r.ratio.size());
            if (r.failed) std::printf(", %d failed", r.failed);
            std::printf(", load %.1f-%.1f\n", l.low, l.high);
        }
        std::fflush(stdout);
    }

private:
    struct Row {
        std::string name;
        std::vector<double> ours, reference, ratio, load;
        int failed = 0;
    };
    Row& find(const std::string& name) {
        for (Row& r : rows_) {
            if (r.name == name) return r;
        }
        rows_.push_back(Row{name, {}, {}, {}, {}, 0});
        return rows_.back();
    }

    std::string title_;
    std::vector<Row> rows_;
};

}  // namespace tarnivell::bench
