// Generated programs compiled with gcc and run in every configuration, before
// and after formatting: what they print and their exit status must not change.
// The formatted texts are those of both tools (the dialogue's bytes and
// qel-format's settled form), plain and commented; a settled form the check
// refuses is a failure too, since every generated program is whole C.
//
// The programs nest unbraced if/else, for, while and do bodies; #ifdef groups
// with #elif and #else around statements, around a body's statement, around a
// second head, around an else and around the links of an else-if chain, and
// nested; macros used as statements that expand to a braced block, with and
// without ";" after them; and keywords as macro arguments. Every loop asks a
// shared step budget, so each program ends whatever its bodies became.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include "qel/format.h"
#include "test_util.h"

namespace qel {
namespace {

using test::Rng;

constexpr std::string_view kMacros[] = {"A", "B", "C"};
constexpr unsigned kConfigurations = 1U << 3;

// ---- Generated programs ----------------------------------------------------------

constexpr std::string_view kPrelude =
    "int printf(const char *, ...);\n"
    "#define ADD(x) n += (x)\n"
    "#define BLOCK(x) { n = n * 5u + (x); m += n & 7u; }\n"
    "#define SWAP(x, y) { unsigned t_ = (x); (x) = (y); (y) = t_; }\n"
    "#define DOBLOCK(x) do { m = m * 3u + (x); } while (0)\n"
    "#define PICK(k, v) (v)\n"
    "#define NAME(x) #x\n"
    "static int budget;\n"
    "static int step(void) { return budget-- > 0; }\n"
    "static int g(unsigned v) { return (int)(v % 7u); }\n";

constexpr std::string_view kMain =
    "int main(void)\n"
    "{\n"
    "    int a, b, c;\n"
    "    for (a = 0; a < 3; a++)\n"
    "        for (b = 0; b < 2; b++)\n"
    "            for (c = 0; c < 2; c++)\n"
    "                printf(\" %u\", f(a, b, c));\n"
    "    printf(\"\\n\");\n"
    "    return 0;\n"
    "}\n";

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  std::string program() {
    text_ = kPrelude;
    static constexpr std::string_view kKeywords[] = {"if", "else", "for", "while", "do", "switch"};
    text_ += "static const unsigned table[] = {";
    for (int k = 0; k < 3; ++k) {
      text_ += k == 0 ? " " : ", ";
      text_ += "PICK(" + std::string(rng_.pick(kKeywords)) + ", " + std::to_string(k * 4 + 3) + ")";
    }
    text_ += " };\n";
    text_ += "static unsigned f(int a, int b, int c)\n{\n";
    text_ += "    unsigned n = 1, m = 2;\n    int i0 = 0, i1 = 0, i2 = 0, i3 = 0;\n";
    text_ += "    budget = 60;\n";
    depth_ = 1;
    std::size_t count = 3 + rng_.below(4);
    for (std::size_t k = 0; k < count; ++k) list_item(0);
    text_ += "    return n * 31u + m;\n}\n";
    text_ += kMain;
    return text_;
  }

 private:
  // Where a statement stands: whether an "else" or a do's "while" follows it
  // (so "BLOCK(x);" would end the if or do early and is not written).
  struct Place {
    bool keyword_follows = false;
  };

  void line(std::string_view s) {
    text_.append(static_cast<std::size_t>(depth_) * 4, ' ');
    text_ += s;
    text_ += '\n';
  }
  // A conditional line, spelled as real code spells them.
  void directive(std::string_view word, std::string_view rest = {}) {
    static constexpr std::string_view kAfter[] = {"", "", "", " ", "  "};
    std::string text = "#" + std::string(rng_.pick(kAfter)) + std::string(word);
    if (!rest.empty()) text += " " + std::string(rest);
    if (rng_.one_in(6)) text += " /* option */";
    text_ += text + "\n";
  }
  std::string macro() { return std::string(rng_.pick(kMacros)); }
  void opening() {
    switch (rng_.below(3)) {
      case 0: directive("ifdef", macro()); break;
      case 1: directive("ifndef", macro()); break;
      default: directive("if", "defined(" + macro() + ")"); break;
    }
  }
  void alternative() { directive("elif", "defined " + macro()); }

