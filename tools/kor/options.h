#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/kor/record_sinks.h"

namespace kor::tool {

// The command line:
//
//   kor [--connect HOST:PORT] COMMAND [DIR] ARGUMENTS [OPTIONS]
//   kor --help | --version
//
//   tables DIR                 the tables           } aligned text, or
//   comparators DIR            the comparators      } JSON with --json
//   counters DIR               the counters         }
//   describe DIR TABLE         a table's fields     }
//   dump DIR TABLE             a table's records: --order FIELD,...
//                              --where FIELD=VALUE (repeatable) --limit N,
//                              --csv or --json, --progress
//   load DIR TABLE FILE.csv    insert records from CSV: --commit-partial,
//                              --progress
//   check DIR                  a table file against its indexes
//
// DIR is the database directory, opened in this process; with --connect the
// engine is a korserver's and DIR is left out, except for check, which
// reads the table files in DIR beside the server. The commands' forms and
// usage lines are one table, in options.cpp.
enum class TRequest { Run, Help, Version };

struct TOptions {
  // --help or --version anywhere on the line: that, and nothing else.
  TRequest Request = TRequest::Run;
  std::string Command;
  std::string Dir;
  std::string Connect;  // HOST:PORT, or empty for in-process
  std::string Table;
  std::string File;
  TOutputFormat Format = TOutputFormat::Aligned;
  std::vector<std::string> Order;
  std::vector<std::pair<std::string, std::string>> Where;
  int64_t Limit = -1;  // none
  bool CommitPartial = false;
  bool Progress = false;
};

// TKorError (the usage lines included) for a command line that is not one
// of the forms above.
TOptions ParseOptions(int argc, char** argv);

// The usage lines, one a command, without a final line end; the help: the
// usage, what each command does, and the exit codes.
std::string UsageText();
std::string HelpText();

}  // namespace kor::tool
