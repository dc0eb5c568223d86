// The language server through a scripted client: framed bytes in, the
// answers read back as JSON. Formatting is checked against format_settled,
// so the expectations do not depend on the formatted text itself.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "qel/format.h"
#include "qel/line_ranges.h"
#include "qel/lsp.h"
#include "test_util.h"

namespace qel {
namespace {

using json = nlohmann::json;

// Serialises first, then frames. nlohmann's dump throws on strings that are not UTF-8, so a body
// that is deliberately broken goes through raw() instead.
std::string framed(const json& message) { return frame_message(message.dump()); }

// Params default to an empty object, so a request made without them still carries the member. The
// rows that need it missing, null or of the wrong type spell out their JSON by hand.
json request(int id, const std::string& method, json params = json::object()) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

// The same envelope without an id. That absence is what makes it a notification, and Client::call
// relies on it in the other direction to tell responses from the server's own notifications.
json notification(const std::string& method, json params = json::object()) {
  return json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

// The id is fixed at 1, so the requests that follow use 2 and up to keep their answers
// distinguishable.
json initialize_request(json capabilities = json::object(), json options = nullptr) {
  json params = {{"processId", nullptr}, {"rootUri", nullptr}, {"capabilities", capabilities}};
  // Null stands for no options: the member is left out altogether instead of being sent as null.
  if (!options.is_null()) params["initializationOptions"] = std::move(options);
  return request(1, "initialize", std::move(params));
}

// The version is fixed at 1; the tests that change the document afterwards send version 2.
json open_notification(const std::string& uri, const std::string& text) {
  return notification(
      "textDocument/didOpen",
      {{"textDocument", {{"uri", uri}, {"languageId", "c"}, {"version", 1}, {"text", text}}}});
}

// Both numbers are 0-based, as the protocol has them, while LineRange in the range test is
// 1-based. The type is unsigned, so a negative line has to be written as plain JSON.
json position(std::size_t line, std::size_t character) {
  return {{"line", line}, {"character", character}};
}

json formatting_request(int id, const std::string& uri) {
  return request(
      id, "textDocument/formatting",
      {{"textDocument", {{"uri", uri}}}, {"options", {{"tabSize", 8}, {"insertSpaces", false}}}});
}

// Start and end are taken as JSON, not as numbers, so that a row can pass a malformed position,
// such as line -1 or a character that is a string, through the same builder.
json range_request(int id, const std::string& uri, json start, json end) {
  return request(id, "textDocument/rangeFormatting",
                 {{"textDocument", {{"uri", uri}}},
                  {"range", {{"start", std::move(start)}, {"end", std::move(end)}}},
                  {"options", {{"tabSize", 8}, {"insertSpaces", false}}}});
}

// A client talking to a server in memory, through the same reader the
// process uses.
class Client {
 public:
  // The limit goes to the server alone. The reader keeps its own default, so a document over
  // max_document still arrives as a whole message and it is the server that has to refuse it.
  explicit Client(std::size_t max_document = kMaxDocumentBytes) : server_({}, max_document) {}

  // The answers to bytes, given to the reader in pieces of chunk bytes.
  std::vector<json> send_bytes(std::string_view bytes, std::size_t chunk = 1 << 16) {
    // Answers are collected across all the pieces, so the result is the same list however the
    // bytes were cut. With the default chunk of 65536 a short message goes in at once; with 1 the
    // reader sees each possible split.
    std::vector<json> answers;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      reader_.feed(bytes.substr(at, chunk));
      // Drained after each piece, because one piece may complete several messages or none. Kind
      // none means the reader needs more bytes, and only then is the next piece fed.
      for (;;) {
        MessageReader::Item item = reader_.next();
        if (item.kind == MessageReader::Item::Kind::none) break;
        // A complete body is handled as text. An item of another kind carries a framing fault, and
        // the server gets the item itself so that it can answer for it.
        std::vector<std::string> out = item.kind == MessageReader::Item::Kind::message
                                           ? server_.handle(item.body)
                                           : server_.handle(item);
        for (const std::string& body : out) {
          // Parsing throws on a body that is not JSON, which fails the running test, so each
          // answer the server gives is checked here for form as well as for its version.
          json answer = json::parse(body);
          EXPECT_EQ(answer.value("jsonrpc", ""), "2.0") << body;
          answers.push_back(std::move(answer));
        }
      }
    }
    return answers;
  }
  // Returns responses and notifications together in the order the server gave them; call() is the
  // variant that separates them.
  std::vector<json> send(const json& message) { return send_bytes(framed(message)); }
  // The one response a request gets (notifications before it set aside).
  json call(const json& message) {
    // A default-constructed json is null, which serves as the mark for no response yet. Both
    // expectations below depend on it: null before the first response is stored, not null at the
    // end.
    json response;
    for (json& answer : send(message)) {
      if (answer.contains("id")) {
        EXPECT_TRUE(response.is_null()) << "two responses";
        response = std::move(answer);
      } else {
        // Kept, not dropped, so that a test can read warnings raised during a request through
        // take_notices.
        notices_.push_back(std::move(answer));
      }
    }
    EXPECT_FALSE(response.is_null()) << "no response to " << message.dump();
    return response;
  }
  // Takes the server through the handshake that the formatting tests need first. It returns void
  // because ASSERT_TRUE leaves the function with a bare return; a failure there ends start() but
  // not the test that called it.
  void start(json capabilities = json::object(), json options = nullptr) {
    json response = call(initialize_request(std::move(capabilities), std::move(options)));
    ASSERT_TRUE(response.contains("result")) << response.dump();
    // The initialized notification must draw no message at all. Warnings about the initialization
    // options therefore have to come with the initialize answer, where call() puts them into
    // notices_.
    EXPECT_TRUE(send(notification("initialized")).empty());
  }
  // Moving out leaves notices_ empty, so a second call returns only what came in since the first.
  std::vector<json> take_notices() { return std::move(notices_); }
  LanguageServer& server() { return server_; }
  MessageReader& reader() { return reader_; }

 private:
  LanguageServer server_;
  MessageReader reader_;
  std::vector<json> notices_;
};

// Returns 0 when there is no error member, which matches the 0 that the rows use for a result. An
// error without a code also reads as 0, so callers that expect success check for the result too.
int error_code(const json& response) {
  if (!response.contains("error")) return 0;
  return response["error"].value("code", 0);
}

// The text at a position, counted as the protocol counts: lines end at a
// line feed, a CR LF or a CR, characters are UTF-16 code units (or bytes).
std::size_t offset_at(const std::u16string& text, std::size_t line, std::size_t character) {
  std::size_t at = 0;
  for (std::size_t l = 0; l < line && at < text.size(); ++l) {
    std::size_t end = text.find_first_of(u"\r\n", at);
    if (end == std::u16string::npos) return text.size();
    // Compare clips the length at the end of the text, so a lone CR as the last unit is unequal to
    // CR LF and counts as one unit. A CR LF counts as two, otherwise its line feed would look like
    // an empty line.
    at = end + (text.compare(end, 2, u"\r\n") == 0 ? 2 : 1);
  }
  std::size_t end = text.find_first_of(u"\r\n", at);
  if (end == std::u16string::npos) end = text.size();
  // The server names only positions inside the line (clients would clamp).
  EXPECT_LE(at + character, end) << "line " << line << ", character " << character;
  // Clamped even though the expectation above has already failed in that case: an offset beyond
  // the text would make the callers' replace throw and hide the message.
  return std::min(at + character, end);
}

// Expects well-formed UTF-8: the lead byte alone decides how many bytes are read, and the
// following ones are not checked. The bytes f0 9f 98 80 give n = 4 and the code point 0x1f600,
// which is above 0xffff and so becomes the pair d83d de00.
std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    // The shift leaves just the payload bits of the lead byte: 0x1f for two bytes, 0x0f for three,
    // 0x07 for four.
    char32_t cp = n == 1 ? c : c & (0x7f >> n);
    for (std::size_t k = 1; k < n; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    if (cp >= 0x10000) {
      // The remainder after subtracting 0x10000 has 20 bits, split ten and ten. For 0x1f600 it is
      // 0xf600: the upper part 0x3d gives d83d and the lower part 0x200 gives de00.
      out += static_cast<char16_t>(0xd800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xdc00 + ((cp - 0x10000) & 0x3ff));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += n;
  }
  return out;
}

// The inverse of to_utf16, used to bring the edited text back for comparison. A high surrogate
// consumes the unit after it as its partner, so d83d de00 becomes 0x10000 + (0x3d << 10) + 0x200 =
// 0x1f600 and then four bytes.
std::string to_utf8(std::u16string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xd800 && cp < 0xdc00 && i + 1 < s.size())
      cp = 0x10000 + ((cp - 0xd800) << 10) + (s[++i] - 0xdc00);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xe0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }
  return out;
}

