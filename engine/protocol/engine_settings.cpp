#include "engine/protocol/engine_settings.h"

#include <string>

#include "engine/base/exceptions.h"

namespace kor {

namespace {

constexpr int32_t kMinClusterShl = 6;
constexpr int32_t kMaxClusterShl = 20;
constexpr int32_t kMinInetPort = 1024;
constexpr int32_t kMaxInetPort = 16383;

void Expect(TReader& reader, std::string_view keyword) { ReadKeyword(reader, {keyword}); }

// The token after the eighth value: SYNCCOMMIT and its value, or anything
// else, which is no setting.
bool ReadOptionalSyncCommit(TReader& reader) {
  std::string keyword;
  try {
    keyword = reader.ReadIdent();
  } catch (const EReaderError&) {
    // Swallowed: the end of the file, or text that is no identifier (a
    // number, a string, any bytes), is what followed the eight settings
    // before SYNCCOMMIT existed, and stays ignored.
    return false;
  }
  if (keyword != "SYNCCOMMIT") return false;
  return ReadIntegerInRange(reader, 0, 1) == 1;
}

}  // namespace

TEngineSettings ReadEngineSettings(TReader& reader) {
  TEngineSettings settings;
  Expect(reader, "TIMEAUTOINCID");
  settings.TimeAutoincId = reader.ReadIdent();
  Expect(reader, "INDEXFILENAME");
  settings.IndexFileName = reader.ReadString();
  Expect(reader, "INDEXFILECLUSTERSHL");
  settings.IndexFileClusterShl = ReadIntegerInRange(reader, kMinClusterShl, kMaxClusterShl);
  Expect(reader, "INDEXFILEMINBUFFER");
  settings.IndexFileMinBuffer = reader.ReadInteger();
  Expect(reader, "STRUCTFILENAME");
  settings.StructFileName = reader.ReadString();
  Expect(reader, "INETPORT");
  settings.InetPort = ReadIntegerInRange(reader, kMinInetPort, kMaxInetPort);
  Expect(reader, "AUTOINCFILENAME");
  settings.AutoincFileName = reader.ReadString();
  Expect(reader, "INPUTTIMEOUT");
  settings.InputTimeout = reader.ReadInteger();
  settings.SyncCommit = ReadOptionalSyncCommit(reader);
  return settings;
}

}  // namespace kor
