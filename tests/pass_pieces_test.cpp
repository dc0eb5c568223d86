// Every pass gives the same bytes however its input is cut. Read one byte at
// a time a pass has nothing to take in bulk and follows its rules byte by
// byte; read whole, or in pieces of any other size, its bulk paths take what
// they can and stop where a piece ends. The inputs are the fuzzers' seeds,
// each alone and all joined into texts longer than one read, each given to
// the pass as it stands and as the passes before it leave it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qel/byte_io.h"
#include "qel/phases.h"
#include "test_util.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

const fs::path kSeeds = fs::path(QEL_SOURCE_DIR) / "fuzz" / "corpus" / "c";

using Pass = void (*)(ByteSource&, ByteSink&);

struct NamedPass {
  const char* name;
  Pass pass;
};

// In the order the tool runs them: the dialogue's layout and the tidy one.
const std::vector<NamedPass> kLayouts[] = {
    {
        {"split_statements", split_statements_stream},
        {"insert_braces", insert_braces_stream},
        {"indent_code", indent_code_stream},
    },
    {
        {"split_statements_tidy", split_statements_tidy_stream},
        {"insert_braces_tidy", insert_braces_tidy_stream},
        {"indent_code_tidy", indent_code_tidy_stream},
    },
};

std::string run_whole(Pass pass, std::string_view input) {
  StringSource in(input);
  StringSink out(1 << 16);
  pass(in, out);
  return out.text();
}

// A small sink capacity as well, so that the output crosses many drains.
std::string run_in_pieces(Pass pass, std::string_view input, std::size_t piece) {
  test::ChunkedSource in(input, piece);
  StringSink out(1 + piece % 97);
  pass(in, out);
  return out.text();
}

// Each text, and what each pass makes of it in turn: the inputs of the
// passes after the first as the tool hands them over.
std::vector<std::string> with_pass_outputs(const std::vector<NamedPass>& passes,
                                           const std::vector<std::string>& texts) {
  std::vector<std::string> all = texts;
  for (const std::string& text : texts) {
    std::string stage = text;
    for (const NamedPass& p : passes) {
      stage = run_whole(p.pass, stage);
      all.push_back(stage);
    }
  }
  return all;
}

std::vector<std::string> seed_texts() {
  std::vector<std::string> texts;
  for (const fs::path& path : test::files_in(kSeeds, nullptr)) {
    texts.push_back(test::read_file(path));
  }
  return texts;
}

// Fails with both texts shown when the output in pieces differs.
void expect_same_in_pieces(const NamedPass& p, const std::string& input,
                           const std::vector<std::size_t>& pieces) {
  const std::string expected = run_whole(p.pass, input);
  for (std::size_t piece : pieces) {
    const std::string actual = run_in_pieces(p.pass, input, piece);
    if (actual != expected) {
      FAIL() << p.name << " in pieces of " << piece << " bytes\ninput:\n"
             << test::visible(input) << "\nwhole:\n"
             << test::visible(expected) << "\nin pieces:\n"
             << test::visible(actual);
    }
  }
}

TEST(PassPieces, EachSeedReadInPiecesOfEverySize) {
  const std::vector<std::string> seeds = seed_texts();
  ASSERT_GE(seeds.size(), 100u) << "the seeds are missing from " << kSeeds;
  for (const std::vector<NamedPass>& passes : kLayouts) {
    for (const std::string& input : with_pass_outputs(passes, seeds)) {
      std::vector<std::size_t> pieces;
      for (std::size_t piece = 1; piece <= input.size(); ++piece) pieces.push_back(piece);
      for (const NamedPass& p : passes) {
        expect_same_in_pieces(p, input, pieces);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Joined, the seeds make texts where every construct meets every other and
// the ends of pieces and of the passes' 64 KiB reads fall everywhere.
TEST(PassPieces, JoinedSeedsReadInPiecesOfManySizes) {
  std::vector<std::string> seeds = seed_texts();
  ASSERT_GE(seeds.size(), 100u) << "the seeds are missing from " << kSeeds;
  std::vector<std::string> texts;
  // Two orders; a comment or literal a seed leaves open swallows a
  // different stretch in each. Each text is longer than one 64 KiB read.
  for (int order = 0; order < 2; ++order) {
    std::string joined;
    while (joined.size() <= (std::size_t{1} << 16)) {
      for (const std::string& seed : seeds) joined += seed + "\n";
    }
    texts.push_back(std::move(joined));
    std::reverse(seeds.begin(), seeds.end());
  }
  const std::vector<std::size_t> pieces = {1,   2,   3,   5,    7,    11,   15,    16,    17,
                                           31,  32,  33,  63,   64,   65,   127,   128,   129,
                                           511, 512, 513, 4095, 4096, 4097, 65535, 65536, 65537};
  for (const std::vector<NamedPass>& passes : kLayouts) {
    for (const std::string& input : with_pass_outputs(passes, texts)) {
      for (const NamedPass& p : passes) {
        expect_same_in_pieces(p, input, pieces);
        if (HasFatalFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace qel