// The edits of a response applied as a client applies them: all against the
// text before, in UTF-16 code units (or in bytes when utf8).
std::string apply_edits(const std::string& text, const json& edits, bool utf8 = false) {
  EXPECT_TRUE(edits.is_array()) << edits.dump();
  if (utf8) {
    std::string out = text;
    // One unit per byte, so that offset_at counts bytes. Bytes above 0x7f may widen to odd values,
    // which does no harm because offset_at looks only for CR and LF, and the replacement is made
    // in the byte string.
    std::u16string as_bytes(text.begin(), text.end());
    for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
      const json& r = (*it)["range"];
      std::size_t from = offset_at(as_bytes, r["start"]["line"], r["start"]["character"]);
      std::size_t to = offset_at(as_bytes, r["end"]["line"], r["end"]["character"]);
      out.replace(from, to - from, (*it)["newText"].get<std::string>());
    }
    return out;
  }
  // Edited in UTF-16, where the protocol's columns are plain indexes. Doing it on the UTF-8 text
  // would put each edit after a non-ASCII character on its line at the wrong byte.
  std::u16string out = to_utf16(text);
  // The largest value, so the edit looked at first, which is the last in the document, passes the
  // overlap check with no edit after it.
  std::size_t previous_start = std::u16string::npos;
  for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
    const json& r = (*it)["range"];
    std::size_t from = offset_at(out, r["start"]["line"], r["start"]["character"]);
    std::size_t to = offset_at(out, r["end"]["line"], r["end"]["character"]);
    // The protocol's edits never overlap; these come in document order.
    EXPECT_LE(to, previous_start) << edits.dump();
    previous_start = from;
    out.replace(from, to - from, to_utf16((*it)["newText"].get<std::string>()));
  }
  return to_utf8(out);
}

const std::string kUri = "file:///src/t.c";
// Two lines, 35 bytes, with a final line feed, so that a test can append more functions and know
// that they start on a line of their own.
const std::string kSource = "int f(int a){if(a) a++;\nreturn a;}\n";

// One row: what the client sends (framed or raw bytes), and what the server
// must answer to the last message.
struct ProtocolRow {
  const char* name;
  std::vector<std::string> before;  // sent first, answers not looked at
  std::string bytes;                // the message looked at
  int code;                         // the error code of the response; 0: a result
  bool answered = true;             // false: no answer at all
};

// Frames the body as it stands, which lets cut-off JSON, bytes that are not UTF-8 and members in a
// wrong shape reach the server with a correct header.
std::string raw(std::string_view body) { return frame_message(body); }

