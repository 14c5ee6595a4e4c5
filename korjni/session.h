#pragma once

#include <cstdint>
#include <string>

#include "engine/platform/os_file.h"

namespace kor {

class TEngine;

// The one in-process protocol session of the library. The caller writes
// complete requests with WriteSession and collects replies with
// ReadSession, which runs the protocol executor on the calling thread while
// no reply byte is waiting. The caller calls in from one thread at a time.
//
// States: closed (no engine) -> OpenSession -> active -> the executor stops
// (close-session request, malformed request, end of request bytes) ->
// stopped -> CloseSession -> closed. Active and stopped both count as open.

enum class TOpenResult { Opened, AlreadyOpen, Failed };

// Reads "CONFIG.ZSR" from the current directory, builds the engine and the
// two pipes and queues the 16-byte greeting. On Failed nothing is left
// open, the reason is in `failure` and in the log ("KORLIB UP failed: ...").
//
// With TFileAccess::ReadOnly (the kor tool's check; KorInit never asks for
// it) the engine is read-only (TEngine::Build): nothing of the database is
// written or created, CONFIG.ZSR included, which must exist. Such a session
// logs neither its start nor its end nor a failed start (the caller reports
// that): the log is commonly a file of the database's directory, and a
// check is not an engine's start on the database. A session the engine
// ends is still logged, and so is a fatal report.
TOpenResult OpenSession(std::string& failure, TFileAccess access = TFileAccess::ReadWrite);

// The engine of the open session, borrowed until CloseSession; null when no
// session is open. For the kor tool, which reads what a read-only engine
// found at its open (the recovery it would run) beside the protocol.
TEngine* BorrowSessionEngine();

// Releases the executor, the pipes and the engine, proves that no engine
// object is left alive (a leak ends the process through the fatal report)
// and logs "KORLIB DOWN success" (not for a read-only session). False when
// no session was open.
bool CloseSession();

// Queues request bytes. False when no session is active or count < 0.
bool WriteSession(const void* buffer, int32_t count);

// Copies up to `count` reply bytes, running queued requests while none is
// waiting. Returns the number copied, or -1 when no reply byte is
// available (also when no session is open or count < 0).
int32_t ReadSession(void* buffer, int32_t count);

// The first half of ReadSession: runs queued requests while no reply byte
// is waiting and the session is active. Returns the reply bytes waiting
// (0 when none came), -1 when no session is open. A ReadSession that
// follows copies without running anything while bytes are waiting, so a
// caller can hold a buffer for the copy alone (the JNI KorRead pins the
// Java array only then).
int32_t PrepareReply();

// Logs an exception that reached an exported function's edge.
void LogBoundaryFailure(const char* function, const std::string& description);

}  // namespace kor