  std::string condition() {
    static constexpr std::string_view kConditions[] = {
        "a", "b > 0", "(a + c) % 2", "n % 3 == 1", "g(n) > 2", "!(c)", "a == b", "m & 1"};
    return std::string(rng_.pick(kConditions));
  }
  std::string number() { return std::to_string(1 + rng_.below(9)); }

  // A statement of one line.
  std::string simple(Place place) {
    switch (rng_.below(12)) {
      case 0: return "n = n * 3u + " + number() + ";";
      case 1: return "m ^= (unsigned)(a + " + number() + ");";
      case 2: return "ADD(" + number() + ");";
      case 3:
      case 4: return "BLOCK(" + number() + ")";
      case 5: return place.keyword_follows ? "SWAP(n, m)" : "BLOCK(" + number() + ");";
      case 6: return "SWAP(n, m)";
      case 7: return "DOBLOCK(" + number() + ");";
      case 8: return "n += PICK(if, " + number() + ");";
      case 9: return "m += PICK(while (a), " + number() + ") + table[a];";
      case 10: return "n += sizeof NAME(if (a) n++; else n--;);";
      default: return "m += (unsigned)sizeof(NAME(do m++; while (0)));";
    }
  }

  std::string head(std::size_t kind) {
    std::string counter = "i" + std::to_string(std::min(depth_, 4) - 1);
    switch (kind) {
      case 0: return "if (" + condition() + ")";
      case 1: return "for (" + counter + " = 0; " + counter + " < 2 && step(); " + counter + "++)";
      default: return "while (step() && " + condition() + ")";
    }
  }

  // A head and its body; a body of one line sometimes stands on the head's line.
  void headed(const std::string& text, int level, Place place) {
    if (level < 3 && !rng_.one_in(3)) {
      line(text);
      ++depth_;
      statement(level + 1, place);
      --depth_;
    } else {
      line(text + " " + simple(place));
    }
  }

  // One statement, in every configuration (a group here has one statement in
  // each branch and an #else).
  void statement(int level, Place place) {
    std::size_t choice = level >= 3 ? rng_.below(3) : rng_.below(16);
    switch (choice) {
      case 0:
      case 1:
      case 2: line(simple(place)); return;
      case 3: {  // if, with or without else
        bool has_else = rng_.one_in(2);
        headed(head(0), level, Place{has_else || place.keyword_follows});
        if (has_else) headed("else", level, place);
        return;
      }
      case 4:
      case 5: headed(head(1 + rng_.below(2)), level, place); return;
      case 6: {  // do, its while on the line after its body
        line("do");
        ++depth_;
        statement(level + 1, Place{true});
        --depth_;
        line("while (step() && " + condition() + ");");
        return;
      }
      case 7:
        line("{");
        ++depth_;
        for (std::size_t k = 0, count = 1 + rng_.below(3); k < count; ++k) list_item(level + 1);
        --depth_;
        line("}");
        return;
      case 8: {  // the body's statement in each branch
        line(head(rng_.below(3)));
        ++depth_;
        opening();
        statement(level + 1, place);
        for (std::size_t k = 0, count = rng_.below(2); k < count; ++k) {
          alternative();
          statement(level + 1, place);
        }
        directive("else");
        statement(level + 1, place);
        directive("endif");
        --depth_;
        return;
      }
      case 9: {  // a second head in a group: if (x) / #ifdef A / if (y) / #endif / s;
        line(head(rng_.below(3)));
        ++depth_;
        opening();
        line(head(rng_.below(3)));
        directive("endif");
        statement(level + 1, place);
        --depth_;
        return;
      }
      case 10: {  // an else in a group after an unbraced inner if
        line(head(rng_.below(3)));
        ++depth_;
        headed(head(0), level + 1, Place{true});
        opening();
        headed("else", level + 1, place);
        directive("endif");
        --depth_;
        return;
      }
      case 11: {  // the links of an else-if chain, each in a group of its own
        for (std::size_t k = 0, links = 1 + rng_.below(2); k < links; ++k) {
          opening();
          if (rng_.one_in(2)) {
            line(head(0) + " {");
            ++depth_;
            line(simple(Place{}));
            --depth_;
            line("} else");
          } else {
            headed(head(0), level, Place{true});
            line("else");
          }
          directive("endif");
        }
        statement(level + 1, place);
        return;
      }
      case 12: {  // alternative heads of one kind sharing one body
        std::size_t kind = rng_.below(3);
        opening();
        line(head(kind));
        if (rng_.one_in(2)) {
          alternative();
          line(head(kind));
        }
        directive("else");
        line(head(kind));
        directive("endif");
        ++depth_;
        statement(level + 1, place);
        --depth_;
        return;
      }
      case 13: {  // the body's statement in #if alone: without it the body is what follows
        // (With the group taken, the statement after it is one more, so no
        // else or while may follow.)
        if (place.keyword_follows) {
          headed(head(rng_.below(3)), level, place);
          return;
        }
        line(head(rng_.below(3)));
        ++depth_;
        opening();
        statement(level + 1, Place{});
        directive("endif");
        --depth_;
        statement(level + 1, place);
        return;
      }
      default: {  // a macro statement as the body, before the next statement
        headed(head(rng_.below(3)), level, place);
        return;
      }
    }
  }

