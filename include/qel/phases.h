// The phases of one run, each returning 0 on success or the exit status to end
// the tool with (its message already printed).
#ifndef QEL_PHASES_H
#define QEL_PHASES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qel/byte_io.h"
#include "qel/records.h"
#include "qel/session.h"

namespace qel {

// ---- Console front end ----------------------------------------------------

// The whole dialogue and processing; returns the process exit status.
int run_tool(Session& session);

// Home page shown in the banner.
inline constexpr const char* kHomePage = "https://qel-beautifier.example.org";

// Prints the start-up banner.
void print_banner(Console& console);

// Fills session.queue from the console dialogue.
[[nodiscard]] int build_file_queue(Session& session);

// Runs the passes, the optional commenting and the final copy for each queued pair.
[[nodiscard]] int process_file_queue(Session& session);

// How a console line ended.
struct LineRead {
  bool complete = false;   // ended by a line feed (false: input ended first)
  bool truncated = false;  // longer than the capacity; the excess was dropped
  bool nul = false;        // held a NUL byte
};

// What a typed line is for: a signature answer goes into a block comment, a
// file name names a file.
enum class TypedLine { signature_field, file_name };

// Reads one typed line, without its line feed, into buffer (at most capacity
// characters). In a signature answer a "/" typed directly after "*" is stored
// as "|"; a file name is stored as typed.
LineRead read_console_line(Console& console, std::string& buffer, std::size_t capacity,
                           TypedLine kind = TypedLine::signature_field);

// ---- Formatting passes ----------------------------------------------------

// Puts each statement, brace and preprocessor line on a line of its own.
void split_statements_stream(ByteSource& in, ByteSink& out);
// The same in qel-format's tidy layout: the source's line breaks kept (a run
// of them as one line feed, or as one empty line), line feeds added only
// where none stands, end-of-line comments kept on their line, initializers'
// braces left where they stand, no blank at the start of a line.
void split_statements_tidy_stream(ByteSource& in, ByteSink& out);
// Source file of entry to "~tmpI1"; prints the file's start line first.
[[nodiscard]] int split_statements(Session& session, const FileEntry& entry);

// Wraps single-statement bodies of if/else/for/while/do in braces.
void insert_braces_stream(ByteSource& in, ByteSink& out);
// The same for qel-format's tidy form, where else and do may be followed by
// a blank: a body that begins with a macro the text defines as more than one
// statement keeps no braces either.
void insert_braces_tidy_stream(ByteSource& in, ByteSink& out);
// "~tmpI1" to "~tmpI2".
[[nodiscard]] int insert_braces(Session& session);

// Indents by brace depth with tabs, with case/default and for-header handling.
void indent_code_stream(ByteSource& in, ByteSink& out);
// The tidy layout's indenter: tabs by brace depth, case labels one level
// inside their switch, a line begun inside parentheses one more, "} while"
// on one line, for heads joined, no blank starting a line.
void indent_code_tidy_stream(ByteSource& in, ByteSink& out);
// "~tmpI2" to "~tmpI1", echoing the output on the console.
[[nodiscard]] int indent_code(Session& session);

// ---- Commenting -----------------------------------------------------------

// Comment text for a keyword, or empty when the word is no keyword of the table.
std::string_view comment_text_for(std::string_view keyword);

// Appends one point for keyword on line.
[[nodiscard]] int add_comment_point(std::vector<CommentPoint>& points, std::int32_t line,
                                    std::string_view keyword);

// The comment points of a formatted text, in text order.
std::vector<CommentPoint> collect_comment_points_stream(ByteSource& in);
// Reads "~tmpI1" into session.comment_points (emptied first).
[[nodiscard]] int collect_comment_points(Session& session);

// Writes the signature block that heads a commented file.
void write_signature_block(const AuthorSignature& signature, ByteSink& out);
// Copies a text, putting each point's comment line above its line.
void write_comments_stream(ByteSource& in, ByteSink& out, const std::vector<CommentPoint>& points);
// Signature dialogue, then "~tmpI1" to "~tmpI2" with the comment lines.
[[nodiscard]] int write_comments(Session& session);

}  // namespace qel

#endif  // QEL_PHASES_H
