/*
 * Checks three layers that build on each other: a byte source that gathers bytes ahead of its read
 * position, a peek that classifies a preprocessor line from the text after its hash, and a stack
 * that carries a caller's state through nested conditionals. The stack takes the state by
 * reference, saving it at an opening line, putting it back at an alternative and settling it at
 * the closing line. Sources are read in chunks as small as one byte, so that words and lookahead
 * spans straddle chunk borders.
 */
#include "qel/conditional.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace qel {
namespace {

// A word counts only when it ends there: "if(X)" and a bare "if" open, while "iffy", "if_x" and
// "if2" do not. Spaces and tabs before it are skipped, but a comment or a backslash continuation
// is not.
TEST(PeekConditional, ClassifiesTheWordAfterTheHash) {
  struct Row {
    std::string after_hash;
    Conditional expected;
  };
  const Row rows[] = {
      {"if X\n", Conditional::opens},
      {"ifdef X\n", Conditional::opens},
      {" \t ifndef X\n", Conditional::opens},
      {"if(X)\n", Conditional::opens},
      {"if", Conditional::opens},  // the input ends right after the word
      {"elif Y\n", Conditional::alternative},
      {"else\n", Conditional::alternative},
      {"else/* c */\n", Conditional::alternative},
      {"endif\n", Conditional::closes},
      {"  endif", Conditional::closes},
      {"include <a.h>\n", Conditional::none},
      {"define if 1\n", Conditional::none},
      {"iffy\n", Conditional::none},
      {"if_x\n", Conditional::none},
      {"if2\n", Conditional::none},
      {"endifs\n", Conditional::none},
      {"IF X\n", Conditional::none},
      {"/* c */ if X\n", Conditional::none},
      {"\\\nif X\n", Conditional::none},
      {"\n", Conditional::none},
      {"", Conditional::none},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(test::visible("#" + row.after_hash));
    // Small chunks split the words; 64 is longer than any row.
    for (std::size_t chunk : {1u, 2u, 3u, 64u}) {
      SCOPED_TRACE(chunk);
      test::ChunkedSource source(row.after_hash, chunk);
      EXPECT_EQ(peek_conditional(source), row.expected);
      // Nothing is consumed: the source still yields every byte.
      std::string rest;
      for (int c = source.get(); c != kEof; c = source.get()) rest += static_cast<char>(c);
      EXPECT_EQ(rest, row.after_hash);
    }
  }
}

TEST(PeekConditional, ALongRunOfBlanksIsNoConditional) {
  // One blank over the bound: the word that follows would otherwise open a conditional.
  std::string text(kMaxDirectiveBlanks + 1, ' ');
  text += "if X\n";
  StringSource source(text);
  EXPECT_EQ(peek_conditional(source), Conditional::none);
}

TEST(ConditionalStack, BranchesStartFromTheStateAtTheIf) {
  ConditionalStack<int> stack;
  int state = 1;
  EXPECT_TRUE(stack.apply(Conditional::opens, state));  // #if
  state = 2;                                            // first branch
  EXPECT_TRUE(stack.apply(Conditional::alternative, state));  // #elif
  EXPECT_EQ(state, 1);
  state = 3;
  // The end of the first branch, 2, was recorded at the #elif; this second alternative must not
  // replace it with 3.
  EXPECT_TRUE(stack.apply(Conditional::alternative, state));  // #else
  EXPECT_EQ(state, 1);
  state = 4;
  EXPECT_TRUE(stack.apply(Conditional::closes, state));  // #endif
  EXPECT_EQ(state, 2);                                   // as the first branch left it
  EXPECT_EQ(stack.depth(), 0u);
}

TEST(ConditionalStack, WithoutAnAlternativeTheCurrentStateGoesOn) {
  ConditionalStack<int> stack;
  int state = 1;
  stack.apply(Conditional::opens, state);
  state = 5;
  // With no alternative, no branch end was recorded, so the state stays 5 instead of going back to
  // the saved 1.
  EXPECT_TRUE(stack.apply(Conditional::closes, state));
  EXPECT_EQ(state, 5);
}

TEST(ConditionalStack, NestedConditionals) {
  ConditionalStack<int> stack;
  int state = 0;
  stack.apply(Conditional::opens, state);  // outer #if at 0
  state = 1;
  stack.apply(Conditional::opens, state);  // inner #if at 1
  state = 2;
  stack.apply(Conditional::alternative, state);  // inner #else
  EXPECT_EQ(state, 1);
  state = 3;
  stack.apply(Conditional::closes, state);  // inner #endif
  EXPECT_EQ(state, 2);
  // Records 2, which the inner group left, as the end of the outer first branch, then goes back to
  // the outer start, 0.
  stack.apply(Conditional::alternative, state);  // outer #else
  EXPECT_EQ(state, 0);
  stack.apply(Conditional::closes, state);
  EXPECT_EQ(state, 2);
}

TEST(ConditionalStack, UnmatchedLinesChangeNothing) {
  ConditionalStack<int> stack;
  int state = 7;
  EXPECT_FALSE(stack.apply(Conditional::alternative, state));
  EXPECT_FALSE(stack.apply(Conditional::closes, state));
  EXPECT_FALSE(stack.apply(Conditional::none, state));
  EXPECT_EQ(state, 7);
}

TEST(ConditionalStack, BeyondTheBoundConditionalsAreOrdinaryLines) {
  ConditionalStack<int> stack;
  int state = 0;
  for (std::size_t level = 1; level <= kMaxConditionalNesting; ++level) {
    EXPECT_TRUE(stack.applies(Conditional::opens));
    ASSERT_TRUE(stack.apply(Conditional::opens, state));
    // Level n therefore saves n - 1, which makes the innermost saved value kMaxConditionalNesting
    // - 1.
    state = static_cast<int>(level);
  }
  // Deeper: nothing saved, nothing restored, but each counted, so that the
  // ends of the deeper ones are not taken for the ends of the saved ones.
  for (int deeper = 0; deeper < 3; ++deeper) {
    EXPECT_FALSE(stack.applies(Conditional::opens));
    EXPECT_FALSE(stack.apply(Conditional::opens, state));
  }
  EXPECT_EQ(stack.depth(), kMaxConditionalNesting);
  EXPECT_EQ(stack.beyond(), 3u);
  state = 1000;
  // The three closes take the count of deeper conditionals from 3 to 0, and even the last one
  // returns false; alternatives leave the count alone.
  for (Conditional kind : {Conditional::alternative, Conditional::closes, Conditional::closes,
                           Conditional::alternative, Conditional::closes}) {
    EXPECT_FALSE(stack.applies(kind));
    EXPECT_FALSE(stack.apply(kind, state));
    EXPECT_EQ(state, 1000);
  }
  EXPECT_EQ(stack.beyond(), 0u);
  // The innermost saved one again.
  EXPECT_TRUE(stack.applies(Conditional::alternative));
  // Records 1000 as the first branch's end, which the closing line below hands back.
  EXPECT_TRUE(stack.apply(Conditional::alternative, state));
  EXPECT_EQ(state, static_cast<int>(kMaxConditionalNesting) - 1);
  EXPECT_TRUE(stack.apply(Conditional::closes, state));
  EXPECT_EQ(state, 1000);
  EXPECT_EQ(stack.depth(), kMaxConditionalNesting - 1);
}

TEST(ByteSourceLookahead, GathersAcrossChunksWithoutConsuming) {
  const std::string text = "abcdefghij";
  for (std::size_t chunk : {1u, 3u, 4u, 20u}) {
    SCOPED_TRACE(chunk);
    test::ChunkedSource source(text, chunk);
    // Taking one byte first makes the gathering start from a partly used buffer.
    EXPECT_EQ(source.get(), 'a');
    EXPECT_TRUE(source.lookahead(5));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(source.buffered_begin()), 5), "bcdef");
    EXPECT_TRUE(source.lookahead(7));
    // A lookahead that fails must still keep the bytes it gathered, as the drain below shows.
    EXPECT_FALSE(source.lookahead(10));  // only nine bytes are left
    std::string rest;
    for (int c = source.get(); c != kEof; c = source.get()) rest += static_cast<char>(c);
    EXPECT_EQ(rest, "bcdefghij");
  }
}

}  // namespace
}  // namespace qel
