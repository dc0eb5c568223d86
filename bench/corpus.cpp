/*
 * Makes C text of a requested size: build_corpus joins the .c files under a folder or, when they
 * yield no text, takes a program from Generator, then repeats that seed up to the size and records
 * where it came from. The same files give the same text, since their names are sorted, and the
 * generator's sequence starts from a fixed state. Generator appends to one string and draws from
 * one sequence, so adding, dropping or moving a single draw changes the text generated after it.
 */
#include "corpus.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace qel::bench {

// A missing or unreadable folder is no error here: the walk ends at the first failure and the
// names found so far are used, perhaps none. Only files with text are counted, and build_corpus
// goes by that count.
std::string read_seed(const std::string& dir, std::size_t* file_count) {
  namespace fs = std::filesystem;
  *file_count = 0;
  std::string seed;
  if (dir.empty()) return seed;
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && it->path().extension() == ".c")
      names.push_back(fs::relative(it->path(), dir, ec).generic_string());
  }
  // Directory order differs between file systems; byte order does not.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::ifstream file(fs::path(dir) / name, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (text.empty()) continue;
    seed += text;
    // Keeps a file's last line from running into the first line of the next.
    if (seed.back() != '\n') seed += '\n';
    ++*file_count;
  }
  return seed;
}

namespace {

// A fixed pseudo-random sequence, the same on every platform and library.
class Sequence {
 public:
  std::uint32_t next() {
    // Unsigned arithmetic wraps modulo 2^64, which the sequence relies on. The low bits of such a
    // generator repeat after short periods, so the top 31 are the ones returned.
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33);
  }
  // Gives 0 to n - 1; n must not be 0.
  std::uint32_t below(std::uint32_t n) { return next() % n; }

 private:
  std::uint64_t state_ = 0x51ed2701u;
};

class Generator {
 public:
  // Moves the text out, so a Generator serves for one run.
  std::string run() {
    for (int unit = 0; unit < 64; ++unit) file(unit);
    return std::move(out_);
  }

 private:
  void file(int unit) {
    out_ += "/* unit " + std::to_string(unit) + ": generated test program */\n";
    out_ += "#include <stdio.h>\n#include <stdlib.h>\n";
    out_ += "#define LIMIT_" + std::to_string(unit) + " (" + std::to_string(8 + seq_.below(90)) +
            ")\n";
    out_ += "static int table_" + std::to_string(unit) + "[] = { 1, 2, 3, 'a', '\\n', 0x7f };\n\n";
    // n is drawn once, in the loop's initialiser; in the condition it would be drawn again on each
    // pass. It is 3 to 6, so the unit's function 0, which its main calls, exists.
    for (int f = 0, n = 3 + static_cast<int>(seq_.below(4)); f < n; ++f) function(unit, f);
    out_ += "int\nmain (void)\n{\n  if (f_" + std::to_string(unit) +
            "_0 (3) != 3)\n    abort ();\n  exit (0);\n}\n";
  }

  void function(int unit, int f) {
    std::string name = "f_" + std::to_string(unit) + "_" + std::to_string(f);
    if (seq_.below(2))
      out_ += "int\n" + name + " (int n)\n{\n";
    else
      out_ += "int " + name + "(int n) {\n";
    out_ += "  int i, j = 0; char *s = \"a string; with { braces } and \\\"quotes\\\"\";\n";
    for (int s = 0, n = 2 + static_cast<int>(seq_.below(5)); s < n; ++s) statement(1, 1);
    out_ += "  return n;\n}\n\n";
  }

  void indent(int depth, bool braces) {
    out_.append(static_cast<std::size_t>(depth) * (braces ? 2 : 4), ' ');
  }

  void simple(int depth, bool braces) {
    indent(depth, braces);
    switch (seq_.below(6)) {
      case 0: out_ += "j += i * 2;"; break;
      case 1: out_ += "printf (\"%d: %s\\n\", i, s);"; break;
      case 2: out_ += "n = (n << 1) ^ table_0[i % 6];"; break;
      case 3: out_ += "j--; i++;"; break;
      case 4: out_ += "s = s[0] == '\\'' ? s : s + 1;"; break;
      default: out_ += "if (j > n) break;"; break;
    }
    // About one line in five gets the block comment and one in seven the line comment; a line with
    // both needs them in this order, as // runs to the line's end.
    if (seq_.below(5) == 0) out_ += "  /* note: keep in step */";
    if (seq_.below(7) == 0) out_ += " // why: overflow is intended";
    out_ += "\n";
  }

