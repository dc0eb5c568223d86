// Properties of the three formatting passes run one after the other on
// generated C-like text: what they may add, drop or leave alone.
//
// - The splitter and the indenter change only blanks, tabs and line feeds; the
//   brace inserter adds braces as well (and drops line feeds). So with those
//   removed, every stage equals the input, whatever the text.
// - In a well-formed program every body the brace inserter opens is closed,
//   and the braces still nest.
// - Comments and literals come through whole: the output holds exactly the
//   comments and literals of the input, in order and byte for byte. This holds
//   for any text whose literals all end at their closing quote, not only for
//   programs: joining or splitting lines never makes or unmakes a comment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qel/lexer.h"
#include "qel/phases.h"
#include "test_util.h"

namespace qel {
namespace {

using test::Rng;

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Names that hold keywords only as parts, names that look like keywords glued
// to a letter, and plain ones.
constexpr std::string_view kNames[] = {
    "x",          "y",         "n",        "i",          "p",     "s",    "count",  "do_it",
    "else_count", "if2",       "for_each", "my_if",      "doit",  "iffy", "format", "While",
    "IF",         "elsewhere", "_do",      "my_default", "cases", "X1",   "forum",  "break_flag"};

// Literal texts, each one whole literal under the shared rules.
constexpr std::string_view kStringPieces[] = {
    "a",        "if", "else x", "do",   "for (;;)", "{",    "}",   ";",   "{;}",  "//",
    "/*",       "*/", "'",      "\\\"", "\\\\",     "\\n",  "   ", "\t",  " \t ", "case 1:",
    "default:", "(",  ")",      ":",    "#",        "\\\n", "%d",  "x;y", "}\\\\"};
constexpr std::string_view kCharLiterals[] = {"'a'", "'\\''", "'\\\\'", "'\"'", "'{'",   "'}'",
                                              "';'", "':'",   "' '",    "'\t'", "'\\n'", "'/'",
                                              "'*'", "'('",   "')'",    "'#'"};
// Comment bodies: never "*/", which would close a block comment early, and no
// line feed in a line comment.
constexpr std::string_view kCommentPieces[] = {
    "note", " ",  "  ", "if (a) x;", "else",    "do {",  "}",       "'",    "\"", "/",
    "* /",  "**", "{",  ";",         "case 2:", "for (", "#define", "\\ x", "\t", "while"};

// A generated text and the comments and literals it holds, in order.
struct Generated {
  std::string text;
  std::vector<std::string> kept;
};

class Generator {
 public:
  explicit Generator(std::uint64_t seed, int size) : rng_(seed), size_(size) {}

  // A well-formed program: directives, declarations, functions and statements
  // of every kind, ending with a statement at file level so that every body
  // the brace inserter opens can be closed before the end.
  Generated program() {
    int items = 1 + static_cast<int>(rng_.below(static_cast<std::size_t>(size_)));
    for (int k = 0; k < items; ++k) top_item();
    gap();
    code("z");
    code(";");
    if (!rng_.one_in(3)) out_.text += '\n';
    return std::move(out_);
  }

  // Any mixture of the lexical pieces, stray quotes, lone backslashes and odd
  // bytes included: nothing in it needs to be C.
  Generated soup() {
    static constexpr std::string_view kPieces[] = {
        "if",     "else", "for",     "while",  "do",
        "switch", "case", "default", "break",  "x",
        "_",      "(",    ")",       "{",      "}",
        ";",      ":",    "\"",      "'",      "\\",
        "/",      "*",    "#",       " ",      "\t",
        "\n",     "\\\n", "\r",      "\xff",   "a = b;",
        "/*",     "*/",   "//",      "'x'",    "\"s\"",
        "for (",  "i++)", "/*x*/",   "/\n",    "\n/",
        "\n*",    "*/\n", "do\n",    "else\n", "\n#define M(a) if (a) f();\n"};
    int pieces = 1 + static_cast<int>(rng_.below(static_cast<std::size_t>(size_) * 6));
    for (int k = 0; k < pieces; ++k) {
      if (rng_.one_in(60)) {
        out_.text += '\0';
      } else {
        out_.text += rng_.pick(kPieces);
      }
    }
    return std::move(out_);
  }

