// Property of the three passes on sources with preprocessor conditionals:
// in every configuration of the macros A, B and C, the formatted file means
// what the source means. The configuration's text of the formatted file (its
// active lines, conditional lines dropped) must differ from the
// configuration's source in braces only, and every brace pair it holds must
// be one that formatting that configuration adds: formatting it again gives
// the tokens, braces included, of the formatted configuration.
//
// The generated sources put conditionals around statements, around
// alternative control heads that share one body (or the condition of one
// "for" head), around the statement of an unbraced body, inside a call whose
// ")" stands in each branch, and around a body whose statement is opened in
// each branch and ends after "#endif"; they nest. They keep clear of the documented limits: no
// "else" or "while" of a "do" begins a branch or follows "#endif" after an unbraced body's
// statement, every branch leaves the code as finished as the first branch
// does, and a conditional that holds a body's statement has an "#else".
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qel/phases.h"
#include "test_util.h"

namespace qel {
namespace {

using test::Rng;

constexpr std::string_view kMacros[] = {"A", "B", "C"};
constexpr unsigned kConfigurations = 1U << 3;  // each of A, B, C defined or not

// ---- A preprocessor for just these conditionals --------------------------------

// The configuration's text: lines in inactive branches and the conditional
// lines themselves dropped. "#if M" and "#elif M" hold when M is defined (as 1).
std::string configuration_text(std::string_view text, unsigned defined) {
  struct Level {
    bool outer_active;
    bool taken;
    bool active;
  };
  std::vector<Level> levels;
  auto is_defined = [&](std::string_view name) {
    for (std::size_t i = 0; i < std::size(kMacros); ++i) {
      if (name == kMacros[i]) return (defined >> i & 1U) != 0;
    }
    return false;
  };
  auto active = [&] { return levels.empty() || levels.back().active; };
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(pos, next - pos);
    pos = next;
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string_view::npos || line[i] != '#') {
      if (active()) out += line;
      continue;
    }
    i = line.find_first_not_of(" \t", i + 1);
    std::size_t word_end = line.find_first_of(" \t\n", i);
    std::string_view word = line.substr(i, word_end - i);
    std::string_view name;
    if (word_end != std::string_view::npos) {
      std::size_t n = line.find_first_not_of(" \t", word_end);
      std::size_t n_end = line.find_first_of(" \t\n", n);
      if (n != std::string_view::npos) name = line.substr(n, n_end - n);
    }
    if (word == "if" || word == "ifdef" || word == "ifndef") {
      bool holds = word == "ifndef" ? !is_defined(name) : is_defined(name);
      bool outer = active();
      levels.push_back({outer, holds, outer && holds});
    } else if (word == "elif" && !levels.empty()) {
      Level& l = levels.back();
      bool holds = !l.taken && is_defined(name);
      l.taken = l.taken || holds;
      l.active = l.outer_active && holds;
    } else if (word == "else" && !levels.empty()) {
      Level& l = levels.back();
      l.active = l.outer_active && !l.taken;
      l.taken = true;
    } else if (word == "endif" && !levels.empty()) {
      levels.pop_back();
    } else if (active()) {
      out += line;
    }
  }
  return out;
}

// C tokens, white space dropped; operators of two or three characters stay
// whole, so "- -a" and "--a" differ.
std::vector<std::string> tokens(std::string_view text) {
  static constexpr std::string_view kLong[] = {"<<=", ">>=", "...", "++", "--", "->", "&&", "||",
                                               "==",  "!=",  "<=",  ">=", "<<", ">>", "+=", "-=",
                                               "*=",  "/=",  "%=",  "&=", "|=", "^=", "##"};
  auto is_word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      ++i;
      continue;
    }
    std::size_t len = 1;
    if (is_word(c)) {
      while (i + len < text.size() && is_word(text[i + len])) ++len;
    } else {
      for (std::string_view op : kLong) {
        if (text.substr(i, op.size()) == op) {
          len = op.size();
          break;
        }
      }
    }
    out.emplace_back(text.substr(i, len));
    i += len;
  }
  return out;
}

