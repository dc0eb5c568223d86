// The command line of qel-format, read with getopt_long as GNU tools read theirs.
#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "qel/batch.h"

// The value of --lsp, apart from the other long options' list so that the
// options added there do not move it.
static constexpr int kLsp = 1024;

namespace qel {
namespace {

// Numbering starts at 256, above what a char holds, so that in the switch on getopt_long's result
// these can't be taken for an option letter, ':' or '?'. The list runs to 264 and must stay below
// 320, where kExclude begins.
enum LongOnly {
  kCheck = 256,
  kDiff,
  kAuthor,
  kDescription,
  kDate,
  kFeature,
  kHelp,
  kVersion,
  kClassic
};
// Which files a walk takes.
enum WhichFiles { kExclude = 320, kNoIgnore };
// Partial formatting's options, numbered apart so that either list may grow.
enum PartOnly { kLines = 512 };

// With a null flag pointer, getopt_long returns the last column, so "--jobs" and "-j" reach the
// same case. The all-null entry ends the table for getopt_long; loops here that visit it too must
// test name before using it.
const option kLongOptions[] = {
    {"in-place", no_argument, nullptr, 'i'},
    {"output", required_argument, nullptr, 'o'},
    {"check", no_argument, nullptr, kCheck},
    {"diff", no_argument, nullptr, kDiff},
    {"comments", no_argument, nullptr, 'c'},
    {"classic", no_argument, nullptr, kClassic},
    {"author", required_argument, nullptr, kAuthor},
    {"description", required_argument, nullptr, kDescription},
    {"date", required_argument, nullptr, kDate},
    {"feature", required_argument, nullptr, kFeature},
    {"exclude", required_argument, nullptr, kExclude},
    {"no-ignore", no_argument, nullptr, kNoIgnore},
    {"jobs", required_argument, nullptr, 'j'},
    {"lines", required_argument, nullptr, kLines},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"lsp", no_argument, nullptr, kLsp},
    {nullptr, 0, nullptr, 0},
};

// Names the mode for set_mode's conflict message. Once --check and --diff are combined the mode is
// diff, so a later -i is reported against "--diff".
const char* mode_option(BatchMode mode) {
  switch (mode) {
    case BatchMode::in_place: return "-i";
    case BatchMode::output: return "-o";
    case BatchMode::check: return "--check";
    case BatchMode::diff: return "--diff";
    case BatchMode::print: break;
  }
  return "";
}

// The full name of a long option, as GNU's messages give it for an abbreviation too.
std::string long_name(int value) {
  // Option letters are found as well as the numbers: 'o' gives "--output". "?" means that no entry
  // has this value, and the parser relies on that answer to tell its own options from unknown
  // letters.
  for (const option& o : kLongOptions) {
    if (o.name != nullptr && o.val == value) return std::string("--") + o.name;
  }
  return "?";
}

// "FIRST:LAST", two line numbers from 1 on, FIRST at most LAST.
bool parse_line_range(const char* text, LineRange& range) {
  // Reads one number and moves p past it. strtoull would also take leading blanks and a sign,
  // turning "-1" into a huge value, so the first character must be a digit.
  auto number = [](const char*& p, std::size_t& n) {
    if (*p < '0' || *p > '9') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(p, &end, 10);
    // errno was cleared above because strtoull sets it on overflow but does not reset it on
    // success. Zero is refused since lines count from 1.
    if (errno != 0 || value == 0) return false;
    n = static_cast<std::size_t>(value);
    p = end;
    return true;
  };
  const char* p = text;
  // The tests run left to right and each moves p on: for "3:7" they take 3, the colon, 7, then
  // need the end of the text. "3:" fails at the second number and "3:7x" at the end. On failure
  // range may be half filled, so the caller must drop it.
  if (!number(p, range.first) || *p++ != ':' || !number(p, range.last) || *p != '\0') return false;
  return range.first <= range.last;
}

}  // namespace

