// Folds the figure lines of the macro benchmark's programs
// ("peer<TAB>N<TAB>workload<TAB>value", one program run per line group)
// into Markdown tables per N, one for the peers that do not sync at commit
// and one for the durable peers: for each workload and peer the median of
// the runs with their minimum and maximum, and the peer's cost divided by
// Kor's (the C peers by Kor from C++, the Java peers by Kor from Java,
// each durable peer by the durable Kor; above 1 means the peer is slower).
// Below the wall-clock rows come the same workloads in CPU time of the
// process (user + system, every thread). W8 comes in as micros per commit
// and is shown as commits per second.
//
//   macro_table < figures.tsv

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct TPeer {
  const char* Name;
  const char* Reference;  // the Kor it is compared with; nullptr for Kor itself
};

struct TGroup {
  const char* Title;
  std::vector<TPeer> Peers;
};

const TGroup kGroups[] = {
    {"no sync at commit",
     {{"kor-c++", nullptr},
      {"sqlite-c", "kor-c++"},
      {"kor-java", nullptr},
      {"sqlite-jdbc", "kor-java"},
      {"h2", "kor-java"}}},
    {"durable commits: Kor SYNCCOMMIT 1, SQLite synchronous=FULL journal_mode=DELETE",
     {{"kor-c++-durable", nullptr},
      {"sqlite-c-full", "kor-c++-durable"},
      {"kor-java-durable", nullptr},
      {"sqlite-jdbc-full", "kor-java-durable"}}},
};

struct TRow {
  const char* Key;
  const char* Label;
  bool Rate = false;  // operations per second: higher is faster
};

const TRow kRows[] = {
    {"W1", "W1 insert N, one transaction (us/record)"},
    {"W2", "W2 N point lookups by ID (us/lookup)"},
    {"W3", "W3 scan in ID order (us/record)"},
    {"W4", "W4 scan in NAME order (us/record)"},
    {"W5", "W5 update N/10 AMOUNT, one transaction (us/record)"},
    {"W6", "W6 delete N/10, one transaction (us/record)"},
    {"W7", "W7 restart and first record (us)"},
    {"W8", "W8 small transactions, one insert each (commits/s)", true},
    {"peak_kb", "peak memory (MB, VmHWM)"},
    {"W1cpu", "W1 CPU (us/record)"},
    {"W2cpu", "W2 CPU (us/lookup)"},
    {"W3cpu", "W3 CPU (us/record)"},
    {"W4cpu", "W4 CPU (us/record)"},
    {"W5cpu", "W5 CPU (us/record)"},
    {"W6cpu", "W6 CPU (us/record)"},
    {"W7cpu", "W7 CPU (us)"},
    {"W8cpu", "W8 CPU (us/commit)"},
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Number(double value) {
  char text[32];
  if (value >= 1000) {
    std::snprintf(text, sizeof text, "%.0f", value);
  } else if (value >= 10) {
    std::snprintf(text, sizeof text, "%.1f", value);
  } else {
    std::snprintf(text, sizeof text, "%.2f", value);
  }
  return text;
}

using TFigures = std::map<std::string, std::map<std::string, std::vector<double>>>;

// One Markdown table: the group's peers present in `peers`, the rows that
// any of them has figures for.
void PrintTable(long n, const TGroup& group, TFigures& peers) {
  std::vector<const TPeer*> present;
  size_t runs = 0;
  for (const TPeer& peer : group.Peers) {
    auto found = peers.find(peer.Name);
    if (found == peers.end()) continue;
    present.push_back(&peer);
    for (auto& [workload, values] : found->second) runs = std::max(runs, values.size());
  }
  if (present.empty()) return;
  std::printf(
      "\nN = %ld, %s (median of %zu runs, [min-max]; xR = peer / Kor, above 1 the peer is "
      "slower)\n\n",
      n, group.Title, runs);
  std::printf("| workload |");
  for (const TPeer* peer : present) std::printf(" %s |", peer->Name);
  std::printf("\n|---|");
  for (size_t i = 0; i < present.size(); ++i) std::printf("---|");
  std::printf("\n");
  for (const TRow& row : kRows) {
    bool any = false;
    for (const TPeer* peer : present) any = any || !peers[peer->Name][row.Key].empty();
    if (!any) continue;
    std::printf("| %s |", row.Label);
    for (const TPeer* peer : present) {
      const std::vector<double>& values = peers[peer->Name][row.Key];
      if (values.empty()) {
        std::printf(" - |");
        continue;
      }
      const double median = Median(values);
      std::string cell = Number(median);
      if (values.size() > 1) {
        cell += " [" + Number(*std::min_element(values.begin(), values.end())) + "-" +
                Number(*std::max_element(values.begin(), values.end())) + "]";
      }
      if (peer->Reference != nullptr) {
        const std::vector<double>& reference = peers[peer->Reference][row.Key];
        const double kor = reference.empty() ? 0 : Median(reference);
        // For a rate the peer's cost over Kor's is Kor's rate over the peer's.
        if (row.Rate && kor > 0 && median > 0) cell += " x" + Number(kor / median);
        if (!row.Rate && kor > 0) cell += " x" + Number(median / kor);
      }
      std::printf(" %s |", cell.c_str());
    }
    std::printf("\n");
  }
}

}  // namespace

int main() {
  // N -> peer -> workload -> values
  std::map<long, TFigures> figures;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream fields(line);
    std::string peer, workload;
    long n = 0;
    double value = 0;
    if (!(fields >> peer >> n >> workload >> value)) continue;
    if (workload == "peak_kb") value /= 1024.0;
    if (workload == "W8" && value > 0) value = 1e6 / value;  // micros per commit -> commits/s
    figures[n][peer][workload].push_back(value);
  }
  for (auto& [n, peers] : figures) {
    for (const TGroup& group : kGroups) PrintTable(n, group, peers);
  }
  return 0;
}
