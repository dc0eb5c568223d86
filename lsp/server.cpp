// The language server's answers: the session's life (initialize, shutdown,
// exit), the open documents, the options and the two formatting requests.
// Every fault of a message is answered as JSON-RPC asks; none ends the server.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <exception>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lsp/positions.h"
#include "qel/batch.h"
#include "qel/lsp.h"

namespace qel {

using json = nlohmann::json;

namespace {

// JSON-RPC's codes, and the protocol's own.
enum ErrorCode {
  kParseError = -32700,
  kInvalidRequest = -32600,
  kMethodNotFound = -32601,
  kInvalidParams = -32602,
  kInternalError = -32603,
  kServerNotInitialized = -32002,
  kRequestFailed = -32803,
};

// The protocol's message types for window/showMessage and logMessage.
enum MessageType { kError = 1, kWarning = 2 };

// Read by configure from both initializationOptions and the settings of didChangeConfiguration.
// The fault texts there spell the name out themselves, so the two must change together.
constexpr std::string_view kSettingsKey = "qelFormat";

// Such text can come from short_name, which turns an escape like %FF into a byte that is not UTF-8
// by itself. With the library's default handler, dump would throw on it.
std::string dump(const json& value) {
  // Text that is not UTF-8 (a formatted text cannot gain any, but the reply
  // must never fail) is written with replacement characters.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A fault in a message's params: the request is answered with kInvalidParams.
struct BadParams {
  // Neither this type nor RequestFailed derives from std::exception, so each needs its own catch
  // clause in State::handle; the general one there would let them through.
  std::string why;
};
// A request that is well formed but cannot be done: kRequestFailed.
struct RequestFailed {
  std::string why;
};

// Gives a reference into object, so it holds only while the parsed message lives. The where text
// is the path shown to the client: where "params.textDocument" and key "uri" give
// "params.textDocument.uri is missing". A member that is present but null is returned, and its
// type is left to the caller to check.
const json& member(const json& object, const char* key, const char* where) {
  if (!object.is_object()) throw BadParams{std::string(where) + " is not an object"};
  auto it = object.find(key);
  if (it == object.end()) throw BadParams{std::string(where) + "." + key + " is missing"};
  return *it;
}

const std::string& string_member(const json& object, const char* key, const char* where) {
  const json& value = member(object, key, where);
  if (!value.is_string()) throw BadParams{std::string(where) + "." + key + " is not a string"};
  return value.get_ref<const std::string&>();
}

// The JSON parser stores an integer without a minus sign as unsigned, so -1, 1.0 and "1" are
// refused here before they could be converted to a size.
std::size_t position_member(const json& object, const char* key, const char* where) {
  const json& value = member(object, key, where);
  if (!value.is_number_unsigned()) {
    throw BadParams{std::string(where) + "." + key + " is not a non-negative integer"};
  }
  return value.get<std::size_t>();
}

// The last part of a document's name, its %XX escapes read, for messages.
std::string short_name(std::string_view uri) {
  std::size_t slash = uri.rfind('/');
  std::string_view last = slash == std::string_view::npos ? uri : uri.substr(slash + 1);
  auto hex = [](char c) {
    // The value of a hex digit, or -1 for another character, which the loop below takes as "not an
    // escape".
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
  };
  std::string name;
  for (std::size_t i = 0; i < last.size(); ++i) {
    // The length is tested before the two digits are read, so a cut escape such as "%4" at the end
    // is copied as it stands.
    if (last[i] == '%' && i + 2 < last.size() && hex(last[i + 1]) >= 0 && hex(last[i + 2]) >= 0) {
      name += static_cast<char>(hex(last[i + 1]) * 16 + hex(last[i + 2]));
      i += 2;
    } else {
      name += last[i];
    }
  }
  return name;
}

}  // namespace

// What the session keeps from one message to the next. LanguageServer's two handle methods clear
// out, let the members here append to it, and hand it over as the answer to one message.
struct LanguageServer::State {
  enum class Phase { before_initialize, running, shut_down };
  struct Document {
    std::string text;
    // A text over max_document is not kept, but its entry stays in documents with this mark. A
    // formatting request can then be refused for the size, rather than answered as if the document
    // had never been opened.
    bool too_long = false;
  };

