// qel-format's text on any bytes: the settled form is its own fixed point,
// has no blank or tab before a line feed, ends with a line feed when the
// source did, passes the check against its source, its added braces pair
// within each branch of each conditional, and it is refused whole (no text)
// when it cannot be made; commented or not, with a signature whose fields
// come from the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "qel/format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel::fuzz;
  std::string_view all(reinterpret_cast<const char*>(data), size);
  // Bytes after the first NUL choose the options and give the signature.
  auto [text, extra] = split_at(all, '\0');
  qel::FormatOptions options;
  if (!extra.empty()) {
    options.comments = (extra[0] & 1) != 0;
    options.signature = options.comments && (extra[0] & 2) != 0;
    auto [author, rest] = split_at(extra.substr(1), '\n');
    options.fields.author = qel::store_signature_field(author.substr(0, qel::kAuthorLimit));
    // No field holds a line feed: the command line refuses one.
    auto [date, unused] = split_at(rest, '\n');
    options.fields.date_created = qel::store_signature_field(date.substr(0, qel::kDateLimit));
  }

  qel::FormatResult result = qel::format_settled(text, options);
  if (result.status != qel::FormatStatus::ok) {
    if (!result.text.empty()) fail("a refused text still carries text", text, result.text);
    if (result.status == qel::FormatStatus::verify_failed && result.line == 0) {
      fail("a refusal names no line", text);
    }
    return 0;
  }
  const std::string& out = result.text;
  if (out.find(" \n") != std::string::npos || out.find("\t\n") != std::string::npos) {
    fail("a blank or tab before a line feed", text, out);
  }
  if (!out.empty() && (out.back() == ' ' || out.back() == '\t'))
    fail("a blank at the end", text, out);
  bool source_ends = !text.empty() && text.back() == '\n';
  if (!out.empty() && source_ends && out.back() != '\n')
    fail("the final line feed was lost", text, out);
  // A signature block the options replace is a comment that goes.
  const std::size_t replaced =
      options.comments && options.signature ? qel::heading_signature_length(text) : 0;
  qel::Verification v = qel::verify_formatting(text.substr(replaced), out, options);
  if (v.line != 0) fail("the written text fails the check: " + std::string(v.why), text, out);
  std::string unpaired = added_braces_unpaired_in_branches(text, out);
  if (!unpaired.empty()) fail("the written text: " + unpaired, text, out);
  // (A CR LF text's block ends its lines with CR LF too.)
  if (options.signature && out.rfind("/" + std::string(79, '*'), 0) != 0) {
    fail("the signature block does not head the text", text, out);
  }

  qel::FormatResult again = qel::format_settled(out, qel::FormatOptions{});
  if (again.status != qel::FormatStatus::ok)
    fail("the settled text is refused: " + qel::describe(again), out);
  if (again.text != out) fail("the settled text is not its own fixed point", out, again.text);
  if (again.rounds != 1) fail("a settled text took more than one round", out);
  if (options.comments) {
    // Commenting a commented text changes nothing.
    qel::FormatResult recommented = qel::format_settled(out, options);
    if (recommented.text != out) {
      fail("commenting the commented text changed it", out, recommented.text);
    }
  }
  return 0;
}