// Each row replays its earlier messages to a fresh client and then looks at one more. The table
// covers the order of the session first, then the envelope, then the parameters of single methods.
TEST(LspProtocol, EachMessageGetsTheAnswerTheProtocolAsks) {
  const std::string init = framed(initialize_request());
  const std::string open = framed(open_notification(kUri, kSource));
  const std::string down = framed(request(90, "shutdown"));
  // The codes are those of JSON-RPC and the protocol: -32700 for a body that cannot be parsed,
  // -32600 for an invalid request, -32601 for an unknown method, -32602 for bad parameters, -32002
  // for a request before initialize. After shutdown a request counts as invalid, not as unknown.
  const ProtocolRow rows[] = {
      {"request before initialize", {}, framed(formatting_request(2, kUri)), -32002},
      {"notification before initialize", {}, open, 0, false},
      {"initialize twice", {init}, framed(initialize_request()), -32600},
      {"initialize with params that are an array",
       {},
       raw(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":[]})"),
       -32602},
      {"shutdown", {init}, down, 0},
      {"request after shutdown", {init, open, down}, framed(formatting_request(2, kUri)), -32600},
      {"notification after shutdown", {init, down}, open, 0, false},
      {"unknown request", {init}, framed(request(5, "textDocument/hover")), -32601},
      {"unknown $/ request", {init}, framed(request(5, "$/probe")), -32601},
      {"unknown notification", {init}, framed(notification("textDocument/didSave")), 0, false},
      {"cancel", {init}, framed(notification("$/cancelRequest", {{"id", 3}})), 0, false},
      {"a response from the client",
       {init},
       raw(R"({"jsonrpc":"2.0","id":7,"result":null})"),
       0,
       false},
      {"not JSON", {init}, raw(R"({"jsonrpc":"2.0","id":1,)"), -32700},
      {"not UTF-8", {init}, raw("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xff\"}"), -32700},
      {"an array", {init}, raw(R"([{"jsonrpc":"2.0","id":1,"method":"shutdown"}])"), -32600},
      {"a number", {init}, raw("42"), -32600},
      {"no jsonrpc", {init}, raw(R"({"id":4,"method":"shutdown"})"), -32600},
      {"jsonrpc 1.0", {init}, raw(R"({"jsonrpc":"1.0","id":4,"method":"shutdown"})"), -32600},
      {"an id that is an object",
       {init},
       raw(R"({"jsonrpc":"2.0","id":{},"method":"shutdown"})"),
       -32600},
      {"an id that is a fraction",
       {init},
       raw(R"({"jsonrpc":"2.0","id":1.5,"method":"shutdown"})"),
       -32600},
      {"no method", {init}, raw(R"({"jsonrpc":"2.0","id":4})"), -32600},
      {"a method that is a number", {init}, raw(R"({"jsonrpc":"2.0","id":4,"method":3})"), -32600},
      {"params that are a string",
       {init},
       raw(R"({"jsonrpc":"2.0","id":4,"method":"shutdown","params":"x"})"),
       -32600},
      {"a string id", {init}, raw(R"({"jsonrpc":"2.0","id":"a","method":"shutdown"})"), 0},
      {"null params",
       {init},
       raw(R"({"jsonrpc":"2.0","id":4,"method":"shutdown","params":null})"),
       0},
      {"formatting without textDocument",
       {init},
       framed(request(6, "textDocument/formatting")),
       -32602},
      {"formatting a uri that is a number",
       {init, open},
       framed(request(6, "textDocument/formatting", {{"textDocument", {{"uri", 3}}}})),
       -32602},
      {"formatting a document never opened",
       {init},
       framed(formatting_request(6, "file:///x.c")),
       -32602},
      {"formatting a closed document",
       {init, open,
        framed(notification("textDocument/didClose", {{"textDocument", {{"uri", kUri}}}}))},
       framed(formatting_request(6, kUri)),
       -32602},
      {"range formatting without range",
       {init, open},
       framed(request(6, "textDocument/rangeFormatting", {{"textDocument", {{"uri", kUri}}}})),
       -32602},
      {"range formatting with a negative line",
       {init, open},
       framed(range_request(6, kUri, {{"line", -1}, {"character", 0}}, position(1, 0))),
       -32602},
      {"range formatting with a string character",
       {init, open},
       framed(range_request(6, kUri, position(0, 0), {{"line", 1}, {"character", "0"}})),
       -32602},
      {"didOpen with a text that is a number",
       {init},
       framed(
           notification("textDocument/didOpen", {{"textDocument", {{"uri", kUri}, {"text", 1}}}})),
       0},
      {"didChange of a document never opened",
       {init},
       framed(notification("textDocument/didChange",
                           {{"textDocument", {{"uri", kUri}}}, {"contentChanges", json::array()}})),
       0},
      {"configuration that is not an object",
       {init},
       framed(notification("workspace/didChangeConfiguration", {{"settings", 3}})),
       0,
       false},
  };
  for (const ProtocolRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A new server for each row: state such as initialized, shut down or an open document comes
    // only from that row's own messages.
    Client client;
    for (const std::string& bytes : row.before) client.send_bytes(bytes);
    std::vector<json> answers = client.send_bytes(row.bytes);
    if (!row.answered) {
      EXPECT_TRUE(answers.empty()) << answers.front().dump();
      continue;
    }
    // An ASSERT here ends the whole test, so rows after a failing one do not run. It is needed
    // because the checks below index the first answer.
    ASSERT_EQ(answers.size(), 1u);
    const json& answer = answers[0];
    // The row's name picks the check: names that begin with "did" are faulty notifications whose
    // only trace is a log message. A new row about something else must not start with those
    // letters, and the code of these rows is not looked at.
    if (std::string_view(row.name).rfind("did", 0) == 0) {
      // A notification cannot be answered: the fault is logged.
      EXPECT_EQ(answer.value("method", ""), "window/logMessage") << answer.dump();
      continue;
    }
    EXPECT_EQ(error_code(answer), row.code) << answer.dump();
    if (row.code != 0) {
      EXPECT_TRUE(answer["error"]["message"].is_string()) << answer.dump();
      EXPECT_FALSE(answer.contains("result"));
    } else {
      EXPECT_TRUE(answer.contains("result")) << answer.dump();
    }
    // The id is echoed when it could be read, null otherwise.
    json id = json::parse(row.bytes.substr(row.bytes.find("\r\n\r\n") + 4), nullptr, false);
    // A request can be refused and still have a readable id: the row without jsonrpc has id 4 and
    // must get 4 back with -32600. An id of 1.5 or an object is not one the protocol allows, so
    // there the answer carries null.
    if (!id.is_discarded() && id.is_object() && id.contains("id") &&
        (id["id"].is_number_integer() || id["id"].is_string())) {
      EXPECT_EQ(answer["id"], id["id"]);
    } else {
      EXPECT_TRUE(answer["id"].is_null()) << answer.dump();
    }
  }
}