std::string format(std::string_view source) {
  std::string split = test::run_stream(split_statements_stream, source);
  std::string braced = test::run_stream(insert_braces_stream, split);
  return test::run_stream(indent_code_stream, braced);
}

// ---- Generated sources -----------------------------------------------------------

enum Kind : unsigned {
  kStatements = 1U << 0,  // whole statements in each branch
  kHeads = 1U << 1,       // alternative heads, one shared body after #endif
  kBodies = 1U << 2,      // an unbraced body's statement in each branch
  kCalls = 1U << 3,       // f(1, / #if / 2); / #else / 3); / #endif
  kOpenBodies = 1U << 4,  // if (x) / #if / f(1, / #else / f(2, / #endif / 3);
  kAll = (1U << 5) - 1,
};

class Generator {
 public:
  Generator(std::uint64_t seed, unsigned kinds) : rng_(seed), kinds_(kinds) {}

  std::string program() {
    text_.clear();
    conditionals_ = 0;
    line("int f(int a, int b, int c)");
    line("{");
    line("int x = 0, i = 0;");
    statements(2, 2 + rng_.below(4));
    line("return x;");
    line("}");
    return text_;
  }

  int conditionals() const { return conditionals_; }

 private:
  void line(std::string_view s) {
    text_ += s;
    text_ += '\n';
  }
  std::string condition() {
    static constexpr std::string_view kConditions[] = {"a",    "b > 1",       "(a && (b || c))",
                                                       "g(a)", "x < (c + 2)", "!(a)"};
    return std::string(kConditions[rng_.below(std::size(kConditions))]);
  }
  std::string macro() { return std::string(kMacros[rng_.below(std::size(kMacros))]); }
  std::string head() {
    switch (rng_.below(3)) {
      case 0: return "if (" + condition() + ")";
      case 1: return "while (" + condition() + " && x < 9)";
      default: return "for (i = 0; i < (" + condition() + "); i++)";
    }
  }
  std::string simple() {
    static constexpr std::string_view kSimple[] = {"x++;", "x = -x;", "g(x + 1);", "x += (a);",
                                                   "x = g(b) * 2;"};
    return std::string(kSimple[rng_.below(std::size(kSimple))]);
  }
  // A conditional line's start as real code spells it: blanks or tabs before
  // and after the "#".
  std::string directive(std::string_view word) {
    static constexpr std::string_view kBefore[] = {"", "", "", "  ", "\t"};
    static constexpr std::string_view kAfter[] = {"", "", "", " ", "\t", "  "};
    std::string text(kBefore[rng_.below(std::size(kBefore))]);
    text += '#';
    text += kAfter[rng_.below(std::size(kAfter))];
    text += word;
    text += ' ';
    return text;
  }
  // What may follow "#else" or "#endif" on its line.
  std::string trailer() {
    static constexpr std::string_view kTrailers[] = {"", "", "", "/* A */", "// not B"};
    return std::string(kTrailers[rng_.below(std::size(kTrailers))]);
  }
  std::string opening(std::string_view word) {
    std::string text = directive(word);
    text += macro();
    if (rng_.one_in(4)) text += " /* the option */";
    return text;
  }
  std::string open_word() {
    static constexpr std::string_view kOpen[] = {"if", "ifdef", "ifndef"};
    return std::string(kOpen[rng_.below(std::size(kOpen))]);
  }

  // One statement that ends where it ends, whatever follows (so no unbraced
  // if whose else could follow).
  void statement(int depth) {
    std::size_t choice = rng_.below(depth > 0 ? 7 : 3);
    switch (choice) {
      case 0:
      case 1:
      case 2: line(simple()); return;
      case 3: line(head() + " " + simple()); return;
      case 4: line("if (" + condition() + ") " + simple() + " else " + simple()); return;
      case 5:
        line("{");
        statements(depth - 1, 1 + rng_.below(3));
        line("}");
        return;
      default:
        line(head());
        statement(depth - 1);
        return;
    }
  }