// The option list is written by hand, not drawn from kLongOptions, so a new entry there needs its
// line here too.
std::string batch_help() {
  // The signature fields' limits are the ones the fields are checked against.
  return std::string(
             "Usage: qel-format [OPTION]... [FILE]...\n"
             "Format C source files: one statement, brace or preprocessor line per line,\n"
             "braces around single-statement bodies, tab indentation by brace depth.\n"
             "With no FILE, or when FILE is -, read standard input. A FILE that is a folder\n"
             "stands for every file under it whose name ends in .c or .h, less those that\n"
             "--exclude names and those git ignores. A .qel-format-ignore file (the syntax\n"
             "of .gitignore) leaves out what it names under its folder, FILEs included.\n"
             "Without -i, -o, --check or --diff, the formatted texts go to standard output.\n"
             "\n"
             "  -i, --in-place         rewrite each file whose text changes\n"
             "  -o, --output=FILE      write the formatted text of the one input to FILE\n"
             "                           (- for standard output)\n"
             "      --check            write nothing; list the files that would change and\n"
             "                           exit with status 1 if any would (with --diff: the\n"
             "                           diff instead of the list)\n"
             "      --diff             write nothing; print a unified diff of each change\n"
             "      --exclude=PATTERN  in folders, skip the paths that match PATTERN, a glob\n"
             "                           relative to the folder named (** for any folders)\n"
             "      --no-ignore        in folders, take the files git ignores too\n"
             "  -c, --comments         add skeleton comment lines above loops and conditions\n"
             "      --classic          write the text qel-beautifier writes (the passes once,\n"
             "                           the source's line breaks not kept)\n"
             "      --author=TEXT      signature block: author (at most ") +
         std::to_string(kAuthorLimit) +
         " characters)\n"
         "      --description=TEXT signature block: description (at most " +
         std::to_string(kDescriptionLimit) +
         ")\n"
         "      --date=TEXT        signature block: date of creation (at most " +
         std::to_string(kDateLimit) +
         ")\n"
         "      --feature=TEXT     signature block: feature (at most " +
         std::to_string(kFeatureLimit) +
         ")\n"
         "                           (any signature field implies --comments)\n"
         "      --lines=FIRST:LAST change only lines FIRST to LAST (1-based; repeatable);\n"
         "                           the rest of the file is written as it stands\n"
         "  -j, --jobs=N           format N files at a time (default: one per processor)\n"
         "  -q, --quiet            no progress line; --check lists no names\n"
         "      --lsp              serve editors as a language server on standard input\n"
         "                           and output (-c and the signature give the defaults)\n"
         "      --help             display this help and exit\n"
         "      --version          output version information and exit\n"
         "\n"
         "Lines between comments holding \"qel-format off\" and \"qel-format on\" (or\n"
         "\"clang-format off\"/\"on\", \"*INDENT-OFF*\"/\"*INDENT-ON*\") are kept as written.\n"
         "\n"
         "Exit status: 0 on success (with --check: nothing would change); 1 when a file\n"
         "would change (--check) or could not be read, formatted or written; 2 on a\n"
         "usage error.\n";
}