TEST(LspProtocol, InitializeOffersFormattingAndAgreesOnAnEncoding) {
  struct Row {
    const char* name;
    json capabilities;
    const char* encoding;
  };
  // In the second row utf-16 is listed first and utf-8 must still be chosen, so the client's order
  // does not decide. Without a usable offer, including one of the wrong type, the answer falls
  // back to utf-16 instead of failing initialize.
  const Row rows[] = {
      {"nothing offered", json::object(), "utf-16"},
      {"utf-8 offered", {{"general", {{"positionEncodings", {"utf-16", "utf-8"}}}}}, "utf-8"},
      {"only utf-32 offered", {{"general", {{"positionEncodings", {"utf-32"}}}}}, "utf-16"},
      {"offers of the wrong type", {{"general", {{"positionEncodings", "utf-8"}}}}, "utf-16"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Client client;
    json response = client.call(initialize_request(row.capabilities));
    const json& capabilities = response["result"]["capabilities"];
    EXPECT_EQ(capabilities["positionEncoding"], row.encoding);
    // Sync kind 1 asks the client for whole texts on each change. The server must cope with ranges
    // all the same, which ChangesReplaceOrPatchTheText checks.
    EXPECT_EQ(capabilities["textDocumentSync"]["change"], 1);
    EXPECT_EQ(capabilities["textDocumentSync"]["openClose"], true);
    EXPECT_EQ(capabilities["documentFormattingProvider"], true);
    EXPECT_EQ(capabilities["documentRangeFormattingProvider"], true);
    EXPECT_EQ(response["result"]["serverInfo"]["name"], "qel-format");
  }
}

// The exit status tells an orderly end from an abrupt one: 0 only when a shutdown came before
// exit.
TEST(LspProtocol, ShutdownThenExitEndsWithZeroAndExitAloneWithOne) {
  {
    Client client;
    client.start();
    EXPECT_EQ(client.call(request(2, "shutdown"))["result"], nullptr);
    // Shutdown alone must not end the server; it stays up until exit arrives.
    EXPECT_FALSE(client.server().exited());
    EXPECT_TRUE(client.send(notification("exit")).empty());
    EXPECT_TRUE(client.server().exited());
    EXPECT_EQ(client.server().exit_status(), 0);
  }
  // Exit is obeyed even before initialize, unlike other notifications at that point, and gives 1
  // in both cases.
  for (bool initialized : {false, true}) {
    Client client;
    if (initialized) client.start();
    client.send(notification("exit"));
    EXPECT_TRUE(client.server().exited());
    EXPECT_EQ(client.server().exit_status(), 1);
  }
}

// The framing: each fault is answered once, and the message after it is
// read as usual.
TEST(LspFraming, AFaultyHeaderIsAnsweredAndTheNextMessageRead) {
  // Answered -32601 each time it comes.
  const std::string next = framed(request(9, "qel/probe"));
  struct Row {
    const char* name;
    std::string bytes;
    std::vector<int> codes;  // of the answers to bytes, each with a null id
  };
  // Rows with -32600 are headers that must be accepted: the body {} is then parsed and refused for
  // lacking jsonrpc. In the row with length 5 the body is {} plus three bytes of the next header,
  // which is no JSON; what is left of that header then has no valid length, hence two faults.
  const Row rows[] = {
      {"no Content-Length", "Content-Type: x\r\n\r\n{\"jsonrpc\":\"2.0\"}", {-32700}},
      {"a length that is no number", "Content-Length: 1x\r\n\r\n{}", {-32700}},
      {"a negative length", "Content-Length: -5\r\n\r\n{}", {-32700}},
      {"a length past 64 bits", "Content-Length: 99999999999999999999999\r\n\r\n{}", {-32700}},
      {"two lengths", "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", {-32700}},
      {"a line without colon", "Content-Length: 2\r\nhello\r\n\r\n{}", {-32700}},
      {"a header that never ends", "X-Pad: " + std::string(20000, 'a'), {-32700}},
      // The body takes the next header's first bytes: that message is lost,
      // the one after it is read.
      {"a length past the body", "Content-Length: 5\r\n\r\n{}", {-32700, -32700}},
      {"lower case and a content type",
       "content-length: 2\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n{}",
       {-32600}},
      {"bare line feeds", "Content-Length: 2\n\n{}", {-32600}},
      {"blank lines between messages", "\r\n\r\n", {}},
  };
  for (const Row& row : rows) {
    // One byte at a time splits inside each token and line end, seven cuts at uneven places, and
    // 65536 delivers even the 20000-byte header in one piece. The answers must not depend on it.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 16}) {
      SCOPED_TRACE(std::string(row.name) + ", in pieces of " + std::to_string(chunk));
      Client client;
      client.start();
      // Two copies, because some faults swallow the first: the endless header has no line end of
      // its own, so the next message's header runs on in the same line.
      std::vector<json> answers = client.send_bytes(row.bytes + next + next, chunk);
      // At least one of the two following messages must be answered, which proves that the reader
      // found its place again. The bound after the loop allows both but nothing beyond them.
      ASSERT_GT(answers.size(), row.codes.size());
      for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(answers[i].dump());
        if (i < row.codes.size()) {
          EXPECT_EQ(error_code(answers[i]), row.codes[i]);
          EXPECT_TRUE(answers[i]["id"].is_null());
        } else {
          EXPECT_EQ(error_code(answers[i]), -32601);
          EXPECT_EQ(answers[i]["id"], 9);
        }
      }
      EXPECT_LE(answers.size(), row.codes.size() + 2);
      // Nothing may be left half read, or the reader would take the client's next bytes as part of
      // an old message.
      EXPECT_FALSE(client.reader().mid_message());
    }
  }
}