  // The options the server was started with. They are not changed afterwards: configure starts
  // from them each time, so a setting the client takes out falls back to its value here.
  FormatOptions defaults;
  FormatOptions options;
  std::size_t max_document;
  Phase phase = Phase::before_initialize;
  // Decides exit_status, and stays set once a shutdown request has been taken.
  bool shut_down = false;
  bool exited = false;
  // The position unit agreed in initialize. Incoming ranges (change) and outgoing edits (format)
  // must be counted in the same one.
  bool utf8 = false;
  std::map<std::string, Document, std::less<>> documents;
  // Message bodies in the order they are to be sent, not framed yet; serve_language adds the
  // headers.
  std::vector<std::string> out;

  void send(const json& message) { out.push_back(dump(message)); }

  void reply(const json& id, json result) {
    send(json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
  }

  // An error reply must carry an id, so callers pass null where the request's own could not be
  // read.
  void fail(const json& id, int code, std::string message) {
    send(json{{"jsonrpc", "2.0"},
              {"id", id},
              {"error", json{{"code", code}, {"message", std::move(message)}}}});
  }

  void notify(const char* method, int type, std::string message) {
    send(json{{"jsonrpc", "2.0"},
              {"method", method},
              {"params", json{{"type", type}, {"message", std::move(message)}}}});
  }

  void handle(std::string_view body);
  void dispatch(const std::string& method, const json& params, const json* id);
  void initialize(const json& params, const json& id);
  void configure(const json& settings);
  void open(const json& params);
  void change(const json& params);
  json format(const json& params, bool range);
};

LanguageServer::LanguageServer(const FormatOptions& defaults, std::size_t max_document)
    : state_(std::make_unique<State>()) {
  state_->defaults = defaults;
  state_->options = defaults;
  state_->max_document = max_document;
}

// Defined here because State is complete only in this file, and destroying state_ needs the
// complete type.
LanguageServer::~LanguageServer() = default;

bool LanguageServer::exited() const { return state_->exited; }
// An exit that no shutdown request came before ends with 1, as the protocol asks.
int LanguageServer::exit_status() const { return state_->shut_down ? 0 : 1; }

std::vector<std::string> LanguageServer::handle(std::string_view body) {
  // Needed on each call: the last one moved the vector out, which leaves its contents unspecified.
  state_->out.clear();
  try {
    state_->handle(body);
  } catch (const std::bad_alloc&) {
    // Answers already gathered for this message are dropped, and the notice is a ready literal so
    // that no JSON has to be built while memory is short.
    state_->out.clear();
    // No id to answer with may be known here; the client sees the message.
    state_->out.push_back(
        R"({"jsonrpc":"2.0","method":"window/showMessage","params":{"type":1,"message":"qel-format: not enough memory"}})");
  }
  return std::move(state_->out);
}

// Answers a fault of the framing. No body was read, so there is no id to name and the reply
// carries null. An item of another kind gives no answer.
std::vector<std::string> LanguageServer::handle(const MessageReader::Item& fault) {
  state_->out.clear();
  if (fault.kind == MessageReader::Item::Kind::malformed) {
    state_->fail(nullptr, kParseError, "malformed header: " + fault.why);
  } else if (fault.kind == MessageReader::Item::Kind::too_long) {
    state_->fail(nullptr, kInvalidRequest, fault.why);
  }
  return std::move(state_->out);
}

// Checks the envelope, then hands the call to dispatch and turns what it throws into an error
// reply. The id is read before the other members so that their faults can be answered under it.
// The pointers to id and params point into message and must not outlive this call.
void LanguageServer::State::handle(std::string_view body) {
  json message;
  try {
    message = json::parse(body);
  } catch (const json::parse_error& e) {
    fail(nullptr, kParseError, std::string("the message is not JSON: ") + e.what());
    return;
  }
  if (!message.is_object()) {
    fail(nullptr, kInvalidRequest, "a message must be a JSON object");
    return;
  }
  // Stays null for a notification. From here on, this pointer alone tells a request, which must be
  // answered, from a notification, which must not.
  const json* id = nullptr;
  if (auto it = message.find("id"); it != message.end()) {
    // An id that is present but null is refused here too; it does not make the message a
    // notification.
    if (!it->is_string() && !it->is_number_integer()) {
      fail(nullptr, kInvalidRequest, "the id must be an integer or a string");
      return;
    }
    id = &*it;
  }
  auto version = message.find("jsonrpc");
  if (version == message.end() || *version != "2.0") {
    fail(id != nullptr ? *id : json(nullptr), kInvalidRequest, "jsonrpc must be \"2.0\"");
    return;
  }
  auto method = message.find("method");
  if (method == message.end()) {
    // A response to the server: it sends no requests, so none is awaited.
    if (id != nullptr && (message.contains("result") || message.contains("error"))) return;
    fail(id != nullptr ? *id : json(nullptr), kInvalidRequest, "the message has no method");
    return;
  }
  if (!method->is_string()) {
    fail(id != nullptr ? *id : json(nullptr), kInvalidRequest, "the method must be a string");
    return;
  }
  // Static, so that params always has an object to point to. A method that needs a member then
  // reports it as missing, with no null check of its own.
  static const json kNoParams = json::object();
  const json* params = &kNoParams;
  // A null params is taken for none, as clients send it (eglot's shutdown).
  if (auto it = message.find("params"); it != message.end() && !it->is_null()) {
    // An array passes here, as JSON-RPC allows it, but member and initialize refuse it later with
    // kInvalidParams, since the methods served here name their params.
    if (!it->is_object() && !it->is_array()) {
      fail(id != nullptr ? *id : json(nullptr), kInvalidRequest,
           "params must be an object or an array");
      return;
    }
    params = &*it;
  }
  const std::string& name = method->get_ref<const std::string&>();
  try {
    dispatch(name, *params, id);
  } catch (const BadParams& bad) {
    if (id != nullptr) {
      fail(*id, kInvalidParams, bad.why);
    } else {
      // A notification cannot be answered with an error, so its fault goes to the client's log
      // instead.
      notify("window/logMessage", kError, "qel-format: " + name + ": " + bad.why);
    }
  } catch (const RequestFailed& failed) {
    if (id != nullptr) fail(*id, kRequestFailed, failed.why);
  } catch (const std::bad_alloc&) {
    // Must stand before the clause for std::exception, its base class, which would otherwise take
    // it. LanguageServer::handle catches it and replaces the answers.
    throw;
  } catch (const std::exception& e) {
    if (id != nullptr) fail(*id, kInternalError, e.what());
  }
}

// Picks the handler by phase first, then by whether there is an id, then by name. A method sent in
// the wrong form, such as a formatting request without an id, is thus never run.
void LanguageServer::State::dispatch(const std::string& method, const json& params,
                                     const json* id) {
  // Taken in any phase and never answered, even with an id; serve_language looks at exited after
  // sending the answers.
  if (method == "exit") {
    exited = true;
    return;
  }
  switch (phase) {
    case Phase::before_initialize:
      // An initialize without an id has nobody to reply to, so it is passed over and the phase
      // stays as it was.
      if (method == "initialize" && id != nullptr) {
        initialize(params, *id);
      } else if (id != nullptr) {
        fail(*id, kServerNotInitialized, "the server is not initialized yet");
      }
      return;
    case Phase::shut_down:
      // This covers a second shutdown as well: nothing leads out of this phase but exit.
      if (id != nullptr) fail(*id, kInvalidRequest, "the server has been shut down");
      return;
    case Phase::running: break;
  }

  if (id == nullptr) {
    // Notifications: none is answered, an unknown one is passed over.
    if (method == "textDocument/didOpen") {
      open(params);
    } else if (method == "textDocument/didChange") {
      change(params);
    } else if (method == "textDocument/didClose") {
      const json& document = member(params, "textDocument", "params");
      auto it = documents.find(string_member(document, "uri", "params.textDocument"));
      // Closing a document that is not open is no fault.
      if (it != documents.end()) documents.erase(it);
    } else if (method == "workspace/didChangeConfiguration") {
      configure(member(params, "settings", "params"));
    }
    return;
  }
  if (method == "initialize") {
    fail(*id, kInvalidRequest, "the server is already initialized");
  } else if (method == "shutdown") {
    phase = Phase::shut_down;
    shut_down = true;
    reply(*id, nullptr);
  } else if (method == "textDocument/formatting") {
    // The edits are made before the reply is begun. If format throws, the error is then the only
    // reply to this id, and a warning format sends comes ahead of the result.
    json edits = format(params, false);
    reply(*id, std::move(edits));
  } else if (method == "textDocument/rangeFormatting") {
    json edits = format(params, true);
    reply(*id, std::move(edits));
  } else {
    fail(*id, kMethodNotFound, "unknown method: " + method);
  }
}

void LanguageServer::State::initialize(const json& params, const json& id) {
  // Thrown before anything is changed, so the client may send initialize again.
  if (!params.is_object()) throw BadParams{"params is not an object"};
  // UTF-8 positions where the client offers them (the protocol's 3.17),
  // else the UTF-16 code units every client must take.
  if (auto capabilities = params.find("capabilities");
      capabilities != params.end() && capabilities->is_object()) {
    auto general = capabilities->find("general");
    if (general != capabilities->end() && general->is_object()) {
      auto encodings = general->find("positionEncodings");
      if (encodings != general->end() && encodings->is_array()) {
        // An element that is not a string compares unequal and is passed over. The client's order
        // of preference plays no part.
        for (const json& e : *encodings) utf8 = utf8 || e == "utf-8";
      }
    }
  }
  // A change of 1 asks the client for the whole text with each change.
  json capabilities = {
      {"positionEncoding", utf8 ? "utf-8" : "utf-16"},
      {"textDocumentSync", {{"openClose", true}, {"change", 1}}},
      {"documentFormattingProvider", true},
      {"documentRangeFormattingProvider", true},
  };
  reply(id, json{{"capabilities", std::move(capabilities)},
                 {"serverInfo", {{"name", kBatchName}, {"version", kBatchVersion}}}});
  phase = Phase::running;
  // Configured after the reply, so that warnings about the options follow the answer to initialize
  // instead of coming before it.
  if (auto it = params.find("initializationOptions"); it != params.end()) configure(*it);
}

// Takes what is valid and reports the rest, one warning for each fault. Without the qelFormat key,
// or with it null, the current options stay; with an empty object they go back to the defaults.
void LanguageServer::State::configure(const json& settings) {
  if (!settings.is_object()) return;
  auto it = settings.find(kSettingsKey);
  if (it == settings.end() || it->is_null()) return;
  std::vector<std::string> faults;
  // Built aside and put in place at the end, so an exception on the way leaves the current options
  // whole.
  FormatOptions next = defaults;
  if (!it->is_object()) {
    notify("window/showMessage", kWarning,
           "qel-format: the settings' qelFormat is not an object; not taken");
    return;
  }
  const json& given = *it;
  if (auto c = given.find("comments"); c != given.end() && !c->is_null()) {
    if (c->is_boolean()) {
      next.comments = c->get<bool>();
    } else {
      faults.push_back("qelFormat.comments is not true or false");
    }
  }
  struct Field {
    const char* key;
    const char* name;
    std::size_t limit;
    // The field of AuthorSignature that the setting fills, which lets one loop serve all of them.
    std::string AuthorSignature::*member;
  };
  static constexpr Field kFields[] = {
      {"author", "qelFormat.author", kAuthorLimit, &AuthorSignature::author},
      {"description", "qelFormat.description", kDescriptionLimit, &AuthorSignature::description},
      {"date", "qelFormat.date", kDateLimit, &AuthorSignature::date_created},
      {"feature", "qelFormat.feature", kFeatureLimit, &AuthorSignature::feature},
  };
  bool any_field = false;
  for (const Field& field : kFields) {
    auto f = given.find(field.key);
    if (f == given.end() || f->is_null()) continue;
    if (!f->is_string()) {
      faults.push_back(std::string(field.name) + " is not a string");
      continue;
    }
    // The check and its limit apply to the stored form, the one that is kept, not to the text as
    // the client sent it.
    std::string stored = store_signature_field(f->get_ref<const std::string&>());
    std::string why = check_signature_field(field.name, stored, field.limit);
    if (!why.empty()) {
      faults.push_back(std::move(why));
      continue;
    }
    // An empty field is one not given, as in a settings file left blank.
    if (stored.empty()) continue;
    next.fields.*field.member = std::move(stored);
    any_field = true;
  }
  // As on the command line, a signature field asks for the comments too.
  if (any_field) {
    // This wins over an explicit setting: comments false together with a valid author leaves
    // comments on.
    next.comments = true;
    next.signature = true;
  }
  options = std::move(next);
  for (std::string& fault : faults) {
    notify("window/showMessage", kWarning, "qel-format: " + fault + "; not taken");
  }
}

void LanguageServer::State::open(const json& params) {
  const json& item = member(params, "textDocument", "params");
  const std::string& uri = string_member(item, "uri", "params.textDocument");
  const std::string& text = string_member(item, "text", "params.textDocument");
  // Opening a name that is already open replaces its text and its mark.
  Document& document = documents[uri];
  // Measured in bytes, as in change, whatever the position unit is.
  document.too_long = text.size() > max_document;
  document.text = document.too_long ? std::string() : text;
}

// Applies the changes in order, each to the text the one before it left, so the positions of a
// later range count on the earlier ones being done.
void LanguageServer::State::change(const json& params) {
  const json& item = member(params, "textDocument", "params");
  const std::string& uri = string_member(item, "uri", "params.textDocument");
  const json& changes = member(params, "contentChanges", "params");
  if (!changes.is_array()) throw BadParams{"params.contentChanges is not an array"};
  auto it = documents.find(uri);
  if (it == documents.end()) throw BadParams{"no open document " + uri};
  Document& document = it->second;
  for (const json& change : changes) {
    const std::string& text = string_member(change, "text", "params.contentChanges[]");
    auto range = change.find("range");
    if (range == change.end()) {
      // A whole text sets the mark afresh, so a document that had grown too long can be formatted
      // again. A range cannot do this, as there is no text left to apply it to.
      document.too_long = text.size() > max_document;
      document.text = document.too_long ? std::string() : text;
      continue;
    }
    // The server asks for whole texts; a client that sends ranges anyway is
    // followed.
    if (document.too_long) continue;
    const json& start = member(*range, "start", "range");
    const json& end = member(*range, "end", "range");
    // Both offsets are found before the text is touched. offset_of clamps them, so a position past
    // the end of a line or of the text still gives a place inside it.
    std::size_t from = lsp::offset_of(document.text, position_member(start, "line", "range.start"),
                                      position_member(start, "character", "range.start"), utf8);
    std::size_t to = lsp::offset_of(document.text, position_member(end, "line", "range.end"),
                                    position_member(end, "character", "range.end"), utf8);
    if (to < from) std::swap(from, to);
    // The new size is worked out before anything is copied. Since from and to lie within the text,
    // the subtraction cannot wrap: a text of 100 bytes with bytes 10 to 30 replaced by 50 gives
    // 100 - 20 + 50 = 130.
    if (document.text.size() - (to - from) + text.size() > max_document) {
      document.too_long = true;
      document.text.clear();
      continue;
    }
    document.text.replace(from, to - from, text);
  }
}

// The edits of a formatting request (none for a refused text).
json LanguageServer::State::format(const json& params, bool range) {
  const json& item = member(params, "textDocument", "params");
  const std::string& uri = string_member(item, "uri", "params.textDocument");
  LineRange lines;
  if (range) {
    const json& r = member(params, "range", "params");
    const json& start = member(r, "start", "params.range");
    const json& end = member(r, "end", "params.range");
    std::size_t first = position_member(start, "line", "params.range.start");
    std::size_t last = position_member(end, "line", "params.range.end");
    // Called for its check alone: the start's character has no effect on the lines, but a request
    // without it is still faulty.
    position_member(start, "character", "params.range.start");
    // A range that ends at the start of a line leaves that line out.
    if (position_member(end, "character", "params.range.end") == 0 && last > first) --last;
    // A range given backwards is taken as the same lines in order.
    if (last < first) std::swap(first, last);
    lines = LineRange{first + 1, last + 1};
  }
  auto it = documents.find(uri);
  if (it == documents.end()) throw BadParams{"no open document " + uri};
  const Document& document = it->second;
  if (document.too_long) {
    // The shift by 20 divides by 1048576 and drops the remainder, so the message names whole MiB.
    throw RequestFailed{"the document is over " + std::to_string(max_document >> 20) +
                        " MiB, more than qel-format formats"};
  }
  // A range as --lines takes it.
  FormatResult result = range ? format_line_ranges(document.text, options, {lines})
                              : format_settled(document.text, options);
  // Made an array at once, so that a refusal or an unchanged text is answered with an empty list
  // and not with null.
  json edits = json::array();
  if (result.status != FormatStatus::ok) {
    // Refused: the buffer stays as it is, and the user is told why.
    notify("window/showMessage", kWarning,
           "qel-format: " + short_name(uri) + ": " + describe(result));
    return edits;
  }
  // The positions refer to the text before any of the edits, which is how the protocol reads a
  // list of them. They are only right while document.text matches the client's buffer.
  for (const TextEdit& edit : line_edits(document.text, result.text, utf8)) {
    edits.push_back(
        json{{"range",
              {{"start", {{"line", edit.start_line}, {"character", edit.start_character}}},
               {"end", {{"line", edit.end_line}, {"character", edit.end_character}}}}},
             {"newText", edit.text}});
  }
  return edits;
}

// Reads, answers and writes in one thread until the input ends, a write fails or exit comes, and
// returns the process's status. One message is answered in full before the next is taken.
int serve_language(FileSystem& fs, int in, int out, const FormatOptions& defaults) {
  LanguageServer server(defaults);
  MessageReader reader;
  std::vector<unsigned char> buffer(1 << 16);
  auto send = [&](const std::vector<std::string>& bodies) {
    for (const std::string& body : bodies) {
      std::string framed = frame_message(body);
      // The first failed write ends the session with status 1, as later answers could not be
      // delivered either.
      if (!fs.write(out, reinterpret_cast<const unsigned char*>(framed.data()), framed.size())) {
        return false;
      }
    }
    return true;
  };
  for (;;) {
    // Whatever the read brings is enough to go on with: the reader keeps a part of a message until
    // the rest comes. At the end of the input the status is 0 only after a shutdown and with no
    // message cut short.
    long n = fs.read(in, buffer.data(), buffer.size());
    // The client has gone (or the input failed): nobody is left to answer.
    if (n <= 0) return server.exit_status() == 0 && !reader.mid_message() ? 0 : 1;
    reader.feed(std::string_view(reinterpret_cast<const char*>(buffer.data()),
                                 static_cast<std::size_t>(n)));
    // One read can bring several messages, so the reader is emptied before the next read.
    // Otherwise a client waiting for an answer and a server waiting for input could block each
    // other.
    for (;;) {
      MessageReader::Item item = reader.next();
      if (item.kind == MessageReader::Item::Kind::none) break;
      std::vector<std::string> answers = item.kind == MessageReader::Item::Kind::message
                                             ? server.handle(item.body)
                                             : server.handle(item);
      if (!send(answers)) return 1;
      // Looked at after each message, so whatever follows exit in the buffer is not handled.
      if (server.exited()) return server.exit_status();
    }
  }
}

}  // namespace qel
