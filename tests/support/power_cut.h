#pragma once

// The disk images a power cut could leave behind, rebuilt from a recording
// of file changes (os_file.h, tests/support/file_recording.h) over the files
// as they were on the disk before it. Ideas from ALICE and CrashMonkey:
// record what the program asked of the file system, then replay every
// state the disk could hold after a crash.
//
// The model of the disk, for files of one directory:
//   1. A process killed at any point leaves every change made before it:
//      the system's cache survives (Killed).
//   2. A power cut keeps, of each file, what its last sync wrote (or what
//      the image held before the recording), and then any part of the
//      changes made since (Cut):
//      a. data by 4 KiB page: of the writes to one page since the sync, the
//         first n reach the disk, for any n (a page is written back whole,
//         as it stood at some moment); pages are independent, in any order.
//         A write across pages is a write to each;
//      b. the file's size (growth, truncation) as set by the first n of the
//         size changes since the sync, for any n; bytes past the size are
//         cut, and a size beyond the bytes reads as zeros;
//   3. Names (creation, renames, deletion) live in the directory, which
//      only a directory sync forces to the disk. Since the last one, the
//      first n name changes are kept, for any n: a journalling file system
//      commits them in order. A file sync does not make a new name durable.
// Writes that extend a file are taken as its size changing too in the
// killed image only; the engine sizes its files before writing into them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/platform/os_file.h"

namespace kor::test {

// Files under their absolute paths, with their bytes.
using TDiskImage = std::map<std::string, std::string>;

class TPowerCutReplay {
 public:
  static constexpr int64_t kPageSize = 4096;

  // Files of `dir` (an absolute, normal path) only; the files of `initial`
  // are on the disk, names and bytes.
  TPowerCutReplay(std::string dir, const TDiskImage& initial) : Dir(std::move(dir)) {
    for (const auto& [path, bytes] : initial) {
      Names[path] = static_cast<int32_t>(Files.size());
      Files.push_back({bytes, bytes, {}, {}});
    }
    DurableNames = Names;
  }

  // Takes the next event of the log into the state.
  void Apply(const TFileEvent& event) {
    if (event.Kind == TFileEventKind::Marker) return;
    if (event.Kind == TFileEventKind::SyncDirectory) {
      // "dir/." normalises to "dir/".
      std::string synced = event.Path;
      while (synced.size() > 1 && synced.back() == '/') synced.pop_back();
      if (synced == Dir) {
        DurableNames = Names;
        PendingNames.clear();
      }
      return;
    }
    if (!InDir(event.Path)) return;
    if (event.Kind == TFileEventKind::Create) {
      Names[event.Path] = static_cast<int32_t>(Files.size());
      Files.push_back({});
      PendingNames.push_back(event);
      return;
    }
    if (event.Kind == TFileEventKind::Rename || event.Kind == TFileEventKind::Delete) {
      auto from = Names.find(event.Path);
      if (from == Names.end()) {
        ADD_FAILURE() << "a name change of a file never seen: " << event.Path;
        return;
      }
      if (event.Kind == TFileEventKind::Rename) Names[event.To] = from->second;
      Names.erase(from);
      PendingNames.push_back(event);
      return;
    }
    auto at = Names.find(event.Path);
    if (at == Names.end()) {
      ADD_FAILURE() << "a change of a file never seen: " << event.Path;
      return;
    }
    TFile& file = Files[static_cast<size_t>(at->second)];
    if (event.Kind == TFileEventKind::SyncFile) {
      file.Durable = file.Current;
      file.Pages.clear();
      file.Sizes.clear();
    } else if (event.Kind == TFileEventKind::SetSize) {
      file.Current.resize(static_cast<size_t>(event.Offset), '\0');
      file.Sizes.push_back(event.Offset);
    } else if (event.Kind == TFileEventKind::Write) {
      const auto end = static_cast<size_t>(event.Offset) + event.Bytes.size();
      if (file.Current.size() < end) file.Current.resize(end, '\0');
      file.Current.replace(static_cast<size_t>(event.Offset), event.Bytes.size(), event.Bytes);
      for (int64_t done = 0; done < static_cast<int64_t>(event.Bytes.size());) {
        const int64_t offset = event.Offset + done;
        const int64_t page = offset / kPageSize;
        const int64_t count = std::min<int64_t>(static_cast<int64_t>(event.Bytes.size()) - done,
                                                (page + 1) * kPageSize - offset);
        file.Pages[page].push_back(
            {offset, event.Bytes.substr(static_cast<size_t>(done), static_cast<size_t>(count))});
        done += count;
      }
    }
  }

  // Rule 1: every change so far.
  TDiskImage Killed() const {
    TDiskImage image;
    for (const auto& [path, file] : Names) image[path] = Files[static_cast<size_t>(file)].Current;
    return image;
  }

