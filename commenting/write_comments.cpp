#include "qel/character_pass.h"
#include "qel/phases.h"

namespace qel {

void write_signature_block(const AuthorSignature& signature, ByteSink& out) {
  (void)signature;
  (void)out;
}

void write_comments_stream(ByteSource& in, ByteSink& out, const std::vector<CommentPoint>& points) {
  (void)points;
  for (int c = in.get(); c != kEof; c = in.get()) out.put(static_cast<unsigned char>(c));
}

int write_comments(Session& session) {
  Console& console = session.console;
  console.read_char();
  return run_character_pass(session, kScratch1, kScratch2, FailureMessage::print,
                            [&session](ByteSource& in, ByteSink& out) {
                              write_comments_stream(in, out, session.comment_points);
                            });
}

}  // namespace qel
