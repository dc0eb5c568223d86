/*
 * Pins down how the word after a hash is classified without being consumed, how a state value is
 * carried through the branches of nested conditionals, and how a source gathers bytes ahead of the
 * read position. The classifier rows and the lookahead test use sources that deliver their bytes
 * in chunks, so a result must not depend on where a chunk ends. The stack tests pass
 * classification values in directly, and each starts from an empty stack.
 */
#include "qel/conditional.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace qel {
namespace {

TEST(PeekConditional, ClassifiesTheWordAfterTheHash) {
  struct Row {
    std::string after_hash;
    Conditional expected;
  };
  // The word must end where an identifier would: "if(X)" opens, while "iffy", "if_x" and "if2" do
  // not. Spaces and tabs before it are skipped, but a comment or a spliced line there gives none.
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
    // Chunks of 1 split every longer word; 64 holds any row whole.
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
  // One blank over the limit, so the answer is none although a real "if" follows.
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
  // The state is passed by reference: the alternative overwrites 2 with the 1 saved at the
  // opening.
  EXPECT_TRUE(stack.apply(Conditional::alternative, state));  // #elif
  EXPECT_EQ(state, 1);
  state = 3;
  EXPECT_TRUE(stack.apply(Conditional::alternative, state));  // #else
  EXPECT_EQ(state, 1);
  state = 4;
  // Closing discards the 4 in hand, and the 3 before it, for the first branch's 2.
  EXPECT_TRUE(stack.apply(Conditional::closes, state));  // #endif
  EXPECT_EQ(state, 2);                                   // as the first branch left it
  EXPECT_EQ(stack.depth(), 0u);
}

TEST(ConditionalStack, WithoutAnAlternativeTheCurrentStateGoesOn) {
  ConditionalStack<int> stack;
  int state = 1;
  stack.apply(Conditional::opens, state);
  // With no second branch, the saved 1 is not brought back.
  state = 5;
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
  // Goes back to the inner opening's 1, not the outer 0, so each level needs its own saved value.
  stack.apply(Conditional::alternative, state);  // inner #else
  EXPECT_EQ(state, 1);
  state = 3;
  stack.apply(Conditional::closes, state);  // inner #endif
  EXPECT_EQ(state, 2);
  stack.apply(Conditional::alternative, state);  // outer #else
  EXPECT_EQ(state, 0);
  // The inner close left 2, which became the end of the outer first branch and so comes back here.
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

TEST(ByteSourceLookahead, GathersAcrossChunksWithoutConsuming) {
  const std::string text = "abcdefghij";
  // A chunk of 1 forces five bytes to be joined from separate reads; 20 exceeds the whole text.
  for (std::size_t chunk : {1u, 3u, 4u, 20u}) {
    SCOPED_TRACE(chunk);
    test::ChunkedSource source(text, chunk);
    EXPECT_EQ(source.get(), 'a');
    // On success the bytes must lie contiguously from buffered_begin(), as the next check reads
    // them there.
    EXPECT_TRUE(source.lookahead(5));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(source.buffered_begin()), 5), "bcdef");
    EXPECT_TRUE(source.lookahead(7));
    EXPECT_FALSE(source.lookahead(10));  // only nine bytes are left
    // The failed request must not lose or reorder what was already gathered.
    std::string rest;
    for (int c = source.get(); c != kEof; c = source.get()) rest += static_cast<char>(c);
    EXPECT_EQ(rest, "bcdefghij");
  }
}

}  // namespace
}  // namespace qel