  // The choices of a power cut now (rules 2 and 3), each a count of
  // changes kept out of those not yet forced to the disk: 0 to
  // Radices()[i] - 1 for choice i. Choice 0 is the names'; then, for each
  // file with changes since its sync, its sizes', then each page's.
  std::vector<int64_t> Radices() const {
    std::vector<int64_t> radices = {static_cast<int64_t>(PendingNames.size()) + 1};
    for (const TFile& file : Files) {
      if (file.Pages.empty() && file.Sizes.empty()) continue;
      radices.push_back(static_cast<int64_t>(file.Sizes.size()) + 1);
      for (const auto& [page, pieces] : file.Pages) {
        radices.push_back(static_cast<int64_t>(pieces.size()) + 1);
      }
    }
    return radices;
  }

  // How many different cuts the choices make, at most `limit`.
  static uint64_t CountOf(const std::vector<int64_t>& radices, uint64_t limit) {
    uint64_t count = 1;
    for (int64_t radix : radices) {
      if (count > limit / static_cast<uint64_t>(radix)) return limit;
      count *= static_cast<uint64_t>(radix);
    }
    return std::min(count, limit);
  }

  // Choice number `n` of CountOf(radices), the first choice varying fastest.
  static std::vector<int64_t> NumberedChoice(const std::vector<int64_t>& radices, uint64_t n) {
    std::vector<int64_t> choice;
    for (int64_t radix : radices) {
      choice.push_back(static_cast<int64_t>(n % static_cast<uint64_t>(radix)));
      n /= static_cast<uint64_t>(radix);
    }
    return choice;
  }

  static std::vector<int64_t> RandomChoice(const std::vector<int64_t>& radices,
                                           std::mt19937& random) {
    std::vector<int64_t> choice;
    for (int64_t radix : radices) {
      choice.push_back(std::uniform_int_distribution<int64_t>(0, radix - 1)(random));
    }
    return choice;
  }

  // The image of a power cut that keeps what `choice` says (Radices).
  TDiskImage Cut(const std::vector<int64_t>& choice) const {
    size_t next = 0;
    std::map<std::string, int32_t> names = DurableNames;
    const int64_t keptNames = choice[next++];
    for (int64_t i = 0; i < keptNames; ++i) {
      const TFileEvent& event = PendingNames[static_cast<size_t>(i)];
      if (event.Kind == TFileEventKind::Create) {
        names[event.Path] = CreatedFile(static_cast<size_t>(i));
      } else {
        auto from = names.find(event.Path);
        if (from == names.end()) continue;  // cannot be: a prefix of the same order
        if (event.Kind == TFileEventKind::Rename) names[event.To] = from->second;
        names.erase(from);
      }
    }
    std::vector<std::string> contents;
    for (const TFile& file : Files) {
      std::string bytes = file.Durable;
      if (!file.Pages.empty() || !file.Sizes.empty()) {
        const int64_t keptSizes = choice[next++];
        if (keptSizes > 0) bytes.resize(static_cast<size_t>(file.Sizes[keptSizes - 1]), '\0');
        for (const auto& [page, pieces] : file.Pages) {
          const int64_t kept = choice[next++];
          for (int64_t i = 0; i < kept; ++i) {
            const TPiece& piece = pieces[static_cast<size_t>(i)];
            const auto offset = static_cast<size_t>(piece.Offset);
            if (offset >= bytes.size()) continue;
            bytes.replace(offset, std::min(piece.Bytes.size(), bytes.size() - offset),
                          piece.Bytes.substr(0, bytes.size() - offset));
          }
        }
      }
      contents.push_back(std::move(bytes));
    }
    TDiskImage image;
    for (const auto& [path, file] : names) image[path] = contents[static_cast<size_t>(file)];
    return image;
  }

 private:
  struct TPiece {
    int64_t Offset;
    std::string Bytes;
  };
  struct TFile {
    std::string Durable;  // on the disk: as at the last sync
    std::string Current;  // in the cache
    // Changes since the last sync: writes by page, sizes, in order.
    std::map<int64_t, std::vector<TPiece>> Pages;
    std::vector<int64_t> Sizes;
  };

  bool InDir(const std::string& path) const {
    return path.size() > Dir.size() + 1 && path.compare(0, Dir.size(), Dir) == 0 &&
           path[Dir.size()] == '/';
  }

  // The file that pending name change `i`, a creation, made: files are
  // numbered in the order they were created.
  int32_t CreatedFile(size_t i) const {
    int32_t created = static_cast<int32_t>(Files.size());
    for (size_t j = PendingNames.size(); j-- > i;) {
      if (PendingNames[j].Kind == TFileEventKind::Create) --created;
    }
    return created;
  }

  std::string Dir;
  std::vector<TFile> Files;
  std::map<std::string, int32_t> Names;         // as the process sees them
  std::map<std::string, int32_t> DurableNames;  // as the directory's last sync left them
  std::vector<TFileEvent> PendingNames;         // name changes since then, in order
};

}  // namespace kor::test
