#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/base/source_location.h"

namespace kor {

// The family of expected failures: end of input, malformed input, a file or
// socket that cannot be used. They are raised without a message of their
// own; the message is composed as "<class name>  LastError: <code>", with
// the thread's last operating-system error at construction. Thrown by value,
// caught by const reference; none ever crosses the C or JNI boundary.
class EZException : public std::runtime_error {
 public:
  // The operating-system error code captured at construction.
  uint32_t LastError() const { return Error; }
  const char* ClassName() const { return Name; }
  // Where the engine's code raised it.
  const TSourceLocation& RaisedAt() const { return Where; }
  // Where in its input the failure was met ("CONFIG.ZSR, line 3"); empty
  // when unknown. Set by the code that reads the input.
  const std::string& InputPosition() const { return Position; }
  void SetInputPosition(std::string position) { Position = std::move(position); }
  // What was wrong, in words, for the failures whose class and error code
  // alone would not tell an operator what to do; empty for most.
  const std::string& Detail() const { return Details; }
  void SetDetail(std::string detail) { Details = std::move(detail); }

  // The message, the input position and the raising source line, for logs.
  std::string Describe() const;

 protected:
  EZException(const char* className, TSourceLocation where);

 private:
  EZException(const char* className, TSourceLocation where, uint32_t error);

  const char* Name;
  uint32_t Error;
  TSourceLocation Where;
  std::string Position;
  std::string Details;
};

#define KOR_DECLARE_EXCEPTION(Name, Parent)                                                     \
  class Name : public Parent {                                                                  \
   public:                                                                                      \
    explicit Name(TSourceLocation where = TSourceLocation::Current()) : Parent(#Name, where) {} \
                                                                                                \
   protected:                                                                                   \
    Name(const char* className, TSourceLocation where) : Parent(className, where) {}            \
  }

KOR_DECLARE_EXCEPTION(EInputStreamError, EZException);
KOR_DECLARE_EXCEPTION(EInputStreamEof, EInputStreamError);
KOR_DECLARE_EXCEPTION(EOutputStreamError, EZException);
// Reader failures: the protocol executor ends its session on any of them.
KOR_DECLARE_EXCEPTION(EReaderError, EZException);
KOR_DECLARE_EXCEPTION(EReaderInputError, EReaderError);
KOR_DECLARE_EXCEPTION(EReaderSyntaxError, EReaderError);
// Input ended before or inside a value; a syntax error too.
KOR_DECLARE_EXCEPTION(EReaderEof, EReaderSyntaxError);
KOR_DECLARE_EXCEPTION(EWriterError, EZException);
KOR_DECLARE_EXCEPTION(EWriterOutputError, EWriterError);
KOR_DECLARE_EXCEPTION(ESocketError, EZException);
KOR_DECLARE_EXCEPTION(EZServerError, EZException);
KOR_DECLARE_EXCEPTION(EFileOpenError, EZException);
// A file could not take a change: the system refused a write, a growth, a
// truncation or a sync (LastError holds its code: ENOSPC for a full disk,
// EIO for a broken one), or the engine refused it for one of the reasons
// below. The input position names the file where the engine knows it.
KOR_DECLARE_EXCEPTION(EFileWriteError, EZException);
// A file would grow past the largest size the engine can address (no
// system error).
KOR_DECLARE_EXCEPTION(EFileFullError, EFileWriteError);
// A change refused because an earlier write failed in a way that could not
// be refused cleanly (a commit cut short): the engine changes its files no
// more until it is restarted.
KOR_DECLARE_EXCEPTION(EWritesHaltedError, EFileWriteError);
KOR_DECLARE_EXCEPTION(EIndexFileError, EZException);
KOR_DECLARE_EXCEPTION(EKeyTooLargeError, EReaderSyntaxError);
// The files of a database disagree with each other in a way that opening
// them would turn into lost or garbled records: a table file written with
// another record layout, a counter file behind its table files, a unique
// index over duplicate keys. Raised before any file is changed, with a
// Detail that names the files and what differs.
KOR_DECLARE_EXCEPTION(EUnsafeStartError, EZException);

// Raises EUnsafeStartError with `detail` and no operating-system error.
[[noreturn]] void RefuseStart(std::string detail,
                              TSourceLocation where = TSourceLocation::Current());

}  // namespace kor