 private:
  // Appends a code token, with a blank before it where the two would
  // otherwise run into one name or one comment delimiter.
  void code(std::string_view token) {
    if (!out_.text.empty() && !token.empty()) {
      char last = out_.text.back();
      char first = token.front();
      bool glue = (is_word_char(last) && is_word_char(first)) ||
                  (last == '/' && (first == '/' || first == '*')) || (last == '*' && first == '/');
      if (glue) out_.text += ' ';
    }
    out_.text += token;
  }

  // Appends a comment or literal that must come through whole.
  void kept(const std::string& token) {
    code(token);
    out_.kept.push_back(token);
  }

  void string_literal() {
    std::string s = "\"";
    std::size_t pieces = rng_.below(4);
    for (std::size_t k = 0; k < pieces; ++k) s += rng_.pick(kStringPieces);
    s += '"';
    kept(s);
  }

  void comment() {
    std::string body;
    std::size_t pieces = rng_.below(4);
    for (std::size_t k = 0; k < pieces; ++k) {
      std::string_view piece = rng_.pick(kCommentPieces);
      if (!body.empty() && body.back() == '*' && piece.front() == '/') body += ' ';
      body += piece;
    }
    if (rng_.one_in(2)) {
      // A block comment may run over lines; its first character may be the
      // "/" that must not close it at once.
      if (rng_.one_in(3)) body += "\n\t  more";
      if (rng_.one_in(6)) body = "/" + body;
      kept("/*" + body + "*/");
    } else {
      // The line comment's line feed belongs to it.
      if (!body.empty() && body.back() == '\\') body += '.';
      kept("//" + body + "\n");
    }
  }

  // What may stand between two tokens: nothing, white space or a comment.
  void gap() {
    static constexpr std::string_view kSpace[] = {
        "", "", "", "", " ", " ", " ", "  ", "\t", "\n", "\n\t\t", " \n ", "\t \t", "\n\n"};
    out_.text += rng_.pick(kSpace);
    if (rng_.one_in(12)) {
      comment();
      out_.text += rng_.pick(kSpace);
    }
  }

  void token(std::string_view text) {
    gap();
    code(text);
  }

  void operand() {
    gap();
    switch (rng_.below(9)) {
      case 0: string_literal(); break;
      case 1: kept(std::string(rng_.pick(kCharLiterals))); break;
      case 2: code(std::to_string(rng_.below(100))); break;
      case 3:  // a call
        code(rng_.pick(kNames));
        token("(");
        if (rng_.one_in(2)) operand();
        if (rng_.one_in(3)) {
          token(",");
          operand();
        }
        token(")");
        break;
      case 4:  // a division by a dereferenced pointer: no comment
        code(rng_.pick(kNames));
        code(" / *");
        code(rng_.pick(kNames));
        break;
      default: code(rng_.pick(kNames)); break;
    }
  }

  void expression(int depth) {
    static constexpr std::string_view kOperators[] = {"=", "+",  "-",  "*",  "<",
                                                      ">", "==", "&&", "+=", ","};
    if (rng_.one_in(8)) token("(void)");
    if (depth < 2 && rng_.one_in(6)) {
      token("(");
      expression(depth + 1);
      token(")");
    } else {
      operand();
    }
    std::size_t more = rng_.below(3);
    for (std::size_t k = 0; k < more; ++k) {
      token(rng_.pick(kOperators));
      operand();
    }
    if (depth < 2 && rng_.one_in(10)) {
      token("?");
      operand();
      token(":");
      operand();
    }
  }

  void condition() {
    token("(");
    expression(1);
    token(")");
  }