TEST(LspFraming, ABodyOverTheLimitIsSkippedAndTheNextMessageRead) {
  Client client;
  client.start();
  // The limit is 100, and the first body is 101 spaces, the smallest one that is over. The
  // shutdown request after it is well under 100 bytes, so it must pass. The same reader serves all
  // chunk sizes, so each round also shows that the round before left it clean at a message
  // boundary.
  MessageReader reader(100);
  std::string bytes =
      "Content-Length: 101\r\n\r\n" + std::string(101, ' ') + framed(request(3, "shutdown"));
  for (std::size_t chunk : {std::size_t{1}, std::size_t{40}, bytes.size()}) {
    SCOPED_TRACE(chunk);
    std::vector<MessageReader::Item::Kind> kinds;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      reader.feed(std::string_view(bytes).substr(at, chunk));
      for (MessageReader::Item item = reader.next(); item.kind != MessageReader::Item::Kind::none;
           item = reader.next()) {
        kinds.push_back(item.kind);
        if (item.kind == MessageReader::Item::Kind::message) {
          EXPECT_EQ(json::parse(item.body)["id"], 3);
        }
      }
    }
    // Exactly one too_long for the skipped body, even when it trickles in byte by byte: the fault
    // belongs to the message, not to the piece.
    EXPECT_EQ(kinds, (std::vector<MessageReader::Item::Kind>{MessageReader::Item::Kind::too_long,
                                                             MessageReader::Item::Kind::message}));
  }
}

TEST(LspFormatting, TheEditsGiveTheSettledForm) {
  struct Row {
    const char* name;
    std::string text;
  };
  // The emoji is four bytes but two UTF-16 units, so a column counted in the wrong unit lands
  // elsewhere. The last line of the row with two of them ends at character 25 in UTF-16 and at 29
  // in bytes, and with no line feed after it there is no next line to name instead.
  const Row rows[] = {
      {"plain", kSource},
      {"no final line feed", "int f(int a){if(a) a++;\nreturn a;}"},
      {"CR LF", "int f(int a){if(a) a++;\r\nreturn a;}\r\n"},
      {"blanks at line ends only", "int x;   \nint y;\t\n"},
      {"characters beyond the basic plane",
       "char *s = \"\xf0\x9f\x98\x80\xc3\xa9\"; int f(){if(1) g();}\nint z;"},
      {"an unended last line beyond the basic plane",
       "int z;\nint f(){if(1) g(\"\xf0\x9f\x98\x80\xf0\x9f\x98\x80\");}"},
      {"already settled", format_settled(kSource, {}).text},
      {"empty", ""},
  };
  for (const Row& row : rows) {
    // Both encodings must lead to the same text; what differs is how the server counts and how
    // apply_edits reads the columns back.
    for (bool utf8 : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (utf8 ? ", utf-8" : ", utf-16"));
      Client client;
      client.start(utf8 ? json{{"general", {{"positionEncodings", {"utf-8"}}}}} : json::object());
      client.send(open_notification(kUri, row.text));
      json response = client.call(formatting_request(2, kUri));
      FormatResult expected = format_settled(row.text, {});
      ASSERT_EQ(expected.status, FormatStatus::ok);
      test::expect_output(apply_edits(row.text, response["result"], utf8), expected.text);
      // A settled text must give an empty list, not an edit that replaces the text with itself,
      // which would mark the document as changed in an editor.
      if (expected.text == row.text) {
        EXPECT_TRUE(response["result"].empty());
      }
    }
  }
}

// Lines the formatting does not change are not in any edit, so that marks
// and the cursor on them stay.
TEST(LspFormatting, EditsLeaveUntouchedLinesOut) {
  // The settled form of both functions together. The text sent differs from it only in the second
  // function, so it is also the result the edits must reach.
  const std::string settled = format_settled(kSource + "int g(void){return 1;}\n", {}).text;
  const std::string first = format_settled(kSource, {}).text;
  // The number of lines in the settled first function is also the 0-based number of the line where
  // the second one starts, which makes it the lowest line an edit may touch.
  const std::size_t first_lines = std::count(first.begin(), first.end(), '\n');
  // The first function settled, the second unsettled again.
  const std::string text = first + "int g(void){return 1;}\n";
  Client client;
  client.start();
  client.send(open_notification(kUri, text));
  json edits = client.call(formatting_request(2, kUri))["result"];
  ASSERT_FALSE(edits.empty());
  EXPECT_EQ(edits.size(), 1u) << edits.dump();
  for (const json& edit : edits)
    EXPECT_GE(edit["range"]["start"]["line"].get<std::size_t>(), first_lines) << edit.dump();
  test::expect_output(apply_edits(text, edits), settled);
}

