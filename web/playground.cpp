// The web page's entry points into the formatting core, compiled to
// WebAssembly. A plain C interface over byte buffers: the page hands UTF-8
// bytes in and takes bytes out, so nothing re-encodes the text on the way.
#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qel/format.h"

namespace {

// The last result, kept until the next call so the page can copy it out.
struct Result {
  int status = 0;
  std::string text;
  std::string message;
  std::size_t line = 0;
};

Result last;

// The signature fields, set one by one before a call; an empty set means no block.
qel::AuthorSignature fields;

std::string_view view(const char* data, std::size_t size) {
  return size == 0 ? std::string_view() : std::string_view(data, size);
}

}  // namespace

extern "C" {

// Status codes the page understands.
enum : int { kOk = 0, kUnsettled = 1, kVerifyFailed = 2, kBadField = 3 };

// Buffers the page fills before a call; freed with qel_free.
void* qel_alloc(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }
void qel_free(void* p) { std::free(p); }

// Field 0..3: author, description, date, feature.
void qel_set_field(int which, const char* data, std::size_t size) {
  std::string value(view(data, size));
  switch (which) {
    case 0: fields.author = std::move(value); break;
    case 1: fields.description = std::move(value); break;
    case 2: fields.date_created = std::move(value); break;
    case 3: fields.feature = std::move(value); break;
    default: break;
  }
}

// Formats size bytes at data. mode 0: the tidy form (with verification),
// 1: the bytes the dialogue tool writes. signature is only read with comments.
int qel_format(const char* data, std::size_t size, int mode, int comments, int signature) {
  last = Result();
  qel::FormatOptions options;
  options.comments = comments != 0;
  options.signature = options.comments && signature != 0;
  if (options.signature) {
    // Stored and checked as qel-format takes them: "*/" cannot end the block
    // early, and a field over its limit is refused, never cut.
    const struct {
      std::string_view name;
      const std::string& typed;
      std::string qel::AuthorSignature::*stored;
      std::size_t limit;
    } checks[] = {
        {"author", fields.author, &qel::AuthorSignature::author, qel::kAuthorLimit},
        {"description", fields.description, &qel::AuthorSignature::description,
         qel::kDescriptionLimit},
        {"date", fields.date_created, &qel::AuthorSignature::date_created, qel::kDateLimit},
        {"feature", fields.feature, &qel::AuthorSignature::feature, qel::kFeatureLimit},
    };
    for (const auto& check : checks) {
      std::string stored = qel::store_signature_field(check.typed);
      std::string why = qel::check_signature_field(check.name, stored, check.limit);
      if (!why.empty()) {
        last.status = kBadField;
        last.message = std::move(why);
        return last.status;
      }
      options.fields.*check.stored = std::move(stored);
    }
  }
  const std::string_view source = view(data, size);
  if (mode == 1) {
    // The dialogue checks its text as qel-format does, and writes the source
    // as it was when the check refuses the text.
    last.text = qel::format_dialogue(source, options);
    if (qel::verify_formatting(source, last.text, options).line != 0) last.text.assign(source);
    return last.status;
  }
  qel::FormatResult result = qel::format_settled(source, options);
  switch (result.status) {
    case qel::FormatStatus::ok: last.text = std::move(result.text); break;
    case qel::FormatStatus::unsettled: last.status = kUnsettled; break;
    case qel::FormatStatus::too_deep:
    case qel::FormatStatus::verify_failed:
      last.status = kVerifyFailed;
      last.line = result.line;
      last.message = std::string(result.why);
      break;
  }
  return last.status;
}

const char* qel_result_data() { return last.text.data(); }
std::size_t qel_result_size() { return last.text.size(); }
std::size_t qel_result_line() { return last.line; }
const char* qel_result_message() { return last.message.c_str(); }

}  // extern "C"