// Runs in two stages: the loop takes options one by one and returns at the first bad one, then the
// checks that depend on several options run once all are known, so the order of options does not
// matter to them. getopt_long may reorder argv on the way.
ParsedCommand parse_batch_command(int argc, char** argv) {
  ParsedCommand parsed;
  BatchOptions& options = parsed.options;
  // Gives back a copy of parsed marked as a usage error, for the caller to return at once. The
  // options read so far stay in it. The message is taken by value, so parsed.error itself can be
  // passed in.
  auto fail = [&](std::string message) {
    parsed.action = ParsedCommand::Action::usage_error;
    parsed.error = std::move(message);
    return parsed;
  };
  // On a conflict this fills parsed.error, leaves the mode as it was and returns false. Giving the
  // same mode twice is accepted.
  auto set_mode = [&](BatchMode mode) -> bool {
    // --check with --diff prints the diff, and the status tells.
    if ((options.mode == BatchMode::check && mode == BatchMode::diff) ||
        (options.mode == BatchMode::diff && mode == BatchMode::check)) {
      options.mode = BatchMode::diff;
      options.check = true;
      return true;
    }
    // So "-i --check" stops with "-i and --check cannot be used together", the option given first
    // being named first.
    if (options.mode != BatchMode::print && options.mode != mode) {
      parsed.error = std::string(mode_option(options.mode)) + " and " + mode_option(mode) +
                     " cannot be used together";
      return false;
    }
    options.mode = mode;
    return true;
  };
  bool any_field = false;
  struct Field {
    int option;
    const char* name;
    std::size_t limit;
    std::string AuthorSignature::*member;
  };
  // Each row pairs an option with its limit and a pointer to the member it fills, so that one loop
  // in the default case serves them all.
  const Field fields[] = {
      {kAuthor, "--author", kAuthorLimit, &AuthorSignature::author},
      {kDescription, "--description", kDescriptionLimit, &AuthorSignature::description},
      {kDate, "--date", kDateLimit, &AuthorSignature::date_created},
      {kFeature, "--feature", kFeatureLimit, &AuthorSignature::feature},
  };

  // Full reinitialisation, so that a process may parse more than once.
  optind = 0;
  opterr = 0;
  for (;;) {
    // The leading ':' makes getopt_long return ':' for a missing argument, where it would
    // otherwise return '?' as for an unknown option. The two cases below depend on that
    // difference.
    int c = getopt_long(argc, argv, ":io:cj:q", kLongOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'i':
        if (!set_mode(BatchMode::in_place)) return fail(parsed.error);
        break;
      case 'o':
        if (!set_mode(BatchMode::output)) return fail(parsed.error);
        // An empty value can come from "--output=" or a quoted empty argument; "-" is kept as
        // given.
        if (*optarg == '\0') return fail("-o needs a file name");
        options.output = optarg;
        break;
      case kCheck:
        if (!set_mode(BatchMode::check)) return fail(parsed.error);
        break;
      case kDiff:
        if (!set_mode(BatchMode::diff)) return fail(parsed.error);
        break;
      case 'c': options.format.comments = true; break;
      case 'j': {
        char* end = nullptr;
        errno = 0;
        long n = std::strtol(optarg, &end, 10);
        // The digit test refuses empty text, blanks and signs, *end refuses "4x", and errno
        // catches what overflows a long. The INT_MAX bound comes before the cast to unsigned,
        // which could otherwise cut a larger long short.
        if (*optarg < '0' || *optarg > '9' || *end != '\0' || errno != 0 || n < 1 || n > INT_MAX) {
          return fail(std::string("invalid number of jobs: '") + optarg + "'");
        }
        options.jobs = static_cast<unsigned>(n);
        break;
      }
      case kLines: {
        LineRange range;
        if (!parse_line_range(optarg, range)) {
          return fail(std::string("invalid line range: '") + optarg +
                      "' (FIRST:LAST, 1 <= FIRST <= LAST)");
        }
        options.lines.push_back(range);
        break;
      }
      case 'q': options.quiet = true; break;
      case kClassic: options.format.classic = true; break;
      case kExclude: options.excludes.emplace_back(optarg); break;
      case kNoIgnore: options.git_ignores = false; break;
      // Help and version end the parsing here, so "--help --bogus" shows the help while "--bogus
      // --help" is an error, and the checks after the loop are skipped.
      case kHelp: parsed.action = ParsedCommand::Action::help; return parsed;
      case kVersion: parsed.action = ParsedCommand::Action::version; return parsed;
      // Unlike help and version this reads on, since --lsp must still be checked against the
      // options and files around it.
      case kLsp: parsed.action = ParsedCommand::Action::lsp; break;
      // GNU getopt's own messages, which opterr = 0 keeps from being written.
      case ':':
        // argv[optind - 1] is the argument just read, and its dashes tell which form was used. For
        // a long option optopt holds the table's value, so "--out" with nothing after it is
        // reported as '--output'.
        if (std::string(argv[optind - 1]).rfind("--", 0) == 0) {
          return fail("option '" + long_name(optopt) + "' requires an argument");
        }
        return fail(std::string("option requires an argument -- '") + static_cast<char>(optopt) +
                    "'");
      case '?':
        // Only a long option given a value reports an option of ours.
        if (optopt != 0 && long_name(optopt) != "?") {
          return fail("option '" + long_name(optopt) + "' doesn't allow an argument");
        }
        // An unknown letter leaves itself in optopt; an unknown or ambiguous long option leaves 0
        // and goes on to the block below.
        if (optopt != 0)
          return fail(std::string("invalid option -- '") + static_cast<char>(optopt) + "'");
        {
          std::string given = argv[optind - 1];
          if (given.rfind("--", 0) != 0) return fail("unrecognized option '" + given + "'");
          // For "--d=x" the '=' is at 3, so one character is taken: "d". Without '=' the length
          // comes out huge and substr stops at the end of the text.
          std::string word = given.substr(2, given.find('=') - 2);
          std::string matches;
          for (const option& o : kLongOptions) {
            if (o.name != nullptr && std::string(o.name).rfind(word, 0) == 0) {
              matches += std::string(" '--") + o.name + "'";
            }
          }
          // Each match added exactly one blank and no option name contains one, so the blanks
          // count the matches. "--d" finds --diff, --description and --date: three, hence
          // ambiguous.
          if (std::count(matches.begin(), matches.end(), ' ') > 1) {
            return fail("option '--" + word + "' is ambiguous; possibilities:" + matches);
          }
          return fail("unrecognized option '" + given + "'");
        }
      default: {
        for (const Field& field : fields) {
          if (field.option != c) continue;
          // The limit is checked on the text as it will be stored, not on the raw argument. A
          // field given twice keeps the later value.
          std::string stored = store_signature_field(optarg);
          std::string why = check_signature_field(field.name, stored, field.limit);
          if (!why.empty()) return fail(why);
          options.format.fields.*field.member = std::move(stored);
          any_field = true;
        }
        break;
      }
    }
  }
  // Giving a field is what counts, not its text: an empty value that passes the check turns on the
  // signature as well.
  if (any_field) {
    options.format.comments = true;
    options.format.signature = true;
  }
  // By now getopt_long has moved the operands behind the options, so "a.c -i b.c" leaves a.c and
  // b.c here, in that order.
  for (int i = optind; i < argc; ++i) options.inputs.emplace_back(argv[i]);
  // No input at all passes, because expand_inputs then reads standard input, which is the one
  // input.
  if (options.mode == BatchMode::output && options.inputs.size() > 1) {
    return fail("-o takes exactly one input");
  }
  if (!options.lines.empty() && options.inputs.size() > 1) {
    return fail("--lines takes exactly one input");
  }
  // Only what a server has no use for is refused; --comments and the signature fields pass through
  // as its defaults.
  if (parsed.action == ParsedCommand::Action::lsp &&
      (options.mode != BatchMode::print || !options.inputs.empty() || !options.lines.empty())) {
    return fail("--lsp takes no file and no -i, -o, --check, --diff or --lines");
  }
  return parsed;
}

}  // namespace qel
