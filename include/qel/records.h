// The records that the phases hand to each other.
#ifndef QEL_RECORDS_H
#define QEL_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

// One queued source/destination pair.
struct FileEntry {
  std::string source_name;
  std::string dest_name;
};

// Longest file name accepted at a prompt; a longer one is refused, never cut.
inline constexpr std::size_t kMaxFileName = 127;

// One pending comment line: its text goes above line `line` (zero-based).
// The text is one of the collector's constant comment texts, so a point costs
// no allocation of its own; whoever builds a point by hand keeps its text alive.
struct CommentPoint {
  std::int32_t line = 0;
  std::string_view text;
};

// The four answers of the signature dialogue.
struct AuthorSignature {
  std::string author;
  std::string description;
  std::string date_created;
  std::string feature;
};

// Scratch files in the current folder, shared by the phases.
inline constexpr const char* kScratch1 = "~tmpI1";
inline constexpr const char* kScratch2 = "~tmpI2";

// Printed when a file cannot be opened, read or written.
inline constexpr const char* kFileProblem = "\nFile Operation Faced Some Problem.";
// Printed, with a line feed, when memory runs out.
inline constexpr const char* kMemoryProblem = "Memory Allocation Problem Occured.\n";

// Exit status of every failure; success is 0.
inline constexpr int kFailureStatus = 1;

}  // namespace qel

#endif  // QEL_RECORDS_H
