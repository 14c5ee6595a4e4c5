#pragma once

// The recording of file changes (os_file.h) for tests: a scope that records
// for its lifetime and hands over the log.

#include <string>
#include <utility>
#include <vector>

#include "engine/platform/os_file.h"

namespace kor::test {

class TFileRecordingScope {
 public:
  TFileRecordingScope() { OsStartFileRecording(); }
  ~TFileRecordingScope() {
    if (!Stopped) OsStopFileRecording();
  }
  TFileRecordingScope(const TFileRecordingScope&) = delete;
  TFileRecordingScope& operator=(const TFileRecordingScope&) = delete;

  // A note of the test's own, between the file changes it follows and
  // those that come after it.
  void Mark(const std::string& text) { OsRecordFileMarker(text); }
  // Ends the recording; the log, in program order.
  std::vector<TFileEvent> Stop() {
    Stopped = true;
    return OsStopFileRecording();
  }

 private:
  bool Stopped = false;
};

}  // namespace kor::test