  // A member of a statement list: a statement, or a group of statement lists.
  void list_item(int level) {
    if (level < 2 && rng_.one_in(4)) {
      opening();
      for (std::size_t k = 0, count = rng_.below(3); k < count; ++k) list_item(level + 1);
      for (std::size_t a = 0, alternatives = rng_.below(2); a < alternatives; ++a) {
        alternative();
        for (std::size_t k = 0, count = rng_.below(3); k < count; ++k) list_item(level + 1);
      }
      if (rng_.one_in(2)) {
        directive("else");
        for (std::size_t k = 0, count = rng_.below(3); k < count; ++k) list_item(level + 1);
      }
      directive("endif");
      return;
    }
    statement(level, Place{});
  }

  Rng rng_;
  std::string text_;
  int depth_ = 1;
};

// ---- Configurations --------------------------------------------------------------

std::vector<std::string> configuration_flags(unsigned defined) {
  std::vector<std::string> flags;
  for (std::size_t i = 0; i < std::size(kMacros); ++i) {
    if ((defined >> i & 1U) != 0) flags.push_back("-D" + std::string(kMacros[i]));
  }
  return flags;
}

std::string configuration_name(unsigned defined) {
  std::string name;
  for (const std::string& flag : configuration_flags(defined)) name += " " + flag;
  return name.empty() ? " (none defined)" : name;
}

// The lines a configuration keeps of a text made of the groups above, with
// blanks trimmed and empty lines and whole-line comments left out: texts with
// the same result compile to the same program, so it is compiled once.
std::string configuration_key(std::string_view text, unsigned defined) {
  struct Level {
    bool outer, taken, active;
  };
  std::vector<Level> levels;
  auto holds = [&](std::string_view rest) {
    std::size_t at = rest.find_first_of("ABC");
    if (at == std::string_view::npos) return false;
    std::size_t i = static_cast<std::size_t>(rest[at] - 'A');
    return (defined >> i & 1U) != 0;
  };
  auto active = [&] { return levels.empty() || levels.back().active; };
  std::string key;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = std::min(text.find('\n', pos), text.size());
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    line.remove_prefix(first);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.starts_with("//")) continue;
    if (line.starts_with("#")) {
      std::string_view word = line.substr(1);
      word.remove_prefix(std::min(word.find_first_not_of(" \t"), word.size()));
      if (word.starts_with("ifndef")) {
        bool outer = active();
        bool h = !holds(word.substr(6));
        levels.push_back({outer, h, outer && h});
        continue;
      }
      if (word.starts_with("if")) {
        bool outer = active();
        bool h = holds(word.substr(2));
        levels.push_back({outer, h, outer && h});
        continue;
      }
      if (word.starts_with("elif") && !levels.empty()) {
        Level& l = levels.back();
        bool h = !l.taken && holds(word.substr(4));
        l.taken = l.taken || h;
        l.active = l.outer && h;
        continue;
      }
      if (word.starts_with("else") && !levels.empty()) {
        Level& l = levels.back();
        l.active = l.outer && !l.taken;
        l.taken = true;
        continue;
      }
      if (word.starts_with("endif") && !levels.empty()) {
        levels.pop_back();
        continue;
      }
    }
    if (!active()) continue;
    bool blank = false;
    for (char ch : line) {
      if (ch == ' ' || ch == '\t') {
        blank = true;
        continue;
      }
      if (blank) key += ' ';
      blank = false;
      key += ch;
    }
    key += '\n';
  }
  return key;
}

