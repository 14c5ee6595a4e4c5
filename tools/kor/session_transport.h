#pragma once

#include <string>
#include <vector>

#include "engine/platform/os_file.h"

#include "tools/kor/transport.h"

namespace kor {
class TEngine;
}

namespace kor::tool {

// The engine in this process: the library's in-process session (the code
// behind KorInit, KorWrite, KorRead and KorDone) on the database in the
// current directory. One per process.
//
// Linked from the kor_session static library rather than through
// libkorjni.so: opening reports the reason of a failure as text (KorInit
// only answers 0 and logs it), and the tool's own reading of the
// configuration (check) shares the one engine object registry with the
// session instead of loading a second copy of the engine with the library.
// Each call goes through the same exception edge as the exported functions.
class TSessionTransport final : public TTransport {
 public:
  // REQUIRES: the current directory holds the database ("CONFIG.ZSR").
  // Opens the session; a configuration or file that cannot be used raises
  // TKorError naming it, a start the engine refuses TEngineRefused. With
  // TFileAccess::ReadOnly the engine is read-only (TEngine::Build): it
  // changes no file of the database and refuses every change.
  TSessionTransport(std::string dirName, TFileAccess access);
  // Closes the session, which proves that the engine left nothing behind.
  ~TSessionTransport() override;
  TSessionTransport(const TSessionTransport&) = delete;
  TSessionTransport& operator=(const TSessionTransport&) = delete;

  void Send(std::vector<uint8_t>& request) override;
  size_t Receive(uint8_t* buffer, size_t count) override;
  const std::string& Name() const override { return DisplayName; }
  // The session's engine, borrowed for as long as the transport lives.
  TEngine& Engine() const;

 private:
  std::string DisplayName;
};

}  // namespace kor::tool