  // A statement list; some of its members are conditionals when depth allows.
  void statements(int depth, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
      if (depth > 0 && rng_.one_in(2)) {
        conditional(depth);
      } else {
        statement(depth);
      }
    }
  }

  void conditional(int depth) {
    std::vector<unsigned> allowed;
    for (unsigned kind = 1; kind < kAll; kind <<= 1) {
      if ((kinds_ & kind) != 0) allowed.push_back(kind);
    }
    unsigned kind = allowed[rng_.below(allowed.size())];
    ++conditionals_;
    std::size_t alternatives = rng_.below(3);  // #elif lines
    switch (kind) {
      case kStatements: {
        line(opening(open_word()));
        statements(depth - 1, 1 + rng_.below(2));
        for (std::size_t k = 0; k < alternatives; ++k) {
          line(directive("elif") + macro());
          statements(depth - 1, rng_.below(3));
        }
        if (rng_.one_in(2)) {
          line(directive("else") + trailer());
          statements(depth - 1, rng_.below(3));
        }
        line(directive("endif") + trailer());
        return;
      }
      case kHeads: {
        if (rng_.one_in(3)) {  // a for head whose condition differs by branch
          line("for (i = 0;");
          line(opening(open_word()));
          line("i < (b);");
          for (std::size_t k = 0; k < alternatives; ++k) {
            line(directive("elif") + macro());
            line("i < c;");
          }
          line(directive("else") + trailer());
          line("i < g(2);");
          line(directive("endif") + trailer());
          line("i++)");
          statement(depth - 1);
          return;
        }
        std::string keyword = head();
        keyword = keyword.substr(0, keyword.find(' '));
        auto alternative_head = [&] {
          std::string h;
          do h = head();
          while (h.substr(0, h.find(' ')) != keyword);
          line(h);
        };
        line(opening(open_word()));
        alternative_head();
        for (std::size_t k = 0; k < alternatives; ++k) {
          line(directive("elif") + macro());
          alternative_head();
        }
        line(directive("else") + trailer());
        alternative_head();
        line(directive("endif") + trailer());
        statement(depth - 1);
        return;
      }
      case kBodies: {
        line(head());
        line(opening(open_word()));
        statement(depth - 1);
        for (std::size_t k = 0; k < alternatives; ++k) {
          line(directive("elif") + macro());
          statement(depth - 1);
        }
        line(directive("else") + trailer());
        statement(depth - 1);
        line(directive("endif") + trailer());
        return;
      }
      case kCalls: {
        line("x = g(a +");
        line(opening(open_word()));
        line("(b));");
        for (std::size_t k = 0; k < alternatives; ++k) {
          line(directive("elif") + macro());
          line("c);");
        }
        line(directive("else") + trailer());
        line("(c + 1));");
        line(directive("endif") + trailer());
        return;
      }
      default: {  // kOpenBodies
        line(head());
        line(opening(open_word()));
        line("x = h(1,");
        for (std::size_t k = 0; k < alternatives; ++k) {
          line(directive("elif") + macro());
          line("x = h((2),");
        }
        line(directive("else") + trailer());
        line("x = h(b,");
        line(directive("endif") + trailer());
        line("3);");
        return;
      }
    }
  }

  Rng rng_;
  unsigned kinds_;
  std::string text_;
  int conditionals_ = 0;
};

std::vector<std::string> without_braces(std::vector<std::string> tokens) {
  std::erase_if(tokens, [](const std::string& t) { return t == "{" || t == "}"; });
  return tokens;
}

constexpr int kSources = 300;
constexpr int kReported = 3;

