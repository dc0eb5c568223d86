#include "qel/character_pass.h"
#include "qel/lexer.h"
#include "qel/phases.h"

namespace qel {

void indent_code_stream(ByteSource& in, ByteSink& out) {
  for (int c = in.get(); c != kEof; c = in.get()) out.put(static_cast<unsigned char>(c));
}

int indent_code(Session& session) {
  Console& console = session.console;
  return run_character_pass(session, kScratch2, kScratch1, FailureMessage::silent,
                            [&console](ByteSource& in, ByteSink& out) {
                              // The echo is the file's own text, written from the same buffer.
                              TeeSink tee(out, console.out());
                              indent_code_stream(in, tee);
                              tee.flush();
                            });
}

}  // namespace qel
