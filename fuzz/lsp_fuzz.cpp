// The language server on any bytes: the reader splits them into the same
// items however they are cut, and every answer is one JSON-RPC 2.0 object,
// a response (with an id, and a result or an error) or a notification.
// libFuzzer's -timeout and -rss_limit_mb catch a server that hangs or
// holds memory without bound.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "qel/lsp.h"

namespace {

using json = nlohmann::json;

struct Read {
  std::vector<qel::MessageReader::Item> items;
  bool mid_message = false;
};

Read read_all(std::string_view bytes, std::size_t chunk) {
  // A small body limit, so that the skipping of long bodies is reached too.
  qel::MessageReader reader(512);
  Read read;
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    reader.feed(bytes.substr(at, chunk));
    for (auto item = reader.next(); item.kind != qel::MessageReader::Item::Kind::none;
         item = reader.next()) {
      read.items.push_back(std::move(item));
    }
  }
  read.mid_message = reader.mid_message();
  return read;
}

void check_answer(const std::string& body, std::string_view input) {
  json answer = json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object())
    qel::fuzz::fail("an answer is no JSON object", input, body);
  if (answer.value("jsonrpc", "") != "2.0")
    qel::fuzz::fail("an answer without jsonrpc 2.0", input, body);
  if (answer.contains("method")) {
    if (answer.contains("id")) qel::fuzz::fail("the server sent a request", input, body);
    return;
  }
  if (!answer.contains("id")) qel::fuzz::fail("a response without an id", input, body);
  const json& id = answer["id"];
  if (!id.is_null() && !id.is_string() && !id.is_number_integer()) {
    qel::fuzz::fail("a response with an id of the wrong type", input, body);
  }
  if (answer.contains("result") == answer.contains("error")) {
    qel::fuzz::fail("a response needs a result or an error, not both", input, body);
  }
  if (answer.contains("error") && !answer["error"]["code"].is_number_integer()) {
    qel::fuzz::fail("an error without a code", input, body);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Read whole = read_all(bytes, bytes.size() + 1);
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
    Read pieces = read_all(bytes, chunk);
    bool same =
        pieces.items.size() == whole.items.size() && pieces.mid_message == whole.mid_message;
    for (std::size_t i = 0; same && i < whole.items.size(); ++i) {
      same = pieces.items[i].kind == whole.items[i].kind &&
             pieces.items[i].body == whole.items[i].body;
    }
    if (!same) qel::fuzz::fail("the reader's items depend on where reads end", bytes);
  }

  qel::LanguageServer server({}, 2048);
  for (const auto& item : whole.items) {
    std::vector<std::string> answers = item.kind == qel::MessageReader::Item::Kind::message
                                           ? server.handle(item.body)
                                           : server.handle(item);
    for (const std::string& answer : answers) check_answer(answer, bytes);
    if (item.kind != qel::MessageReader::Item::Kind::message && answers.size() != 1) {
      qel::fuzz::fail("a framing fault not answered once", bytes);
    }
    if (server.exited()) break;
  }
  return 0;
}