  // One statement. A statement right after "else" that is an if makes an
  // else-if, whose branches get no do statement: a do as the branch of an
  // else-if inside an unbraced body is a known limit of the brace inserter.
  void statement(int depth, bool no_do = false, bool after_else = false) {
    std::size_t kind = depth >= 4 ? rng_.below(3) : rng_.below(14);
    if (after_else && depth < 4 && rng_.one_in(3)) kind = 4;
    switch (kind) {
      case 0:
      case 1:
        expression(0);
        token(";");
        break;
      case 2:
        if (rng_.one_in(3)) {
          token(";");
        } else if (rng_.one_in(2)) {
          token("break");
          token(";");
        } else {
          token("return");
          expression(0);
          token(";");
        }
        break;
      case 3:
        if (rng_.one_in(2)) {
          token("int");
          token(rng_.pick(kNames));
          token("[]");
          token("=");
          token("{");
          operand();
          token(",");
          operand();
          token("}");
        } else {
          // A compound literal, directly followed by its statement's ";".
          token(rng_.pick(kNames));
          token("=");
          token("(struct s)");
          token("{");
          operand();
          token(",");
          operand();
          token("}");
        }
        token(";");
        break;
      case 4:
      case 5:
        token("if");
        condition();
        statement(depth + 1, after_else);
        if (rng_.one_in(2)) {
          token("else");
          statement(depth + 1, after_else, true);
        }
        break;
      case 6:
        token("for");
        token("(");
        if (!rng_.one_in(4)) expression(1);
        token(";");
        if (!rng_.one_in(4)) expression(1);
        token(";");
        if (!rng_.one_in(4)) expression(1);
        token(")");
        statement(depth + 1);
        break;
      case 7:
        token("while");
        condition();
        statement(depth + 1);
        break;
      case 8:
        if (no_do) {
          block(depth + 1);
          break;
        }
        token("do");
        statement(depth + 1);
        token("while");
        condition();
        token(";");
        break;
      case 9:
      case 10: block(depth + 1); break;
      case 11: switch_statement(depth + 1); break;
      default:
        expression(0);
        token(";");
        break;
    }
  }

  void block(int depth) {
    token("{");
    std::size_t items = rng_.below(4);
    for (std::size_t k = 0; k < items; ++k) {
      if (rng_.one_in(8)) {
        directive();
      } else {
        statement(depth);
      }
    }
    token("}");
  }

  void switch_statement(int depth) {
    token("switch");
    condition();
    token("{");
    std::size_t labels = 1 + rng_.below(4);
    for (std::size_t k = 0; k < labels; ++k) {
      if (rng_.one_in(4)) {
        token("default");
      } else {
        token("case");
        if (rng_.one_in(3)) {
          gap();
          kept(std::string(rng_.pick(kCharLiterals)));
        } else {
          operand();
        }
      }
      token(":");
      std::size_t statements = rng_.below(3);
      for (std::size_t s = 0; s < statements; ++s) statement(depth);
      if (rng_.one_in(2)) {
        token("break");
        token(";");
      }
    }
    token("}");
  }

  // A preprocessor line, on a line of its own.
  void directive() {
    if (out_.text.empty() || out_.text.back() != '\n') out_.text += '\n';
    if (rng_.one_in(3)) out_.text += rng_.one_in(2) ? " " : "\t";
    switch (rng_.below(9)) {
      case 0: out_.text += "#include <stdio.h>"; break;
      case 1: out_.text += "#define GT(a,b) ((a)>(b))"; break;
      case 2: out_.text += "#define CHECK(x) if (x) f(); else g();"; break;
      case 3:
        out_.text += "#define LOOP(n) for (i = 0; i < n; i++) \\\n  { x++; } \\\n  while (0)";
        break;
      case 4: out_.text += "#if defined(A) && B\n#else\n#endif"; break;
      case 5: out_.text += "#error don't"; break;
      case 6:
        out_.text += "#define S ";
        string_literal();
        break;
      case 7:
        out_.text += "#define N 10 ";
        out_.text += rng_.one_in(2) ? " " : "";
        kept("// size\n");
        return;  // the comment's line feed ends the line
      default: out_.text += "#define LOOPKW for"; break;
    }
    out_.text += '\n';
  }

  void function() {
    token("int");
    token(rng_.pick(kNames));
    token("(");
    if (rng_.one_in(2)) {
      token("int");
      token("a");
    }
    token(")");
    block(1);
  }

  void top_item() {
    switch (rng_.below(6)) {
      case 0: directive(); break;
      case 1:
      case 2: function(); break;
      case 3:
        token("struct");
        token("s");
        token("{");
        token("int");
        token("a");
        token(";");
        token("char");
        token("*b");
        token(";");
        token("}");
        token(";");
        break;
      default: statement(0); break;
    }
  }

