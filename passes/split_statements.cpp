#include "qel/character_pass.h"
#include "qel/lexer.h"
#include "qel/phases.h"

namespace qel {

void split_statements_stream(ByteSource& in, ByteSink& out) {
  for (int c = in.get(); c != kEof; c = in.get()) out.put(static_cast<unsigned char>(c));
}

int split_statements(Session& session, const FileEntry& entry) {
  session.console.print("\nFile Processing Starts : ");
  session.console.print(entry.source_name);
  session.console.print("\n");
  return run_character_pass(session, entry.source_name, kScratch1, FailureMessage::print,
                            [](ByteSource& in, ByteSink& out) { split_statements_stream(in, out); });
}

}  // namespace qel