// Each range request is compared with format_line_ranges on the matching 1-based lines, so the
// test is mostly about how protocol positions turn into line numbers.
TEST(LspFormatting, ARangeFormatsOnlyTheLinesItTouches) {
  const std::string one = "int f(int a){if(a) a++;\nreturn a;}\n";
  // Settled lines enough that no diff context joins the two functions.
  std::string gap;
  for (int i = 0; i < 7; ++i) gap += "int x" + std::to_string(i) + ";\n";
  const std::string two = "int g(int b){while(b) b--;\nreturn b;}\n";
  const std::string text = one + gap + two;
  const std::string settled = format_settled(text, {}).text;
  // If the gap itself were changed by formatting, the rows that expect it untouched would fail for
  // a reason that has nothing to do with ranges.
  ASSERT_EQ(format_settled(gap, {}).text, gap);
  const std::string first = format_settled(one, {}).text + gap + two;
  // Each range as the lines --lines takes (1-based, a range that ends at
  // the start of a line leaving it out); some with what those lines must
  // give on their own.
  struct Row {
    // A null expected means that only the agreement with format_line_ranges is checked. The
    // pointers refer to strings of this test, which outlive the table.
    const char* name;
    json start, end;
    LineRange lines;
    const std::string* expected;
  };
  const std::string second = one + gap + format_settled(two, {}).text;
  const Row rows[] = {
      {"the first function", position(0, 0), position(1, 10), {1, 2}, &first},
      {"the second, ended at the start of the line after",
       position(9, 3),
       position(11, 0),
       {10, 11},
       &second},
      {"ended at the start of the second", position(1, 4), position(9, 0), {2, 9}, nullptr},
      {"settled lines only", position(3, 0), position(5, 4), {4, 6}, &text},
      {"an empty range at the start of a line", position(0, 0), position(0, 0), {1, 1}, nullptr},
      {"backwards", position(10, 0), position(0, 0), {1, 11}, nullptr},
      {"both", position(0, 0), position(11, 0), {1, 11}, &settled},
      {"past the end", position(1, 0), position(40, 0), {2, 40}, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Client client;
    client.start();
    client.send(open_notification(kUri, text));
    json response = client.call(range_request(3, kUri, row.start, row.end));
    std::string formatted = apply_edits(text, response["result"]);
    FormatResult lines = format_line_ranges(text, {}, {row.lines});
    ASSERT_EQ(lines.status, FormatStatus::ok);
    test::expect_output(formatted, lines.text);
    if (row.expected != nullptr) test::expect_output(formatted, *row.expected);
  }
}

// A refused text keeps the buffer: no edits, and a warning that names the
// line and the reason.
TEST(LspFormatting, ARefusedTextGetsNoEditsAndAWarning) {
  // Nesting past the limit: refused in every form the formatter has.
  const std::string refused =
      "int a;\nint f(void)\n" + std::string(kMaxTextNesting + 1, '{') + "\n";
  FormatResult expected = format_settled(refused, {});
  // Guards the premise: should the limit stop refusing this text, the test fails here and not in
  // the checks on the messages.
  ASSERT_NE(expected.status, FormatStatus::ok);
  for (bool range : {false, true}) {
    SCOPED_TRACE(range ? "range" : "whole");
    Client client;
    client.start();
    // The warning names the file as the user knows it.
    const std::string uri = "file:///src/my%20file.c";
    client.send(open_notification(uri, refused));
    // Uses send instead of call because the warning is part of what is checked, not something to
    // set aside.
    std::vector<json> answers = client.send(
        range ? range_request(4, uri, position(0, 0), position(2, 0)) : formatting_request(4, uri));
    ASSERT_EQ(answers.size(), 2u);
    const json* response = nullptr;
    const json* warning = nullptr;
    // Sorted by whether there is an id, so the order of the two messages does not matter. Two of
    // the same kind would leave the other pointer null and fail the assertion after it.
    for (const json& a : answers) (a.contains("id") ? response : warning) = &a;
    ASSERT_TRUE(response != nullptr && warning != nullptr);
    EXPECT_EQ((*response)["result"], json::array());
    EXPECT_EQ((*warning)["method"], "window/showMessage");
    EXPECT_EQ((*warning)["params"]["type"], 2);
    // The reason is whatever describe gives for the direct result, so rewording it needs no change
    // here; only the prefix and the file name are fixed.
    EXPECT_EQ((*warning)["params"]["message"], "qel-format: my file.c: " + describe(expected));
  }
}

TEST(LspFormatting, AHugeDocumentIsAnsweredWithAnErrorAndTheServerGoesOn) {
  // A limit of 1000 bytes; the document below has 600 + 35 + 600 = 1235.
  Client client(1000);
  client.start();
  const std::string huge = std::string(600, ' ') + kSource + std::string(600, ' ');
  client.send(open_notification(kUri, huge));
  // The refusal comes as an error on the formatting request, -32803, the protocol's code for a
  // valid request that failed. An empty result would look as if the text were already settled.
  EXPECT_EQ(error_code(client.call(formatting_request(2, kUri))), -32803);
  // Made small again, it is formatted.
  client.send(
      notification("textDocument/didChange", {{"textDocument", {{"uri", kUri}, {"version", 2}}},
                                              {"contentChanges", {{{"text", kSource}}}}}));
  json response = client.call(formatting_request(3, kUri));
  test::expect_output(apply_edits(kSource, response["result"]), format_settled(kSource, {}).text);
}

TEST(LspDocuments, ChangesReplaceOrPatchTheText) {
  // In UTF-16 the first line has the emoji at 4 and 5, the equals sign at 7 and its end at 11. In
  // bytes the emoji takes 4 to 7 and the digit is at 11. The ranges in the rows are built on these
  // columns.
  const std::string start = "int \xf0\x9f\x98\x80 = 1;\nint f(){return 0;}\n";
  struct Row {
    const char* name;
    bool utf8;
    json changes;
    std::string expected;
  };
  const Row rows[] = {
      {"the whole text", false, {{{"text", kSource}}}, kSource},
      {"two whole texts, the last kept",
       false,
       {{{"text", "int a;\n"}}, {{"text", kSource}}},
       kSource},
      // After the emoji: 2 code units, 4 bytes.
      {"a range after a surrogate pair",
       false,
       {{{"range", {{"start", position(0, 7)}, {"end", position(0, 8)}}}, {"text", "="}}},
       start},
      {"a range in bytes",
       true,
       {{{"range", {{"start", position(0, 8)}, {"end", position(0, 12)}}}, {"text", " = 2"}}},
       "int \xf0\x9f\x98\x80 = 2;\nint f(){return 0;}\n"},
      {"a range over a line end",
       false,
       {{{"range", {{"start", position(0, 12)}, {"end", position(1, 0)}}}, {"text", " "}}},
       "int \xf0\x9f\x98\x80 = 1; int f(){return 0;}\n"},
      {"a range past the end",
       false,
       {{{"range", {{"start", position(9, 0)}, {"end", position(9, 5)}}}, {"text", "int z;\n"}}},
       start + "int z;\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Client client;
    client.start(row.utf8 ? json{{"general", {{"positionEncodings", {"utf-8"}}}}} : json::object());
    client.send(open_notification(kUri, start));
    // A good change is a notification and must stay silent; a message here would be the log entry
    // for a fault.
    EXPECT_TRUE(client
                    .send(notification("textDocument/didChange",
                                       {{"textDocument", {{"uri", kUri}, {"version", 2}}},
                                        {"contentChanges", row.changes}}))
                    .empty());
    // The server's copy of the text cannot be read directly, so it is seen through formatting: the
    // edits lead to the settled form of the expected text only if the server patched its copy to
    // match.
    json response = client.call(formatting_request(2, kUri));
    test::expect_output(apply_edits(row.expected, response["result"], row.utf8),
                        format_settled(row.expected, {}).text);
  }
}

TEST(LspOptions, SettingsComeFromInitializationOrConfiguration) {
  FormatOptions commented;
  commented.comments = true;
  FormatOptions signed_;
  signed_.comments = signed_.signature = true;
  signed_.fields.author = "Ann *| B";  // stored as the dialogue stores it
  signed_.fields.date_created = "2027-01-02";
  const std::string text = "int f(int n){while(n) n--; return n;}\n";
  struct Row {
    // Initialization and configuration are sent separately: null in the first leaves
    // initializationOptions out, null in the second sends no notification. The warnings are
    // counted over both.
    const char* name;
    json initialization;
    json configuration;  // null: none sent
    FormatOptions expected;
    std::size_t warnings;
  };
  // A bad value costs one warning and only itself: the date over its limit is dropped while
  // comments in the same object stays in force. Settings are read under qelFormat alone, so
  // another server's object is passed over without a warning. A later configuration with comments
  // false takes back what initialization set.
  const Row rows[] = {
      {"none", nullptr, nullptr, {}, 0},
      {"comments at initialization", {{"qelFormat", {{"comments", true}}}}, nullptr, commented, 0},
      {"comments by configuration", nullptr, {{"qelFormat", {{"comments", true}}}}, commented, 0},
      {"configuration replaces initialization",
       {{"qelFormat", {{"comments", true}}}},
       {{"qelFormat", {{"comments", false}}}},
       {},
       0},
      {"a signature implies comments",
       nullptr,
       {{"qelFormat", {{"author", "Ann */ B"}, {"date", "2027-01-02"}, {"feature", ""}}}},
       signed_,
       0},
      {"comments of the wrong type", nullptr, {{"qelFormat", {{"comments", "yes"}}}}, {}, 1},
      {"a field over its limit",
       nullptr,
       {{"qelFormat", {{"comments", true}, {"date", std::string(kDateLimit + 1, '1')}}}},
       commented,
       1},
      {"a field with a line feed", nullptr, {{"qelFormat", {{"author", "a\nb"}}}}, {}, 1},
      {"a field that is a number", nullptr, {{"qelFormat", {{"description", 4}}}}, {}, 1},
      {"other servers' settings", nullptr, {{"clangd", {{"comments", true}}}}, {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Client client;
    client.start(json::object(), row.initialization);
    // Taken before the configuration goes out, so that warnings from initialize are counted
    // together with those returned by send below.
    std::vector<json> notices = client.take_notices();
    if (!row.configuration.is_null()) {
      std::vector<json> more = client.send(
          notification("workspace/didChangeConfiguration", {{"settings", row.configuration}}));
      notices.insert(notices.end(), more.begin(), more.end());
    }
    ASSERT_EQ(notices.size(), row.warnings);
    for (const json& n : notices) {
      EXPECT_EQ(n["method"], "window/showMessage");
      EXPECT_EQ(n["params"]["type"], 2);
    }
    // Opened after the settings are in place; the options in force show only in the formatted
    // result, which is compared with a direct call using the expected options.
    client.send(open_notification(kUri, text));
    json response = client.call(formatting_request(2, kUri));
    test::expect_output(apply_edits(text, response["result"]),
                        format_settled(text, row.expected).text);
  }
}

// The edits of a line diff, on texts the formatter would not give: lines
// ended each way, an unended last line, empty sides.
TEST(LspEdits, LineEditsTurnOneTextIntoTheOther) {
  struct Row {
    std::string before, after;
    std::size_t edits;
  };
  // Two changes with unchanged lines between them must stay two edits. Adding or removing the
  // final line feed counts as a change of the last line. The row with lone CRs checks that a CR
  // ends a line for the diff as it does for offset_at, and the last row ends at character 4 in
  // UTF-16, not at byte 6.
  const Row rows[] = {
      {"a\nb\nc\n", "a\nB\nc\n", 1},
      {"a\nb\nc\nd\ne\n", "A\nb\nc\nd\nE\n", 2},
      {"a\nb", "a\nb\n", 1},
      {"a\nb\n", "a\nb", 1},
      {"a\n", "a\nb\nc\n", 1},
      {"", "a\n", 1},
      {"a\nb\n", "", 1},
      {"a\r\nb\r\n", "a\r\nB\r\n", 1},
      {"a\rb\rc", "a\rB\rc", 1},
      {"x\xf0\x9f\x98\x80y", "x\xf0\x9f\x98\x80z", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(test::visible_cr(row.before) + " -> " + test::visible_cr(row.after));
    std::vector<TextEdit> edits = line_edits(row.before, row.after, false);
    EXPECT_EQ(edits.size(), row.edits);
    // Rebuilt in the protocol's JSON form so that apply_edits, with its checks on order and on
    // positions inside the line, serves here too.
    json as_json = json::array();
    for (const TextEdit& e : edits) {
      as_json.push_back({{"range",
                          {{"start", position(e.start_line, e.start_character)},
                           {"end", position(e.end_line, e.end_character)}}},
                         {"newText", e.text}});
    }
    test::expect_output(apply_edits(row.before, as_json), row.after);
  }
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// The built program on a scripted standard input: what it writes, and how it
// ends when the client says goodbye or just goes.
TEST(LspProcess, TheServerEndsAsTheClientLeaves) {
  test::TempDir dir;
  // Draws two answers, one to initialize and one to formatting. Each row's tail is added to this,
  // and its count of answers includes those two.
  const std::string session = framed(initialize_request()) + framed(notification("initialized")) +
                              framed(open_notification(kUri, kSource)) +
                              framed(formatting_request(2, kUri));
  struct Row {
    const char* name;
    std::string tail;
    int status;
    std::size_t answers;
  };
  // The shutdown sent after exit must go unanswered, so the first row has three answers and not
  // four. When input simply ends, the status is 0 after a shutdown and 1 otherwise, and a message
  // cut off in its header or body gets no answer.
  const Row rows[] = {
      {"shutdown and exit",
       framed(request(3, "shutdown")) + framed(notification("exit")) +
           framed(request(4, "shutdown")),
       0, 3},
      {"exit without shutdown", framed(notification("exit")), 1, 2},
      {"the end of input after shutdown", framed(request(3, "shutdown")), 0, 3},
      {"the end of input mid-header", "Content-Len", 1, 2},
      {"the end of input mid-body", "Content-Length: 50\r\n\r\n{\"jsonrpc\"", 1, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::ProgramRun run =
        test::run_program(QEL_FORMAT_PATH, dir.path(), {"--lsp"}, session + row.tail);
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_EQ(run.err, "");
    MessageReader reader;
    reader.feed(run.out);
    std::vector<json> answers;
    // Stops at the first item that is not a whole message, be it the end of the output or a
    // framing fault. The two checks after the loop then catch anything left over or missing.
    for (MessageReader::Item item = reader.next(); item.kind == MessageReader::Item::Kind::message;
         item = reader.next()) {
      answers.push_back(json::parse(item.body));
    }
    EXPECT_FALSE(reader.mid_message());
    ASSERT_EQ(answers.size(), row.answers);
    // The second answer belongs to the formatting request, because the requests are answered in
    // the order they were sent.
    test::expect_output(apply_edits(kSource, answers[1]["result"]),
                        format_settled(kSource, {}).text);
  }
}

TEST(LspProcess, TheCommandLineGivesDefaultsAndTakesNoFiles) {
  test::TempDir dir;
  const std::string text = "int f(int n){while(n) n--; return n;}\n";
  const std::string session = framed(initialize_request()) + framed(open_notification(kUri, text)) +
                              framed(formatting_request(2, kUri)) + framed(request(3, "shutdown")) +
                              framed(notification("exit"));
  // With -c and no settings from the client, the result must be the commented form, so the command
  // line supplies the options the session starts from.
  test::ProgramRun run = test::run_program(QEL_FORMAT_PATH, dir.path(), {"--lsp", "-c"}, session);
  EXPECT_EQ(run.status, 0) << run.err;
  MessageReader reader;
  reader.feed(run.out);
  // The first message is the answer to initialize and is passed over; the next one is the
  // formatting result.
  reader.next();
  json formatting = json::parse(reader.next().body);
  FormatOptions commented;
  commented.comments = true;
  test::expect_output(apply_edits(text, formatting["result"]),
                      format_settled(text, commented).text);

  // The first list names its type so that the element type of the whole braced list can be
  // deduced; the second then converts to it. Both command lines must be refused before serving:
  // status 2, nothing on standard output, and the reason on standard error.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--lsp", "a.c"}, {"--lsp", "-i"}}) {
    test::ProgramRun wrong = test::run_program(QEL_FORMAT_PATH, dir.path(), args, "");
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.out, "");
    EXPECT_NE(wrong.err.find("--lsp takes no file"), std::string::npos) << wrong.err;
  }
}

}  // namespace
}  // namespace qel