  Rng rng_;
  int size_;
  Generated out_;
};

std::string without(std::string_view text, std::string_view dropped) {
  std::string out;
  for (char c : text) {
    if (dropped.find(c) == std::string_view::npos) out += c;
  }
  return out;
}

constexpr std::string_view kWhite = " \t\n";
constexpr std::string_view kWhiteAndBraces = " \t\n{}";

long count(std::string_view text, char c) {
  return static_cast<long>(std::count(text.begin(), text.end(), c));
}

// The comments and literals of a text under the shared rules, each from its
// first character (the "/" of the opener, the opening quote) to its last.
std::vector<std::string> comments_and_literals(std::string_view text) {
  std::vector<std::string> found;
  Lexer lexer;
  std::string current;
  bool open = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    Lex lex = lexer.classify(static_cast<unsigned char>(text[i]));
    switch (lex) {
      case Lex::comment_open:
        current.assign(text.substr(i - 1, 2));
        open = true;
        break;
      case Lex::literal_open:
        current = text[i];
        open = true;
        break;
      case Lex::comment_text:
      case Lex::literal_text: current += text[i]; break;
      case Lex::comment_close:
      case Lex::literal_close:
        current += text[i];
        found.push_back(current);
        open = false;
        break;
      case Lex::code:
        // A stray literal ended by a line feed is no literal.
        open = false;
        break;
    }
  }
  if (open) found.push_back(current);
  return found;
}

// True when a literal of the text ends at a line feed instead of its quote.
// The splitter may make that line feed a blank, and the literal then runs on,
// so such a text's comments and literals may change by the rules.
bool has_stray_literal(std::string_view text) {
  Lexer lexer;
  for (char c : text) {
    bool was_literal = lexer.in_literal();
    if (lexer.classify(static_cast<unsigned char>(c)) == Lex::code && was_literal) return true;
  }
  return false;
}

// True when the braces of a text outside comments and literals never close
// more than they opened and end balanced.
bool braces_nest(std::string_view text) {
  Lexer lexer;
  long depth = 0;
  for (char c : text) {
    if (lexer.classify(static_cast<unsigned char>(c)) != Lex::code) continue;
    if (c == '{') ++depth;
    if (c == '}' && --depth < 0) return false;
  }
  return depth == 0;
}

struct Stages {
  std::string split;
  std::string braced;
  std::string indented;
};

Stages run_pipeline(std::string_view input) {
  Stages s;
  s.split = test::run_stream(split_statements_stream, input);
  s.braced = test::run_stream(insert_braces_stream, s.split);
  s.indented = test::run_stream(indent_code_stream, s.braced);
  return s;
}

std::string report(std::uint64_t seed, std::string_view input, const Stages& s) {
  return "seed " + std::to_string(seed) + "\n--- input:\n" + test::visible(input) +
         "\n--- after the splitter:\n" + test::visible(s.split) +
         "\n--- after the brace inserter:\n" + test::visible(s.braced) +
         "\n--- after the indenter:\n" + test::visible(s.indented);
}

// Text changes that each pass may make, checked stage by stage so a failure
// names the pass. Returns an empty string when all hold.
std::string text_changes_fault(std::string_view input, const Stages& s) {
  if (without(s.split, kWhite) != without(input, kWhite)) {
    return "the splitter changed more than blanks, tabs and line feeds";
  }
  if (without(s.braced, kWhiteAndBraces) != without(s.split, kWhiteAndBraces)) {
    return "the brace inserter changed more than white space and braces";
  }
  if (without(s.indented, kWhite) != without(s.braced, kWhite)) {
    return "the indenter changed more than blanks, tabs and line feeds";
  }
  if (without(s.indented, kWhiteAndBraces) != without(input, kWhiteAndBraces)) {
    return "the pipeline changed more than white space and braces";
  }
  return {};
}

constexpr int kPrograms = 1000;
constexpr int kSoups = 1000;
constexpr int kReported = 3;

// Sizes grow with the case number, so the first failure shown is a small one.
std::uint64_t program_seed(int k) { return 2000003ULL * static_cast<std::uint64_t>(k) + 11; }

struct ProgramRun {
  std::uint64_t seed;
  Generated program;
  Stages stages;
};

// The generated programs and their runs, made once for the tests below.
const std::vector<ProgramRun>& program_runs() {
  static const std::vector<ProgramRun> runs = [] {
    std::vector<ProgramRun> made;
    made.reserve(kPrograms);
    for (int k = 0; k < kPrograms; ++k) {
      std::uint64_t seed = program_seed(k);
      Generated g = Generator(seed, 1 + k / 70).program();
      Stages s = run_pipeline(g.text);
      made.push_back({seed, std::move(g), std::move(s)});
    }
    return made;
  }();
  return runs;
}

TEST(PipelineProperty, OnlyWhiteSpaceAndBracesChangeInAnyText) {
  int failures = 0;
  for (int k = 0; k < kSoups && failures < kReported; ++k) {
    std::uint64_t seed = 1000003ULL * static_cast<std::uint64_t>(k) + 7;
    Generated g = Generator(seed, 1 + k / 30).soup();
    Stages s = run_pipeline(g.text);
    std::string fault = text_changes_fault(g.text, s);
    if (!fault.empty()) {
      ++failures;
      ADD_FAILURE() << fault << "\n" << report(seed, g.text, s);
    }
  }
}

// Which pass first changes the comments and literals of input, or null.
const char* pass_changing_comments_or_literals(std::string_view input, const Stages& s) {
  std::vector<std::string> expected = comments_and_literals(input);
  if (comments_and_literals(s.split) != expected) return "the splitter";
  if (comments_and_literals(s.braced) != expected) return "the brace inserter";
  if (comments_and_literals(s.indented) != expected) return "the indenter";
  return nullptr;
}

TEST(PipelineProperty, CommentsAndLiteralsComeThroughWholeInAnyText) {
  int failures = 0;
  int checked = 0;
  for (int k = 0; k < kSoups && failures < kReported; ++k) {
    std::uint64_t seed = 1000003ULL * static_cast<std::uint64_t>(k) + 7;
    Generated g = Generator(seed, 1 + k / 30).soup();
    if (has_stray_literal(g.text)) continue;
    ++checked;
    Stages s = run_pipeline(g.text);
    if (const char* stage = pass_changing_comments_or_literals(g.text, s)) {
      ++failures;
      ADD_FAILURE() << stage << " changed a comment or literal, or where one begins or ends\n"
                    << report(seed, g.text, s);
    }
  }
  // Most texts qualify; too few would make this test say nothing.
  EXPECT_GT(checked, kSoups / 4);
}

TEST(PipelineProperty, OnlyWhiteSpaceAndBracesChangeInPrograms) {
  int failures = 0;
  for (const ProgramRun& run : program_runs()) {
    std::string fault = text_changes_fault(run.program.text, run.stages);
    if (!fault.empty()) {
      ADD_FAILURE() << fault << "\n" << report(run.seed, run.program.text, run.stages);
      if (++failures == kReported) break;
    }
  }
}

TEST(PipelineProperty, AddedBracesBalanceInPrograms) {
  int failures = 0;
  for (const ProgramRun& run : program_runs()) {
    const std::string& in = run.program.text;
    const Stages& s = run.stages;
    ASSERT_TRUE(braces_nest(in)) << "seed " << run.seed << ": the generator's braces do not nest\n"
                                 << test::visible(in);
    long opened = count(s.indented, '{') - count(in, '{');
    long closed = count(s.indented, '}') - count(in, '}');
    // Only the brace inserter may add braces, and never a closing one alone.
    bool other_pass = count(s.split, '{') != count(in, '{') ||
                      count(s.split, '}') != count(in, '}') ||
                      count(s.indented, '{') != count(s.braced, '{') ||
                      count(s.indented, '}') != count(s.braced, '}');
    // The programs' own braces nest, so with the added ones they must too.
    bool nest = braces_nest(s.indented);
    if (opened != closed || opened < 0 || other_pass || !nest) {
      ADD_FAILURE() << "braces added: " << opened << " \"{\" and " << closed << " \"}\""
                    << (nest ? "" : ", and they do not nest")
                    << (other_pass ? " (and a pass other than the brace inserter changed them)"
                                   : "")
                    << "\n"
                    << report(run.seed, in, s);
      if (++failures == kReported) break;
    }
  }
}

TEST(PipelineProperty, CommentsAndLiteralsComeThroughWhole) {
  int failures = 0;
  for (const ProgramRun& run : program_runs()) {
    const Generated& g = run.program;
    // The generator knows what it wrote; the shared rules must agree, or the
    // generator itself is wrong.
    ASSERT_EQ(comments_and_literals(g.text), g.kept) << "seed " << run.seed << "\n"
                                                     << test::visible(g.text);
    if (const char* stage = pass_changing_comments_or_literals(g.text, run.stages)) {
      ADD_FAILURE() << stage << " changed a comment or literal, or where one begins or ends\n"
                    << report(run.seed, g.text, run.stages);
      if (++failures == kReported) break;
    }
  }
}

}  // namespace
}  // namespace qel
