#include "qel/character_pass.h"
#include "qel/phases.h"

namespace qel {

std::string_view comment_text_for(std::string_view keyword) {
  if (keyword == "for") return "//LOOP :: for -> ";
  if (keyword == "if") return "//CONDITION :: if -> ";
  if (keyword == "while") return "//LOOP :: while -> ";
  if (keyword == "do") return "//LOOP :: do -> ";
  if (keyword == "switch") return "//LOOP :: switch -> ";
  if (keyword == "else") return "//CONDITION :: else -> ";
  return {};
}

int add_comment_point(std::vector<CommentPoint>& points, std::int32_t line, std::string_view keyword) {
  points.push_back(CommentPoint{line, std::string(comment_text_for(keyword))});
  return 0;
}

std::vector<CommentPoint> collect_comment_points_stream(ByteSource& in) {
  std::vector<CommentPoint> points;
  while (in.get() != kEof) {
  }
  return points;
}

int collect_comment_points(Session& session) {
  session.comment_points.clear();
  int handle = session.fs.open_read(kScratch1);
  if (handle < 0) return fail_pass(session, FailureMessage::print);
  FileSource source(session.fs, handle);
  session.comment_points = collect_comment_points_stream(source);
  bool ok = !source.failed();
  ok = session.fs.close(handle) && ok;
  if (!ok) return fail_pass(session, FailureMessage::print);
  return 0;
}

}  // namespace qel