// ---- Compiling and running ---------------------------------------------------------

// The full path of a program found on PATH, or "" when there is none.
std::string on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    std::size_t colon = std::min(dirs.find(':'), dirs.size());
    std::string candidate = std::string(dirs.substr(0, colon)) + "/" + std::string(name);
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    dirs.remove_prefix(std::min(colon + 1, dirs.size()));
  }
  return "";
}

struct Behaviour {
  bool compiled = false;
  std::string messages;  // the compiler's, when it did not compile
  std::string output;    // standard output and exit status
};

class Runner {
 public:
  Runner() : gcc_(on_path("gcc")), timeout_(on_path("timeout")) {}
  bool usable() const { return !gcc_.empty(); }

  Behaviour run(const std::string& text, unsigned defined) const {
    test::TempDir dir;
    dir.write("p.c", text);
    std::vector<std::string> args = {"-std=gnu17", "-O0", "-w", "-pipe"};
    for (const std::string& flag : configuration_flags(defined)) args.push_back(flag);
    args.insert(args.end(), {"p.c", "-o", "prog"});
    Behaviour b;
    test::ProgramRun cc = test::run_program(gcc_, dir.path(), args, "");
    if (cc.status != 0) {
      b.messages = cc.err.substr(0, 2000);
      return b;
    }
    b.compiled = true;
    test::ProgramRun prog = timeout_.empty()
                                ? test::run_program(dir.file("prog"), dir.path(), {}, "")
                                : test::run_program(timeout_, dir.path(), {"10", "./prog"}, "");
    b.output = prog.out + "status " + std::to_string(prog.status) + "\n";
    return b;
  }

 private:
  std::string gcc_;
  std::string timeout_;
};

// ---- The property ------------------------------------------------------------------

// The formatted texts, in the order of kVariantNames.
constexpr std::string_view kVariantNames[] = {"qel-beautifier", "qel-format",
                                              "qel-beautifier, commented", "qel-format -c"};
constexpr std::size_t kVariants = std::size(kVariantNames);

struct Variant {
  std::string text;
  bool refused = false;
  std::string why;
};

std::vector<Variant> variants_of(const std::string& source) {
  std::vector<Variant> out;
  for (bool comments : {false, true}) {
    FormatOptions options;
    options.comments = comments;
    out.push_back({format_dialogue(source, options), false, ""});
    FormatResult settled = format_settled(source, options);
    out.push_back({settled.text, settled.status != FormatStatus::ok, describe(settled)});
  }
  return out;
}

constexpr int kPrograms = 120;
constexpr int kReported = 3;

// What went wrong with one generated program: the first fault of each
// variant ("" where it keeps its meaning), or a fault of the generator in
// front (then nothing else was checked).
struct Verdict {
  std::string generator;
  std::string variant[kVariants];
};