std::string configuration_name(unsigned defined) {
  std::string name;
  for (std::size_t i = 0; i < std::size(kMacros); ++i) {
    if ((defined >> i & 1U) != 0) name += " -D" + std::string(kMacros[i]);
  }
  return name.empty() ? " (none defined)" : name;
}

// Checks the property on kSources generated sources of the given kinds.
void check_kinds(unsigned kinds, std::uint64_t salt) {
  int failures = 0;
  int conditionals = 0;
  for (int k = 0; k < kSources && failures < kReported; ++k) {
    std::uint64_t seed = 7000003ULL * static_cast<std::uint64_t>(k) + salt;
    Generator generator(seed, kinds);
    std::string source = generator.program();
    conditionals += generator.conditionals();
    std::string formatted = format(source);
    for (unsigned defined = 0; defined < kConfigurations; ++defined) {
      const std::string chosen = configuration_text(source, defined);
      std::string chosen_then_formatted = format(chosen);
      std::string formatted_then_chosen = configuration_text(formatted, defined);
      if (without_braces(tokens(formatted_then_chosen)) != without_braces(tokens(chosen)) ||
          tokens(format(formatted_then_chosen)) != tokens(chosen_then_formatted)) {
        ++failures;
        ADD_FAILURE() << "seed " << seed << ", configuration" << configuration_name(defined)
                      << "\n--- source:\n"
                      << test::visible(source) << "\n--- formatted:\n"
                      << test::visible(formatted) << "\n--- configuration of the formatted:\n"
                      << test::visible(formatted_then_chosen)
                      << "\n--- formatted configuration of the source:\n"
                      << test::visible(chosen_then_formatted);
        break;
      }
    }
  }
  // Most sources hold several conditionals; none would make the test say nothing.
  EXPECT_GT(conditionals, kSources);
}

TEST(ConditionalPreprocessor, KeepsTheActiveLinesOfEachConfiguration) {
  const std::string text =
      "a;\n#if A\nb;\n#elif B\nc;\n#else\n\td;\n#endif\n\t #ifndef C\ne;\n#ifdef B\nf;\n#endif\n"
      "#endif\ng;\n";
  struct Row {
    unsigned defined;
    std::string expected;
  };
  const Row rows[] = {
      {0, "a;\n\td;\ne;\ng;\n"},   {1, "a;\nb;\ne;\ng;\n"}, {2, "a;\nc;\ne;\nf;\ng;\n"},
      {3, "a;\nb;\ne;\nf;\ng;\n"}, {4, "a;\n\td;\ng;\n"},   {6, "a;\nc;\ng;\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(configuration_name(row.defined));
    EXPECT_EQ(test::visible(configuration_text(text, row.defined)), test::visible(row.expected));
  }
}

TEST(ConditionalPreprocessor, TokensKeepOperatorsWhole) {
  EXPECT_EQ(tokens("r = -\t-a;\n"), (std::vector<std::string>{"r", "=", "-", "-", "a", ";"}));
  EXPECT_EQ(tokens("r=--a;"), (std::vector<std::string>{"r", "=", "--", "a", ";"}));
  EXPECT_EQ(tokens("if(x){y<<=2;}"),
            (std::vector<std::string>{"if", "(", "x", ")", "{", "y", "<<=", "2", ";", "}"}));
}

TEST(ConditionalProperty, StatementsInBranches) { check_kinds(kStatements, 1); }
TEST(ConditionalProperty, AlternativeHeadsShareOneBody) { check_kinds(kHeads, 2); }
TEST(ConditionalProperty, EachBranchHoldsTheBodysStatement) { check_kinds(kBodies, 3); }
TEST(ConditionalProperty, CallEndsInEachBranch) { check_kinds(kCalls, 4); }
TEST(ConditionalProperty, BodyOpenedInEachBranch) { check_kinds(kOpenBodies, 5); }
TEST(ConditionalProperty, AllKindsNested) { check_kinds(kAll, 6); }

}  // namespace
}  // namespace qel
