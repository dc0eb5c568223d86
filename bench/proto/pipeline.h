// A prototype of the settled form with its passes pipelined: each pass (and
// the trim) of two rounds at once runs on its own thread, handing blocks of
// bytes to the next over a bounded queue, so that a round costs about the
// slowest pass rather than the sum of all; the check before writing is the
// streaming one. Plain formatting only (no comments).
#ifndef QEL_BENCH_PROTO_PIPELINE_H
#define QEL_BENCH_PROTO_PIPELINE_H

#include <cstddef>
#include <string_view>

#include "qel/format.h"

namespace qel::proto {

// The same result as qel::format_settled(source, {}) (text, status, rounds,
// line); block is the size of the blocks passed between the threads.
FormatResult format_settled_pipelined(std::string_view source, std::size_t block = 1 << 16);

}  // namespace qel::proto

#endif  // QEL_BENCH_PROTO_PIPELINE_H
