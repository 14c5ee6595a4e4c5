/*
 * Turns the kor command line into TOptions and builds the usage and help texts. All three come
 * from the kForms table, which gives each command's name, how many arguments follow DIR, whether
 * DIR stays under --connect, and its usage and help lines. ParseOptions reads the line twice. The
 * first pass looks only for --help and --version. The second pass collects options and positional
 * words, then checks the positional count against the command's form and checks which options that
 * command allows. Every rejection goes through Usage, which throws TKorError carrying the usage
 * text.
 */
#include "tools/kor/options.h"

#include <charconv>
#include <string_view>

#include "tools/kor/kor_error.h"

namespace kor::tool {

namespace {

// Every command, once: the parser's rules, the usage lines and the help
// are all made from this table.
struct TCommandForm {
  std::string_view Name;
  // Counts the positional words after DIR; for example load has 2 (TABLE and FILE.csv), and
  // ParseOptions adds 1 for the command and 1 for DIR when DIR is used.
  int32_t Arguments;  // after DIR
  // Only check sets this, so it is the only command that still takes DIR together with --connect.
  bool NeedsDir;      // even with --connect
  std::string_view Synopsis;
  std::string_view Purpose;
};

// The order here is the order of the lines in UsageText and HelpText.
constexpr TCommandForm kForms[] = {
    {"tables", 0, false, "tables DIR [--json]", "the tables"},
    {"comparators", 0, false, "comparators DIR [--json]", "the comparators"},
    {"counters", 0, false, "counters DIR [--json]",
     "the counters, with their next values in process"},
    {"describe", 1, false, "describe DIR TABLE [--json]",
     "a table's fields and, in process, its unique indexes"},
    {"dump", 1, false,
     "dump DIR TABLE [--order FIELD,...] [--where FIELD=VALUE]... [--limit N]\n"
     "                     [--csv|--json] [--progress]",
     "a table's records, ordered and selected"},
    {"load", 2, false, "load DIR TABLE FILE.csv [--commit-partial] [--progress]",
     "insert records from CSV"},
    {"check", 0, true, "check DIR", "every table file against its indexes"},
};

// Never returns. The message is the problem, a line end, then the whole usage text.
[[noreturn]] void Usage(const std::string& problem) {
  throw TKorError(problem + "\n" + UsageText());
}

// Splits the --order value at commas, for example "a,b" into "a" and "b". Any empty item is
// refused, whether it is a leading, doubled or trailing comma or an empty value.
std::vector<std::string> SplitList(std::string_view list) {
  std::vector<std::string> items;
  for (size_t start = 0;;) {
    const size_t comma = list.find(',', start);
    // When no comma is left, comma is npos, so the length is huge and substr takes the rest of the
    // list.
    std::string_view item = list.substr(start, comma - start);
    if (item.empty()) Usage("--order: empty field name in \"" + std::string(list) + "\"");
    items.emplace_back(item);
    if (comma == std::string_view::npos) return items;
    start = comma + 1;
  }
}

}  // namespace

std::string UsageText() {
  std::string text = "usage: kor [--connect HOST:PORT] COMMAND [DIR] ...\n";
  for (const TCommandForm& form : kForms) {
    text += "  kor ";
    text += form.Synopsis;
    text += "\n";
  }
  text +=
      "  kor --help | --version\n"
      "With --connect HOST:PORT the engine is a korserver's and DIR is left out\n"
      "(check still needs it: it reads the table files there).";
  return text;
}

std::string HelpText() {
  std::string text = UsageText() + "\n\nCommands:\n";
  for (const TCommandForm& form : kForms) {
    std::string name(form.Name);
    // Pads the name to 13 columns so the purposes line up; resize would cut off any name longer
    // than that.
    name.resize(13, ' ');
    text += "  " + name + std::string(form.Purpose) + "\n";
  }
  text +=
      "\n"
      "DIR is a database directory (its CONFIG.ZSR), opened in this process;\n"
      "the engine logs to KORLIB.OUT there.\n"
      "Exit codes: 0 done; 1 records refused (load) or problems found (check);\n"
      "2 wrong arguments, or a database, file or connection that cannot be\n"
      "used; 70 the engine's fatal report.\n";
  return text;
}

TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  // Help takes precedence over version whatever their order, and either one returns before any
  // other word is checked, so a wrong line that contains --help still prints the help.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") options.Request = TRequest::Help;
    if (arg == "--version" && options.Request == TRequest::Run) options.Request = TRequest::Version;
  }
  if (options.Request != TRequest::Run) return options;
  std::vector<std::string> positional;
  bool csv = false;
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    const size_t equals = arg.find('=');
    // Only words starting with "--" are split, and at the first "=". For example "--where=a=b"
    // gives arg "--where" and value "a=b".
    const bool hasInlineValue = arg.substr(0, 2) == "--" && equals != std::string_view::npos;
    if (hasInlineValue) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
    }
    // The value of an option that takes one: after "=" or the next argument.
    auto takeValue = [&]() -> std::string_view {
      if (hasInlineValue) return value;
      if (i + 1 >= argc) Usage(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--connect") {
      options.Connect = takeValue();
    } else if (arg == "--order") {
      // A repeated --order appends to the fields already given.
      for (std::string& field : SplitList(takeValue())) options.Order.push_back(std::move(field));
    } else if (arg == "--where") {
      const std::string_view condition = takeValue();
      const size_t at = condition.find('=');
      // Rejects a missing "=" and an empty FIELD such as "=x". An empty VALUE ("f=") is accepted.
      if (at == std::string_view::npos || at == 0) Usage("--where needs FIELD=VALUE");
      options.Where.emplace_back(condition.substr(0, at), condition.substr(at + 1));
    } else if (arg == "--limit") {
      const std::string_view text = takeValue();
      // from_chars refuses a leading "+" or space, and the end check refuses trailing text such as
      // "5x". "-1" parses but is refused below, because -1 is kept to mean no limit.
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), options.Limit);
      if (error != std::errc() || end != text.data() + text.size() || options.Limit < 0) {
        Usage("--limit needs a whole number of records, 0 or more");
      }
    } else if (arg == "--csv" && !hasInlineValue) {
      csv = true;
    } else if (arg == "--json" && !hasInlineValue) {
      json = true;
    } else if (arg == "--commit-partial" && !hasInlineValue) {
      options.CommitPartial = true;
    } else if (arg == "--progress" && !hasInlineValue) {
      options.Progress = true;
    } else if (arg.substr(0, 2) == "--" || arg == "-") {
      Usage("unknown option " + std::string(argv[i]));
    } else {
      positional.emplace_back(argv[i]);
    }
  }
  // csv and json are only recorded during the loop, so this conflict is checked once all words
  // have been read.
  if (csv && json) Usage("--csv and --json exclude each other");
  if (csv) options.Format = TOutputFormat::Csv;
  if (json) options.Format = TOutputFormat::Json;
  if (positional.empty()) Usage("no command");

  options.Command = positional[0];
  const TCommandForm* form = nullptr;
  for (const TCommandForm& candidate : kForms) {
    if (candidate.Name == options.Command) form = &candidate;
  }
  if (form == nullptr) Usage("unknown command " + options.Command);
  // DIR is expected whenever --connect is absent; with --connect it is expected only for a command
  // whose NeedsDir is set.
  const bool withDir = options.Connect.empty() || form->NeedsDir;
  // Example: load gives 1+1+2 = 4 positionals without --connect and 3 with it; on a mismatch the
  // message counts the command's own arguments, for example "load takes 3 arguments (DIR first)".
  const size_t expected = 1 + (withDir ? 1 : 0) + static_cast<size_t>(form->Arguments);
  if (positional.size() != expected) {
    Usage(options.Command + " takes " + std::to_string(expected - 1) + " argument" +
          (expected == 2 ? "" : "s") + (withDir ? " (DIR first)" : " (no DIR with --connect)"));
  }
  size_t next = 1;
  if (withDir) options.Dir = positional[next++];
  if (form->Arguments >= 1) options.Table = positional[next++];
  if (form->Arguments >= 2) options.File = positional[next++];

  const bool isDump = options.Command == "dump";
  // Limit >= 0 can only mean --limit was given, since the default is -1 and negative values are
  // refused. csv is tested instead of Format because Format is only set by the options.
  if (!isDump && (!options.Order.empty() || !options.Where.empty() || options.Limit >= 0 || csv)) {
    Usage("--order, --where, --limit and --csv belong to dump");
  }
  // --json is left to tables, comparators, counters, describe and dump.
  if (json && (options.Command == "load" || options.Command == "check")) {
    Usage("--json does not apply to " + options.Command);
  }
  if (options.CommitPartial && options.Command != "load") Usage("--commit-partial belongs to load");
  if (options.Progress && !isDump && options.Command != "load") {
    Usage("--progress belongs to dump and load");
  }
  return options;
}

}  // namespace kor::tool
