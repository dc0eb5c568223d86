// Formatting a whole text in memory: the core that qel-format and the web page
// share with the dialogue tool's passes.
#ifndef QEL_FORMAT_H
#define QEL_FORMAT_H

#include <cstddef>
#include <string>
#include <string_view>

#include "qel/records.h"

namespace qel {

// Rounds of passes and trim after which a text that still changes is given up.
inline constexpr int kMaxRounds = 16;

struct FormatOptions {
  // Adds the skeleton comment lines (and the signature block when signature is set).
  bool comments = false;
  // The signature block's fields; only used with comments. The fields are
  // written as they are: store_signature_field() makes typed text safe first.
  bool signature = false;
  AuthorSignature fields;
  // The settled form's limit of rounds, for each of its two settlings.
  int max_rounds = kMaxRounds;
  // format_settled() gives the dialogue's bytes (format_dialogue()), checked
  // as the dialogue checks them, in place of the tidy form.
  bool classic = false;
};

enum class FormatStatus {
  ok,
  unsettled,      // the text still changed after the last round
  verify_failed,  // the output would not mean what the source means
  too_deep        // braces, parentheses or conditionals nest deeper than kMaxTextNesting
};

// Levels of brace, parenthesis or conditional nesting beyond which a text is
// refused before any round, so that no text needs memory out of proportion
// to its size (no real code comes near).
inline constexpr std::size_t kMaxTextNesting = 1000;

// The first line (1-based) where braces, parentheses or preprocessor
// conditionals outside comments and literals open more than limit levels,
// or 0 when they never do.
std::size_t line_nested_beyond(std::string_view text, std::size_t limit);

struct FormatResult {
  FormatStatus status = FormatStatus::ok;
  std::string text;      // the formatted text (empty unless ok)
  std::size_t line = 0;  // verify_failed: first line (1-based) of the source where the texts part
                         // (too_deep: where the nesting passes the limit)
  std::string_view why;  // verify_failed, too_deep: what is wrong there
  int rounds = 0;        // rounds of passes and trim run (both settlings together)
};

// The bytes qel-beautifier writes for source: the three passes, then the
// commenting phases when options.comments is set (the signature block when
// options.signature is set as well).
std::string format_dialogue(std::string_view source, const FormatOptions& options);

// The tidy form qel-format writes: the passes in their tidy layout and trim
// repeated until the text no longer changes, commented and settled again
// when asked, then verified against source. Only an ok result carries text. Throws std::bad_alloc,
// from whichever thread ran out of memory, once every thread has ended.
FormatResult format_settled(std::string_view source, const FormatOptions& options);

// The skeleton comment lines (and the signature block when options.signature
// is set) of the tidy form, put into a tidy text: keywords are whole words of
// code, a skeleton line already standing above its line is not written
// again, and a signature block heading the text gives way to the one the
// options give (or is kept, when they give none).
std::string add_tidy_comments(std::string_view text, const FormatOptions& options);

// The length of the signature block that heads text (as
// write_signature_block() writes it, with the empty lines after it; LF or
// CR LF), or 0 when none does.
std::size_t heading_signature_length(std::string_view text);

// One round of the tidy form's passes, untrimmed.
std::string tidy_passes(std::string_view text);

// One line of explanation for a result that is not ok ("" for ok).
std::string describe(const FormatResult& result);

// The trim of the settled form: blanks and tabs before each line feed and at
// the very end dropped; a text that is not empty then ends with a line feed
// when keep_final_line_feed is set.
std::string trim_line_ends(std::string_view text, bool keep_final_line_feed);
// The same with the line feeds that end the text made one, as the tidy form ends.
std::string trim_text(std::string_view text, bool keep_final_line_feed, bool tidy);

// The check made before anything is written. With the blanks and tabs that
// end a line dropped, and blanks, tabs and line feeds removed outside
// literals, output must equal source once the braces, comment lines and
// signature block that formatting adds are left out; the added braces must
// pair with each other, each pair within one branch of one conditional group
// of the source (only whole groups between), so that they pair in every
// configuration. A CR LF source is compared on plain line feeds.
struct Verification {
  std::size_t line =
      0;  // 0 when the check holds, else the first line of source (1-based) where it fails
  std::string_view why;  // what fails there
};
Verification verify_formatting(std::string_view source, std::string_view output,
                               const FormatOptions& options);

// The signature fields' limits, in bytes, as the dialogue announces them.
inline constexpr std::size_t kAuthorLimit = 50;
inline constexpr std::size_t kDescriptionLimit = 180;
inline constexpr std::size_t kDateLimit = 16;
inline constexpr std::size_t kFeatureLimit = 180;

// A field as the dialogue stores what is typed: a "/" right after "*" becomes
// "|", so that no field can end the block comment early.
std::string store_signature_field(std::string_view typed);

// Why a signature field cannot be taken as given (over its limit, holding a
// line feed), or empty when it can. name is how the field is called in the
// message; the limit counts bytes of the stored text.
std::string check_signature_field(std::string_view name, std::string_view value, std::size_t limit);

}  // namespace qel

#endif  // QEL_FORMAT_H
