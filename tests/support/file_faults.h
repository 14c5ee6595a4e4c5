#pragma once

// Faults of the platform file layer (os_file.h) for tests: a scope that
// arms one for its lifetime, and the faults the tests use most.

#include <cerrno>
#include <cstdint>
#include <string>

#include "engine/platform/os_file.h"

namespace kor::test {

class TFileFaultScope {
 public:
  explicit TFileFaultScope(const TFileFault& fault) { OsArmFileFault(fault); }
  ~TFileFaultScope() { OsDisarmFileFault(); }
  TFileFaultScope(const TFileFaultScope&) = delete;
  TFileFaultScope& operator=(const TFileFaultScope&) = delete;

  // Ends the fault before the scope does: the disk works again.
  void Clear() { OsDisarmFileFault(); }
  int64_t Injected() const { return OsInjectedFileFaults(); }
};

// Every operation of `kinds` fails from the (after + 1)th on, as on a disk
// that is full (ENOSPC) or broken (EIO) and stays so.
inline TFileFault Failing(uint32_t kinds, int32_t error = ENOSPC, int64_t after = 0) {
  TFileFault fault;
  fault.Kinds = kinds;
  fault.After = after;
  fault.Error = error;
  fault.Sticky = true;
  return fault;
}

// The same, only on the file `path` names.
inline TFileFault FailingOn(const std::string& path, uint32_t kinds, int32_t error = ENOSPC,
                            int64_t after = 0) {
  TFileFault fault = Failing(kinds, error, after);
  fault.Target = TFileFaultTarget::NamedFile;
  fault.Path = path;
  return fault;
}

}  // namespace kor::test
