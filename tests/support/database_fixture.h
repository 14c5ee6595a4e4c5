#pragma once

#include <string>

#include "engine/protocol/engine_settings.h"

#include "tests/support/temp_dir.h"

namespace kor::test {

// Writes a small database into the directory `directory`: a counter file
// and a structure file, and returns the settings that name them (absolute
// paths, so the current directory does not matter), with 4096-byte index
// pages.
inline TEngineSettings SmallDatabaseIn(const std::string& directory,
                                       const std::string& structure = "END\n",
                                       const std::string& counters = "TIME $1\r\n") {
  TEngineSettings settings;
  settings.TimeAutoincId = "TIME";
  settings.IndexFileName = directory + "/INDEX.TMP";
  settings.IndexFileClusterShl = 12;
  settings.IndexFileMinBuffer = 16;
  settings.StructFileName = directory + "/STRUCT.ZSR";
  settings.InetPort = 7000;
  settings.AutoincFileName = directory + "/COUNTERS.ZSR";
  settings.InputTimeout = 0;
  WriteWholeFile(settings.StructFileName, structure);
  WriteWholeFile(settings.AutoincFileName, counters);
  return settings;
}

// The same in the temporary directory `dir`.
inline TEngineSettings SmallDatabase(const TTempDir& dir, const std::string& structure = "END\n",
                                     const std::string& counters = "TIME $1\r\n") {
  return SmallDatabaseIn(dir.Path(), structure, counters);
}

}  // namespace kor::test
