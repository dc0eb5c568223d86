#include "qel/character_pass.h"
#include "qel/lexer.h"
#include "qel/phases.h"

namespace qel {

void insert_braces_stream(ByteSource& in, ByteSink& out) {
  for (int c = in.get(); c != kEof; c = in.get()) out.put(static_cast<unsigned char>(c));
}

int insert_braces(Session& session) {
  return run_character_pass(session, kScratch1, kScratch2, FailureMessage::print,
                            [](ByteSource& in, ByteSink& out) { insert_braces_stream(in, out); });
}

}  // namespace qel
