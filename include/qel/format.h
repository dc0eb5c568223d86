// Formatting a whole text in memory: the core that qel-format and the web page
// share with the dialogue tool's passes.
#ifndef QEL_FORMAT_H
#define QEL_FORMAT_H

#include <cstddef>
#include <string>
#include <string_view>

#include "qel/records.h"

namespace qel {

struct FormatOptions {
  // Adds the skeleton comment lines (and the signature block when signature is set).
  bool comments = false;
  // The signature block's fields; only used with comments.
  bool signature = false;
  AuthorSignature fields;
};

enum class FormatStatus {
  ok,
  unsettled,     // the text still changed after the last round
  verify_failed  // the output would not mean what the source means
};

struct FormatResult {
  FormatStatus status = FormatStatus::ok;
  std::string text;           // the formatted text (empty unless ok)
  std::size_t line = 0;       // verify_failed: first line (1-based) where the texts part
};

// The bytes qel-beautifier writes for source: the three passes, then the
// commenting phases when options.comments is set; CR LF sources come back CR LF.
std::string format_dialogue(std::string_view source, const FormatOptions& options);

// The settled form qel-format writes: passes and trim repeated until the text
// no longer changes, commented and settled again when asked, then verified.
FormatResult format_settled(std::string_view source, const FormatOptions& options);

// Why a signature field cannot be taken as given (too long, a line feed), or
// empty when it can; the "/" after "*" rule is applied by store_signature_field.
std::string check_signature_field(std::string_view name, std::string_view value, std::size_t limit);

}  // namespace qel

#endif  // QEL_FORMAT_H