  void body(int depth, bool braces) {
    // Ends the recursion between body and statement: past depth 3 simple lines follow without a
    // draw, and before that about one body in three stops early.
    if (depth > 3 || seq_.below(3) == 0) {
      if (braces) {
        out_ += " {\n";
        simple(depth + 1, true);
        simple(depth + 1, true);
        indent(depth, true);
        out_ += "}\n";
      } else {
        out_ += "\n";
        simple(depth + 1, false);
      }
      return;
    }
    out_ += braces ? " {\n" : "\n";
    if (!braces) {
      indent(depth, false);
      out_ += "{\n";
    }
    for (int s = 0, n = 1 + static_cast<int>(seq_.below(3)); s < n; ++s) statement(depth + 1, braces);
    indent(depth, braces);
    out_ += "}\n";
  }

  void statement(int depth, bool braces) {
    switch (seq_.below(8)) {
      case 0:
        indent(depth, braces);
        out_ += "if (i < n && s[i] != '\\0')";
        body(depth, braces);
        if (seq_.below(2)) {
          indent(depth, braces);
          out_ += "else";
          body(depth, braces);
        }
        break;
      case 1:
        indent(depth, braces);
        out_ += "for (i = 0; i < LIMIT_0; i++)";
        body(depth, braces);
        break;
      case 2:
        indent(depth, braces);
        out_ += "while (j < n)";
        body(depth, braces);
        break;
      case 3:
        indent(depth, braces);
        out_ += "do";
        body(depth, braces);
        indent(depth, braces);
        out_ += "while (--n > 0);\n";
        break;
      case 4:
        indent(depth, braces);
        out_ += "switch (n & 3)\n";
        indent(depth, braces);
        out_ += "{\n";
        indent(depth, braces);
        out_ += "case 0:\n";
        simple(depth + 1, braces);
        indent(depth + 1, braces);
        out_ += "break;\n";
        indent(depth, braces);
        out_ += "case 1: j = 1; break;\n";
        indent(depth, braces);
        out_ += "default:\n";
        simple(depth + 1, braces);
        indent(depth, braces);
        out_ += "}\n";
        break;
      case 5:
        // The directives start at column 0, and the #endif comes in the same case, so the
        // conditional is closed before another statement follows.
        out_ += "#ifdef DEBUG\n";
        indent(depth, braces);
        out_ += "fprintf (stderr, \"depth %d\\n\", j);\n#endif\n";
        break;
      case 6:
        indent(depth, braces);
        out_ += "/* A block comment that runs over\n";
        indent(depth, braces);
        out_ += "   two lines: if (x) { y; } */\n";
        break;
      default:
        simple(depth, braces);
        break;
    }
  }

  Sequence seq_;
  std::string out_;
};

}  // namespace

std::string generated_seed() { return Generator().run(); }

// The last copy is cut to fit: 10 bytes repeated to 25 give 10, 10 and 5, so the text may end in
// mid-line.
std::string repeat_to_size(std::string_view seed, std::size_t size) {
  std::string text;
  // With an empty seed the loop below would append nothing and not end.
  if (seed.empty()) return text;
  text.reserve(size);
  while (text.size() < size) text.append(seed.substr(0, size - text.size()));
  return text;
}

Corpus build_corpus(std::size_t size, const std::string& seed_dir) {
  std::size_t files = 0;
  std::string seed = read_seed(seed_dir, &files);
  Corpus corpus;
  if (files > 0) {
    corpus.origin = "gcc C torture tests (" + std::to_string(files) + " files, " +
                    std::to_string(seed.size()) + " bytes, repeated)";
  } else {
    seed = generated_seed();
    corpus.origin = "generated C (" + std::to_string(seed.size()) + " bytes, repeated)";
  }
  corpus.text = repeat_to_size(seed, size);
  return corpus;
}

// Returns 0 for a text without leading digits or with an unknown unit: "64K" gives 64 << 10 =
// 65536 and "2MiB" 2097152, but "K", "5G" and "5k" give 0.
std::size_t parse_size(std::string_view text) {
  std::size_t value = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = value * 10 + static_cast<std::size_t>(text[i] - '0');
  if (i == 0) return 0;
  std::string_view unit = text.substr(i);
  if (unit.empty()) return value;
  if (unit == "K" || unit == "KiB") return value << 10;
  if (unit == "M" || unit == "MiB") return value << 20;
  return 0;
}

}  // namespace qel::bench
