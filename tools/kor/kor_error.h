#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace kor::tool {

// A failure the kor tool reports to its user: one line saying which file or
// connection and what was wrong. Raised by every part of the tool and caught
// only in main, which prints it and exits with kExitError.
class TKorError : public std::runtime_error {
 public:
  explicit TKorError(const std::string& message) : std::runtime_error(message) {}
};

// The engine refused to open the database because its files disagree
// (a table file of another layout, a counter file behind the tables, a
// unique index over duplicates): a finding about the database, not a
// failure of the tool.
class TEngineRefused : public TKorError {
 public:
  // `message` for the user; `reason`, the engine's words alone.
  TEngineRefused(const std::string& message, std::string reason)
      : TKorError(message), Why(std::move(reason)) {}
  const std::string& Reason() const { return Why; }

 private:
  std::string Why;
};

// The reader of standard output has gone (kor dump ... | head): the command
// stops quietly, the database closed in order.
class TOutputClosed : public TKorError {
 public:
  TOutputClosed() : TKorError("the output was closed") {}
};

// Exit codes of the tool.
inline constexpr int kExitOk = 0;
// The command ran, and found what it reports: records refused by a load,
// problems found by a check.
inline constexpr int kExitFindings = 1;
// The command could not run: wrong arguments, a database or file that
// cannot be used, a connection that failed.
inline constexpr int kExitError = 2;

}  // namespace kor::tool