Verdict check_program(const Runner& runner, const std::string& source) {
  Verdict verdict;
  std::vector<Variant> variants = variants_of(source);
  // What each configuration's text does, by its key, so that a text that
  // keeps the original's lines is not compiled again.
  std::map<std::string, Behaviour> behaviours;
  auto behaviour = [&](const std::string& text, unsigned defined) -> const Behaviour& {
    std::string key = configuration_key(text, defined);
    auto found = behaviours.find(key);
    if (found == behaviours.end()) found = behaviours.emplace(key, runner.run(text, defined)).first;
    return found->second;
  };
  for (std::size_t i = 0; i < kVariants; ++i) {
    if (variants[i].refused) verdict.variant[i] = "refused the program: " + variants[i].why;
  }
  for (unsigned defined = 0; defined < kConfigurations; ++defined) {
    const Behaviour& original = behaviour(source, defined);
    if (!original.compiled) {
      verdict.generator = "the generated program does not compile, configuration" +
                          configuration_name(defined) + ":\n" + original.messages;
      return verdict;
    }
    for (std::size_t i = 0; i < kVariants; ++i) {
      if (!verdict.variant[i].empty()) continue;
      const Variant& v = variants[i];
      const Behaviour& formatted = behaviour(v.text, defined);
      std::string where = "configuration" + configuration_name(defined);
      if (!formatted.compiled) {
        verdict.variant[i] = where + ": does not compile after formatting:\n" + formatted.messages +
                             "\n--- formatted:\n" + v.text;
      } else if (formatted.output != original.output) {
        verdict.variant[i] =
            where + ": behaves differently after formatting\n--- before: " + original.output +
            "--- after:  " + formatted.output + "--- formatted:\n" + v.text;
      }
    }
  }
  return verdict;
}

std::uint64_t program_seed(int k) { return 9100003ULL * static_cast<std::uint64_t>(k) + 19; }

TEST(CompiledProperty, GeneratedProgramsBehaveTheSameInEveryConfiguration) {
  Runner runner;
  if (!runner.usable()) GTEST_SKIP() << "gcc is needed";
  std::vector<std::string> sources;
  for (int k = 0; k < kPrograms; ++k) sources.push_back(Generator(program_seed(k)).program());
  std::vector<Verdict> verdicts(sources.size());
  // gcc's time is nearly all of it: several programs at once.
  std::mutex mutex;
  std::size_t next = 0;
  auto work = [&] {
    for (;;) {
      std::size_t k;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (next == sources.size()) return;
        k = next++;
      }
      verdicts[k] = check_program(runner, sources[k]);
    }
  };
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1U, 8U);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  for (std::thread& t : pool) t.join();

  int reported = 0;
  std::size_t failing[kVariants] = {};
  for (std::size_t k = 0; k < sources.size(); ++k) {
    const Verdict& v = verdicts[k];
    ASSERT_TRUE(v.generator.empty())
        << "program " << k << " (seed " << program_seed(static_cast<int>(k)) << "): " << v.generator
        << "\n--- program:\n"
        << sources[k];
    for (std::size_t i = 0; i < kVariants; ++i) {
      if (v.variant[i].empty()) continue;
      ++failing[i];
      if (reported < kReported) {
        ++reported;
        ADD_FAILURE() << "program " << k << " (seed " << program_seed(static_cast<int>(k)) << "), "
                      << kVariantNames[i] << ", " << v.variant[i] << "\n--- program:\n"
                      << sources[k];
      }
    }
  }
  for (std::size_t i = 0; i < kVariants; ++i) {
    EXPECT_EQ(failing[i], 0u) << "programs that " << kVariantNames[i] << " changes or refuses, of "
                              << sources.size();
  }
}

// The generated programs hold every construct, and the configuration key
// tells apart what the preprocessor tells apart.
TEST(CompiledProperty, GeneratorHoldsEveryConstruct) {
  std::string all;
  for (int k = 0; k < kPrograms; ++k) {
    all += Generator(program_seed(k)).program();
  }
  for (std::string_view piece :
       {"#elif", "#else", "} else\n", " else\n", "BLOCK(", "SWAP(n, m)\n", "PICK(if,",
        "PICK(while (a),", "NAME(if (a)", "do\n", "while (step() &&", "for (i"}) {
    EXPECT_NE(all.find(piece), std::string::npos) << piece;
  }
  const std::string text =
      "x;\n#ifdef A\na;\n#elif defined B\nb;\n#else\n  c ;  \n#endif\n"
      "# ifndef C\n// note\nd;\n#endif\n";
  EXPECT_EQ(configuration_key(text, 0), "x;\nc ;\nd;\n");
  EXPECT_EQ(configuration_key(text, 1), "x;\na;\nd;\n");
  EXPECT_EQ(configuration_key(text, 2 | 4), "x;\nb;\n");
}

}  // namespace
}  // namespace qel
